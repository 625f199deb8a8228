// Finds an H.264 track's first key frame in the clusters and takes the parameter sets from it.
#include "engine/source/firstkeyframe.h"

#include "engine/source/ebml.h"
#include "engine/source/sourceheader.h"

namespace {
using namespace Ebml;

constexpr int MaxElements = 100000; // element heads read, at every level
constexpr quint8 KeyFlag = 0x80;
constexpr quint8 LacingFlags = 0x06;
constexpr int SequenceSetType = 7;
constexpr int PictureSetType = 8;

// The segment's children: a Cluster of unknown size ends where one of them starts.
// The NAL units of a frame whose units follow start codes; the zero bytes before a start code
// belong to none.
QList<QByteArrayView> startCodeUnits(QByteArrayView Frame)
{
    QList<QByteArrayView> Units;
    const auto Add = [&](qsizetype Start, qsizetype End) {
        while (End > Start && Frame[End - 1] == 0)
            --End;
        if (End > Start)
            Units << Frame.sliced(Start, End - Start);
    };
    qsizetype Start = -1;
    for (qsizetype I = 0; I + 2 < Frame.size();) {
        if (Frame[I] == 0 && Frame[I + 1] == 0 && Frame[I + 2] == 1) {
            if (Start >= 0)
                Add(Start, I);
            Start = I + 3;
            I += 3;
        } else {
            ++I;
        }
    }
    if (Start >= 0)
        Add(Start, Frame.size());
    return Units;
}

// The NAL units of a frame whose units each follow their 4-byte length; nothing when a length
// runs past the frame.
std::optional<QList<QByteArrayView>> lengthPrefixedUnits(QByteArrayView Frame)
{
    QList<QByteArrayView> Units;
    qsizetype At = 0;
    while (At < Frame.size()) {
        if (Frame.size() - At < 4)
            return std::nullopt;
        const quint32 Length = (quint32(quint8(Frame[At])) << 24) | (quint32(quint8(Frame[At + 1])) << 16)
                               | (quint32(quint8(Frame[At + 2])) << 8) | quint8(Frame[At + 3]);
        At += 4;
        if (Length == 0 || Length > quint64(Frame.size() - At))
            return std::nullopt;
        Units << Frame.sliced(At, Length);
        At += Length;
    }
    return Units;
}

// The parameter sets of one frame, in either form, told apart as FFmpeg's MP4 muxer tells them
// apart when it builds the record from the first frame.
std::optional<TKeyFrameSets> setsOfFrame(QByteArrayView Frame)
{
    TKeyFrameSets Sets;
    Sets.StartCodes = Frame.startsWith(QByteArrayView("\0\0\1", 3)) || Frame.startsWith(QByteArrayView("\0\0\0\1", 4));
    const std::optional<QList<QByteArrayView>> Units =
        Sets.StartCodes ? std::optional(startCodeUnits(Frame)) : lengthPrefixedUnits(Frame);
    if (!Units)
        return std::nullopt;
    for (const QByteArrayView Unit : *Units) {
        const int Type = quint8(Unit[0]) & 0x1F;
        if (Type == SequenceSetType)
            Sets.Sequence << Unit.toByteArray();
        else if (Type == PictureSetType)
            Sets.Picture << Unit.toByteArray();
    }
    return Sets;
}

// Walks the clusters in memory, within the bytes given and a count of elements, to the first
// key block of one track.
class TClusterWalk final
{
public:
    TClusterWalk(QByteArrayView Bytes, quint64 Track) : m_bytes(Bytes), m_track(Track) {}

    std::optional<TKeyFrameSets> find()
    {
        qsizetype Pos = 0;
        while (!m_done && Pos < m_bytes.size()) {
            const std::optional<TElement> Element = element(Pos);
            if (!Element || Element->Id == EbmlId || Element->Id == SegmentId)
                return std::nullopt;
            const std::optional<qsizetype> End =
                Element->Id == ClusterId ? cluster(*Element) : sizedEnd(*Element);
            if (!End)
                return std::nullopt;
            Pos = *End;
        }
        return m_result;
    }

private:
    struct TElement {
        quint32 Id = 0;
        qsizetype DataAt = 0;
        quint64 Size = 0; // UnknownSize when the writer did not know it (live recordings)
    };

    std::optional<TElement> element(qsizetype Pos)
    {
        if (++m_elements > MaxElements)
            return std::nullopt;
        const std::optional<TElementHead> Head = ReadElementHead(m_bytes, Pos);
        if (!Head)
            return std::nullopt;
        return TElement{Head->Id, Pos + Head->Length, Head->Size};
    }

    // Where a sized element ends, when that lies within the bytes.
    std::optional<qsizetype> sizedEnd(const TElement &Element) const
    {
        if (Element.Size == UnknownSize || Element.Size > quint64(m_bytes.size() - Element.DataAt))
            return std::nullopt;
        return Element.DataAt + qsizetype(Element.Size);
    }

    // Walks one cluster's blocks; gives where it ends (a cluster of unknown size: where the next
    // top-level element starts).
    std::optional<qsizetype> cluster(const TElement &Cluster)
    {
        const bool Sized = Cluster.Size != UnknownSize;
        const qsizetype End = Sized ? qsizetype(qMin<quint64>(Cluster.Size, quint64(m_bytes.size() - Cluster.DataAt)))
                                          + Cluster.DataAt
                                    : m_bytes.size();
        qsizetype Pos = Cluster.DataAt;
        while (!m_done && Pos < End) {
            const std::optional<TElement> Child = element(Pos);
            if (!Child)
                return std::nullopt;
            if (!Sized && IsTopLevelId(Child->Id))
                return Pos;
            const std::optional<qsizetype> ChildEnd = sizedEnd(*Child);
            if (!ChildEnd || *ChildEnd > End)
                return std::nullopt;
            if (Child->Id == SimpleBlockId)
                simpleBlock(m_bytes.sliced(Child->DataAt, qsizetype(Child->Size)));
            else if (Child->Id == BlockGroupId && !blockGroup(*Child))
                return std::nullopt;
            Pos = *ChildEnd;
        }
        if (m_done)
            return Pos;
        return Sized ? sizedEnd(Cluster) : std::optional<qsizetype>(Pos);
    }

    // A SimpleBlock says in its flags whether it is a key frame.
    void simpleBlock(QByteArrayView Block)
    {
        const auto Track = ReadVint(Block, 0, false, 8);
        if (Track && Block.size() - Track->second >= 3)
            block(Block, quint8(Block[Track->second + 2]) & KeyFlag);
    }

    // A BlockGroup's Block is a key frame when no ReferenceBlock names a frame it depends on.
    bool blockGroup(const TElement &Group)
    {
        QByteArrayView Block;
        bool References = false;
        qsizetype Pos = Group.DataAt;
        const qsizetype End = Group.DataAt + qsizetype(Group.Size);
        while (Pos < End) {
            const std::optional<TElement> Child = element(Pos);
            if (!Child)
                return false;
            const std::optional<qsizetype> ChildEnd = sizedEnd(*Child);
            if (!ChildEnd || *ChildEnd > End)
                return false;
            if (Child->Id == BlockId)
                Block = m_bytes.sliced(Child->DataAt, qsizetype(Child->Size));
            References = References || Child->Id == ReferenceBlockId;
            Pos = *ChildEnd;
        }
        if (!Block.isNull())
            block(Block, !References);
        return true;
    }

    // One block: its track number, its relative time, its flags, its frame. The first key block of
    // the track ends the walk, with its sets or with nothing when it is laced or unreadable.
    void block(QByteArrayView Block, bool Key)
    {
        const auto Track = ReadVint(Block, 0, false, 8);
        if (!Track || Track->first != m_track || !Key)
            return;
        m_done = true;
        if (Block.size() - Track->second < 3)
            return;
        const quint8 Flags = quint8(Block[Track->second + 2]);
        if (!(Flags & LacingFlags))
            m_result = setsOfFrame(Block.sliced(Track->second + 3));
    }

    QByteArrayView m_bytes;
    quint64 m_track;
    int m_elements = 0;
    bool m_done = false;
    std::optional<TKeyFrameSets> m_result;
};
} // namespace

std::optional<TKeyFrameSets> FirstKeyFrameSets(QByteArrayView Clusters, quint64 TrackNumber)
{
    return TClusterWalk(Clusters, TrackNumber).find();
}

QByteArray RecordOfSets(const TKeyFrameSets &Sets)
{
    if (Sets.Sequence.isEmpty() || Sets.Picture.isEmpty() || Sets.Sequence.size() > 31 || Sets.Picture.size() > 255
        || Sets.Sequence.first().size() < 4)
        return {};
    // configurationVersion 1, the first set's profile, compatibility and level, 4-byte lengths.
    const QByteArray &First = Sets.Sequence.first();
    QByteArray Record;
    Record += char(1);
    Record += First.mid(1, 3);
    Record += char(0xFF);
    const auto Add = [&Record](const QList<QByteArray> &List, char Count) {
        Record += Count;
        for (const QByteArray &Set : List) {
            if (Set.size() > 0xFFFF)
                return false;
            Record += char(Set.size() >> 8);
            Record += char(Set.size() & 0xFF);
            Record += Set;
        }
        return true;
    };
    if (!Add(Sets.Sequence, char(0xE0 | Sets.Sequence.size())) || !Add(Sets.Picture, char(Sets.Picture.size())))
        return {};
    return Record;
}

QByteArray ReadFirstClusters(const TSourceHeader &Header, const TReadAt &ReadAt)
{
    QByteArray Clusters;
    if (Header.FirstClusterAt < 0)
        return Clusters;
    constexpr qint64 Step = 1024 * 1024;
    while (Clusters.size() < MaxKeyFrameSearch) {
        const qsizetype Had = Clusters.size();
        Clusters.resize(Had + Step);
        const qint64 Read = ReadAt(Header.FirstClusterAt + Had, Clusters.data() + Had, Step);
        if (Read < 0)
            return {}; // a read error: nothing to judge by
        Clusters.resize(Had + Read);
        if (Read < Step)
            break;
    }
    return Clusters;
}

void AddStreamRecords(TSourceHeader &Header, QByteArrayView Clusters)
{
    for (TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind != TSourceTrack::TKind::Video || Track.CodecId != u"V_MPEG4/ISO/AVC"
            || !Track.CodecPrivate.isEmpty() || Track.Number == 0 || Header.FirstClusterAt < 0)
            continue;
        const std::optional<TKeyFrameSets> Sets = FirstKeyFrameSets(Clusters, Track.Number);
        if (Sets && Sets->StartCodes)
            Track.StreamRecord = RecordOfSets(*Sets);
    }
}

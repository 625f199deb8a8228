// Walks a Matroska source's clusters, element head by element head, for its blocks.
#include "engine/source/clusterwalk.h"

#include <QFile>

#include "engine/source/ebml.h"

qint64 TClusterBytes::find(qint64 From, QByteArrayView Needle)
{
    for (qint64 At = qMax<qint64>(From, 0); At + Needle.size() <= size(); ++At) {
        qsizetype Matched = 0;
        while (Matched < Needle.size() && at(At + Matched) == quint8(Needle[Matched]))
            ++Matched;
        if (Matched == Needle.size())
            return At;
        if (failed())
            return -1;
    }
    return -1;
}

TWindowBytes::TWindowBytes(QFile *File) : TClusterBytes(File->size()), m_file(File) {}

qint64 TWindowBytes::find(qint64 From, QByteArrayView Needle)
{
    if (!m_file)
        return From < size() ? m_bytes.indexOf(Needle, From) : -1;
    while (From < size()) {
        if ((From < m_windowAt || From >= m_windowAt + m_window.size()) && !fill(From))
            return -1;
        const qsizetype At = QByteArrayView(m_window).indexOf(Needle, From - m_windowAt);
        if (At >= 0)
            return m_windowAt + At;
        const qint64 WindowEnd = m_windowAt + m_window.size();
        if (WindowEnd >= size())
            return -1;
        // A needle split between two windows is found in the next one.
        From = qMax(From + 1, WindowEnd - Needle.size() + 1);
        if (!fill(From))
            return -1;
    }
    return -1;
}

bool TWindowBytes::fill(qint64 Pos)
{
    if (!m_file->seek(Pos))
        return false;
    m_window = m_file->read(WindowSize);
    m_windowAt = Pos;
    m_read += m_window.size();
    return !m_window.isEmpty();
}

std::optional<quint8> TPagedBytes::at(qint64 Pos)
{
    if (Pos < 0 || Pos >= size() || m_failed)
        return std::nullopt;
    const qint64 Index = Pos / PageSize;
    for (TPage &Page : m_pages) {
        if (Page.Index == Index)
            return Page.byteAt(Pos - Index * PageSize);
    }
    TPage &Page = m_pages[m_next];
    m_next = (m_next + 1) % CachedPages;
    const qint64 Length = qMin(PageSize, size() - Index * PageSize);
    if (m_bytesRead + Length > m_maxBytes) {
        m_failed = true;
        return std::nullopt;
    }
    Page.Bytes.resize(Length);
    const qint64 Read = m_readAt(Index * PageSize, Page.Bytes.data(), Length);
    m_bytesRead += Length;
    if (Read != Length) {
        // A read error or a file that shrank: the walk stops where it is.
        m_failed = true;
        Page.Index = -1;
        return std::nullopt;
    }
    Page.Index = Index;
    return Page.byteAt(Pos - Index * PageSize);
}

namespace {
using namespace Ebml;

// No real cluster comes near this; a larger size is damage or bytes that only look like a head.
constexpr quint64 MaxClusterSize = quint64(1) << 32;

struct TElement {
    quint32 Id = 0;
    qint64 DataAt = 0;
    quint64 Size = 0;
    bool isSized() const { return Size != UnknownSize; }
    qint64 end() const { return DataAt + qint64(Size); }
};

// A template on the bytes' own class, so that reading a byte is no virtual call.
template <typename TBytes>
class TWalk final
{
public:
    TWalk(TBytes &Bytes, const TClusterWalkRules &Rules, TClusterVisitor &Visitor, const std::atomic_bool *Stop)
        : m_bytes(Bytes), m_rules(Rules), m_visitor(Visitor), m_stop(Stop),
          m_resync(Rules.Damage == TClusterDamage::Resync)
    {
    }

    TClusterWalkEnd run()
    {
        const bool Walked = walk();
        m_end.Complete = Walked && !stopped() && !m_bytes.failed();
        return m_end;
    }

private:
    // False when the walk ended before the end of the file.
    bool walk();
    // Reads the cluster whose head is Cluster: the position after it, -1 when the walk ends.
    qint64 cluster(const TElement &Cluster);
    bool blockGroup(const TElement &Group, quint64 ClusterTime);
    bool block(const TElement &Block, quint64 ClusterTime);
    // Bytes at Pos do not read as the walk expects: where it goes on (Resync: the next cluster
    // that checks out, -1 when none), or -1 (Stop).
    qint64 damaged(qint64 Pos);
    std::optional<TElement> element(qint64 Pos);
    // Whether Child ends by End.
    bool fits(const TElement &Child, qint64 End) const;
    std::optional<quint64> unsignedValue(const TElement &Element);
    bool clusterChecksOut(qint64 At);
    qint64 resync(qint64 From);
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    // ReadVint's and ReadElementHead's view of the bytes from Pos on, read through the bytes' own
    // class.
    auto from(qint64 Pos)
    {
        return [this, Pos](int Offset) { return m_bytes.at(Pos + Offset); };
    }

    TBytes &m_bytes;
    const TClusterWalkRules m_rules;
    TClusterVisitor &m_visitor;
    const std::atomic_bool *m_stop;
    const bool m_resync;
    qint64 m_elements = 0;
    TClusterWalkEnd m_end;
};

template <typename TBytes>
bool TWalk<TBytes>::walk()
{
    qint64 Pos = m_rules.From;
    if (Pos < 0)
        return false;
    const qint64 Size = m_bytes.size();
    while (Pos < Size) {
        if (stopped())
            return false;
        const std::optional<TElement> Element = element(Pos);
        if (m_resync && Element && Element->Id == SegmentId) {
            Pos = Element->DataAt; // its children follow
            continue;
        }
        if (Element && Element->Id == ClusterId && (!m_resync || clusterChecksOut(Pos))) {
            m_end.Found = true;
            Pos = cluster(*Element);
            if (Pos < 0)
                return false;
            continue;
        }
        // Another file joined on, or the head's elements again, are not this segment's blocks
        // but for a walk that reads every segment.
        const bool Skipped = m_resync ? IsTopLevelId(Element ? Element->Id : 0) || (Element && (Element->Id == VoidId || Element->Id == Crc32Id))
                                      : Element && IsTopLevelId(Element->Id) && Element->Id != EbmlId && Element->Id != SegmentId;
        if (Element && Element->isSized() && Skipped) {
            Pos = Element->end();
            continue;
        }
        if (!m_resync)
            return false;
        Pos = damaged(Pos);
        if (Pos < 0)
            return true; // no cluster after the damage: the rest of the file is walked
    }
    // The Stop walk may step past the end over an element the file cuts.
    return m_resync || Pos == Size;
}

template <typename TBytes>
qint64 TWalk<TBytes>::cluster(const TElement &Cluster)
{
    // A cut cluster: the Stop walk cannot vouch for what is missing.
    if (!m_resync && Cluster.isSized() && Cluster.end() > m_bytes.size())
        return -1;
    const qint64 End = Cluster.isSized() ? qMin(Cluster.end(), m_bytes.size()) : m_bytes.size();
    std::optional<quint64> Time;
    if (!m_resync)
        Time = 0;
    qint64 Pos = Cluster.DataAt;
    while (Pos < End) {
        const std::optional<TElement> Child = element(Pos);
        // A cluster of unknown size ends where the next top-level element starts.
        if (Child && !Cluster.isSized() && IsTopLevelId(Child->Id))
            return Pos;
        if (!Child || !Child->isSized() || !fits(*Child, End) || (m_resync && !IsClusterChildId(Child->Id))) {
            const qint64 Next = damaged(Pos);
            return Next < 0 && m_resync ? m_bytes.size() : Next;
        }
        if (Child->Id == TimestampId) {
            Time = unsignedValue(*Child);
            if (!Time && !m_resync)
                return -1;
        } else if (Child->Id == SimpleBlockId && Time) {
            if (!block(*Child, *Time))
                return -1;
        } else if (Child->Id == BlockGroupId && Time) {
            if (!blockGroup(*Child, *Time))
                return -1;
        }
        Pos = Child->end();
    }
    return End;
}

template <typename TBytes>
bool TWalk<TBytes>::blockGroup(const TElement &Group, quint64 ClusterTime)
{
    qint64 Pos = Group.DataAt;
    while (Pos < Group.end()) {
        const std::optional<TElement> Child = element(Pos);
        if (!Child || !Child->isSized() || !fits(*Child, Group.end()))
            return m_resync;
        if (Child->Id == BlockId) {
            if (!block(*Child, ClusterTime))
                return false;
            if (m_resync)
                return true;
        }
        Pos = Child->end();
    }
    return true;
}

template <typename TBytes>
bool TWalk<TBytes>::block(const TElement &Block, quint64 ClusterTime)
{
    const auto Track = ReadVint(from(Block.DataAt), false, 8);
    if (!Track || Block.Size < quint64(Track->second + 3))
        return m_resync;
    const qint64 HeadLength = Track->second + 3;
    const std::optional<quint8> High = m_bytes.at(Block.DataAt + Track->second);
    const std::optional<quint8> Low = m_bytes.at(Block.DataAt + Track->second + 1);
    const std::optional<quint8> Flags = m_bytes.at(Block.DataAt + Track->second + 2);
    // The Resync walk's readers need no flags: a block is not lost for want of them.
    if (!High || !Low || (!Flags && !m_resync))
        return m_resync;
    TClusterBlock Seen;
    Seen.Track = Track->first;
    Seen.ClusterTime = ClusterTime;
    Seen.Relative = qint16(quint16((*High << 8) | *Low));
    Seen.Flags = Flags.value_or(0);
    Seen.FrameAt = Block.DataAt + HeadLength;
    Seen.FrameSize = qint64(Block.Size) - HeadLength;
    m_visitor.block(Seen);
    return true;
}

template <typename TBytes>
qint64 TWalk<TBytes>::damaged(qint64 Pos)
{
    if (!m_resync)
        return -1;
    m_visitor.damage(Pos);
    return resync(Pos + 1);
}

template <typename TBytes>
std::optional<TElement> TWalk<TBytes>::element(qint64 Pos)
{
    if (m_rules.MaxElements > 0 && ++m_elements > m_rules.MaxElements)
        return std::nullopt;
    const std::optional<TElementHead> Head = ReadElementHead(from(Pos));
    if (!Head)
        return std::nullopt;
    TElement Element{Head->Id, Pos + Head->Length, Head->Size};
    if (!Element.isSized() || !m_resync)
        return Element;
    // A sized element must fit in the file, but for a segment or a cluster that a cut ends early
    // (they are read as far as the file goes); a size past any file's is damage.
    const bool MayBeCut = Element.Id == SegmentId || Element.Id == ClusterId;
    if (Element.Size > (quint64(1) << 56) || (Element.end() > m_bytes.size() && !MayBeCut))
        return std::nullopt;
    return Element;
}

template <typename TBytes>
bool TWalk<TBytes>::fits(const TElement &Child, qint64 End) const
{
    // A head that itself runs past End is no child of the element either.
    return Child.end() <= End;
}

template <typename TBytes>
std::optional<quint64> TWalk<TBytes>::unsignedValue(const TElement &Element)
{
    // An empty unsigned integer is 0 as Matroska has it; the Resync walk takes it for damage.
    if (!Element.isSized() || Element.Size > 8 || (Element.Size == 0 && m_resync))
        return std::nullopt;
    quint64 Value = 0;
    for (quint64 I = 0; I < Element.Size; ++I) {
        const std::optional<quint8> Byte = m_bytes.at(Element.DataAt + qint64(I));
        if (!Byte)
            return std::nullopt;
        Value = (Value << 8) | *Byte;
    }
    return Value;
}

template <typename TBytes>
bool TWalk<TBytes>::clusterChecksOut(qint64 At)
{
    const std::optional<TElementHead> Head = ReadElementHead(from(At));
    if (!Head || Head->Id != ClusterId)
        return false;
    const TElement Cluster{Head->Id, At + Head->Length, Head->Size};
    if (Cluster.isSized() && Cluster.Size > MaxClusterSize)
        return false;
    // The Timestamp, after at most a CRC-32 and a Void, as every writer puts it first.
    qint64 Pos = Cluster.DataAt;
    for (int Child = 0; Child < 3; ++Child) {
        const std::optional<TElement> Inner = element(Pos);
        if (!Inner || !Inner->isSized() || Inner->end() > m_bytes.size() ||
            (Cluster.isSized() && Inner->end() > Cluster.end()))
            return false;
        if (Inner->Id == TimestampId)
            return unsignedValue(*Inner).has_value();
        if (Inner->Id != Crc32Id && Inner->Id != VoidId)
            return false;
        Pos = Inner->end();
    }
    return false;
}

template <typename TBytes>
qint64 TWalk<TBytes>::resync(qint64 From)
{
    static const QByteArray ClusterHead("\x1F\x43\xB6\x75", 4);
    while (!stopped()) {
        const qint64 At = m_bytes.find(From, ClusterHead);
        if (At < 0 || clusterChecksOut(At))
            return At;
        From = At + 1;
    }
    return -1;
}
} // namespace

TClusterWalkEnd WalkClusters(TWindowBytes &Bytes, const TClusterWalkRules &Rules, TClusterVisitor &Visitor,
                             const std::atomic_bool *Stop)
{
    return TWalk<TWindowBytes>(Bytes, Rules, Visitor, Stop).run();
}

TClusterWalkEnd WalkClusters(TPagedBytes &Bytes, const TClusterWalkRules &Rules, TClusterVisitor &Visitor,
                             const std::atomic_bool *Stop)
{
    return TWalk<TPagedBytes>(Bytes, Rules, Visitor, Stop).run();
}

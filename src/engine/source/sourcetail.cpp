// Reads the last clusters of a Matroska source within a fixed window at the end of the file.
#include "engine/source/sourcetail.h"

#include <QByteArray>

#include <limits>
#include <optional>

#include "engine/source/ebml.h"
#include "engine/source/sourceheader.h"
#include "platform/apperror.h"
#include "platform/fileaccess.h"

namespace {
using namespace Ebml;

// The window at the end of the file: a few MiB hold the last clusters of any real recording (a
// browser starts one at least every 32 s, and at each key frame); a file whose last cluster is
// larger gets one wider window, and no more.
constexpr qint64 FirstWindow = 4 * 1024 * 1024;
constexpr qint64 WidestWindow = 32 * 1024 * 1024;
// No real cluster comes near this; a larger size is damage or bytes that only look like a head.
constexpr quint64 MaxClusterSize = quint64(1) << 32;
// Time stamps past this (nanoseconds, about 146 years) are damage; it keeps the sums in range.
constexpr qint64 MaxTime = qint64(1) << 62;

struct TElement {
    quint32 Id = 0;
    qsizetype DataAt = 0;
    quint64 Size = 0;
    bool isSized() const { return Size != UnknownSize; }
    // Where a sized element ends, in Data's positions (may lie past its end).
    quint64 end() const { return quint64(DataAt) + Size; }
};

std::optional<TElement> element(QByteArrayView Data, qsizetype Pos)
{
    const std::optional<TElementHead> Head = ReadElementHead(Data, Pos);
    if (!Head)
        return std::nullopt;
    return TElement{Head->Id, Pos + Head->Length, Head->Size};
}

std::optional<quint64> unsignedValue(QByteArrayView Data, const TElement &Element)
{
    if (!Element.isSized() || Element.Size > 8 || Element.end() > quint64(Data.size()))
        return std::nullopt;
    quint64 Value = 0;
    for (quint64 I = 0; I < Element.Size; ++I)
        Value = (Value << 8) | quint8(Data[Element.DataAt + qsizetype(I)]);
    return Value;
}

qint64 scaled(quint64 Ticks, quint64 Scale)
{
    const long double Nanoseconds = static_cast<long double>(Ticks) * static_cast<long double>(Scale);
    return Nanoseconds >= MaxTime ? MaxTime : qint64(Nanoseconds);
}

// One cluster read from its head.
struct TCluster {
    bool Valid = false;   // its head and Timestamp checked out
    quint64 Timestamp = 0;
    qsizetype End = 0;    // where the walk through its children stopped
    QList<TTrackEnd> Ends;
};

void noteEnd(QList<TTrackEnd> &Ends, quint64 Number, qint64 End)
{
    for (TTrackEnd &Track : Ends) {
        if (Track.Number == Number) {
            Track.End = qMax(Track.End, End);
            return;
        }
    }
    Ends << TTrackEnd{Number, End};
}

// A block's track number and relative time stamp, from the payload of a SimpleBlock or Block.
std::optional<std::pair<quint64, qint16>> blockHead(QByteArrayView Data, const TElement &Block)
{
    const QByteArrayView Payload = Data.sliced(Block.DataAt, qsizetype(Block.Size));
    const auto Track = ReadVint(Payload, 0, false, 8);
    if (!Track || Track->first == UnknownSize || Payload.size() < Track->second + 3)
        return std::nullopt;
    const qint16 Relative = qint16(quint16(quint8(Payload[Track->second])) << 8 | quint8(Payload[Track->second + 1]));
    return std::make_pair(Track->first, Relative);
}

// The end of a block that lies whole in Data: its time plus its duration (0 when not given).
void noteBlock(QByteArrayView Data, const TElement &Block, quint64 Duration, TCluster &Cluster, quint64 Scale)
{
    const auto Head = blockHead(Data, Block);
    if (!Head)
        return;
    const qint64 Start = scaled(Cluster.Timestamp, Scale) + qint64(Head->second) * qint64(qMin<quint64>(Scale, MaxTime >> 16));
    noteEnd(Cluster.Ends, Head->first, qBound<qint64>(0, Start + scaled(Duration, Scale), MaxTime));
}

void readBlockGroup(QByteArrayView Data, const TElement &Group, TCluster &Cluster, quint64 Scale)
{
    std::optional<TElement> Block;
    quint64 Duration = 0;
    qsizetype Pos = Group.DataAt;
    while (quint64(Pos) < Group.end()) {
        const std::optional<TElement> Child = element(Data, Pos);
        if (!Child || !Child->isSized() || Child->end() > Group.end())
            return; // damaged: the group's block counts only when the group reads whole
        if (Child->Id == BlockId)
            Block = Child;
        else if (Child->Id == BlockDurationId)
            Duration = unsignedValue(Data, *Child).value_or(0);
        Pos = qsizetype(Child->end());
    }
    if (Block)
        noteBlock(Data, *Block, Duration, Cluster, Scale);
}

// The Timestamp, after at most a CRC-32 and a Void, as every writer puts it first; and the
// element after it a cluster's child, a top-level element or the end of the data. The position
// after the Timestamp, or nothing when the cluster head does not check out.
std::optional<qsizetype> checkedTimestamp(QByteArrayView Data, const TElement &Head, TCluster &Cluster)
{
    qsizetype Pos = Head.DataAt;
    for (int Skipped = 0;; ++Skipped) {
        const std::optional<TElement> Child = element(Data, Pos);
        if (!Child || !Child->isSized() || (Head.isSized() && Child->end() > Head.end()))
            return std::nullopt;
        if (Child->Id == TimestampId) {
            const std::optional<quint64> Value = unsignedValue(Data, *Child);
            if (!Value)
                return std::nullopt;
            Cluster.Timestamp = *Value;
            Pos = qsizetype(Child->end());
            break;
        }
        if (Skipped == 2 || (Child->Id != Crc32Id && Child->Id != VoidId))
            return std::nullopt;
        Pos = qsizetype(Child->end());
    }
    if (Pos >= Data.size() || (Head.isSized() && quint64(Pos) >= Head.end()))
        return Pos;
    const std::optional<TElement> Next = element(Data, Pos);
    if (Next && (IsClusterChildId(Next->Id) || (!Head.isSized() && IsTopLevelId(Next->Id))))
        return Pos;
    // A cut may end the data inside the next element's head.
    return Data.size() - Pos < 12 ? std::optional<qsizetype>(Pos) : std::nullopt;
}

// Reads the cluster whose ID stands at At: its blocks up to its end, the next top-level element
// (one of unknown size), damage, or the end of the data (a cut).
TCluster readCluster(QByteArrayView Data, qsizetype At, quint64 Scale)
{
    TCluster Cluster;
    const std::optional<TElement> Head = element(Data, At);
    if (!Head || Head->Id != ClusterId || (Head->isSized() && (Head->Size < 3 || Head->Size > MaxClusterSize)))
        return Cluster;
    const std::optional<qsizetype> First = checkedTimestamp(Data, *Head, Cluster);
    if (!First)
        return Cluster;
    Cluster.Valid = true;
    const quint64 Limit = Head->isSized() ? qMin(Head->end(), quint64(Data.size())) : quint64(Data.size());
    qsizetype Pos = *First;
    while (quint64(Pos) < Limit) {
        const std::optional<TElement> Child = element(Data, Pos);
        if (!Child || (!Head->isSized() && IsTopLevelId(Child->Id)))
            break;
        if (!Child->isSized() || (Head->isSized() && Child->end() > Head->end()) || Child->end() > quint64(Data.size()))
            break; // damage, or the element a cut ends in
        if (Child->Id == SimpleBlockId)
            noteBlock(Data, *Child, 0, Cluster, Scale);
        else if (Child->Id == BlockGroupId)
            readBlockGroup(Data, *Child, Cluster, Scale);
        else if (!IsClusterChildId(Child->Id) && !Head->isSized())
            break; // in a cluster without a size, an unknown element is damage
        Pos = qsizetype(Child->end());
    }
    Cluster.End = qMax(Pos, At + 1);
    return Cluster;
}

// Walks the window from its first cluster that checks out to its end, cluster after cluster;
// after damage the search for the next Cluster ID goes on. A cluster that starts earlier than
// the one before it ends the run before it (a joined file, or a false head): the last run counts.
TSourceTail readWindow(QByteArrayView Data, quint64 Scale)
{
    static const QByteArray ClusterIdBytes("\x1F\x43\xB6\x75", 4);
    TSourceTail Tail;
    quint64 LastTimestamp = 0;
    for (qsizetype Pos = Data.indexOf(ClusterIdBytes); Pos >= 0; Pos = Data.indexOf(ClusterIdBytes, Pos)) {
        const TCluster Cluster = readCluster(Data, Pos, Scale);
        if (!Cluster.Valid) {
            ++Pos;
            continue;
        }
        if (Tail.Found && Cluster.Timestamp < LastTimestamp)
            Tail.Tracks.clear();
        Tail.Found = true;
        LastTimestamp = Cluster.Timestamp;
        for (const TTrackEnd &End : Cluster.Ends)
            noteEnd(Tail.Tracks, End.Number, End.End);
        Pos = Cluster.End;
    }
    return Tail;
}
} // namespace

TSourceTail ReadSourceTail(const QString &Path, quint64 TimestampScale)
{
    try {
        const TReadOnlyFile File(Path);
        TSourceTail Tail;
        qint64 BytesRead = 0;
        for (qint64 Window = FirstWindow; Window <= WidestWindow; Window *= 8) {
            const qint64 Length = qMin(Window, File.size());
            QByteArray Bytes(Length, Qt::Uninitialized);
            const qint64 Read = File.readAt(File.size() - Length, Bytes.data(), Length);
            if (Read != Length)
                return {};
            BytesRead += Read;
            Tail = readWindow(Bytes, TimestampScale);
            if (Tail.Found || Length == File.size())
                break;
        }
        Tail.BytesRead = BytesRead;
        return Tail;
    } catch (const EAppError &) {
        return {};
    }
}

TSourceTail ReadSourceTailFromBytes(QByteArrayView Bytes, quint64 TimestampScale)
{
    TSourceTail Tail = readWindow(Bytes.last(qMin<qsizetype>(Bytes.size(), WidestWindow)), TimestampScale);
    Tail.BytesRead = qMin<qsizetype>(Bytes.size(), WidestWindow);
    return Tail;
}

TSourceEnds SourceEndsOf(const TSourceHeader &Header, const TSourceTail &Tail)
{
    TSourceEnds Ends;
    const auto Milliseconds = [](qint64 Nanoseconds) { return Nanoseconds / 1000000; };
    for (const TTrackEnd &End : Tail.Tracks) {
        Ends.Any = qMax(Ends.Any, Milliseconds(End.End));
        for (const TSourceTrack &Track : Header.Tracks) {
            if (Track.Number != End.Number)
                continue;
            if (Track.Kind == TSourceTrack::TKind::Video)
                Ends.Picture = qMax(Ends.Picture, Milliseconds(End.End));
            else if (Track.Kind == TSourceTrack::TKind::Audio)
                Ends.Sound = qMax(Ends.Sound, Milliseconds(End.End));
        }
    }
    return Ends;
}

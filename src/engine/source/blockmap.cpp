// Walks a Matroska source's clusters, block head by block head, for where each track has blocks.
#include "engine/source/blockmap.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "engine/source/ebml.h"

namespace {
using namespace Ebml;

// The bytes of the file are read through one window of this size at a time, front to back.
constexpr qint64 WindowSize = 1024 * 1024;
// No real cluster comes near this; a larger size is damage or bytes that only look like a head.
constexpr quint64 MaxClusterSize = quint64(1) << 32;
// A file with more track numbers than this in its blocks is damage beyond these.
constexpr qsizetype MaxTracks = 32;
// The runs and damaged stretches kept of all tracks together (16 bytes each): a bound on the
// map's memory whatever the file holds. A real recording has a run for each pause.
constexpr qsizetype MaxSpans = qsizetype(1) << 21;
// The first block times of a track that give its usual step.
constexpr qsizetype StepSample = 33;
// Times past this (milliseconds, about 292 thousand years) are damage; it keeps the sums in range.
constexpr qint64 MaxTime = qint64(1) << 53;

// The file (or the bytes) read through a window.
class TSource
{
public:
    explicit TSource(QByteArrayView Bytes) : m_bytes(Bytes), m_size(Bytes.size()) {}
    explicit TSource(QFile *File) : m_file(File), m_size(File->size()) {}

    qint64 size() const { return m_size; }
    qint64 bytesRead() const { return m_read; }

    std::optional<quint8> at(qint64 Pos)
    {
        if (Pos < 0 || Pos >= m_size)
            return std::nullopt;
        if (!m_file)
            return quint8(m_bytes[Pos]);
        if (Pos < m_windowAt || Pos >= m_windowAt + m_window.size()) {
            if (!fill(Pos))
                return std::nullopt;
        }
        return quint8(m_window[Pos - m_windowAt]);
    }

    auto from(qint64 Pos)
    {
        return [this, Pos](int Offset) { return at(Pos + Offset); };
    }

    // Where Needle next starts at or after From; -1 when nowhere.
    qint64 find(qint64 From, QByteArrayView Needle)
    {
        if (!m_file) {
            const qsizetype At = From < m_size ? m_bytes.indexOf(Needle, From) : -1;
            return At;
        }
        while (From < m_size) {
            if (From < m_windowAt || From >= m_windowAt + m_window.size()) {
                if (!fill(From))
                    return -1;
            }
            const qsizetype At = QByteArrayView(m_window).indexOf(Needle, From - m_windowAt);
            if (At >= 0)
                return m_windowAt + At;
            const qint64 WindowEnd = m_windowAt + m_window.size();
            if (WindowEnd >= m_size)
                return -1;
            // A needle split between two windows is found in the next one.
            From = qMax(From + 1, WindowEnd - Needle.size() + 1);
            if (!fill(From))
                return -1;
        }
        return -1;
    }

private:
    bool fill(qint64 Pos)
    {
        if (!m_file->seek(Pos))
            return false;
        m_window = m_file->read(WindowSize);
        m_windowAt = Pos;
        m_read += m_window.size();
        return !m_window.isEmpty();
    }

    QByteArrayView m_bytes;
    QFile *m_file = nullptr;
    qint64 m_size = 0;
    QByteArray m_window;
    qint64 m_windowAt = 0;
    qint64 m_read = 0;
};

struct TElement {
    quint32 Id = 0;
    qint64 DataAt = 0;
    quint64 Size = 0;
    bool isSized() const { return Size != UnknownSize; }
    qint64 end() const { return DataAt + qint64(Size); }
};

std::optional<TElement> element(TSource &Source, qint64 Pos)
{
    const std::optional<TElementHead> Head = ReadElementHead(Source.from(Pos));
    if (!Head)
        return std::nullopt;
    TElement Element{Head->Id, Pos + Head->Length, Head->Size};
    if (!Element.isSized())
        return Element;
    // A sized element must fit in the file, but for a segment or a cluster that a cut ends early
    // (they are read as far as the file goes); a size past any file's is damage.
    const bool MayBeCut = Element.Id == SegmentId || Element.Id == ClusterId;
    if (Element.Size > (quint64(1) << 56) || (Element.end() > Source.size() && !MayBeCut))
        return std::nullopt;
    return Element;
}

std::optional<quint64> unsignedValue(TSource &Source, const TElement &Element)
{
    if (!Element.isSized() || Element.Size == 0 || Element.Size > 8)
        return std::nullopt;
    quint64 Value = 0;
    for (quint64 I = 0; I < Element.Size; ++I) {
        const std::optional<quint8> Byte = Source.at(Element.DataAt + qint64(I));
        if (!Byte)
            return std::nullopt;
        Value = (Value << 8) | *Byte;
    }
    return Value;
}

bool isClusterChildId(quint32 Id)
{
    switch (Id) {
    case TimestampId:
    case SimpleBlockId:
    case BlockGroupId:
    case VoidId:
    case Crc32Id:
    case PositionId:
    case PrevSizeId:
    case SilentTracksId:
    case EncryptedBlockId:
        return true;
    default:
        return false;
    }
}

// One track as the walk gathers it.
struct TTrackState {
    TTrackBlocks Blocks;
    QList<qint64> FirstTimes; // until the step is known
    qint64 Gap = -1;          // a longer time between two blocks starts a new run; -1: not yet known
    bool Unordered = false;   // a block came far before the run before it
};

class TWalk
{
public:
    TWalk(TSource &Source, quint64 Scale, const std::atomic_bool *Stop) : m_source(Source), m_scale(Scale), m_stop(Stop)
    {
        if (m_scale == 0)
            m_scale = 1000000;
    }

    TBlockMap run();

private:
    void walk();
    // Reads the cluster at At, its head read; the position after it.
    qint64 readCluster(const TElement &Cluster);
    void readBlockGroup(const TElement &Group, quint64 ClusterTime);
    void noteBlock(const TElement &Block, quint64 ClusterTime);
    void note(quint64 Number, qint64 Time);
    void settleStep(TTrackState &Track);
    void addToRuns(TTrackState &Track, qint64 Time);
    void finish(TTrackState &Track);
    bool clusterChecksOut(qint64 At);
    // The next cluster that checks out after From; -1 when none.
    qint64 resync(qint64 From);
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    TSource &m_source;
    quint64 m_scale;
    const std::atomic_bool *m_stop;
    QHash<quint64, qsizetype> m_index;
    QList<TTrackState> m_tracks;
    TBlockMap m_map;
    qsizetype m_spans = 0;           // runs and damaged stretches kept
    qint64 m_lastTime = -1;          // of any block so far
    std::optional<qint64> m_damageFrom; // damage met, waiting for the next block
};

TBlockMap TWalk::run()
{
    walk();
    for (TTrackState &Track : m_tracks) {
        finish(Track);
        m_map.Tracks << std::move(Track.Blocks);
    }
    m_map.BytesRead = m_source.bytesRead();
    return m_map;
}

void TWalk::walk()
{
    qint64 Pos = 0;
    const qint64 Size = m_source.size();
    while (Pos < Size) {
        if (stopped())
            return;
        const std::optional<TElement> Element = element(m_source, Pos);
        if (Element && Element->Id == SegmentId) {
            Pos = Element->DataAt; // its children follow
            continue;
        }
        if (Element && Element->Id == ClusterId && clusterChecksOut(Pos)) {
            m_map.Found = true;
            Pos = readCluster(*Element);
            continue;
        }
        if (Element && Element->isSized() && (IsTopLevelId(Element->Id) || Element->Id == VoidId || Element->Id == Crc32Id)) {
            Pos = Element->end();
            continue;
        }
        // Bytes that are no element of a segment: the next cluster that checks out.
        if (!m_damageFrom)
            m_damageFrom = qMax<qint64>(m_lastTime, 0);
        Pos = resync(Pos + 1);
        if (Pos < 0)
            break;
    }
    m_map.Complete = !stopped();
}

qint64 TWalk::readCluster(const TElement &Cluster)
{
    const qint64 End = Cluster.isSized() ? qMin(Cluster.end(), m_source.size()) : m_source.size();
    std::optional<quint64> Time;
    qint64 Pos = Cluster.DataAt;
    while (Pos < End) {
        const std::optional<TElement> Child = element(m_source, Pos);
        // A cluster of unknown size ends where the next top-level element starts.
        if (Child && !Cluster.isSized() && IsTopLevelId(Child->Id))
            return Pos;
        if (!Child || !Child->isSized() || !isClusterChildId(Child->Id) || Child->end() > End) {
            if (!m_damageFrom)
                m_damageFrom = qMax<qint64>(m_lastTime, 0);
            const qint64 Next = resync(Pos + 1);
            return Next < 0 ? m_source.size() : Next;
        }
        if (Child->Id == TimestampId)
            Time = unsignedValue(m_source, *Child);
        else if (Child->Id == SimpleBlockId && Time)
            noteBlock(*Child, *Time);
        else if (Child->Id == BlockGroupId && Time)
            readBlockGroup(*Child, *Time);
        Pos = Child->end();
    }
    return End;
}

void TWalk::readBlockGroup(const TElement &Group, quint64 ClusterTime)
{
    qint64 Pos = Group.DataAt;
    while (Pos < Group.end()) {
        const std::optional<TElement> Child = element(m_source, Pos);
        if (!Child || !Child->isSized() || Child->end() > Group.end())
            return;
        if (Child->Id == BlockId) {
            noteBlock(*Child, ClusterTime);
            return;
        }
        Pos = Child->end();
    }
}

void TWalk::noteBlock(const TElement &Block, quint64 ClusterTime)
{
    const auto Track = ReadVint(m_source.from(Block.DataAt), false, 8);
    if (!Track || Track->first == UnknownSize || Block.Size < quint64(Track->second + 3))
        return;
    const std::optional<quint8> High = m_source.at(Block.DataAt + Track->second);
    const std::optional<quint8> Low = m_source.at(Block.DataAt + Track->second + 1);
    if (!High || !Low)
        return;
    const qint16 Relative = qint16(quint16(*High) << 8 | *Low);
    const long double Ticks = static_cast<long double>(ClusterTime) + Relative;
    const long double Milliseconds = Ticks * static_cast<long double>(m_scale) / 1e6L;
    note(Track->first, qint64(qBound<long double>(0, Milliseconds, MaxTime)));
}

void TWalk::note(quint64 Number, qint64 Time)
{
    if (m_damageFrom) {
        const TBlockRun Damage{*m_damageFrom, qMax(*m_damageFrom, Time)};
        if (m_spans < MaxSpans) {
            m_map.Damage.append(Damage);
            ++m_spans;
        } else if (!m_map.Damage.isEmpty()) {
            m_map.Damage.last().To = qMax(m_map.Damage.last().To, Damage.To); // one stretch from there on
        }
        m_damageFrom.reset();
    }
    m_lastTime = qMax(m_lastTime, Time);
    auto Found = m_index.constFind(Number);
    if (Found == m_index.cend()) {
        if (m_tracks.size() >= MaxTracks)
            return;
        Found = m_index.insert(Number, m_tracks.size());
        m_tracks.append(TTrackState{});
        m_tracks.last().Blocks.Number = Number;
    }
    TTrackState &Track = m_tracks[*Found];
    ++Track.Blocks.Blocks;
    if (Track.Gap >= 0) {
        addToRuns(Track, Time);
        return;
    }
    Track.FirstTimes.append(Time);
    if (Track.FirstTimes.size() >= StepSample)
        settleStep(Track);
}

void TWalk::settleStep(TTrackState &Track)
{
    QList<qint64> Times = Track.FirstTimes;
    std::sort(Times.begin(), Times.end());
    QList<qint64> Steps;
    for (qsizetype I = 1; I < Times.size(); ++I) {
        if (Times[I] > Times[I - 1])
            Steps << Times[I] - Times[I - 1];
    }
    if (!Steps.isEmpty()) {
        std::nth_element(Steps.begin(), Steps.begin() + Steps.size() / 2, Steps.end());
        Track.Blocks.Step = Steps[Steps.size() / 2];
    }
    // Twice the usual step, as the MP4's reader counts a hole; a millisecond more for the
    // rounding of times to milliseconds.
    Track.Gap = 2 * Track.Blocks.Step + 1;
    const QList<qint64> Waiting = std::exchange(Track.FirstTimes, {});
    for (const qint64 Time : Waiting)
        addToRuns(Track, Time);
}

void TWalk::addToRuns(TTrackState &Track, qint64 Time)
{
    QList<TBlockRun> &Runs = Track.Blocks.Runs;
    if (!Runs.isEmpty() && Time <= Runs.last().To + Track.Gap && Time >= Runs.last().From - Track.Gap) {
        // A block before the run's start (frames out of order) may bring it near the run before.
        Track.Unordered = Track.Unordered || Time < Runs.last().From;
        Runs.last().From = qMin(Runs.last().From, Time);
        Runs.last().To = qMax(Runs.last().To, Time);
        return;
    }
    if (Runs.size() >= TTrackBlocks::MaxRuns || m_spans >= MaxSpans) {
        Track.Blocks.Complete = false;
        return;
    }
    ++m_spans;
    Track.Unordered = Track.Unordered || (!Runs.isEmpty() && Time < Runs.last().From);
    Runs.append({Time, Time});
}

void TWalk::finish(TTrackState &Track)
{
    if (Track.Gap < 0)
        settleStep(Track);
    QList<TBlockRun> &Runs = Track.Blocks.Runs;
    if (!Track.Unordered)
        return;
    std::sort(Runs.begin(), Runs.end(), [](const TBlockRun &A, const TBlockRun &B) { return A.From < B.From; });
    QList<TBlockRun> Merged;
    for (const TBlockRun &Run : Runs) {
        if (!Merged.isEmpty() && Run.From <= Merged.last().To + Track.Gap)
            Merged.last().To = qMax(Merged.last().To, Run.To);
        else
            Merged << Run;
    }
    Runs = std::move(Merged);
}

bool TWalk::clusterChecksOut(qint64 At)
{
    const std::optional<TElement> Cluster = element(m_source, At);
    if (!Cluster || Cluster->Id != ClusterId || (Cluster->isSized() && Cluster->Size > MaxClusterSize))
        return false;
    // The Timestamp, after at most a CRC-32 and a Void, as every writer puts it first.
    qint64 Pos = Cluster->DataAt;
    for (int Child = 0; Child < 3; ++Child) {
        const std::optional<TElement> Inner = element(m_source, Pos);
        if (!Inner || !Inner->isSized() || Inner->end() > m_source.size() ||
            (Cluster->isSized() && Inner->end() > Cluster->end()))
            return false;
        if (Inner->Id == TimestampId)
            return unsignedValue(m_source, *Inner).has_value();
        if (Inner->Id != Crc32Id && Inner->Id != VoidId)
            return false;
        Pos = Inner->end();
    }
    return false;
}

qint64 TWalk::resync(qint64 From)
{
    static const QByteArray ClusterHead("\x1F\x43\xB6\x75", 4);
    while (!stopped()) {
        const qint64 At = m_source.find(From, ClusterHead);
        if (At < 0 || clusterChecksOut(At))
            return At;
        From = At + 1;
    }
    return -1;
}
} // namespace

const TTrackBlocks *TBlockMap::track(quint64 Number) const
{
    for (const TTrackBlocks &Track : Tracks) {
        if (Track.Number == Number)
            return &Track;
    }
    return nullptr;
}

TBlockMap ReadBlockMap(const QString &Path, quint64 TimestampScale, const std::atomic_bool *Stop)
{
    // Only a regular file: never a FIFO or a device.
    if (!QFileInfo(Path).isFile())
        return {};
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    TSource Source(&File);
    return TWalk(Source, TimestampScale, Stop).run();
}

TBlockMap ReadBlockMapFromBytes(QByteArrayView Bytes, quint64 TimestampScale)
{
    TSource Source(Bytes);
    return TWalk(Source, TimestampScale, nullptr).run();
}

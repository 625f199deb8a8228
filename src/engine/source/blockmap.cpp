// Walks a Matroska source's clusters, block head by block head, for where each track has blocks.
#include "engine/source/blockmap.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "engine/source/clusterwalk.h"
#include "engine/source/ebml.h"

namespace {
using namespace Ebml;

// A file with more track numbers than this in its blocks is damage beyond these.
constexpr qsizetype MaxTracks = 32;
// The runs and damaged stretches kept of all tracks together (16 bytes each): a bound on the
// map's memory whatever the file holds. A real recording has a run for each pause.
constexpr qsizetype MaxSpans = qsizetype(1) << 21;
// The first block times of a track that give its usual step.
constexpr qsizetype StepSample = 33;
// Times past this (milliseconds, about 292 thousand years) are damage; it keeps the sums in range.
constexpr qint64 MaxTime = qint64(1) << 53;

// One track as the walk gathers it.
struct TTrackState {
    TTrackBlocks Blocks;
    QList<qint64> FirstTimes; // until the step is known
    qint64 Gap = -1;          // a longer time between two blocks starts a new run; -1: not yet known
    bool Unordered = false;   // a block came far before the run before it
};

// Keeps each track's runs and the damaged stretches as the walk of the clusters hands it their
// blocks and the bytes it could not read.
class TWalk final : public TClusterVisitor
{
public:
    TWalk(TWindowBytes &Source, quint64 Scale, const std::atomic_bool *Stop) : m_source(Source), m_scale(Scale), m_stop(Stop)
    {
        if (m_scale == 0)
            m_scale = 1000000;
    }

    TBlockMap run();

private:
    void block(const TClusterBlock &Block) override;
    void damage(qint64 At) override;
    void note(quint64 Number, qint64 Time);
    void settleStep(TTrackState &Track);
    void addToRuns(TTrackState &Track, qint64 Time);
    void finish(TTrackState &Track);

    TWindowBytes &m_source;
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
    TClusterWalkRules Rules;
    Rules.Damage = TClusterDamage::Resync;
    const TClusterWalkEnd End = WalkClusters(m_source, Rules, *this, m_stop);
    m_map.Found = End.Found;
    m_map.Complete = End.Complete;
    for (TTrackState &Track : m_tracks) {
        finish(Track);
        m_map.Tracks << std::move(Track.Blocks);
    }
    m_map.BytesRead = m_source.bytesRead();
    return m_map;
}

void TWalk::damage(qint64 At)
{
    Q_UNUSED(At);
    // Whatever the bytes held is lost from the last block before them on.
    if (!m_damageFrom)
        m_damageFrom = qMax<qint64>(m_lastTime, 0);
}

void TWalk::block(const TClusterBlock &Block)
{
    if (Block.Track == UnknownSize)
        return;
    const long double Ticks = static_cast<long double>(Block.ClusterTime) + Block.Relative;
    const long double Milliseconds = Ticks * static_cast<long double>(m_scale) / 1e6L;
    note(Block.Track, qint64(qBound<long double>(0, Milliseconds, MaxTime)));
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
    TWindowBytes Source(&File);
    return TWalk(Source, TimestampScale, Stop).run();
}

TBlockMap ReadBlockMapFromBytes(QByteArrayView Bytes, quint64 TimestampScale)
{
    TWindowBytes Source(Bytes);
    return TWalk(Source, TimestampScale, nullptr).run();
}

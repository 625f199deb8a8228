// Reads the first blocks' times of a video track and finds the steady rate they keep.
#include "engine/source/framesteps.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/source/ebml.h"
#include "engine/source/sourceheader.h"

namespace {
using namespace Ebml;

constexpr int MaxElements = 100000; // element heads read, at every level
constexpr quint8 LacingFlags = 0x06;

// The rates a recorder or an encoder writes, most common first.
constexpr TFrameRate CommonRates[] = {{30, 1}, {25, 1}, {24, 1}, {60, 1}, {30000, 1001}, {24000, 1001},
                                      {60000, 1001}, {50, 1}, {15, 1}, {10, 1}, {12, 1}, {20, 1},
                                      {48, 1}, {90, 1}, {120, 1}};

class TTimeWalk final
{
public:
    TTimeWalk(QByteArrayView Bytes, quint64 Track, quint64 Scale, int Limit)
        : m_bytes(Bytes), m_track(Track), m_scale(Scale), m_limit(Limit)
    {
    }

    QList<qint64> walk()
    {
        qsizetype Pos = 0;
        while (!m_done && Pos < m_bytes.size()) {
            const std::optional<TElementHead> Head = head(Pos);
            if (!Head || Head->Id == EbmlId || Head->Id == SegmentId)
                break;
            const qsizetype DataAt = Pos + Head->Length;
            if (Head->Id == ClusterId) {
                const std::optional<qsizetype> End = cluster(DataAt, Head->Size);
                if (!End)
                    break;
                Pos = *End;
            } else {
                if (Head->Size == UnknownSize || Head->Size > quint64(m_bytes.size() - DataAt))
                    break;
                Pos = DataAt + qsizetype(Head->Size);
            }
        }
        return m_times;
    }

private:
    std::optional<TElementHead> head(qsizetype Pos)
    {
        if (++m_elements > MaxElements)
            return std::nullopt;
        return ReadElementHead(m_bytes, Pos);
    }

    std::optional<qsizetype> cluster(qsizetype DataAt, quint64 Size)
    {
        const bool Sized = Size != UnknownSize;
        const qsizetype End = Sized ? DataAt + qsizetype(qMin<quint64>(Size, quint64(m_bytes.size() - DataAt))) : m_bytes.size();
        std::optional<quint64> ClusterTime;
        qsizetype Pos = DataAt;
        while (!m_done && Pos < End) {
            const std::optional<TElementHead> Child = head(Pos);
            if (!Child)
                return std::nullopt;
            if (!Sized && IsTopLevelId(Child->Id))
                return Pos;
            const qsizetype ChildAt = Pos + Child->Length;
            if (ChildAt > End || Child->Size == UnknownSize || Child->Size > quint64(End - ChildAt))
                return std::nullopt;
            const QByteArrayView Payload = m_bytes.sliced(ChildAt, qsizetype(Child->Size));
            if (Child->Id == TimestampId && Child->Size <= 8) {
                quint64 Value = 0;
                for (const char Byte : Payload)
                    Value = (Value << 8) | quint8(Byte);
                ClusterTime = Value;
            } else if (Child->Id == SimpleBlockId) {
                block(Payload, ClusterTime);
            } else if (Child->Id == BlockGroupId) {
                blockGroup(Payload, ClusterTime);
            }
            Pos = ChildAt + qsizetype(Child->Size);
        }
        return Pos;
    }

    void blockGroup(QByteArrayView Group, std::optional<quint64> ClusterTime)
    {
        qsizetype Pos = 0;
        while (Pos < Group.size()) {
            const std::optional<TElementHead> Child = ReadElementHead(Group, Pos);
            if (!Child || Child->Size == UnknownSize || Child->Size > quint64(Group.size() - Pos - Child->Length))
                return;
            if (Child->Id == BlockId)
                block(Group.sliced(Pos + Child->Length, qsizetype(Child->Size)), ClusterTime);
            Pos += Child->Length + qsizetype(Child->Size);
        }
    }

    // One block of the track: the cluster's time plus its own signed 16-bit offset.
    void block(QByteArrayView Block, std::optional<quint64> ClusterTime)
    {
        const auto Track = ReadVint(Block, 0, false, 8);
        if (!Track || Track->first != m_track)
            return;
        // A laced block's first frame is at the block's time: only its later frames' are not stored.
        const bool Laced = Block.size() - Track->second >= 3 && (quint8(Block[Track->second + 2]) & LacingFlags);
        if (!ClusterTime || Block.size() - Track->second < 3 || (Laced && m_limit > 1)) {
            m_done = true; // its time cannot be told: what was read stands
            return;
        }
        const qint16 Offset = qint16((quint8(Block[Track->second]) << 8) | quint8(Block[Track->second + 1]));
        // A time beyond what nanoseconds in 64 bits hold (about 292 years) is damage.
        const double Time = (double(*ClusterTime) + Offset) * double(m_scale);
        if (!(Time >= -9e18 && Time <= 9e18)) {
            m_done = true;
            return;
        }
        m_times << (qint64(*ClusterTime) + Offset) * qint64(m_scale);
        m_done = m_times.size() >= m_limit;
    }

    QByteArrayView m_bytes;
    quint64 m_track;
    quint64 m_scale;
    int m_limit;
    int m_elements = 0;
    bool m_done = false;
    QList<qint64> m_times;
};

bool keeps(const QList<qint64> &Times, TFrameRate Rate, qint64 Clock)
{
    const double Period = 1e9 * Rate.Denominator / Rate.Numerator;
    // Both ends of a step are rounded to the clock: a step may be off by one clock step.
    const double Slack = double(Clock) + 1;
    if (Period <= 2 * Slack)
        return false; // the clock is too coarse to tell this rate from its neighbours
    for (qsizetype I = 1; I < Times.size(); ++I) {
        if (std::abs(double(Times[I]) - double(Times.front()) - double(I) * Period) > Slack)
            return false;
    }
    return true;
}
} // namespace

QList<qint64> FirstFrameTimes(QByteArrayView Clusters, quint64 TrackNumber, quint64 TimestampScale)
{
    return TTimeWalk(Clusters, TrackNumber, TimestampScale, MaxFrameStepBlocks).walk();
}

qint64 FirstBlockTime(QByteArrayView Clusters, quint64 TrackNumber, quint64 TimestampScale)
{
    const QList<qint64> Times = TTimeWalk(Clusters, TrackNumber, TimestampScale, 1).walk();
    return Times.isEmpty() ? -1 : Times.front();
}

TFrameRate SteadyRate(QList<qint64> Times, qint64 Clock)
{
    if (Times.size() < MinSteadyFrames || Clock <= 0)
        return {};
    // Blocks come in decoding order; B-frames are shown in time order.
    std::sort(Times.begin(), Times.end());
    for (const TFrameRate Rate : CommonRates) {
        if (keeps(Times, Rate, Clock))
            return Rate;
    }
    return {};
}

void AddSteadyRates(TSourceHeader &Header, QByteArrayView Clusters)
{
    if (Header.FirstClusterAt < 0)
        return;
    for (TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind == TSourceTrack::TKind::Subtitle || Track.Number == 0)
            continue;
        Track.FirstBlockTime = FirstBlockTime(Clusters, Track.Number, Header.TimestampScale);
        if (Track.Kind == TSourceTrack::TKind::Video) {
            Track.SteadyRate = SteadyRate(FirstFrameTimes(Clusters, Track.Number, Header.TimestampScale),
                                          qint64(Header.TimestampScale));
        }
    }
}

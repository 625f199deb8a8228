// Whether a video track's frames come at one steady rate: read from its first blocks.
#pragma once

#include <QByteArrayView>
#include <QList>

#include "engine/source/firstkeyframe.h"

struct TSourceHeader;

// At most this many of a track's first blocks are read for their times (20 s at 30 fps): a
// recording that pauses later than that counts by its start.
constexpr int MaxFrameStepBlocks = 600;
// Fewer frames than this say nothing about a rate.
constexpr int MinSteadyFrames = 10;

// A frame rate as a fraction (30000/1001); 0/1 when there is none.
struct TFrameRate {
    int Numerator = 0;
    int Denominator = 1;
    bool isKnown() const { return Numerator > 0; }
};

// The times (nanoseconds on the segment's time line, in the file's order) of the first
// MaxFrameStepBlocks blocks of track TrackNumber in Clusters, which starts with the segment's
// first Cluster. Stops at damage, a laced block (its frames' times are not stored) or the end of
// the bytes.
QList<qint64> FirstFrameTimes(QByteArrayView Clusters, quint64 TrackNumber, quint64 TimestampScale);

// The time (nanoseconds on the segment's time line) of the first block of track TrackNumber in
// Clusters, a laced one included; -1 when none is found before damage or the end of the bytes.
qint64 FirstBlockTime(QByteArrayView Clusters, quint64 TrackNumber, quint64 TimestampScale);

// The rate the frames at Times keep, each on its clock of Clock nanoseconds: a common rate (from
// 10 to 120 fps, the NTSC ones included) where, in time order, the n-th frame lies within one
// clock step of n frame periods after the first, every one of at least MinSteadyFrames. A frame
// missing (a pause, a dropped frame: two periods between neighbours), two at one time, or a step
// off by more than the clock's rounding makes the track variable: no rate.
TFrameRate SteadyRate(QList<qint64> Times, qint64 Clock);

// Gives each video track of Header the steady rate of its first blocks
// (TSourceTrack::SteadyRate), and each video and audio track the time of its first block
// (TSourceTrack::FirstBlockTime), from the source's first clusters (ReadFirstClusters).
void AddSteadyRates(TSourceHeader &Header, QByteArrayView Clusters);

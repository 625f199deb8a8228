// Where a Matroska or WebM source holds blocks of each of its tracks, read from the block heads
// of all its clusters: the verdict's measure of what a gap in the MP4 means (the source's own
// pause, or damage).
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>

// A stretch of one track in which its blocks follow each other at no more than twice its usual
// step, in milliseconds on the segment's time line: from the first block's time to the last's.
struct TBlockRun {
    qint64 From = 0;
    qint64 To = 0;
};

struct TTrackBlocks {
    quint64 Number = 0;   // as the blocks name it
    quint64 Blocks = 0;   // how many were read
    qint64 Step = 0;      // the usual time between two of its blocks, in milliseconds (0: fewer than two)
    QList<TBlockRun> Runs; // in time order, none overlapping
    // False when the track had more runs than the walk keeps (MaxRuns, and about two million
    // runs of all tracks together): Runs then stop early.
    bool Complete = true;
    static constexpr qsizetype MaxRuns = 1 << 20;
};

struct TBlockMap {
    // At least one cluster checked out.
    bool Found = false;
    // The walk reached the end of the file (not stopped, not out of its bounds).
    bool Complete = false;
    QList<TTrackBlocks> Tracks;
    // Where the file's bytes could not be read as clusters (zeroed, overwritten, cut out), in
    // milliseconds on the segment's time line: from the last block before the damage to the first
    // after it. Whatever the source held there is lost to every track.
    QList<TBlockRun> Damage;
    qint64 BytesRead = 0;

    const TTrackBlocks *track(quint64 Number) const;
};

// Walks the clusters of the file at Path from its start to its end, reading each element's head
// and each block's first bytes (track number and time) only, through a window of bounded size:
// memory grows with the number of pauses, never with the file's length. Where bytes do not read
// as elements the walk looks for the next cluster that checks out (its size, a Timestamp first).
// TimestampScale comes from the head (1,000,000 when it could not be read). Stops early, with
// Complete false, when Stop becomes true. A pure function of the file: safe on any thread.
TBlockMap ReadBlockMap(const QString &Path, quint64 TimestampScale, const std::atomic_bool *Stop = nullptr);

// The same on bytes in memory (the fuzz target's and the tests' way in).
TBlockMap ReadBlockMapFromBytes(QByteArrayView Bytes, quint64 TimestampScale);

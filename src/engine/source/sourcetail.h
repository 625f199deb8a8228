// Where a Matroska or WebM source ends, read from its last clusters: the length of a recording
// that stores none, and each track's own end for the verdict.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

struct TSourceHeader;

// The end of one track's last block in the tail: its time stamp plus its stored duration (where
// the block gives one), in nanoseconds of the segment's time line.
struct TTrackEnd {
    quint64 Number = 0;
    qint64 End = 0;
};

struct TSourceTail {
    // At least one cluster in the tail checked out (a Cluster with its Timestamp first).
    bool Found = false;
    // Each track number seen in the checked clusters, with the end of its last block.
    QList<TTrackEnd> Tracks;
    // Bytes read from the file (the fixed window at its end, or a wider one).
    qint64 BytesRead = 0;
};

// Reads the clusters at the end of the file at Path: a window of a few MiB from its end (a wider
// one, still bounded, when the last clusters are larger), never the whole file. Each Cluster ID
// found there is checked (its size, a Timestamp as its first child, plausible children after it)
// before its blocks count, and the walk goes on from cluster to cluster, those of unknown size
// (live recordings) included, up to the end of the data or of a cut. TimestampScale comes from
// the head. A pure function of the file: safe to call on any thread.
TSourceTail ReadSourceTail(const QString &Path, quint64 TimestampScale);

// The same on bytes that end where the file ends (the fuzz target's and the tests' way in).
TSourceTail ReadSourceTailFromBytes(QByteArrayView Bytes, quint64 TimestampScale);

// Where the source's picture, its sound and any of its tracks end, in milliseconds on the
// source's time line (the tool's report gives where that starts); -1 where the tail does not say.
// Picture and Sound take the video and audio tracks of the head by their numbers.
struct TSourceEnds {
    qint64 Picture = -1;
    qint64 Sound = -1;
    qint64 Any = -1; // of every track in the tail, subtitles and unknown ones included
};
TSourceEnds SourceEndsOf(const TSourceHeader &Header, const TSourceTail &Tail);

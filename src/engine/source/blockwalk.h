// Walks a source's blocks from its first Cluster on, bounded: how many bytes each track holds
// (its bit rate) and whether every VP8 or VP9 picture has the size the head declares.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

struct TSourceHeader;

// What the walk learnt of one track, by its number.
struct TTrackWalk {
    quint64 Number = 0;
    qint64 Bytes = 0;  // the frames' bytes (block heads not counted)
    qint64 Blocks = 0;
    qint64 FirstNs = -1; // the earliest and the latest block time, in nanoseconds
    qint64 LastNs = -1;
    // A video track: every frame's picture size was read (VP8 and VP9; any other codec, a laced
    // block or an unreadable frame head leave it false), and every one was the size the head
    // declares.
    bool SizesRead = false;
    bool DeclaredSize = false;
};

struct TSourceBlocks {
    // The walk went through every cluster to the end of the file (or of the segment) within its
    // bounds; otherwise the figures are those of the part walked.
    bool Complete = false;
    qint64 BytesRead = 0; // bytes read from the file
    QList<TTrackWalk> Tracks;

    const TTrackWalk *track(quint64 Number) const;
    // Whether every picture of the video track Number is known to have its declared size: the
    // walk was complete and read them all.
    bool OneSize(quint64 Number) const;
    // The track's bit rate over the span of the whole source's blocks (all tracks), in bits a
    // second; 0 when the walk saw too little to tell (under a second of blocks, or none).
    qint64 BitsPerSecond(quint64 Number) const;
    // The track's blocks (frames) a second over its own span; 0 when the walk saw under a second
    // of them.
    double FramesPerSecond(quint64 Number) const;
};

// At most this many bytes are read, and this many block elements visited, whatever the file holds.
constexpr qint64 MaxBlockWalkBytes = 256 * 1024 * 1024;
constexpr qint64 MaxBlockWalkElements = 2000000;

// Up to Length bytes at Offset into Buffer: the count read, -1 on a read error.
using TBlockReadAt = std::function<qint64(qint64 Offset, char *Buffer, qint64 Length)>;

// Walks the blocks of the source whose head is Header (its first Cluster, its tracks, their
// declared sizes and codecs), reading through ReadAt a file of FileSize bytes. Only frame heads
// and element heads are read, in pages, never a whole large file: a page holds many small blocks,
// and a large block's middle is skipped.
TSourceBlocks WalkSourceBlocks(const TSourceHeader &Header, qint64 FileSize, const TBlockReadAt &ReadAt);
// The same on the file at Path (a regular file only, as the head reader opens it); an empty
// result when it cannot be read. A pure function of the file: safe to call on any thread.
TSourceBlocks WalkSourceBlocks(const TSourceHeader &Header, const QString &Path);
// The same on a whole file's bytes (the tests' and the fuzz target's way in).
TSourceBlocks WalkSourceBlocksFromBytes(const TSourceHeader &Header, QByteArrayView Bytes);

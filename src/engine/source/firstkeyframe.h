// Reads the parameter sets an H.264 track carries in its first key frame instead of its head.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

struct TSourceHeader;

// The parameter sets found at the front of a key frame, each a whole NAL unit (header byte
// included).
struct TKeyFrameSets {
    // The units were delimited by start codes (00 00 01, as browsers write them), not by 4-byte
    // lengths.
    bool StartCodes = false;
    QList<QByteArray> Sequence; // sequence parameter sets
    QList<QByteArray> Picture;  // picture parameter sets
};

// At most this many bytes are read from the first Cluster on, whatever the file holds.
constexpr qint64 MaxKeyFrameSearch = 4 * 1024 * 1024;

// The parameter sets of the first key block (SimpleBlock with its key flag, or BlockGroup without
// a reference) of track TrackNumber in Clusters, which starts with the segment's first Cluster and
// holds top-level elements from there. Nothing when no such block is found before the bytes, or a
// bounded count of elements, run out, or the block is laced, cut or malformed.
std::optional<TKeyFrameSets> FirstKeyFrameSets(QByteArrayView Clusters, quint64 TrackNumber);

// The set-up record (avcC, lengths of 4 bytes) that the sets make, as a muxer builds it from a
// stream; empty without a sequence and a picture parameter set or with more than a record holds.
QByteArray RecordOfSets(const TKeyFrameSets &Sets);

// Up to Length bytes at Offset into Buffer: the count read, -1 on a read error.
using TReadAt = std::function<qint64(qint64 Offset, char *Buffer, qint64 Length)>;

// The source's first clusters: at most MaxKeyFrameSearch bytes from its first Cluster on, read
// through ReadAt (empty without a cluster or on a read error). The readers of the first blocks
// below share them.
QByteArray ReadFirstClusters(const TSourceHeader &Header, const TReadAt &ReadAt);

// Gives each H.264 video track of Header that has no set-up bytes of its own the record its first
// key frame makes (TSourceTrack::StreamRecord), from the source's first clusters. Only start-code
// delimited sets count: from those FFmpeg builds the MP4's record itself, while a stream of
// length-prefixed units without its record is one FFmpeg cannot read.
void AddStreamRecords(TSourceHeader &Header, QByteArrayView Clusters);

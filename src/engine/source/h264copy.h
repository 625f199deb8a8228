// Whether a source's H.264 video may be copied into the MP4 as it is.
#pragma once

#include <QByteArrayView>

struct TSourceTrack;

// Whether an H.264 stream can go into the MP4 as it is, judged by its set-up record (the avcC
// record a Matroska track keeps as its codec's private data): true only for what every player
// takes, 8-bit 4:2:0 progressive pictures in Constrained Baseline, Main or High at level 5.1 or
// lower, with the parameter sets in the record. Anything else, and any record that is cut short
// or malformed, is false: such a stream is encoded again.
bool IsPlayableH264(QByteArrayView Record);

// True when the conversion copies the pictures of Track instead of encoding them again: by its
// set-up record, or without one by the parameter sets of its first key frame.
bool IsVideoCopied(const TSourceTrack &Track);

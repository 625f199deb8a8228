// How long the MP4 that was written is, read from its movie header.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The length in milliseconds that an MP4 file's movie header states: the end of its longest
// track, gaps at the start included. FFmpeg writes it when it finishes the file, from what it
// really wrote, so it tells how much of the source arrived whatever FFmpeg printed on the way.
// Only the boxes' heads are read (the movie header is near the front of a file written with
// "+faststart"), a bounded number of them. Empty when the file is no finished MP4.
std::optional<quint32> Mp4Duration(const QString &Path);

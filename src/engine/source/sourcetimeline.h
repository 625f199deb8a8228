// What a source's stored duration means, and the length of media it gives.
#pragma once

#include <QStringView>
#include <QtGlobal>

struct TSourceHeader;

// What the "Duration" of FFmpeg's report means for a source whose time stamps do not start at
// zero. FFmpeg gives a Matroska file's duration as its writer stored it, and writers disagree:
// FFmpeg's own muxer stores the end time of the last frame (33 s for 3 s of media that starts
// at 30 s), mkvmerge and GStreamer store the length. Elsewhere FFmpeg works out the length itself.
enum class TDurationMeaning { EndTime, Length };

// By the application that wrote the file. A Matroska writer not known to store the length is
// read as storing the end time: the shorter of the two readings, so that a complete file is
// never taken for a cut-off one. ToolOutput is the tool's report so far: a source the tool reads
// as Matroska ("Input #0, matroska,webm") whose head could not be read counts as an unknown
// writer's.
TDurationMeaning DurationMeaningOf(const TSourceHeader &Header, QStringView ToolOutput = {});

// The length of the media the conversion covers, in milliseconds: the output starts at the
// source's first time stamp, and so do the tool's "time=" stamps. 0 when Duration is 0.
quint32 MediaLength(quint32 Duration, qint64 Start, TDurationMeaning Meaning);

// Reads the converter tool's progress: the stated duration and the last time stamp.
#pragma once

#include <QStringView>
#include <QtGlobal>

// Reads FFmpeg's error output collected so far: Duration from the first "Duration: " line,
// Position from the last "time=" stamp that holds a time ("time=N/A" stands for the one before
// it), both in milliseconds, 0 where nothing can be read. The status line's other fields (size
// in kB or KiB, speed, elapsed) are not read.
// Pure: every call reads the text afresh, so a stamp cut off at the end of one chunk is read
// whole at the next call. Its cost does not grow with the number of status lines in between,
// only with the run of "time=N/A" stamps at the end.
void ParseProgress(QStringView Output, quint32 &Position, quint32 &Duration);

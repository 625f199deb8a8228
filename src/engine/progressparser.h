#pragma once

#include <QStringView>
#include <QtGlobal>

// Reads FFmpeg's error output collected so far: Duration from the first "Duration: " line,
// Position from the last "time=" stamp, both in milliseconds, 0 where nothing can be read.
// Pure: every call reads the text afresh, so a stamp cut off at the end of one chunk is read
// whole at the next call. Its cost does not grow with the number of status lines in between.
void ParseProgress(QStringView Output, quint32 &Position, quint32 &Duration);

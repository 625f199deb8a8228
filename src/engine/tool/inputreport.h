// What the converter tool's report of its input says about the source's timing: where its time
// stamps start and how far apart its frames are.
#pragma once

#include <QStringView>
#include <QtGlobal>

// Milliseconds from zero to the first time stamp of the tool's input, from its report
// ("Duration: 00:00:33.00, start: 30.000000"); 0 when there is none. Negative when an audio
// codec's pre-roll lies before zero.
qint64 InputStart(QStringView Output);

// Milliseconds between two frames of the first video stream of the tool's input, as its report
// of the input gives the frame rate ("..., 25 fps, 25 tbr, 1k tbn"); 0 when there is none.
quint32 InputFrameInterval(QStringView Output);

// What the tool's report of its input says the stream "0:Index" holds; None when it names no such stream.
enum class TInputStreamKind { None, Video, Audio, Subtitle, Other };
TInputStreamKind InputStreamKind(QStringView Output, int Index);

// The index of the input stream the tool said it could not take ("Cannot determine format of
// input stream 0:1 after EOF", "Error while opening decoder for input stream #0:1", in these
// words from 5.1 on); -1 when it named none.
int UnreadableInputStream(QStringView Output);

#pragma once

#include <QString>
#include <QStringView>

// What the converter tool's error output says about why a conversion failed.

// The last line of the error output that is neither a status line nor one FFmpeg prints whatever
// happened (the stream mapping), or empty.
QString LastMeaningfulLine(QStringView Output);

// The line that says why the tool failed: the last one that ends in a file error of the system
// ("...: No space left on device"), which FFmpeg may follow with its encoders' closing
// statistics and a bare "Conversion failed!"; without one, the last meaningful line.
QString FailureReasonLine(QStringView Output);

#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "engine/failurereason.h"
#include "engine/sourceheader.h"

// Progress callback: position and length of the media in milliseconds (Size is 0 while no length
// is known). Setting Cancel stops the tool.
using TProgressProc = void (*)(qint64 Position, qint64 Size, bool &Cancel);

// Runs the converter tool once: ToolPath -nostdin -n -i file:Source <Options words> file:Destination.
// Output receives the tool's whole error output (left untouched when the tool cannot be started).
// True only when the tool started, was not cancelled, exited with code 0 having written the
// destination, and what it wrote (the MP4's own duration, or its last status line) did not stop
// clearly short of the media's known length, measured from the source's first time stamp (what
// the source's stored duration means is read from its head). The tool reads the source only as
// a container (never as a raw stream). FailureReason says why otherwise, in words a user can act on.
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason);
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc);
// The same with the option words given one by one, so that a word may hold spaces (a title).
// The source's head is read first, off the window's thread (see ReadSourceHeaderAnswering).
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason);
// The same with the source's head already read (once per file: it also chose the option words).
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, const TSourceHeader &Header, QString &Output,
                      TProgressProc ProgressProc, QString &FailureReason);

// Converts the source at Source into Destination with the tool at ToolPath (empty: none was
// found) as the program does: the source's head is read once (off the window's thread), the
// option words fit it and the tool's release, and the conversion counts only when the
// destination is there afterwards. FailureReason says why otherwise.
bool ConvertSource(const QString &ToolPath, const QString &Source, const QString &Destination,
                   TProgressProc ProgressProc, QString &FailureReason);

// Asks the conversion in progress, if any, to call its progress callback at once instead of at
// the tool's next output or the next silent-time call: a Cancel set outside the callback then
// takes effect without delay.
void RequestProgressReport();

// The argument list the tool receives (without the program itself).
QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QString &Options);
QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QStringList &OptionWords);

// True when a conversion that ended normally stopped clearly short of a known duration.
// FrameInterval is the time between two frames of the source's video (0 when unknown): the
// tool's last time stamp may lie a few frames before the end of a complete file.
bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval = 0);

// Milliseconds between two frames of the first video stream of the tool's input, as its report
// of the input gives the frame rate ("..., 25 fps, 25 tbr, 1k tbn"); 0 when there is none.
quint32 InputFrameInterval(QStringView Output);

// Texts of the failure reasons the runner gives itself.
QString ReasonToolNotFound();
QString ReasonToolNotStarted();
QString ReasonCancelled();
QString ReasonToolCrashed();
QString ReasonExitCode(int ExitCode);
QString ReasonNotVideo(const QString &Source);
QString ReasonDestinationExists(const QString &Destination);
QString ReasonTruncated(quint32 Position, quint32 Duration);

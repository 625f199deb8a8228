// The conversion of one source file into an MP4: its head read, the option words fitted to it
// and to the tool, the tool run, and the verdict on what it wrote.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/conversionjob.h"
#include "engine/progressproc.h"

// Runs the converter tool once: ToolPath -nostdin -n -i file:Source <Options words> file:Destination.
// Output receives the tool's whole error output (left untouched when the tool cannot be started).
// True only when the verdict finds the source converted (see ConversionVerdict); FailureReason
// says why otherwise. The source's head is read first, off the window's thread, for what its
// stored duration means. Used by the tests that script a fake tool.
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason);
// The same without the reason: the program's first form of the call, kept for its callers.
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc);
// The same with the option words given one by one, so that a word may hold spaces (a title).
// Used by the tests and benchmarks that run the real tool.
bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason);

// Converts the source at Source into Destination with the tool at ToolPath (empty: none was
// found) as the program does: the source's head is read once (off the window's thread), the
// option words fit it and the tool's release, and the conversion counts only when the
// destination is there afterwards. FailureReason says why otherwise. Used by the batch.
bool ConvertSource(const QString &ToolPath, const QString &Source, const QString &Destination,
                   TProgressProc ProgressProc, QString &FailureReason);
// The same with the name picked by PickName when the tool is about to start (see
// TConversionJob::TNamePicker); Destination receives the name the output took.
bool ConvertSource(const QString &ToolPath, const QString &Source, const TConversionJob::TNamePicker &PickName,
                   TProgressProc ProgressProc, QString &FailureReason, QString &Destination);

// Asks the conversion in progress, if any, to call its progress callback at once instead of at
// the tool's next output or the next silent-time call: a Cancel set outside the callback then
// takes effect without delay.
void RequestProgressReport();

// The argument list the tool receives (without the program itself).
QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QStringList &OptionWords);

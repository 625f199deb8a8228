// Converts one source file: reads its head, fits the option words, runs the tool and judges
// what it wrote.
#include "engine/conversion.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <optional>

#include "engine/output/mp4duration.h"
#include "engine/source/backgroundheader.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetimeline.h"
#include "engine/tool/inputreport.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolrun.h"
#include "engine/tool/toolversion.h"
#include "engine/verdict.h"
#include "platform/fileaccess.h"

namespace {
// The containers the tool may read a source as. Without a list FFmpeg takes any file for some
// raw stream (a text file for AMR speech, random bytes for MP3) and "converts" its noise; a real
// container under the wrong name (an MP4, an Ogg or an AVI named .webm) still converts.
const QString SourceFormats = QStringLiteral(
    "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,avi,flv,asf,mpegts,mpeg,nut,ivf,mxf");

// Removes what a run that did not convert its source left under the destination's name when it
// does not play: a cancelled run's output, or one without a movie header (the tool was killed or
// crashed, the disk filled). The finished output of a damaged source plays up to the damage and
// stays. Only a file this run created is removed: never an entry that stood there before it, nor
// one the tool refused to write over ("-n") because it appeared meanwhile.
void removeUnplayableOutput(const QString &Destination, bool TakenBefore, TToolRun::TEnd End,
                            QStringView Output)
{
    if (TakenBefore || Output.contains(u"already exists. Exiting."))
        return;
    const QFileInfo Written(Destination);
    if (!Written.isFile() || Written.isSymLink())
        return;
    if (End == TToolRun::TEnd::Cancelled || !Mp4Duration(Destination))
        QFile::remove(Destination);
}

// Runs the tool on a source whose head is read and judges the run.
bool runAndJudge(const QString &ToolPath, const QString &Source, const QString &Destination,
                 const QStringList &OptionWords, const TSourceFacts &Facts, QString &Output,
                 TProgressProc ProgressProc, QString &FailureReason)
{
    FailureReason.clear();
    const QFileInfo Tool(ToolPath);
    if (ToolPath.isEmpty() || !Tool.exists()) {
        FailureReason = ReasonToolNotFound();
        return false;
    }
    // The tool's "time=" counts from the source's first time stamp; its "Duration" may count
    // from zero, depending on the source's writer. A recording that stores no duration (or 0) is
    // as long as its last clusters say.
    const TSourceEnds Ends = SourceEndsOf(Facts.Header, Facts.Tail);
    const qint64 TailEnd = qMax(Ends.Picture, Ends.Sound) >= 0 ? qMax(Ends.Picture, Ends.Sound) : Ends.Any;
    const bool UseTail = Facts.Header.IsMatroska && Facts.Header.Duration <= 0 && TailEnd > 0;
    const auto LengthOf = [&Facts, UseTail, TailEnd](QStringView ToolOutput, quint32 StatedDuration) {
        if (UseTail)
            return MediaLength(quint32(qMin<qint64>(TailEnd, UINT_MAX)), InputStart(ToolOutput), TDurationMeaning::EndTime);
        return MediaLength(StatedDuration, InputStart(ToolOutput), DurationMeaningOf(Facts.Header, ToolOutput));
    };
    TToolRun Run(Output, ProgressProc, LengthOf);
    const bool TakenBefore = IsNameTaken(Destination);
    // The full path only: a bare name must never be looked up on PATH.
    const TToolRun::TEnd End = Run.run(Tool.absoluteFilePath(), ConverterArguments(Source, Destination, OptionWords));
    FailureReason =
        ConversionVerdict({End, Run.exitCode(), Output, Run.position(), Run.length(), Ends, &Facts.Header}, Source, Destination);
    if (!FailureReason.isEmpty()) {
        removeUnplayableOutput(Destination, TakenBefore, End, Output);
        return false;
    }
    Run.reportComplete();
    return true;
}
} // namespace

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason)
{
    const std::optional<TSourceFacts> Facts = ReadSourceAnswering(Source, ProgressProc);
    if (!Facts) {
        FailureReason = ReasonCancelled();
        return false;
    }
    return runAndJudge(ToolPath, Source, Destination, OptionWords, *Facts, Output, ProgressProc, FailureReason);
}

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason)
{
    return ExecuteConverter(ToolPath, Source, Destination, Options.split(u' ', Qt::SkipEmptyParts), Output,
                            ProgressProc, FailureReason);
}

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc)
{
    QString FailureReason;
    return ExecuteConverter(ToolPath, Source, Destination, Options, Output, ProgressProc, FailureReason);
}

bool ConvertSource(const QString &ToolPath, const QString &Source, const QString &Destination,
                   TProgressProc ProgressProc, QString &FailureReason)
{
    if (ToolPath.isEmpty()) {
        FailureReason = ReasonToolNotFound();
        return false;
    }
    // The head chooses the option words and says what the stored duration means; the tail says
    // where the source ends.
    const std::optional<TSourceFacts> Facts = ReadSourceAnswering(Source, ProgressProc);
    if (!Facts) {
        FailureReason = ReasonCancelled();
        return false;
    }
    // Learnt before the batch, as a rule; the first file of a batch clicked before the tool
    // answered waits here for the answer, with the window answering.
    const std::optional<TToolVersion> Version = ConverterToolVersionAnswering(ToolPath, ProgressProc);
    if (!Version) {
        FailureReason = ReasonCancelled();
        return false;
    }
    FailureReason = ToolTooOldMessage(ToolPath, *Version);
    if (!FailureReason.isEmpty())
        return false;
    const QStringList OptionWords = ConverterOptionWords(Facts->Header, *Version)
                                    + SourceEndWords(Facts->Header, SourceEndsOf(Facts->Header, Facts->Tail));
    QString Output;
    if (!runAndJudge(ToolPath, Source, Destination, OptionWords, *Facts, Output, ProgressProc, FailureReason))
        return false;
    // FFmpeg ends with 0 also when the file it wrote lost its name on the way (its folder was
    // removed or renamed meanwhile): without the file there, the source was not converted.
    if (!QFileInfo(Destination).isFile()) {
        FailureReason = QStringLiteral("The converted file was not found at %1").arg(Destination);
        return false;
    }
    return true;
}

void RequestProgressReport()
{
    TToolRun::RequestReport();
}

QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QStringList &OptionWords)
{
    // "file:" keeps a name that starts with "-" or holds "xyz:" a file, never an option or a
    // protocol. "-n": a file that appeared under the destination's name is never overwritten.
    QStringList Arguments{QStringLiteral("-nostdin"),        QStringLiteral("-n"),
                          QStringLiteral("-format_whitelist"), SourceFormats,
                          QStringLiteral("-i"),              QStringLiteral("file:") + Source};
    Arguments << OptionWords;
    Arguments << QStringLiteral("file:") + Destination;
    return Arguments;
}

// Judges a run of the converter tool: the exit, the tool's words, and how much of the media the
// MP4 it wrote holds.
#include "engine/verdict.h"

#include <QFileInfo>

#include <algorithm>

#include "engine/failurecause.h"
#include "engine/output/mp4duration.h"
#include "engine/tool/failurereason.h"
#include "engine/tool/inputreport.h"

namespace {
// A line break in a name would split its reason in two: the user reads it on one line.
QString onOneLine(QString Name)
{
    return Name.replace(u'\r', u' ').replace(u'\n', u' ');
}

QString secondsText(quint32 Milliseconds)
{
    return QString::number(double(Milliseconds) / 1000.0, 'f', 1);
}

// True when the tool could not take the source for any of the containers it may read as.
bool sourceIsNoContainer(QStringView Output)
{
    if (Output.contains(u"Format not on whitelist"))
        return true;
    // Releases from 7.0 on probe only the listed formats and find none.
    return !Output.contains(u"Input #0") && Output.contains(u"Invalid data found when processing input");
}

// The line of the tool's output that says why it failed. The tool names the files as it was
// given them, "file:" and all: the user reads the plain path.
QString toolReason(QStringView ToolOutput, const QString &Source, const QString &Destination)
{
    QString Output = ToolOutput.toString();
    for (const QString &Path : {Source, Destination})
        Output.replace(QStringLiteral("file:") + Path, onOneLine(Path));
    return FailureReasonLine(Output, onOneLine(Source), onOneLine(Destination));
}

// The reason for a run that did not exit normally with 0; empty for one that did.
QString reasonForAbnormalEnd(const TRunOutcome &Outcome, const QString &Source, const QString &Destination)
{
    switch (Outcome.End) {
    case TToolRun::TEnd::NotStarted:
        return ReasonToolNotStarted();
    case TToolRun::TEnd::Cancelled:
        return ReasonCancelled();
    case TToolRun::TEnd::Crashed: {
        // A crash is the news; the tool's last words only hint at what it was doing.
        const QString Line = toolReason(Outcome.Output, Source, Destination);
        return Line.isEmpty() ? ReasonToolCrashed() : ReasonToolCrashed() + QStringLiteral(": ") + Line;
    }
    case TToolRun::TEnd::Exited:
        break;
    }
    // Any exit code but 0 is a failure: releases from 6.1 on exit with the negated error code.
    if (Outcome.ExitCode == 0)
        return {};
    // A cut source, a track the tool cannot read, an encoder it lacks: the program names them.
    const QString Cause = KnownFailureCause(Outcome.Output, Outcome.Header, Source);
    if (!Cause.isEmpty())
        return Cause;
    if (sourceIsNoContainer(Outcome.Output))
        return ReasonNotVideo(Source);
    const QString Line = toolReason(Outcome.Output, Source, Destination);
    return Line.isEmpty() ? ReasonExitCode(Outcome.ExitCode) : Line;
}

// The reason why a run that exited with 0 still did not convert the source; empty when it did.
QString reasonAfterNormalExit(const TRunOutcome &Outcome, const QString &Source, const QString &Destination)
{
    // Releases from 6.1 on exit with 0 when "-n" found the destination taken: nothing was written.
    if (Outcome.Output.contains(u"already exists. Exiting."))
        return ReasonDestinationExists(Destination);
    // FFmpeg also exits with 0 when it could not finish the output file (the disk filled while
    // it wrote the index): that file is damaged, whatever the exit code says.
    if (Outcome.Output.contains(u"Error writing trailer"))
        return toolReason(Outcome.Output, Source, Destination);
    // FFmpeg exits with 0 after converting only the readable part of a damaged file. The movie
    // header of what it wrote says how much that was; the last status line does not on every
    // release (7.x gives the end of the stream that ended first).
    quint32 Written = Outcome.Position;
    if (const std::optional<quint32> Movie = Mp4Duration(Destination))
        Written = qMax(Written, *Movie);
    if (StoppedShortOfDuration(Written, Outcome.Length, InputFrameInterval(Outcome.Output)))
        return ReasonTruncated(Written, Outcome.Length);
    return {};
}
} // namespace

QString ConversionVerdict(const TRunOutcome &Outcome, const QString &Source, const QString &Destination)
{
    const QString Abnormal = reasonForAbnormalEnd(Outcome, Source, Destination);
    if (!Abnormal.isEmpty())
        return Abnormal;
    return reasonAfterNormalExit(Outcome, Source, Destination);
}

bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval)
{
    if (Duration == 0 || Position >= Duration)
        return false;
    // A complete file ends within a few frames of its length; allow for stream and container
    // lengths that differ slightly, but not for a second or more of missing media. The last
    // stamp of a video without sound is that of the last frame written in decoding order, up to
    // three frames before the end: at one frame a second, three seconds.
    const quint32 Frames = quint32(qMin<quint64>(quint64(FrameInterval) * 4, Duration));
    const quint32 Tolerance = std::max({quint32(1000), quint32(quint64(Duration) * 3 / 100), Frames});
    return Duration - Position > Tolerance;
}

QString ReasonToolNotFound()
{
    return QStringLiteral("FFmpeg was not found");
}

QString ReasonToolNotStarted()
{
    return QStringLiteral("FFmpeg could not be started");
}

QString ReasonCancelled()
{
    return QStringLiteral("The conversion was cancelled");
}

QString ReasonToolCrashed()
{
    return QStringLiteral("FFmpeg stopped unexpectedly");
}

QString ReasonExitCode(int ExitCode)
{
    return QStringLiteral("FFmpeg ended with exit code %1").arg(ExitCode);
}

QString ReasonNotVideo(const QString &Source)
{
    return QStringLiteral("%1 is not a video file").arg(onOneLine(QFileInfo(Source).fileName()));
}

QString ReasonDestinationExists(const QString &Destination)
{
    return QStringLiteral("%1 already exists").arg(onOneLine(Destination));
}

QString ReasonTruncated(quint32 Position, quint32 Duration)
{
    return QStringLiteral("Only %1 s of %2 s could be converted; the source file is damaged or incomplete")
        .arg(secondsText(Position), secondsText(Duration));
}

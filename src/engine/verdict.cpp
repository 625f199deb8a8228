// Judges a run of the converter tool: the exit, the tool's words, and how much of the media the
// MP4 it wrote holds.
#include "engine/verdict.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <utility>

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

// Where the MP4's picture and sound end (the longest track of each), in milliseconds; -1 for a
// kind it has none of.
struct TWrittenEnds {
    qint64 Picture = -1;
    qint64 Sound = -1;
};

TWrittenEnds writtenEnds(const QList<TMp4Track> &Tracks)
{
    TWrittenEnds Ends;
    for (const TMp4Track &Track : Tracks) {
        if (Track.Kind == TMp4Track::TKind::Video)
            Ends.Picture = qMax(Ends.Picture, qint64(Track.End));
        else if (Track.Kind == TMp4Track::TKind::Audio)
            Ends.Sound = qMax(Ends.Sound, qint64(Track.End));
    }
    return Ends;
}

// How much of a sound track a damaged source took away, in milliseconds: its holes where the
// picture has none either, in a hole of its own or after its end (all of them in a file without
// a picture). A damaged stretch of the source takes both away (a picture that cannot be decoded
// after it ends there); a recorder that sent no sound for a while (a muted or silent source)
// leaves the picture going, and that file converted whole.
quint32 soundLostToDamage(const TMp4Track &Sound, const QList<TMp4Track> &Tracks)
{
    QList<TMp4Span> PictureHoles;
    bool HasPicture = false;
    for (const TMp4Track &Track : Tracks) {
        if (Track.Kind == TMp4Track::TKind::Video) {
            HasPicture = true;
            PictureHoles += Track.Holes;
            PictureHoles.append({Track.End, std::numeric_limits<quint32>::max()});
        }
    }
    quint64 Lost = 0;
    for (const TMp4Span &Hole : Sound.Holes) {
        if (Hole.To <= Hole.From)
            continue;
        quint64 Shared = 0;
        for (const TMp4Span &Picture : PictureHoles) {
            const quint32 From = qMax(Hole.From, Picture.From);
            const quint32 To = qMin(Hole.To, Picture.To);
            Shared += To > From ? To - From : 0;
        }
        Lost += HasPicture ? qMin<quint64>(Shared, Hole.length()) : Hole.length();
    }
    return quint32(qMin<quint64>(Lost, std::numeric_limits<quint32>::max()));
}

// FFmpeg exits with 0 after converting only the readable part of a damaged file. What it wrote
// is read from the MP4's track headers: the movie header gives the longest track of any kind (a
// chapter track of a cut file lasts as long as the whole), and the last status line does not say
// how much arrived on every release (7.x gives the end of the stream that ended first).
QString truncationReason(const TRunOutcome &Outcome, const QString &Destination)
{
    const quint32 FrameInterval = InputFrameInterval(Outcome.Output);
    const qint64 Start = InputStart(Outcome.Output);
    const auto FromStart = [Start](qint64 End) {
        return End < 0 ? qint64(-1) : qBound<qint64>(0, End - Start, std::numeric_limits<quint32>::max());
    };
    const qint64 SourcePicture = FromStart(Outcome.SourceEnds.Picture);
    const qint64 SourceSound = FromStart(Outcome.SourceEnds.Sound);
    const qint64 SourceData = FromStart(Outcome.SourceEnds.Any);
    const std::optional<QList<TMp4Track>> Tracks = Mp4Tracks(Destination);
    const TWrittenEnds Written = Tracks ? writtenEnds(*Tracks) : TWrittenEnds{};

    // A hole in the sound where the picture has one too: the tool went on after damage in the
    // middle of the source, and both may well run to the end.
    for (const TMp4Track &Track : Tracks.value_or(QList<TMp4Track>{})) {
        const quint32 Lost = Track.Kind == TMp4Track::TKind::Audio ? soundLostToDamage(Track, *Tracks) : 0;
        if (Lost > 0 && Lost <= Track.End && StoppedShortOfDuration(Track.End - Lost, Track.End, FrameInterval))
            return ReasonTruncated(Track.End - Lost, Track.End);
    }
    // The source's data reaches its stated length, or it states none: a track of it that ends
    // early (a subtitle that is left out ends last) is no cut, and each of the picture and the
    // sound must reach where the source's does.
    const bool DataWhole = SourceData >= 0 && (Outcome.Length == 0 ||
                                               !StoppedShortOfDuration(quint32(SourceData), Outcome.Length, FrameInterval));
    if (Tracks && DataWhole) {
        for (const auto &[Source, Output] :
             {std::pair{SourcePicture, Written.Picture}, std::pair{SourceSound, Written.Sound}}) {
            const quint32 Wrote = quint32(qMax<qint64>(Output, 0));
            if (Source >= 0 && StoppedShortOfDuration(Wrote, quint32(Source), FrameInterval))
                return ReasonTruncated(Wrote, quint32(Source));
        }
        return {};
    }
    // Otherwise the longer of the picture and the sound against the stated length; the movie
    // header and the last status line when the MP4 has neither (or no readable tracks).
    quint32 Wrote = Outcome.Position;
    if (Written.Picture >= 0 || Written.Sound >= 0)
        Wrote = quint32(qMax(Written.Picture, Written.Sound));
    else if (const std::optional<quint32> Movie = Mp4Duration(Destination))
        Wrote = qMax(Wrote, *Movie);
    if (StoppedShortOfDuration(Wrote, Outcome.Length, FrameInterval))
        return ReasonTruncated(Wrote, Outcome.Length);
    return {};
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
    return truncationReason(Outcome, Destination);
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

// Puts every failure of a conversion into the words the user reads.
#include "engine/reasons.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

#include "engine/tool/failurereason.h"

namespace {
// A line break in a name would split its reason in two: the user reads it on one line.
QString onOneLine(QString Text)
{
    // Each break becomes one space, so a CR LF pair leaves two. Text is a by-value copy, which
    // keeps the caller's string as it was.
    return Text.replace(u'\r', u' ').replace(u'\n', u' ');
}

// Keeps only the last component of the path, which is all that most reasons show.
QString fileName(const QString &Source)
{
    return onOneLine(QFileInfo(Source).fileName());
}

QString secondsText(quint32 Milliseconds)
{
    // The 'f' format with one decimal never yields an exponent: 12340 ms reads "12.3", and
    // anything under 50 ms reads "0.0".
    return QString::number(double(Milliseconds) / 1000.0, 'f', 1);
}

// The line of the tool's output that says why it failed. The tool names the files as it was
// given them, "file:" and all: the user reads the plain path.
QString toolLine(const TFailureFacts &Facts)
{
    // ToolOutput is only a view, so the replacements below work on a copy of the text.
    QString Output = Facts.ToolOutput.toString();
    for (const QString &Path : {Facts.Source, Facts.Destination}) {
        // With an empty path the pattern would shrink to a bare "file:", which would then be cut
        // out of the whole output.
        if (!Path.isEmpty())
            Output.replace(QStringLiteral("file:") + Path, onOneLine(Path));
    }
    // The paths go in with their line breaks replaced, the same form the loop has just put into
    // Output.
    return FailureReasonLine(Output, onOneLine(Facts.Source), onOneLine(Facts.Destination));
}

// False for a header without tracks as well, so a caller that must tell "no video" from "nothing
// known" has to check for an empty list itself.
bool hasVideo(const TSourceHeader &Header)
{
    return std::any_of(Header.Tracks.cbegin(), Header.Tracks.cend(),
                       [](const TSourceTrack &Track) { return Track.Kind == TSourceTrack::TKind::Video; });
}

// Tracks lost as a whole come first; a shortfall in seconds is worked out only when no loss has
// TrackLost set.
QString mediaLostReason(const TFailure &Failure, const TFailureFacts &Facts)
{
    if (Failure.Losses.isEmpty())
        return ReasonTruncated(0, Facts.Length);
    bool Picture = false, Sound = false, Track = false;
    for (const TMediaLoss &Loss : Failure.Losses) {
        if (!Loss.TrackLost)
            continue;
        Picture = Picture || Loss.Kind == TMediaLoss::TKind::Picture;
        Sound = Sound || Loss.Kind == TMediaLoss::TKind::Sound;
        Track = Track || Loss.Kind == TMediaLoss::TKind::Track;
    }
    // Losing both reads the same as a head that could not be read, even if some other track is
    // gone too.
    if (Picture && Sound)
        return ReasonHeadUnreadable(Facts.Source);
    // One sentence names one kind, picture before sound before any other track: with sound and
    // another track lost, only the sound is mentioned.
    if (Picture || Sound || Track) {
        return ReasonTrackUnreadable(Facts.Source, Picture ? TMediaLoss::TKind::Picture
                                                   : Sound ? TMediaLoss::TKind::Sound
                                                           : TMediaLoss::TKind::Track);
    }
    // The first entry is taken without comparing it to the rest, so the order of Losses decides
    // which one is reported.
    const TMediaLoss &Worst = Failure.Losses.front();
    // Length is 0 when unknown, and Held then stands in for it. With Length 0, Held 60000 and Lost
    // 15000, the reason says 45.0 s of 60.0 s.
    const qint64 Whole = qMax<qint64>(Facts.Length, Worst.Held);
    const qint64 Converted = qMax<qint64>(Whole - Worst.Lost, 0);
    // Both values are capped before the cast, since a larger one would wrap round to a small
    // number of milliseconds.
    return ReasonTruncated(quint32(qMin<qint64>(Converted, UINT_MAX)), quint32(qMin<qint64>(Whole, UINT_MAX)));
}
} // namespace

QString ReasonFor(const TFailure &Failure, const TFailureFacts &Facts)
{
    switch (Failure.Kind) {
    case TFailure::TKind::ToolNotFound:
        return ReasonToolNotFound();
    case TFailure::TKind::ToolNotStarted:
        return ReasonToolNotStarted();
    case TFailure::TKind::Cancelled:
        return ReasonCancelled();
    case TFailure::TKind::ToolCrashed: {
        // A crash is the news; the tool's last words only hint at what it was doing.
        const QString Line = toolLine(Facts);
        return Line.isEmpty() ? ReasonToolCrashed() : ReasonToolCrashed() + QStringLiteral(": ") + Line;
    }
    case TFailure::TKind::ToolFailed: {
        const QString Line = toolLine(Facts);
        // Unlike after a crash, the tool's line stands alone here; the exit code is shown only
        // when no line was found.
        return Line.isEmpty() ? ReasonExitCode(Failure.ExitCode) : Line;
    }
    case TFailure::TKind::DestinationExists:
        return ReasonDestinationExists(Facts.Destination);
    case TFailure::TKind::WritingFailed:
        return toolLine(Facts);
    case TFailure::TKind::NotVideo:
        return ReasonNotVideo(Facts.Source);
    case TFailure::TKind::EndsBeforeFirstFrame:
        // Says "picture" unless the header lists tracks and none of them is video; a missing
        // header or an empty track list counts as having video.
        return ReasonEndsBeforeFirstFrame(Facts.Source,
                                          !Facts.Header || Facts.Header->Tracks.isEmpty() || hasVideo(*Facts.Header));
    case TFailure::TKind::UnreadableTrack: {
        // The first track whose CodecId equals Name exactly supplies the kind of media; without a
        // header or a match, the null pointer below makes the text say "a track".
        if (Facts.Header) {
            for (const TSourceTrack &Track : Facts.Header->Tracks) {
                if (Track.CodecId == Failure.Name)
                    return ReasonUnreadableTrack(Facts.Source, &Track, Failure.Name);
            }
        }
        return ReasonUnreadableTrack(Facts.Source, nullptr, Failure.Name);
    }
    case TFailure::TKind::MissingEncoder:
        return ReasonMissingEncoder(Failure.Name);
    case TFailure::TKind::HeadUnreadable:
        return ReasonHeadUnreadable(Facts.Source);
    case TFailure::TKind::TrackUnreadable:
        return ReasonTrackUnreadable(Facts.Source, Failure.Lost);
    case TFailure::TKind::MediaLost:
        return mediaLostReason(Failure, Facts);
    case TFailure::TKind::Truncated:
        return ReasonTruncated(Failure.Position, Failure.Duration);
    }
    // Reached only by a Kind outside the enumerators, as every case above returns. Leaving out a
    // default label lets compilers warn when a new kind is not handled.
    return ReasonExitCode(Failure.ExitCode);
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
    return QStringLiteral("%1 is not a video file").arg(fileName(Source));
}

QString ReasonDestinationExists(const QString &Destination)
{
    // Shows the whole path, not just the file name as the reasons about the source do.
    return QStringLiteral("%1 already exists").arg(onOneLine(Destination));
}

QString ReasonTruncated(quint32 Position, quint32 Duration)
{
    return QStringLiteral("Only %1 s of %2 s could be converted; the source file is damaged or incomplete")
        .arg(secondsText(Position), secondsText(Duration));
}

QString ReasonEndsBeforeFirstFrame(const QString &Source, bool HasVideo)
{
    return QStringLiteral("%1 is incomplete: it ends before any %2")
        .arg(fileName(Source), HasVideo ? QStringLiteral("picture") : QStringLiteral("sound"));
}

QString ReasonUnreadableTrack(const QString &Source, const TSourceTrack *Track, const QString &CodecId)
{
    QString What = QStringLiteral("a track");
    if (Track) {
        switch (Track->Kind) {
        case TSourceTrack::TKind::Video:
            What = QStringLiteral("video");
            break;
        case TSourceTrack::TKind::Audio:
            What = QStringLiteral("sound");
            break;
        case TSourceTrack::TKind::Subtitle:
            What = QStringLiteral("subtitles");
            break;
        }
    }
    // All three values go into a single arg() call, which fills the places in one pass. With
    // chained calls, a file name containing "%2" would itself be taken for a place to fill.
    return QStringLiteral("%1 holds %2 in a format FFmpeg cannot read (%3)")
        .arg(fileName(Source), What, onOneLine(CodecId));
}

QString ReasonMissingEncoder(const QString &Encoder)
{
    return QStringLiteral("FFmpeg has no %1 encoder").arg(onOneLine(Encoder));
}

QString ReasonTrackUnreadable(const QString &Source, TMediaLoss::TKind Lost)
{
    const QString What = Lost == TMediaLoss::TKind::Picture ? QStringLiteral("its picture")
                         : Lost == TMediaLoss::TKind::Sound ? QStringLiteral("its sound")
                                                            : QStringLiteral("one of its tracks");
    return QStringLiteral("%1 is damaged: %2 could not be read").arg(fileName(Source), What);
}

QString ReasonHeadUnreadable(const QString &Source)
{
    return QStringLiteral("%1 is damaged: its picture and sound could not be read").arg(fileName(Source));
}

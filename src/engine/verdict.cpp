// Judges a run of the converter tool: the exit, the tool's words, and how much of the source's
// media the MP4 it wrote holds.
#include "engine/verdict.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/coverage.h"
#include "engine/failurecause.h"
#include "engine/output/mp4duration.h"
#include "engine/tool/inputreport.h"

namespace {
TFailure failure(TFailure::TKind Kind)
{
    TFailure Failure;
    Failure.Kind = Kind;
    return Failure;
}

TFailure truncated(quint32 Position, quint32 Duration)
{
    TFailure Failure = failure(TFailure::TKind::Truncated);
    Failure.Position = Position;
    Failure.Duration = Duration;
    return Failure;
}

// True when the tool could not take the source for any of the containers it may read as.
bool sourceIsNoContainer(QStringView Output)
{
    if (Output.contains(u"Format not on whitelist"))
        return true;
    // Releases from 7.0 on probe only the listed formats and find none.
    return !Output.contains(u"Input #0") && Output.contains(u"Invalid data found when processing input");
}

// True when the tool found none of the source's tracks.
bool noStreamRead(QStringView Output)
{
    if (Output.contains(u"does not contain any stream"))
        return true;
    // The tool opened the file (it reports on it) and found no stream in it.
    const qsizetype Input = Output.indexOf(u"Input #0");
    return Input >= 0 && !Output.sliced(Input).contains(u"Stream #0:");
}

// The source's head is damaged where the program or the tool read its tracks: the track the
// tool could not take, or the kind the head lacks beside blocks of tracks it does not name.
std::optional<TFailure> damagedHead(const TRunOutcome &Outcome)
{
    const TSourceHeader *Header = Outcome.Header;
    if (!Header || !Header->IsMatroska)
        return std::nullopt;
    if (noStreamRead(Outcome.Output))
        return failure(TFailure::TKind::HeadUnreadable);
    TFailure Failure = failure(TFailure::TKind::TrackUnreadable);
    const int Stream = UnreadableInputStream(Outcome.Output);
    if (Stream >= 0) {
        // The head's own word on the track first: the tool may take a damaged sound track's
        // entry for a second picture.
        TInputStreamKind Kind = InputStreamKind(Outcome.Output, Stream);
        if (Stream < Header->Tracks.size()) {
            const TSourceTrack::TKind Head = Header->Tracks[Stream].Kind;
            Kind = Head == TSourceTrack::TKind::Video   ? TInputStreamKind::Video
                   : Head == TSourceTrack::TKind::Audio ? TInputStreamKind::Audio
                                                        : TInputStreamKind::Subtitle;
        }
        Failure.Lost = Kind == TInputStreamKind::Video   ? TMediaLoss::TKind::Picture
                       : Kind == TInputStreamKind::Audio ? TMediaLoss::TKind::Sound
                                                         : TMediaLoss::TKind::Track;
        return Failure;
    }
    if (Outcome.Blocks && UnnamedMediaTracks(*Outcome.Blocks, *Header) > 0) {
        const auto Holds = [Header](TSourceTrack::TKind Kind) {
            return std::any_of(Header->Tracks.cbegin(), Header->Tracks.cend(),
                               [Kind](const TSourceTrack &Track) { return Track.Kind == Kind; });
        };
        const bool Picture = Holds(TSourceTrack::TKind::Video), Sound = Holds(TSourceTrack::TKind::Audio);
        if (!Picture && !Sound)
            return failure(TFailure::TKind::HeadUnreadable);
        Failure.Lost = !Picture ? TMediaLoss::TKind::Picture : !Sound ? TMediaLoss::TKind::Sound : TMediaLoss::TKind::Track;
        return Failure;
    }
    return std::nullopt;
}

// What went wrong with a run that did not exit normally with 0; empty for one that did.
std::optional<TFailure> abnormalEnd(const TRunOutcome &Outcome)
{
    switch (Outcome.End) {
    case TToolRun::TEnd::NotStarted:
        return failure(TFailure::TKind::ToolNotStarted);
    case TToolRun::TEnd::Cancelled:
        return failure(TFailure::TKind::Cancelled);
    case TToolRun::TEnd::Crashed:
        return failure(TFailure::TKind::ToolCrashed);
    case TToolRun::TEnd::Exited:
        break;
    }
    // Any exit code but 0 is a failure: releases from 6.1 on exit with the negated error code.
    if (Outcome.ExitCode == 0)
        return std::nullopt;
    // A source whose head is damaged where it describes a track: the track is named, whatever
    // else the tool made of it (a cut file, a codec it calls unknown).
    const bool UnnamedBlocks = Outcome.Blocks && Outcome.Header && UnnamedMediaTracks(*Outcome.Blocks, *Outcome.Header) > 0;
    if (UnnamedBlocks)
        if (std::optional<TFailure> Damaged = damagedHead(Outcome))
            return Damaged;
    // A cut source, a track the tool cannot read, an encoder it lacks: the program names them.
    if (std::optional<TFailure> Known = KnownFailure(Outcome.Output, Outcome.Header))
        return Known;
    // A Matroska file whose tracks the tool could not read is damaged, not some other kind of file.
    if (std::optional<TFailure> Damaged = damagedHead(Outcome))
        return Damaged;
    if (sourceIsNoContainer(Outcome.Output))
        return failure(TFailure::TKind::NotVideo);
    TFailure Failed = failure(TFailure::TKind::ToolFailed);
    Failed.ExitCode = Outcome.ExitCode;
    return Failed;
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

// Without the walk of the source's blocks: how much of a sound track a damaged source took
// away, in milliseconds: its holes where the picture has none either, in a hole of its own or
// after its end (all of them in a file without a picture). A damaged stretch of the source takes
// both away; a recorder that sent no sound for a while leaves the picture going.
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
std::optional<TFailure> shortfall(const TRunOutcome &Outcome, const QString &Destination)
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

    // Every gap of the MP4's picture and sound against where the source has blocks of them.
    const bool Walked = Tracks && Outcome.Blocks && Outcome.Blocks->Found;
    if (Walked) {
        const QList<TMediaLoss> Losses = MediaLost(*Outcome.Blocks, Outcome.Header, *Tracks, Start);
        if (!Losses.isEmpty()) {
            TFailure Lost = failure(TFailure::TKind::MediaLost);
            Lost.Losses = Losses;
            return Lost;
        }
    } else if (Tracks) {
        // A hole in the sound where the picture has one too: the tool went on after damage in
        // the middle of the source, and both may well run to the end.
        for (const TMp4Track &Track : *Tracks) {
            const quint32 Lost = Track.Kind == TMp4Track::TKind::Audio ? soundLostToDamage(Track, *Tracks) : 0;
            if (Lost > 0 && Lost <= Track.End && StoppedShortOfDuration(Track.End - Lost, Track.End, FrameInterval))
                return truncated(Track.End - Lost, Track.End);
        }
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
                return truncated(Wrote, quint32(Source));
        }
        return std::nullopt;
    }
    // Otherwise the longer of the picture and the sound against the stated length; the movie
    // header and the last status line when the MP4 has neither (or no readable tracks).
    quint32 Wrote = Outcome.Position;
    if (Written.Picture >= 0 || Written.Sound >= 0)
        Wrote = quint32(qMax(Written.Picture, Written.Sound));
    else if (const std::optional<quint32> Movie = Mp4Duration(Destination))
        Wrote = qMax(Wrote, *Movie);
    if (StoppedShortOfDuration(Wrote, Outcome.Length, FrameInterval))
        return truncated(Wrote, Outcome.Length);
    return std::nullopt;
}

// What went wrong with a run that exited with 0; empty when it converted the source.
std::optional<TFailure> afterNormalExit(const TRunOutcome &Outcome, const QString &Destination)
{
    // Releases from 6.1 on exit with 0 when "-n" found the destination taken: nothing was written.
    if (Outcome.Output.contains(u"already exists. Exiting."))
        return failure(TFailure::TKind::DestinationExists);
    // FFmpeg also exits with 0 when it could not finish the output file (the disk filled while
    // it wrote the index): that file is damaged, whatever the exit code says.
    if (Outcome.Output.contains(u"Error writing trailer"))
        return failure(TFailure::TKind::WritingFailed);
    return shortfall(Outcome, Destination);
}
} // namespace

std::optional<TFailure> JudgeConversion(const TRunOutcome &Outcome, const QString &Destination)
{
    if (std::optional<TFailure> Abnormal = abnormalEnd(Outcome))
        return Abnormal;
    return afterNormalExit(Outcome, Destination);
}

QString ConversionVerdict(const TRunOutcome &Outcome, const QString &Source, const QString &Destination)
{
    const std::optional<TFailure> Failure = JudgeConversion(Outcome, Destination);
    if (!Failure)
        return {};
    TFailureFacts Facts;
    Facts.Source = Source;
    Facts.Destination = Destination;
    Facts.ToolOutput = Outcome.Output;
    Facts.Header = Outcome.Header;
    Facts.Length = Outcome.Length;
    return ReasonFor(*Failure, Facts);
}

bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval)
{
    if (Duration == 0 || Position >= Duration)
        return false;
    // A complete file ends within a few frames of its length; allow for stream and container
    // lengths that differ slightly, but not for a second or more of missing media. The last
    // stamp of a video without sound is that of the last frame written in decoding order, up to
    // three frames before the end: at one frame a second, three seconds. Absolute, never a share
    // of the length: an hour's recording may lose no more than a short one.
    const quint32 Frames = quint32(qMin<quint64>(quint64(FrameInterval) * 4, Duration));
    const quint32 Tolerance = std::max(quint32(1000), Frames);
    return Duration - Position > Tolerance;
}

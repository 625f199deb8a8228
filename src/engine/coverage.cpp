// Compares the MP4's picture and sound with the blocks of the source's tracks.
#include "engine/coverage.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace {
constexpr qint64 Forever = std::numeric_limits<qint64>::max() / 4;
// A gap of the MP4 may differ from the source's by its alignment (codec delays, the rounding of
// times to milliseconds) besides a couple of steps.
constexpr qint64 AlignmentMs = 40;
// A track of the source is picture or sound when its blocks come at least this often; sparser
// ones are subtitles or chapters.
constexpr qint64 MediaStepMs = 1000;
// Less than this much written of a track whose source spans far more: its head could not be read.
constexpr qint64 HardlyAnythingMs = 1000;

struct TSpan {
    qint64 From = 0;
    qint64 To = 0;
};

// Sorted and joined where they overlap.
QList<TSpan> joined(QList<TSpan> Spans)
{
    std::sort(Spans.begin(), Spans.end(), [](const TSpan &A, const TSpan &B) { return A.From < B.From; });
    QList<TSpan> Joined;
    for (const TSpan &Span : Spans) {
        if (!Joined.isEmpty() && Span.From <= Joined.last().To)
            Joined.last().To = qMax(Joined.last().To, Span.To);
        else
            Joined << Span;
    }
    return Joined;
}

// How much of Gap the source spans, Spans sorted and joined: a walk from the first that may meet it.
qint64 overlap(const QList<TSpan> &Spans, const TSpan &Gap)
{
    auto It = std::lower_bound(Spans.cbegin(), Spans.cend(), Gap.From,
                               [](const TSpan &Span, qint64 From) { return Span.To < From; });
    qint64 Sum = 0;
    for (; It != Spans.cend() && It->From < Gap.To; ++It)
        Sum += qMax<qint64>(0, qMin(It->To, Gap.To) - qMax(It->From, Gap.From));
    return Sum;
}

// The source's tracks of one kind: their blocks' spans on the MP4's time line and their step.
struct TSourceMedia {
    QList<TSpan> Spans;
    qint64 Step = 0;
    bool Any = false;
};

void add(TSourceMedia &Media, const TTrackBlocks &Track, qint64 SourceStart)
{
    Media.Any = true;
    Media.Step = qMax(Media.Step, Track.Step);
    for (const TBlockRun &Run : Track.Runs)
        Media.Spans.append({Run.From - SourceStart, Run.To - SourceStart});
}

bool isMedia(const TTrackBlocks &Track)
{
    return Track.Blocks >= 2 && Track.Step > 0 && Track.Step <= MediaStepMs;
}

// The MP4's track of a kind that reaches furthest; null when it has none.
const TMp4Track *writtenTrack(const QList<TMp4Track> &Tracks, TMp4Track::TKind Kind)
{
    const TMp4Track *Found = nullptr;
    for (const TMp4Track &Track : Tracks) {
        if (Track.Kind == Kind && (!Found || Track.End > Found->End))
            Found = &Track;
    }
    return Found;
}

// What the MP4 lacks of one kind of the source's media.
std::optional<TMediaLoss> lossOf(TMediaLoss::TKind Kind, const TSourceMedia &Media, const TMp4Track *Written,
                                 const QList<TBlockRun> &Damage, qint64 SourceStart)
{
    if (!Media.Any || Media.Spans.isEmpty())
        return std::nullopt;
    qint64 First = Media.Spans.front().From;
    for (const TSpan &Span : Media.Spans)
        First = qMin(First, Span.From);
    QList<TSpan> Spans = Media.Spans;
    // Bytes that could not be read within or after the track's own time: its blocks there are lost.
    for (const TBlockRun &Lost : Damage) {
        if (Lost.To - SourceStart >= First)
            Spans.append({Lost.From - SourceStart, Lost.To - SourceStart});
    }
    Spans = joined(std::move(Spans));
    const qint64 Held = qMax<qint64>(Spans.last().To - First, 0);
    if (!Written)
        return TMediaLoss{Kind, true, Held, Held};
    // Before its start, its holes, after its end.
    QList<TSpan> Gaps{{-Forever, qint64(Written->Start)}};
    for (const TMp4Span &Hole : Written->Holes)
        Gaps.append({Hole.From, Hole.To});
    Gaps.append({Written->End, Forever});
    const qint64 Tolerance = 2 * Media.Step + AlignmentMs;
    qint64 Lost = 0;
    for (const TSpan &Gap : Gaps)
        Lost += qMax<qint64>(0, overlap(Spans, Gap) - Tolerance);
    if (Lost <= 0)
        return std::nullopt;
    Lost = qMin(Lost, Held);
    const bool HardlyAnything = Held - Lost < HardlyAnythingMs && Held >= 2 * HardlyAnythingMs;
    return TMediaLoss{Kind, HardlyAnything, Lost, Held};
}
} // namespace

QList<TMediaLoss> MediaLost(const TBlockMap &Blocks, const TSourceHeader *Header, const QList<TMp4Track> &Tracks,
                            qint64 SourceStart)
{
    if (!Blocks.Found)
        return {};
    TSourceMedia Picture, Sound, Unknown;
    int UnknownTracks = 0;
    for (const TTrackBlocks &Track : Blocks.Tracks) {
        const TSourceTrack *Known = nullptr;
        if (Header) {
            for (const TSourceTrack &Head : Header->Tracks) {
                if (Head.Number == Track.Number)
                    Known = &Head;
            }
        }
        if (Known && Known->Kind == TSourceTrack::TKind::Video)
            add(Picture, Track, SourceStart);
        else if (Known && Known->Kind == TSourceTrack::TKind::Audio)
            add(Sound, Track, SourceStart);
        else if (!Known && isMedia(Track)) {
            // A track the head does not name (it is damaged): picture or sound, whichever the head lacks.
            add(Unknown, Track, SourceStart);
            ++UnknownTracks;
        }
    }
    const TMp4Track *WrittenPicture = writtenTrack(Tracks, TMp4Track::TKind::Video);
    const TMp4Track *WrittenSound = writtenTrack(Tracks, TMp4Track::TKind::Audio);
    if (Unknown.Any) {
        const int Written = (WrittenPicture ? 1 : 0) + (WrittenSound ? 1 : 0);
        const int Held = (Picture.Any ? 1 : 0) + (Sound.Any ? 1 : 0) + UnknownTracks;
        if (!Picture.Any && !Sound.Any) {
            // Nothing of the head: the MP4's picture and sound each against all of them, and a
            // track of them the MP4 lacks is the one it holds none of.
            if (Written < Held) {
                const TMediaLoss::TKind Kind = !WrittenSound && WrittenPicture   ? TMediaLoss::TKind::Sound
                                               : !WrittenPicture && WrittenSound ? TMediaLoss::TKind::Picture
                                                                                 : TMediaLoss::TKind::Track;
                return {lossOf(Kind, Unknown, nullptr, Blocks.Damage, SourceStart).value()};
            }
            Picture = Unknown;
            Sound = Unknown;
        } else if (!Picture.Any) {
            Picture = Unknown;
        } else if (!Sound.Any) {
            Sound = Unknown;
        }
    }
    QList<TMediaLoss> Losses;
    for (const auto &[Kind, Media, Written] : {std::tuple{TMediaLoss::TKind::Picture, &Picture, WrittenPicture},
                                               std::tuple{TMediaLoss::TKind::Sound, &Sound, WrittenSound}}) {
        if (const std::optional<TMediaLoss> Loss = lossOf(Kind, *Media, Written, Blocks.Damage, SourceStart))
            Losses << *Loss;
    }
    // A lost track first, then the greater loss.
    std::stable_sort(Losses.begin(), Losses.end(), [](const TMediaLoss &A, const TMediaLoss &B) {
        return A.TrackLost != B.TrackLost ? A.TrackLost : A.Lost > B.Lost;
    });
    return Losses;
}

int UnnamedMediaTracks(const TBlockMap &Blocks, const TSourceHeader &Header)
{
    int Count = 0;
    for (const TTrackBlocks &Track : Blocks.Tracks) {
        const bool Named = std::any_of(Header.Tracks.cbegin(), Header.Tracks.cend(),
                                       [&Track](const TSourceTrack &Head) { return Head.Number == Track.Number; });
        Count += !Named && isMedia(Track) ? 1 : 0;
    }
    return Count;
}

// Chooses the option words for a source's tracks and the tool's release.
#include "engine/tool/optionwords.h"


#include <algorithm>

#include "engine/source/blockwalk.h"
#include "engine/source/h264copy.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"
#include "engine/tool/colourwords.h"
#include "engine/tool/toolversion.h"

namespace {
// Every video, audio and subtitle stream ("?": a source may lack any kind), the global tags
// (title) and the chapters; each stream's language comes along by default, its title needs the
// source's own words (SourceOptionWords). Attached pictures (cover art) stay out of the video
// streams ("V"). Each frame once, at its own time stamp: a browser's recording has no fixed rate,
// and FFmpeg's guess from its 1 ms clock (1000 fps) would otherwise be filled with copies of
// every frame.
const QString StreamOptions = QStringLiteral(
    "-map 0:V? -map 0:a? -map 0:s? -map_metadata 0 -map_chapters 0 -fps_mode vfr");

// Every audio stream as AAC, WebVTT subtitles as MP4 text, the index at the front for streaming.
const QString SoundAndTextOptions = QStringLiteral("-c:a aac -b:a 160k -c:s mov_text -movflags +faststart");

// The picture filter of a source whose size is not known: even dimensions (4:2:0 H.264 cannot take
// odd ones; an audio-only source ignores the filter).
const QString EvenSizeFilter = QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");

// The encoder's words, for every video stream (Stream empty) or for the one Stream names ("v:1").
// 8-bit 4:2:0 whatever the source's depth, pictures through EvenSizeFilter (FitPictures fits
// them into the size the source declares). veryfast at CRF 20 matched the quality of FFmpeg's own
// MP4 default (medium, CRF 23) on clean and noisy 720p samples in under half its CPU time
// (bench/encode).
QStringList EncoderWords(const QString &Stream)
{
    const auto Option = [&Stream](const QString &ForAll, const QString &ForOne) {
        return Stream.isEmpty() ? ForAll : ForOne + u':' + Stream;
    };
    return {Option(QStringLiteral("-vf"), QStringLiteral("-filter")),
            EvenSizeFilter,
            Option(QStringLiteral("-c:v"), QStringLiteral("-c")), QStringLiteral("libx264"),
            Option(QStringLiteral("-preset"), QStringLiteral("-preset")), QStringLiteral("veryfast"),
            Option(QStringLiteral("-crf"), QStringLiteral("-crf")), QStringLiteral("20"),
            Option(QStringLiteral("-pix_fmt"), QStringLiteral("-pix_fmt")), QStringLiteral("yuv420p")};
}

// A scale filter Scale ("scale=...") made to convert the colour as Colour says, between the
// filters Colour puts before it and Pad after it (none when empty). The converted pictures are
// 8-bit 4:2:0 limited range from the scale on, so pad's black is the output's black on every
// release and the encoder takes them as they are.
QString ColouredFilter(const TColourPlan &Colour, const QString &Scale, const QString &Pad)
{
    QString Filter = Colour.Before + Scale + Colour.ScaleOptions + QStringLiteral(",format=yuv420p") + Colour.After;
    if (!Pad.isEmpty())
        Filter += u',' + Pad;
    return Filter;
}

// The even-size filter of a picture that is not fitted, with its colour conversion where one applies.
QString EvenSizeColourFilter(const TSourceTrack &Track, const TToolVersion &Tool)
{
    const TColourPlan Colour = VideoColourPlan(Track, Tool);
    return Colour.Applies ? ColouredFilter(Colour, EvenSizeFilter, QString()) : EvenSizeFilter;
}

// The filter that fits every picture of a video track into the one frame size of the output: the
// size its head declares (a recorder writes its first size there), even. A picture of another
// size (a resized window, tab or canvas) is scaled at its own aspect ratio to fit inside and
// centred on black; FFmpeg sets the encoder's size from the first frame and would otherwise
// squeeze every later size into it. A picture of the declared size passes unchanged: the output of
// a source whose size never changes is the same, byte for byte, as without the fitting.
// The colour conversion (VideoColourPlan) comes with the fitting; where it does not apply (HDR
// the tool cannot map), the colour range is named for releases before 7.0: after a size change
// they rebuild the filters with limited range (white at 235 in a full-range output) and pad with
// limited black.
QString FitFilter(const TSourceTrack &Track, const TToolVersion &Tool)
{
    const TColourPlan Colour = VideoColourPlan(Track, Tool);
    const int Width = Track.Width & ~1;
    const int Height = Track.Height & ~1;
    if (Width < 2 || Height < 2)
        return EvenSizeColourFilter(Track, Tool);
    const QString Size = QStringLiteral("%1:%2").arg(Width).arg(Height);
    const QString Fit = QStringLiteral("scale=%1:force_original_aspect_ratio=decrease:force_divisible_by=2").arg(Size);
    const QString Pad = QStringLiteral("pad=%1:(ow-iw)/2:(oh-ih)/2").arg(Size);
    if (Colour.Applies)
        return ColouredFilter(Colour, Fit, Pad);
    if (Tool.AtLeast(7, 0))
        return Fit + u',' + Pad;
    if (!Track.FullRange)
        return Fit + QStringLiteral(":out_range=limited,") + Pad;
    // Only the full-range pixel format makes pad's black 0; the encoder then takes it as yuv420p
    // flagged full range, as it takes the source's own pictures.
    return Fit + QStringLiteral(":out_range=full,format=yuvj420p,") + Pad
           + QStringLiteral(",scale=out_range=full,format=yuv420p");
}

// Whether a video track's pictures may not all have the size its head declares, so that they
// are fitted into it: a picture that keeps its size needs no fitting, and the fitting's scaler
// costs a few per cent of the encode's time (bench/overhead). Only a complete walk of the
// track's blocks that read every picture's size (VP8, VP9) clears it; a size change late in the
// file counts as much as an early one. Without a walk (Blocks null) every track is fitted.
bool MayChangeSize(const TSourceTrack &Track, const TSourceBlocks *Blocks)
{
    return !Blocks || !Blocks->OneSize(Track.Number);
}

// For a tool that cannot fit pictures (no "pad"), and for pictures that keep their size: each
// encoded stream's even-size scale converts its colour (the filter for all video streams, "-vf",
// becoming one per stream), and each is tagged.
// Words of a source that is no Matroska stay as they are.
void ColourWithoutFitting(QStringList &Words, const TSourceHeader &Header, const TToolVersion &Tool)
{
    QList<const TSourceTrack *> Video;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind == TSourceTrack::TKind::Video)
            Video << &Track;
    }
    const auto Filter = [&Tool](const TSourceTrack &Track) { return EvenSizeColourFilter(Track, Tool); };
    const QString StreamFilter = QStringLiteral("-filter:v:");
    QList<qsizetype> Coloured;
    for (qsizetype I = 0; I + 1 < Words.size(); ++I) {
        if (Words[I] == QLatin1String("-vf")) {
            if (Video.isEmpty())
                return;
            Words.remove(I, 2);
            for (qsizetype N = 0; N < Video.size(); ++N) {
                Words.insert(I + 2 * N, StreamFilter + QString::number(N));
                Words.insert(I + 2 * N + 1, Filter(*Video[N]));
                Coloured << N;
            }
            I += 2 * Video.size() - 1;
        } else if (Words[I].startsWith(StreamFilter)) {
            bool IsNumber = false;
            const qsizetype N = Words[I].mid(StreamFilter.size()).toInt(&IsNumber);
            if (IsNumber && N >= 0 && N < Video.size()) {
                Words[I + 1] = Filter(*Video[N]);
                Coloured << N;
            }
            ++I;
        }
    }
    for (const qsizetype N : Coloured)
        Words << VideoColourPlan(*Video[N], Tool).tagWords(QStringLiteral("v:%1").arg(N));
}

// Gives each encoded video stream the filter that fits its pictures into its declared size:
// the filter for all video streams ("-vf") becomes one per stream, and a stream's own one
// ("-filter:v:1") is fitted to its track. Words of a source that declares no size stay as they
// are, and so do those of a source none of whose pictures change size.
void FitPictures(QStringList &Words, const TSourceHeader &Header, const TToolVersion &Tool, const TSourceBlocks *Blocks)
{
    QList<const TSourceTrack *> Video;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind == TSourceTrack::TKind::Video)
            Video << &Track;
    }
    // A source that declares no size (no Matroska) keeps the even-size filter for all streams.
    const bool SizeDeclared =
        std::any_of(Video.cbegin(), Video.cend(), [](const TSourceTrack *Track) { return Track->Width >= 2 && Track->Height >= 2; });
    // A tool without "pad" cannot centre a picture, and pictures that keep their size need no
    // fitting: only the colour is converted.
    if (!Tool.HasPad
        || (SizeDeclared && std::none_of(Video.cbegin(), Video.cend(), [Blocks](const TSourceTrack *Track) { return MayChangeSize(*Track, Blocks); }))) {
        ColourWithoutFitting(Words, Header, Tool);
        return;
    }
    if (!SizeDeclared)
        return;
    const auto Filter = [&](const TSourceTrack &Track) {
        return MayChangeSize(Track, Blocks) ? FitFilter(Track, Tool) : EvenSizeColourFilter(Track, Tool);
    };
    const QString StreamFilter = QStringLiteral("-filter:v:");
    QList<qsizetype> Fitted;
    for (qsizetype I = 0; I + 1 < Words.size(); ++I) {
        if (Words[I] == QLatin1String("-vf")) {
            Words.remove(I, 2);
            QStringList PerStream;
            for (qsizetype N = 0; N < Video.size(); ++N) {
                PerStream << StreamFilter + QString::number(N) << Filter(*Video[N]);
                Fitted << N;
            }
            for (qsizetype K = 0; K < PerStream.size(); ++K)
                Words.insert(I + K, PerStream[K]);
            I += PerStream.size() - 1;
        } else if (Words[I].startsWith(StreamFilter)) {
            bool IsNumber = false;
            const qsizetype N = Words[I].mid(StreamFilter.size()).toInt(&IsNumber);
            if (IsNumber && N >= 0 && N < Video.size()) {
                Words[I + 1] = Filter(*Video[N]);
                Fitted << N;
            }
            ++I;
        }
    }
    // Each stream whose colour was converted says so in its tags.
    for (const qsizetype N : Fitted)
        Words << VideoColourPlan(*Video[N], Tool).tagWords(QStringLiteral("v:%1").arg(N));
}

// A copied packet's time stamps where the source stores no frame durations (a browser's
// recording): presentation and decoding times as the source has them (without "pts" and "dts"
// the filter's default put the decoding time in place of the presentation time of B-frames), and
// as duration the time to the next packet, for the last one that of the packet before it. The
// durations FFmpeg guesses from its rate (1 ms from a recorder's 1 ms clock) are not used: the
// last frame would otherwise be shown for a millisecond.
const QString CopiedPacketTimes = QStringLiteral(
    "setts=pts=PTS:dts=DTS:duration=if(eq(NEXT_DTS\\,NOPTS)\\,PREV_OUTDURATION\\,NEXT_DTS-DTS)");

// Whether a video track is copied: H.264 that plays everywhere, and that the tool can give the
// frame durations its source may have left out.
bool IsCopied(const TSourceTrack &Track, bool CanFillDurations)
{
    return IsVideoCopied(Track) && (Track.HasFrameDuration || CanFillDurations);
}

bool IsAnyVideoCopied(const TSourceHeader &Header, bool CanFillDurations)
{
    return std::any_of(Header.Tracks.cbegin(), Header.Tracks.cend(),
                       [CanFillDurations](const TSourceTrack &Track) { return IsCopied(Track, CanFillDurations); });
}

// The words that give an encoded stream (Stream, "v:0") the steady rate its source keeps: each
// frame's time on the rate's grid (where it already lies, within the source clock's rounding), so
// the MP4 has one sample duration and editors see a constant rate instead of 33/34 ms steps. Still
// each frame once ("-fps_mode vfr" stays, which 7.1 and later refuse beside "-r"): a hole in a damaged source stays a hole, never filled
// with copies, for the verdict to see. They follow, and so override, the source's time base.
// None for a variable track.
QStringList SteadyRateWords(const TSourceTrack &Track, const QString &Stream)
{
    if (!Track.SteadyRate.isKnown())
        return {};
    const QString Tick = QStringLiteral("%1/%2").arg(Track.SteadyRate.Denominator).arg(Track.SteadyRate.Numerator);
    return {QStringLiteral("-enc_time_base:") + Stream, Tick};
}

// The movie's own time unit, in which the MP4's edit lists (a picture that starts a few
// milliseconds late, a delayed sound) say where each track starts: 1 ms on every release. 9.0
// would otherwise take a common multiple of the tracks' units (6,000,000 a second with
// subtitles), against which Firefox misreads the edits and starts the picture seconds late.
QStringList MovieTimescaleWords()
{
    return {QStringLiteral("-movie_timescale"), QStringLiteral("1000")};
}

// The encoder's time base is the source's, so that a frame keeps its exact time stamp instead of
// moving to the grid of a declared frame rate. Releases before 7.0 spell it "-1", which 9.0
// refuses; "demux" came with 7.0. A copied stream ignores it. A tool that did not say which
// release it is gets neither: each frame then keeps its time to the encoder's default time base
// (1/frame rate as the source's head declares it), which every release accepts.
QStringList TimeBaseWords(const TToolVersion &Tool)
{
    if (!Tool.Known)
        return {};
    return {QStringLiteral("-enc_time_base:v"), Tool.AtLeast(7, 0) ? QStringLiteral("demux") : QStringLiteral("-1")};
}

// The encode may spend this many times the source's own video bit rate: H.264 (x264 veryfast) at
// the quality of a VP8 source needs somewhat more than its rate, VP9 and AV1 compress better than
// H.264 and get half as much again. Chosen from bench/size and tst_realsize on the hardest case,
// a picture moving everywhere: a 430 kbit/s VP8 source kept an SSIM against it of 0.974 at once
// its rate, 0.980-0.983 at 1.3 times (too near the line to hold on every run), 0.982 at 1.4
// times; a 1 Mbit/s VP9 one 0.989 at 1.5 times. Other codecs are not capped.
double RateFactor(const TSourceTrack &Track)
{
    if (Track.CodecId == u"V_VP8")
        return 1.4;
    if (Track.CodecId == u"V_VP9" || Track.CodecId == u"V_AV1")
        return 1.5;
    return 0;
}

// Below this the cap would starve the first key frame of a nearly still recording.
constexpr qint64 MinCapBitsPerSecond = 250000;
// The encoder may run this many seconds of the cap ahead of it, as a recorder's own rate control
// does around a key frame.
constexpr int CapBufferSeconds = 2;

// Caps each encoded video stream's bit rate at RateFactor times its source track's: the CRF alone
// spends bits reproducing the source's own compression artefacts at a quality the source never
// had (an output three times its source's size). A source of high quality has a high rate, and
// the cap then lies above what the CRF spends: its pictures come out as before. Without a walk of
// the blocks, or with too little of one to tell a rate, a stream is not capped.
QStringList RateCapWords(const TSourceHeader &Header, const TSourceBlocks *Blocks, bool CanFillDurations)
{
    QStringList Words;
    if (!Blocks)
        return Words;
    int Video = 0;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind != TSourceTrack::TKind::Video)
            continue;
        const QString Stream = QStringLiteral("v:%1").arg(Video++);
        const double Factor = RateFactor(Track);
        const qint64 Rate = Blocks->BitsPerSecond(Track.Number);
        if (IsCopied(Track, CanFillDurations) || Factor <= 0 || Rate <= 0)
            continue;
        const qint64 Cap = qMax(MinCapBitsPerSecond, qint64(double(Rate) * Factor));
        // In kbit/s, which every release reads the same way.
        const qint64 CapK = (Cap + 999) / 1000;
        Words << QStringLiteral("-maxrate:") + Stream << QStringLiteral("%1k").arg(CapK)
              << QStringLiteral("-bufsize:") + Stream << QStringLiteral("%1k").arg(CapK * CapBufferSeconds);
    }
    return Words;
}

// Each audio stream's AAC rate follows its source's: today's 160 kbit/s for a browser's 128
// kbit/s Opus spends a quarter more than the sound holds. At the source's own rate (rounded up to
// 8 kbit/s), never under 96 kbit/s (below it FFmpeg's AAC encoder loses the treble that Opus
// keeps at a third of the rate) and never over 160. Without a walk of the blocks, or with too
// little of one to tell a rate, a stream keeps 160 kbit/s.
constexpr qint64 MinSoundBitsPerSecond = 96000;
constexpr qint64 MaxSoundBitsPerSecond = 160000;

QStringList SoundRateWords(const TSourceHeader &Header, const TSourceBlocks *Blocks)
{
    QStringList Words;
    if (!Blocks)
        return Words;
    int Audio = 0;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind != TSourceTrack::TKind::Audio)
            continue;
        const QString Stream = QStringLiteral("a:%1").arg(Audio++);
        const qint64 Rate = Blocks->BitsPerSecond(Track.Number);
        if (Rate <= 0)
            continue;
        const qint64 K = qBound(MinSoundBitsPerSecond, Rate, MaxSoundBitsPerSecond) / 1000;
        Words << QStringLiteral("-b:") + Stream << QStringLiteral("%1k").arg((K + 7) / 8 * 8);
    }
    return Words;
}

// A sound that starts after the picture begins with silence of its own format instead: the MP4
// then holds no empty edit for a player to misread (Firefox plays a delayed sound from 0 on every
// release's output), only the encoder-delay edits every player reads. The sound's own times
// stay, a pause in it included ("adelay" would close the pause on 5.1, and "aresample=first_pts"
// fills it on every release, hiding damage from the verdict). Each delayed audio stream gets its
// own filter, the delay measured from the earliest first block of a video track. None where the
// times are unknown, the tool lacks a filter, or a sound starts within a millisecond of the
// picture.
QStringList SilentStartWords(const TSourceHeader &Header, const TToolVersion &Tool)
{
    if (!Tool.HasSilentStart)
        return {};
    qint64 Picture = -1;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind == TSourceTrack::TKind::Video && Track.FirstBlockTime >= 0
            && (Picture < 0 || Track.FirstBlockTime < Picture))
            Picture = Track.FirstBlockTime;
    }
    if (Picture < 0)
        return {};
    QStringList Words;
    int Audio = 0;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind != TSourceTrack::TKind::Audio)
            continue;
        const int Stream = Audio++;
        constexpr qint64 Millisecond = 1000000;
        if (Track.FirstBlockTime < 0 || Track.FirstBlockTime - Picture < Millisecond)
            continue;
        const QString Delay = QString::number(double(Track.FirstBlockTime - Picture) / 1e9, 'f', 3);
        Words << QStringLiteral("-filter:a:%1").arg(Stream)
              << QStringLiteral("asetpts=PTS-STARTPTS,asplit[sound][first];"
                                "[first]atrim=end_sample=1,volume=0,apad=whole_dur=%1[silence];"
                                "[silence][sound]concat=n=2:v=0:a=1")
                     .arg(Delay);
    }
    return Words;
}
} // namespace

// H.264 and AAC in an MP4 that plays everywhere, with everything the source holds. These are the
// words of a source whose video is all encoded; one with H.264 that is copied has its video
// words stream by stream (ConverterOptionWords).
const QString ConverterOptions =
    StreamOptions + u' ' + EncoderWords(QString()).join(u' ') + u' ' + SoundAndTextOptions;

bool IsSubtitleLeftOut(const TSourceTrack &Track)
{
    if (Track.Kind != TSourceTrack::TKind::Subtitle)
        return false;
    // Only text an MP4 can hold, in a form FFmpeg 5.1 reads: SubRip, SSA/ASS and WebVTT as
    // WebM stores it. Pictures (VobSub, PGS, DVB, BMP) cannot become MP4 text, and FFmpeg 5.1
    // cannot read the "S_TEXT/WEBVTT" that mkvmerge writes into Matroska: it would stop the
    // whole conversion with "Decoder (codec none) not found".
    static const QStringList TextCodecs{
        QStringLiteral("S_TEXT/UTF8"), QStringLiteral("S_TEXT/ASCII"), QStringLiteral("S_TEXT/SSA"),
        QStringLiteral("S_TEXT/ASS"), QStringLiteral("S_SSA"), QStringLiteral("S_ASS"),
        QStringLiteral("D_WEBVTT/SUBTITLES"), QStringLiteral("D_WEBVTT/CAPTIONS"),
        QStringLiteral("D_WEBVTT/DESCRIPTIONS"), QStringLiteral("D_WEBVTT/METADATA")};
    return !TextCodecs.contains(Track.CodecId);
}

QStringList SourceOptionWords(const TSourceHeader &Header, bool CanFillDurations)
{
    // The output holds the video streams first, then the audio, then the subtitles, each in the
    // source's order: the n-th track of a kind is that kind's n-th stream on both sides, less
    // the subtitles left out.
    QStringList Words;
    int Video = 0;
    int Audio = 0;
    int SourceSubtitle = 0;
    int Subtitle = 0;
    const auto Title = [&Words](const QString &Stream, const QString &Name) {
        // MP4 keeps a track's title as the name of its handler.
        if (!Name.isEmpty())
            Words << QStringLiteral("-metadata:s:") + Stream << QStringLiteral("handler_name=") + Name;
    };
    // FFmpeg refuses a filter on a copied stream, so with any copy each stream gets its own words.
    const bool StreamByStream = IsAnyVideoCopied(Header, CanFillDurations);
    for (const TSourceTrack &Track : Header.Tracks) {
        switch (Track.Kind) {
        case TSourceTrack::TKind::Video: {
            const QString Stream = QStringLiteral("v:%1").arg(Video++);
            if (IsCopied(Track, CanFillDurations)) {
                Words << QStringLiteral("-c:") + Stream << QStringLiteral("copy");
                // Without a stored frame duration the packets carry none, and MP4 would give the
                // last one no time on screen: it lasts as long as the one before it.
                if (!Track.HasFrameDuration)
                    Words << QStringLiteral("-bsf:") + Stream << CopiedPacketTimes;
            } else {
                if (StreamByStream)
                    Words << EncoderWords(Stream);
                // Without a stored frame duration FFmpeg guesses the rate from the 1 ms clock of
                // a browser's recording: 1000 fps, from which x264 would declare a level (6.0 at
                // 720p) that phones and TVs refuse. 60 fps covers what a recorder captures; the
                // time stamps stay each frame's own ("force-cfr=0", which "fps" alone would turn on).
                if (!Track.HasFrameDuration && !Track.SteadyRate.isKnown())
                    Words << QStringLiteral("-x264-params:") + Stream << QStringLiteral("fps=60:force-cfr=0");
                Words << SteadyRateWords(Track, Stream);
            }
            Title(Stream, Track.Name);
            break;
        }
        case TSourceTrack::TKind::Audio:
            Title(QStringLiteral("a:%1").arg(Audio++), Track.Name);
            break;
        case TSourceTrack::TKind::Subtitle:
            // A subtitle MP4 or FFmpeg cannot take as text is left out rather than failing the file.
            if (IsSubtitleLeftOut(Track)) {
                Words << QStringLiteral("-map") << QStringLiteral("-0:s:%1").arg(SourceSubtitle);
            } else {
                Title(QStringLiteral("s:%1").arg(Subtitle++), Track.Name);
            }
            ++SourceSubtitle;
            break;
        }
    }
    return Words;
}

namespace {
QStringList OptionWordsWith(const TSourceHeader &Header, const TSourceBlocks *Blocks, const TToolVersion &Tool)
{
    const QStringList Fixed = IsAnyVideoCopied(Header, Tool.HasSetts)
                                  ? StreamOptions.split(u' ') + SoundAndTextOptions.split(u' ')
                                  : ConverterOptions.split(u' ', Qt::SkipEmptyParts);
    QStringList Words = Fixed + MovieTimescaleWords() + TimeBaseWords(Tool) + SourceOptionWords(Header, Tool.HasSetts)
                        + RateCapWords(Header, Blocks, Tool.HasSetts) + SoundRateWords(Header, Blocks)
                        + SilentStartWords(Header, Tool);
    FitPictures(Words, Header, Tool, Blocks);
    return Words;
}
} // namespace

QStringList ConverterOptionWords(const TSourceHeader &Header, const TToolVersion &Tool)
{
    return OptionWordsWith(Header, nullptr, Tool);
}

QStringList ConverterOptionWords(const TSourceHeader &Header, const TSourceBlocks &Blocks, const TToolVersion &Tool)
{
    return OptionWordsWith(Header, &Blocks, Tool);
}

QStringList ConverterOptionWords(const QString &Source, const QString &ToolPath)
{
    return ConverterOptionWords(ReadSourceHeader(Source), ConverterToolVersion(ToolPath));
}


QStringList SourceEndWords(const TSourceHeader &Header, const TSourceEnds &Ends)
{
    constexpr qint64 LateStart = 50; // ms
    constexpr qint64 Overrun = 250;  // ms: about one sound block and one picture past the Duration
    const double Duration = Header.Duration * double(Header.TimestampScale) / 1e6; // ms
    if (!Header.IsMatroska || !(Duration > 0 && Duration < 1e12) || Ends.Picture < 0)
        return {};
    qint64 Start = -1;
    for (const TSourceTrack &Track : Header.Tracks) {
        if (Track.Kind != TSourceTrack::TKind::Subtitle && Track.FirstBlockTime >= 0)
            Start = Start < 0 ? Track.FirstBlockTime : qMin(Start, Track.FirstBlockTime);
    }
    if (Start < 0 || Start / 1000000 > LateStart)
        return {};
    if (double(qMax(Ends.Any, qMax(Ends.Picture, Ends.Sound))) > Duration + Overrun)
        return {};
    // The last picture's start (or its stored end) plus a millisecond, so that it stays whole.
    const double End = qMax(Duration, double(Ends.Picture + 1));
    return {QStringLiteral("-t"), QString::number((End - double(Start) / 1e6) / 1000, 'f', 3)};
}

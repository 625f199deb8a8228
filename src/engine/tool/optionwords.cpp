// Chooses the option words for a source's tracks and the tool's release.
#include "engine/tool/optionwords.h"


#include <algorithm>

#include "engine/source/h264copy.h"
#include "engine/source/sourceheader.h"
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

// The encoder's words, for every video stream (Stream empty) or for the one Stream names ("v:1").
// 8-bit 4:2:0 whatever the source's depth, even dimensions (4:2:0 H.264 cannot take odd ones; an
// audio-only source ignores the filter). veryfast at CRF 20 matched the quality of FFmpeg's own
// MP4 default (medium, CRF 23) on clean and noisy 720p samples in under half its CPU time
// (bench/encode).
QStringList EncoderWords(const QString &Stream)
{
    const auto Option = [&Stream](const QString &ForAll, const QString &ForOne) {
        return Stream.isEmpty() ? ForAll : ForOne + u':' + Stream;
    };
    return {Option(QStringLiteral("-vf"), QStringLiteral("-filter")),
            QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2"),
            Option(QStringLiteral("-c:v"), QStringLiteral("-c")), QStringLiteral("libx264"),
            Option(QStringLiteral("-preset"), QStringLiteral("-preset")), QStringLiteral("veryfast"),
            Option(QStringLiteral("-crf"), QStringLiteral("-crf")), QStringLiteral("20"),
            Option(QStringLiteral("-pix_fmt"), QStringLiteral("-pix_fmt")), QStringLiteral("yuv420p")};
}

// A copied packet's duration where the source stores none (a browser's recording): the time to
// the next packet, and for the last one that of the packet before it.
const QString LastFrameDuration = QStringLiteral(
    "setts=duration=if(DURATION\\,DURATION\\,if(eq(NEXT_DTS\\,NOPTS)\\,PREV_OUTDURATION\\,NEXT_DTS-DTS))");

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
                    Words << QStringLiteral("-bsf:") + Stream << LastFrameDuration;
            } else {
                if (StreamByStream)
                    Words << EncoderWords(Stream);
                // Without a stored frame duration FFmpeg guesses the rate from the 1 ms clock of
                // a browser's recording: 1000 fps, from which x264 would declare a level (6.0 at
                // 720p) that phones and TVs refuse. 60 fps covers what a recorder captures; the
                // time stamps stay each frame's own ("force-cfr=0", which "fps" alone would turn on).
                if (!Track.HasFrameDuration)
                    Words << QStringLiteral("-x264-params:") + Stream << QStringLiteral("fps=60:force-cfr=0");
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

QStringList ConverterOptionWords(const TSourceHeader &Header, const TToolVersion &Tool)
{
    const QStringList Fixed = IsAnyVideoCopied(Header, Tool.HasSetts)
                                  ? StreamOptions.split(u' ') + SoundAndTextOptions.split(u' ')
                                  : ConverterOptions.split(u' ', Qt::SkipEmptyParts);
    return Fixed + TimeBaseWords(Tool) + SourceOptionWords(Header, Tool.HasSetts);
}

QStringList ConverterOptionWords(const QString &Source, const QString &ToolPath)
{
    return ConverterOptionWords(ReadSourceHeader(Source), ConverterToolVersion(ToolPath));
}


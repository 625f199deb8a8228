#include "engine/convertertool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/sourceheader.h"

// H.264 and AAC in an MP4 that plays everywhere, with everything the source holds:
// - every video, audio and subtitle stream ("?": a source may lack any kind), the global tags
//   (title) and the chapters; each stream's language comes along by default, its title needs
//   the source's own words (SourceOptionWords).
//   Attached pictures (cover art) stay out of the video streams ("V").
// - each frame once, at its own time stamp: a browser's recording has no fixed rate, and FFmpeg's
//   guess from its 1 ms clock (1000 fps) would otherwise be filled with copies of every frame.
// - 8-bit 4:2:0 whatever the source's depth, even dimensions (4:2:0 H.264 cannot take odd ones;
//   an audio-only source ignores the filter). veryfast at CRF 20 matched the quality of FFmpeg's
//   own MP4 default (medium, CRF 23) on clean and noisy 720p samples in under half its CPU time
//   (bench/encode).
// - every audio stream as AAC, WebVTT subtitles as MP4 text, the index at the front for streaming.
const QString ConverterOptions = QStringLiteral(
    "-map 0:V? -map 0:a? -map 0:s? -map_metadata 0 -map_chapters 0 -fps_mode vfr "
    "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "
    "-c:a aac -b:a 160k -c:s mov_text -movflags +faststart");

QStringList SourceOptionWords(const TSourceHeader &Header)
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
    for (const TSourceTrack &Track : Header.Tracks) {
        switch (Track.Kind) {
        case TSourceTrack::TKind::Video:
            // Without a stored frame duration FFmpeg guesses the rate from the 1 ms clock of a
            // browser's recording: 1000 fps, from which x264 would declare a level (6.0 at 720p)
            // that phones and TVs refuse. 60 fps covers what a recorder captures; the time stamps
            // stay each frame's own ("force-cfr=0", which "fps" alone would turn on).
            if (!Track.HasFrameDuration)
                Words << QStringLiteral("-x264-params:v:%1").arg(Video) << QStringLiteral("fps=60:force-cfr=0");
            Title(QStringLiteral("v:%1").arg(Video++), Track.Name);
            break;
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

QStringList ConverterOptionWords(const QString &Source)
{
    return ConverterOptions.split(u' ', Qt::SkipEmptyParts) + SourceOptionWords(ReadSourceHeader(Source));
}

QString ConverterToolName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ffmpeg.exe");
#else
    return QStringLiteral("ffmpeg");
#endif
}

QString FindConverterTool(const QString &AppPath)
{
    // An empty AppPath names no folder (never the current one).
    if (!AppPath.isEmpty()) {
        const QFileInfo Beside(AppPath + ConverterToolName());
        if (Beside.isFile() && Beside.isExecutable())
            return Beside.absoluteFilePath();
    }

    QStringList AbsoluteEntries;
    const QString Path = qEnvironmentVariable("PATH");
    for (const QString &Entry : Path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(Entry))
            AbsoluteEntries << Entry;
    }
    if (AbsoluteEntries.isEmpty())
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), AbsoluteEntries);
}

#include "engine/convertertool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// H.264 and AAC in an MP4 that plays everywhere: 8-bit 4:2:0 whatever the source's depth, even
// dimensions (4:2:0 H.264 cannot take odd ones; an audio-only source ignores the filter), index
// at the front for streaming. veryfast at CRF 20 matched the quality of FFmpeg's own MP4 default
// (medium, CRF 23) on clean and noisy 720p samples in under half its CPU time (bench/encode).
const QString ConverterOptions = QStringLiteral(
    "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "
    "-c:a aac -b:a 160k -movflags +faststart");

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

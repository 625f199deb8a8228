// Finds the converter tool beside the program or on PATH.
#include "engine/tool/toolpath.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

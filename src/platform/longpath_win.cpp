// Long paths for the Windows branch's own file calls (Qt's file classes do the same inside).
#include "platform/longpath_win.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

QString ExtendedLengthPath(const QString &Path)
{
    if (Path.size() < MAX_PATH)
        return Path;
    const QString Native = QDir::toNativeSeparators(Path);
    if (Native.startsWith(QLatin1String("\\\\?\\")) || Native.startsWith(QLatin1String("\\\\.\\")))
        return Native;
    // The prefix turns off the system's handling of "/", "." and "..": the path must come clean.
    const QString Absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(Path).absoluteFilePath()));
    if (Absolute.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + Absolute.mid(2);
    return QStringLiteral("\\\\?\\") + Absolute;
}

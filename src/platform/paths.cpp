/*
 * Splits, joins and compares path texts by the platform's rules, without touching the disk.
 */
#include "platform/paths.h"

bool IsPathDelimiter(QChar C)
{
#ifdef Q_OS_WIN
    return C == u'\\' || C == u'/' || C == u':';
#else
    return C == u'/';
#endif
}

qsizetype LastPathDelimiter(QStringView Path)
{
    // "a/b/c" gives 3; an empty path skips the loop.
    for (qsizetype I = Path.size() - 1; I >= 0; --I) {
        if (IsPathDelimiter(Path[I]))
            return I;
    }
    return -1;
}

QChar PathSeparator()
{
#ifdef Q_OS_WIN
    return u'\\';
#else
    return u'/';
#endif
}

QString WithTrailingSeparator(const QString &Path)
{
    // back() needs a non-empty path; an empty one becomes a lone separator, and on Windows "C:"
    // stays unchanged.
    if (!Path.isEmpty() && IsPathDelimiter(Path.back()))
        return Path;
    return Path + PathSeparator();
}

QString PathCompareKey(const QString &Path)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return Path.toLower();
#else
    return Path;
#endif
}

#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// The path delimiters of this platform: "/" on POSIX; "\", "/" and ":" on Windows.
bool IsPathDelimiter(QChar C);
// Index of the last delimiter in Path, or -1.
qsizetype LastPathDelimiter(QStringView Path);
// The separator appended to folder texts ("/" or "\").
QChar PathSeparator();
// Path with a separator appended unless it already ends in a delimiter.
QString WithTrailingSeparator(const QString &Path);

// The key under which a path is compared for duplicates: the path itself where the file system
// tells letter case apart (Linux), the fully lower-cased path where it does not (Windows, macOS).
QString PathCompareKey(const QString &Path);

// The files a folder brings into the list: those under it, in the order a file manager shows them.
#include "ui/main/foldercontents.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {
QCollator naturalCollator()
{
    // The C locale compares code points only; file managers sort numbers by value whatever the
    // locale, so the C locale borrows English collation.
    QLocale Locale = QLocale::system();
    if (Locale.language() == QLocale::C)
        Locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator Collator(Locale);
    Collator.setNumericMode(true);
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    return Collator;
}

void collectFiles(const QString &Folder, const QString &Extension, const QCollator &Collator,
                  QStringList &Found)
{
    const QDir Dir(Folder);
    QStringList Subfolders = Dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    QStringList Files = Dir.entryList({u'*' + Extension}, QDir::Files, QDir::NoSort);
    std::sort(Subfolders.begin(), Subfolders.end(), Collator);
    std::sort(Files.begin(), Files.end(), Collator);
    for (const QString &Name : std::as_const(Subfolders))
        collectFiles(Dir.filePath(Name), Extension, Collator, Found);
    for (const QString &Name : std::as_const(Files))
        Found.append(QDir::toNativeSeparators(Dir.filePath(Name)));
}
} // namespace

QStringList FilesUnderFolder(const QString &Folder, const QString &Extension)
{
    QStringList Found;
    collectFiles(QDir::fromNativeSeparators(Folder), Extension, naturalCollator(), Found);
    return Found;
}

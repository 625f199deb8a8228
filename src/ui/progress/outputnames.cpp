/*
 * Works out the path for a converted file by editing text; only UniqueFileName asks whether a name
 * is taken. DestinationPath swaps the extension, and its result is then passed to UniqueFileName,
 * which tests names but reserves none.
 */
#include "ui/progress/outputnames.h"

#include "platform/fileaccess.h"
#include "platform/paths.h"
#include "ui/main/appconstants.h"

QString ExtensionOf(QStringView Path)
{
    const qsizetype Dot = Path.lastIndexOf(u'.');
    // A dot in a folder name does not count: in "/a.b/clip" the dot is at 2 and the last delimiter
    // at 4, so the result is empty.
    if (Dot < 0 || LastPathDelimiter(Path) > Dot)
        return {};
    return Path.mid(Dot).toString();
}

QString ReplaceExtension(const QString &Path, const QString &NewExtension)
{
    return Path.first(Path.size() - ExtensionOf(Path).size()) + NewExtension;
}

QString NumberedFileName(const QString &Path, int N)
{
    QString Result = Path;
    Result.insert(Path.size() - ExtensionOf(Path).size(), u'(' + QString::number(N) + u')');
    return Result;
}

QString UniqueFileName(const QString &Path)
{
    // Every candidate is numbered from the unnumbered path: clip(3), never clip(2)(3).
    QString Candidate = Path;
    for (int N = 2; IsNameTaken(Candidate); ++N)
        Candidate = NumberedFileName(Path, N);
    return Candidate;
}

QString DestinationPath(const QString &SourcePath, const QString &SourceName, bool SameFolder,
                        const QString &OutputFolder)
{
    const QString Extension = u'.' + AsciiLowerCase(TargetFormatName);
    if (SameFolder)
        return ReplaceExtension(SourcePath, Extension);
    return WithTrailingSeparator(OutputFolder) + ReplaceExtension(SourceName, Extension);
}

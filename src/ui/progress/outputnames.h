#pragma once

#include <QString>
#include <QStringView>

// The extension of a name: from its last "." to the end, unless a path delimiter follows it.
QString ExtensionOf(QStringView Path);
// Path with its extension (if any) replaced by NewExtension (which starts with ".").
QString ReplaceExtension(const QString &Path, const QString &NewExtension);
// "clip.mp4", 2 -> "clip(2).mp4"; a name without extension gets the number at its end.
QString NumberedFileName(const QString &Path, int N);
// Path itself when it is free, otherwise the first free NumberedFileName(Path, 2, 3, ...).
QString UniqueFileName(const QString &Path);
// Where the output of Source goes: beside it, or in OutputFolder (used as typed), named after
// the source with the target extension. Not yet made unique.
QString DestinationPath(const QString &SourcePath, const QString &SourceName, bool SameFolder,
                        const QString &OutputFolder);

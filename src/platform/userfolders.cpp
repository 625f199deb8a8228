#include "platform/userfolders.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/paths.h"

QString GetSpecialFolderPath(TSpecialFolder Folder)
{
    const auto Location = Folder == TSpecialFolder::Music ? QStandardPaths::MusicLocation
                                                          : QStandardPaths::MoviesLocation;
    const QString Path = QStandardPaths::writableLocation(Location);
    if (Path.isEmpty())
        return {};
    return WithTrailingSeparator(QDir::toNativeSeparators(Path));
}

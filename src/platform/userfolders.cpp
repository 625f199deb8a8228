#include "platform/userfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/paths.h"

QString GetSpecialFolderPath(TSpecialFolder Folder)
{
    const auto Location = Folder == TSpecialFolder::Music ? QStandardPaths::MusicLocation
                                                          : QStandardPaths::MoviesLocation;
    // Qt names the usual place (~/Videos) whether or not the folder is there; a folder that does
    // not exist is no folder to offer.
    const QString Path = QStandardPaths::writableLocation(Location);
    if (Path.isEmpty() || !QFileInfo(Path).isDir())
        return {};
    return WithTrailingSeparator(QDir::toNativeSeparators(Path));
}

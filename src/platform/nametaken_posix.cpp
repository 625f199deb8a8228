#include "platform/fileaccess.h"

#include <QFile>

#include <sys/stat.h>

bool IsNameTaken(const QString &Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    struct stat Info;
    if (::lstat(Native.constData(), &Info) != 0)
        return false; // missing, a non-folder on the way, too long, or unreadable: nothing stands there
    if (S_ISDIR(Info.st_mode))
        return false;
    if (S_ISLNK(Info.st_mode)) {
        // A link to a folder is a folder; any other link, dangling ones too, would be written through.
        struct stat Target;
        return !(::stat(Native.constData(), &Target) == 0 && S_ISDIR(Target.st_mode));
    }
    return true;
}

// Whether an output name is taken on POSIX: any entry under it counts.
#include "platform/fileaccess.h"

#include <QFile>

#include <sys/stat.h>

bool IsNameTaken(const QString &Path)
{
    // The entry itself, never what a link points to: a folder, a FIFO, a link (dangling ones
    // too) all take the name, so a conversion never writes through or beside them.
    struct stat Info;
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

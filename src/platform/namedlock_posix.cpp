#include "platform/namedlock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>

void AcquireNamedLock(const QString &Name)
{
    // A shared lock on a file in the user's runtime folder, held by the open descriptor until
    // the process ends. Shared, so every copy of the program gets it; failures are ignored.
    QString Folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (Folder.isEmpty())
        Folder = QDir::tempPath();
    const QByteArray Path = QFile::encodeName(QDir(Folder).filePath(Name));
    const int Fd = ::open(Path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0)
        ::flock(Fd, LOCK_SH | LOCK_NB);
}

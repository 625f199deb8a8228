#include "platform/namedlock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The lock file: in the user's runtime folder, which Qt hands out only when it is the user's
// own (mode 0700). Without one, in the temporary folder that every user shares, under a name
// that carries the user's id, so that two users never meet on one file.
QString lockFilePath(const QString &Name)
{
    const QString RuntimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!RuntimeFolder.isEmpty())
        return QDir(RuntimeFolder).filePath(Name);
    return QDir(QDir::tempPath()).filePath(Name + u'-' + QString::number(::geteuid()));
}
} // namespace

void AcquireNamedLock(const QString &Name)
{
    // A shared lock on the file, held by the open descriptor until the process ends. Shared, so
    // every copy of the program gets it. Whatever else is found under the name (a link someone
    // planted, a file of another user, a FIFO) is neither followed nor used: the program then
    // runs without the lock, as after any other failure.
    const QByteArray Path = QFile::encodeName(lockFilePath(Name));
    const int Fd = ::open(Path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (Fd < 0)
        return;
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != ::geteuid()) {
        ::close(Fd);
        return;
    }
    ::flock(Fd, LOCK_SH | LOCK_NB);
}

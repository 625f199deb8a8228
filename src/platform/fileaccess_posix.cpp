#include "platform/fileaccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/apperror.h"

namespace {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;

[[noreturn]] void throwForErrno(int Errno, const QString &Path)
{
    switch (Errno) {
    case ENOENT:
        throw EInOutError(FileNotFound, Path);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        throw EInOutError(PathNotFound, Path);
    case EMFILE:
    case ENFILE:
        throw EInOutError(TooManyOpenFiles, Path);
    case EACCES:
    case EPERM:
        throw EInOutError(AccessDenied, Path);
    default:
        // EIO is 5 on Linux: it must still read "I/O error 5", not "File access denied".
        throw EInOutError::SystemError(Errno);
    }
}
} // namespace

TReadOnlyFile::TReadOnlyFile(const QString &Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    if (Native.contains('\0'))
        throw EInOutError(PathNotFound, Path);

    // Look before opening: opening a FIFO for reading waits for a writer, and opening a device
    // can have effects of its own. Only regular files are ever opened.
    struct stat Info {};
    if (::stat(Native.constData(), &Info) != 0)
        throwForErrno(errno, Path);
    if (!S_ISREG(Info.st_mode))
        throw EInOutError(AccessDenied, Path);

    // Without waiting, should a FIFO have been given the name since the look.
    int Fd = -1;
    do {
        Fd = ::open(Native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0)
        throwForErrno(errno, Path);

    // The name may have been given to something else between the look and the open.
    struct stat Opened {};
    if (::fstat(Fd, &Opened) != 0) {
        const int MeasureErrno = errno;
        ::close(Fd);
        throwForErrno(MeasureErrno, Path);
    }
    if (!S_ISREG(Opened.st_mode)) {
        ::close(Fd);
        throw EInOutError(AccessDenied, Path);
    }
    m_handle = Fd;
    m_size = qint64(Opened.st_size);
}

TReadOnlyFile::~TReadOnlyFile()
{
    ::close(int(m_handle));
}

qint64 TReadOnlyFile::readAt(qint64 Offset, char *Buffer, qint64 Length) const
{
    if (Offset < 0 || Length < 0)
        return -1;
    qint64 Total = 0;
    while (Total < Length) {
        const ssize_t Read = ::pread(int(m_handle), Buffer + Total, size_t(Length - Total), off_t(Offset + Total));
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read < 0)
            return -1;
        if (Read == 0)
            break;
        Total += Read;
    }
    return Total;
}

qint64 ReadFileSize(const QString &Path)
{
    return TReadOnlyFile(Path).size();
}

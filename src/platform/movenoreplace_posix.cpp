// The no-replace move on POSIX: renameat2(RENAME_NOREPLACE) on Linux, else link() and unlink().
#include "platform/movenoreplace.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
TMoveResult linkThenUnlink(const QByteArray &From, const QByteArray &To, int &Error)
{
    // link() never replaces an entry: EEXIST when the name is taken, whatever it holds.
    if (::link(From.constData(), To.constData()) != 0) {
        Error = errno;
        return Error == EEXIST ? TMoveResult::NameTaken : TMoveResult::Failed;
    }
    ::unlink(From.constData());
    return TMoveResult::Moved;
}
} // namespace

TMoveResult MoveWithoutReplacing(const QString &From, const QString &To, int &Error)
{
    Error = 0;
    const QByteArray FromName = QFile::encodeName(From);
    const QByteArray ToName = QFile::encodeName(To);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, FromName.constData(), AT_FDCWD, ToName.constData(), RENAME_NOREPLACE) == 0)
        return TMoveResult::Moved;
    Error = errno;
    if (Error == EEXIST)
        return TMoveResult::NameTaken;
    // File systems that cannot rename without replacing (some network ones) still make links.
    if (Error != EINVAL && Error != ENOSYS && Error != ENOTSUP)
        return TMoveResult::Failed;
#endif
    return linkThenUnlink(FromName, ToName, Error);
}

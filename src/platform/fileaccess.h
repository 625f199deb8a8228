#pragma once

#include <QString>
#include <QtGlobal>

// Length in bytes of a regular file, opened for reading. Throws EInOutError when the file cannot
// be opened or measured; a folder, FIFO, socket or device is "access denied" and is never opened,
// so this never blocks.
qint64 ReadFileSize(const QString &Path);

#ifdef Q_OS_WIN
// The EInOutError that ReadFileSize throws for a Windows error code (GetLastError) on Path.
[[noreturn]] void ThrowForWindowsError(unsigned long Error, const QString &Path);
#endif

// (platform/nametaken_*.cpp) Whether an output name is taken: something other than a folder stands under it (a dangling
// link counts as taken, since writing through it would create a file elsewhere).
bool IsNameTaken(const QString &Path);

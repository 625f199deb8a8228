#include "platform/fileaccess.h"

#include <qt_windows.h>

#include "platform/apperror.h"

namespace {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;

// The system's error codes, folded into the four the error texts are keyed on; any other keeps
// its own number ("I/O error 1117").
[[noreturn]] void throwForError(DWORD Error, const QString &Path)
{
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
        throw EInOutError(FileNotFound, Path);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
        throw EInOutError(PathNotFound, Path);
    case ERROR_TOO_MANY_OPEN_FILES:
        throw EInOutError(TooManyOpenFiles, Path);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        throw EInOutError(AccessDenied, Path);
    default:
        throw EInOutError::SystemError(int(Error));
    }
}
} // namespace

[[noreturn]] void ThrowForWindowsError(unsigned long Error, const QString &Path)
{
    throwForError(DWORD(Error), Path);
}

qint64 ReadFileSize(const QString &Path)
{
    // A name with a NUL in it would be cut short by the system: it names no file.
    if (Path.contains(QChar(u'\0')))
        throw EInOutError(PathNotFound, Path);
    const HANDLE File = CreateFileW(reinterpret_cast<LPCWSTR>(Path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        throwForError(GetLastError(), Path);

    // Only files on disk have a length worth weighing; pipes and devices are refused.
    if (GetFileType(File) != FILE_TYPE_DISK) {
        CloseHandle(File);
        throw EInOutError(AccessDenied, Path);
    }
    LARGE_INTEGER Size{};
    const bool Measured = GetFileSizeEx(File, &Size) != FALSE;
    const DWORD MeasureError = GetLastError();
    const bool Closed = CloseHandle(File) != FALSE;
    if (!Measured)
        throwForError(MeasureError, Path);
    if (!Closed)
        throwForError(GetLastError(), Path);
    return qint64(Size.QuadPart);
}

#include "platform/fileaccess.h"

#include <qt_windows.h>

#include "platform/apperror.h"
#include "platform/fileerror_win.h"
#include "platform/longpath_win.h"

namespace {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
} // namespace

EInOutError FileErrorOfWindowsCode(unsigned long Error, const QString &Path)
{
    // The system's codes, folded into the four the error texts are keyed on.
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
        return EInOutError(FileNotFound, Path);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
        return EInOutError(PathNotFound, Path);
    case ERROR_TOO_MANY_OPEN_FILES:
        return EInOutError(TooManyOpenFiles, Path);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EInOutError(AccessDenied, Path);
    default:
        return EInOutError::SystemError(int(Error));
    }
}

namespace {
[[noreturn]] void throwForError(DWORD Error, const QString &Path)
{
    throw FileErrorOfWindowsCode(Error, Path);
}

// Opens a regular file for reading and measures it; throws EInOutError as ReadFileSize does.
HANDLE openRegularFile(const QString &Path, qint64 &Size)
{
    // A name with a NUL in it would be cut short by the system: it names no file.
    if (Path.contains(QChar(u'\0')))
        throw EInOutError(PathNotFound, Path);
    const QString Opened = ExtendedLengthPath(Path);
    const HANDLE File = CreateFileW(reinterpret_cast<LPCWSTR>(Opened.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        throwForError(GetLastError(), Path);

    // Only files on disk have a length worth weighing; pipes and devices are refused.
    if (GetFileType(File) != FILE_TYPE_DISK) {
        CloseHandle(File);
        throw EInOutError(AccessDenied, Path);
    }
    LARGE_INTEGER Measured{};
    if (!GetFileSizeEx(File, &Measured)) {
        const DWORD MeasureError = GetLastError();
        CloseHandle(File);
        throwForError(MeasureError, Path);
    }
    Size = qint64(Measured.QuadPart);
    return File;
}
} // namespace

TReadOnlyFile::TReadOnlyFile(const QString &Path)
{
    qint64 Size = 0;
    m_handle = reinterpret_cast<qintptr>(openRegularFile(Path, Size));
    m_size = Size;
}

TReadOnlyFile::~TReadOnlyFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

qint64 TReadOnlyFile::readAt(qint64 Offset, char *Buffer, qint64 Length) const
{
    if (Offset < 0 || Length < 0)
        return -1;
    qint64 Total = 0;
    while (Total < Length) {
        // Each read names its own position (OVERLAPPED): no shared file position to move.
        OVERLAPPED At{};
        const quint64 Position = quint64(Offset + Total);
        At.Offset = DWORD(Position & 0xFFFFFFFFu);
        At.OffsetHigh = DWORD(Position >> 32);
        const DWORD Wanted = DWORD(qMin<qint64>(Length - Total, 1 << 30));
        DWORD Read = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), Buffer + Total, Wanted, &Read, &At)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (Read == 0)
            break;
        Total += Read;
    }
    return Total;
}

qint64 ReadFileSize(const QString &Path)
{
    qint64 Size = 0;
    const HANDLE File = openRegularFile(Path, Size);
    if (!CloseHandle(File))
        throwForError(GetLastError(), Path);
    return Size;
}

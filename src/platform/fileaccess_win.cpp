#include "platform/fileaccess.h"

#include <qt_windows.h>

#include "platform/apperror.h"

namespace {
constexpr int AccessDenied = 5;
}

qint64 ReadFileSize(const QString &Path)
{
    // Windows error codes are the classic numbering the error texts are keyed on.
    const HANDLE File = CreateFileW(reinterpret_cast<LPCWSTR>(Path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        throw EInOutError(int(GetLastError()), Path);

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
        throw EInOutError(int(MeasureError), Path);
    if (!Closed)
        throw EInOutError(int(GetLastError()), Path);
    return qint64(Size.QuadPart);
}

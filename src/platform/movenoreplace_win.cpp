// The no-replace move on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
#include "platform/movenoreplace.h"

#include <QDir>

#include <windows.h>

#include "platform/longpath_win.h"

// Leaves the test for a taken name to the move call itself, so no earlier check can go stale, then
// sorts a failure by its code.
TMoveResult MoveWithoutReplacing(const QString &From, const QString &To, int &Error)
{
    Error = 0;
    // ExtendedLengthPath returns short paths untouched, so separators are converted first.
    const QString FromName = ExtendedLengthPath(QDir::toNativeSeparators(From));
    const QString ToName = ExtendedLengthPath(QDir::toNativeSeparators(To));
    // Without MOVEFILE_COPY_ALLOWED, a file's move to another volume fails instead of becoming a
    // copy and delete.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(FromName.utf16()),
                    reinterpret_cast<const wchar_t *>(ToName.utf16()), 0))
        return TMoveResult::Moved;
    const DWORD Code = GetLastError();
    Error = int(Code);
    return Code == ERROR_ALREADY_EXISTS || Code == ERROR_FILE_EXISTS ? TMoveResult::NameTaken : TMoveResult::Failed;
}

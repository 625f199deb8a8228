// Whether an output name is taken on Windows: any entry under it counts.
#include "platform/fileaccess.h"

#include <windows.h>

#include "platform/longpath_win.h"

bool IsNameTaken(const QString &Path)
{
    // The entry itself (a link's attributes are its own): files, folders and links all take it.
    const QString Checked = ExtendedLengthPath(Path);
    const auto Native = reinterpret_cast<const wchar_t *>(Checked.utf16());
    if (GetFileAttributesW(Native) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD Error = GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_INVALID_NAME)
        return false;
    // A locked or inaccessible entry: a directory search still sees what stands there.
    WIN32_FIND_DATAW Found;
    const HANDLE Search = FindFirstFileW(Native, &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(Search);
    return true;
}

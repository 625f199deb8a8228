#pragma once

#include <QString>

#include "platform/apperror.h"

// The Windows branch's own: the file error the program reports for a system error code
// (GetLastError) met on Path. File not found, path not found and bad names, too many open files,
// access denied and sharing violations read as the same four texts as on every platform; any
// other code keeps its number ("I/O error 1117").
EInOutError FileErrorOfWindowsCode(unsigned long Error, const QString &Path);

#include "platform/namedlock.h"

#include <windows.h>

void AcquireNamedLock(const QString &Name)
{
    // Neither the handle nor the error state matters: the mutex only marks that a copy runs.
    CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(Name.utf16()));
}

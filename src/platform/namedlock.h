#pragma once

#include <QString>

// Takes the program's named lock and holds it until the process ends. Like its Windows
// counterpart, the named mutex, it never stops a second copy of the program from running.
void AcquireNamedLock(const QString &Name);

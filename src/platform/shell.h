#pragma once

#include <QString>
#include <functional>

// Opens a document or a web address with the program the desktop associates with it.
// Failures are silent.
void ShellOpen(const QString &Target);
// Opens a folder in the file manager. Failures are silent.
void ShellExplore(const QString &Folder);

// Tests replace the desktop with a recorder: Verb is "open" or "explore".
using TShellHook = std::function<void(const QString &Verb, const QString &Target)>;
void SetShellHook(TShellHook Hook);

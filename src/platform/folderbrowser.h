#pragma once

#include <QString>
#include <functional>

class QWidget;

// The folder browser: folders only, title "Output folder:", starting in StartFolder when it names
// an existing folder, centred on the screen of Owner. True with the chosen path when confirmed.
bool BrowseForFolder(QWidget *Owner, const QString &StartFolder, QString &Chosen);

// Tests answer instead of the dialog: they get the start folder (empty when none) and the owner.
using TFolderBrowserHook = std::function<bool(const QString &StartFolder, QString &Chosen)>;
void SetFolderBrowserHook(TFolderBrowserHook Hook);

// The files a folder brings into the list: those under it, in the order a file manager shows them.
#pragma once

#include <QString>
#include <QStringList>

// The files under Folder (in it and in its subfolders, at any depth) whose names end in
// Extension (".webm", any letter case), as native paths. In a file manager's order: in each
// folder its subfolders first, then its files, each group sorted by name the way people read
// names (case-insensitive, "clip2" before "clip10"). Hidden entries and links to folders are
// passed over, as is a folder that cannot be read.
QStringList FilesUnderFolder(const QString &Folder, const QString &Extension);

#pragma once

#include <QString>

// The Windows branch's own: Path in the form the system's file calls take past MAX_PATH (260
// characters). A path that long becomes an absolute, cleaned "\\?\C:\..." (or "\\?\UNC\server\...")
// path with backslashes, since that form skips the system's own clean-up; shorter paths, and
// paths already in a device form, are returned as they are, so that their errors stay the same.
QString ExtendedLengthPath(const QString &Path);

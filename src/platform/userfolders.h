#pragma once

#include <QString>

enum class TSpecialFolder { Music, Videos };

// The user's folder of that kind with a trailing separator, or empty when there is none or it
// does not exist.
QString GetSpecialFolderPath(TSpecialFolder Folder);

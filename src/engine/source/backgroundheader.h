// Reads a source's head on a worker thread, so the window answers whatever the file holds.
#pragma once

#include <QString>

#include <optional>

#include "engine/progressproc.h"
#include "engine/source/sourceheader.h"

// Reads the head of the source at Path on a worker thread. While it reads, the progress callback
// is called every 100 ms with no position and no length, so the window repaints and its Cancel
// is heard whatever the file holds. Empty when the callback asked to stop; the abandoned read
// then ends on its own (it is bounded) and cleans up after itself.
std::optional<TSourceHeader> ReadSourceHeaderAnswering(const QString &Path, TProgressProc ProgressProc);

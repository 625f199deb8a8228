// Reads a source's head (and its tail) on a worker thread, so the window answers whatever the file holds.
#pragma once

#include <QString>

#include <optional>

#include "engine/progressproc.h"
#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"

// Reads the head of the source at Path on a worker thread. While it reads, the progress callback
// is called every 100 ms with no position and no length, so the window repaints and its Cancel
// is heard whatever the file holds. Empty when the callback asked to stop; the abandoned read
// then ends on its own (it is bounded) and cleans up after itself.
std::optional<TSourceHeader> ReadSourceHeaderAnswering(const QString &Path, TProgressProc ProgressProc);

// What the program reads of a source before the tool runs: its head, and for a Matroska source
// its last clusters (with the head's time scale) and its blocks' walk (bit rates, picture sizes).
struct TSourceFacts {
    TSourceHeader Header;
    TSourceTail Tail;
    TSourceBlocks Blocks;
};
// Reads the head, the tail and the blocks one after the other, on the calling thread (a worker's).
TSourceFacts ReadSourceFacts(const QString &Path);
// The same as ReadSourceHeaderAnswering for the head, the tail and the blocks, one after the
// other on one worker thread.
std::optional<TSourceFacts> ReadSourceAnswering(const QString &Path, TProgressProc ProgressProc);

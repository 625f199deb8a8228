// Moving a finished output to its name without ever replacing what stands there.
#pragma once

#include <QString>

enum class TMoveResult {
    Moved,     // From now stands at To, and From is gone
    NameTaken, // an entry stands at To (a file, a folder, a link): nothing was moved
    Failed,    // anything else (a folder gone, no permission): nothing was moved
};

// Moves the file From to To within one file system, atomically and only when no entry stands at
// To, so a file another program writes under the name at any moment is never replaced.
// Error receives the system's error code when the move failed.
TMoveResult MoveWithoutReplacing(const QString &From, const QString &To, int &Error);

// The converter's process on the platform's side: how it is started, ended and heard.
#pragma once

#include <QStringConverter>

class QProcess;

// Sets up the converter's process before it starts: lowered priority so the desktop stays
// responsive, no console window, and (where the platform allows) the tool dies with the program.
// Whatever the tool starts in turn stays with it: in its process group on POSIX (the tool leads a
// group of its own), in a job of its own on Windows.
void PrepareChildProcess(QProcess &Process);

// A program file just written, or one a virus scanner is still reading, may refuse to start for a
// moment: a start the system refuses is tried this many times in all, this far apart, before the
// tool counts as one that cannot start.
constexpr int ChildStartAttempts = 3;
constexpr int ChildStartRetryMs = 300;

// Ends the tool and everything it started (a wrapper's FFmpeg, say): its process group on POSIX,
// its job on Windows (waiting a moment for its processes to be gone, so that their files are closed).
void EndChildProcess(QProcess &Process);

// Whether the finished tool died of a fault rather than exiting with a code of its own. On
// Windows Qt calls every exit code from 0x80000000 on a crash, but FFmpeg from 6.1 on exits with
// its negated error code (-0x41444E49, 0xBEBBB1B7, for "Invalid data found"): only the system's
// exception codes (0xC0000000 and up) are crashes.
bool ChildCrashed(const QProcess &Process);

// The encoding of what the tool writes to its error stream: the local 8-bit encoding on POSIX,
// where FFmpeg passes file names through as the system gave them; UTF-8 on Windows, where FFmpeg
// writes every text as UTF-8 whatever the ANSI code page.
QStringConverter::Encoding ToolOutputEncoding();

// The machine the tools run on, as far as this program may use it: the cores it may run on (its
// CPU affinity, so "taskset -c 0-1" counts 2) and the physical memory in bytes (0 when unknown).
int UsableCores();
qint64 PhysicalMemory();

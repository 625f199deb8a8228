#pragma once

#include <QStringConverter>

class QProcess;

// Sets up the converter's process before it starts: lowered priority so the desktop stays
// responsive, no console window, and (where the platform allows) the tool dies with the program.
void PrepareChildProcess(QProcess &Process);

// The encoding of what the tool writes to its error stream: the local 8-bit encoding on POSIX,
// where FFmpeg passes file names through as the system gave them; UTF-8 on Windows, where FFmpeg
// writes every text as UTF-8 whatever the ANSI code page.
QStringConverter::Encoding ToolOutputEncoding();

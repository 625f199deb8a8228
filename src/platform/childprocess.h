#pragma once

class QProcess;

// Sets up the converter's process before it starts: lowered priority so the desktop stays
// responsive, no console window, and (where the platform allows) the tool dies with the program.
void PrepareChildProcess(QProcess &Process);

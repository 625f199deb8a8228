// Where the converter tool is: beside the program, else on PATH.
#pragma once

#include <QString>

// File name of the converter tool on this platform ("ffmpeg", or "ffmpeg.exe" on Windows).
QString ConverterToolName();

// The tool in the program's own folder (AppPath ends with a separator) when one is there,
// otherwise the one found on PATH, whose relative entries (the current folder) are never used.
// Empty when there is none.
QString FindConverterTool(const QString &AppPath);

// The progress callback every part of a conversion reports through, from the head's reading to
// the tool's last status line.
#pragma once

#include <QtGlobal>

// Position and length of the media in milliseconds (Size is 0 while no length is known).
// Setting Cancel stops the conversion.
using TProgressProc = void (*)(qint64 Position, qint64 Size, bool &Cancel);

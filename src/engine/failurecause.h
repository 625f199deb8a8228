// Names the causes of a failed run that the program knows better than the tool's last line.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

#include "engine/reasons.h"
#include "engine/source/sourceheader.h"

// The cause of a run of the tool that ended with an error, when it is one the program names
// itself, told alike whichever FFmpeg from 5.1 on ran:
// - Source ends before its first picture (told by the program's own reading of its head, whatever
//   the tool made of it: 5.1 speaks of an input/output error or of element offsets, 7.1 of the
//   end of the file or of an input whose format it cannot determine);
// - a track of Source is in a format the tool cannot read, named by its codec ID (7.1 and later
//   blame the destination: "Error opening output files: Invalid argument");
// - the tool has no encoder of the name it was given.
// Header is what the program read of Source's head; null when it was not read. Empty when the
// cause is none of these: the tool's own line is then the better word.
std::optional<TFailure> KnownFailure(QStringView Output, const TSourceHeader *Header);

// The words of that cause (see ReasonFor); empty when there is none.
QString KnownFailureCause(QStringView Output, const TSourceHeader *Header, const QString &Source);

// The verdict on one run of the converter tool: whether the source was converted, and if not,
// what went wrong (its words come from engine/reasons). Judged from how the run ended, what the
// tool printed, what it wrote and where the source has blocks; no process is needed to ask.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

#include "engine/reasons.h"
#include "engine/source/blockmap.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"
#include "engine/tool/toolrun.h"

// How a run of the tool went, as the verdict needs it.
struct TRunOutcome {
    TToolRun::TEnd End = TToolRun::TEnd::Exited;
    int ExitCode = 0;
    QStringView Output;   // the tool's whole error output
    quint32 Position = 0; // the last time stamp it printed, in milliseconds
    quint32 Length = 0;   // the media's length, measured from the source's first time stamp; 0: unknown
    // Where the source's picture, sound and last track end, read from its last clusters (on the
    // source's time line, as the tool's report of its input starts it); -1 where unknown.
    TSourceEnds SourceEnds;
    const TSourceHeader *Header = nullptr; // what the program read of the source's head; null: not read
    // Where the source's tracks have blocks, walked while the tool ran; null: not walked.
    const TBlockMap *Blocks = nullptr;
};

// What went wrong with the conversion of a source into Destination; empty when it converted:
// the tool exited with 0 having written the destination, and what it wrote lacks nothing of the
// source's picture and sound. With the walk of the source's blocks, every gap of the MP4's
// picture and sound (its start, its holes, its end) counts where the source has blocks of it,
// and a track the source has blocks of and the MP4 lacks is lost. Without the walk, the MP4's
// picture and sound are judged each against where the source's end when the source's data
// reaches its stated length (or it states none), and otherwise the longer of them against that
// length. Chapters and subtitles count for neither. Without the MP4's track headers, the last
// status line stands for what was written.
std::optional<TFailure> JudgeConversion(const TRunOutcome &Outcome, const QString &Destination);

// The reason why the conversion failed (JudgeConversion put into words); empty when it converted.
QString ConversionVerdict(const TRunOutcome &Outcome, const QString &Source, const QString &Destination);

// True when a conversion that ended normally stopped clearly short of a known duration: by more
// than a second, or four frames of a slower picture (FrameInterval: the time between two frames
// of the source's video, 0 when unknown), whatever the length.
bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval = 0);

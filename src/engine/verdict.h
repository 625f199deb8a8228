// The verdict on one run of the converter tool: whether the source was converted, and if not,
// why, in words a user can act on. Judged from how the run ended, what the tool printed and what
// it wrote; no process is needed to ask.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include "engine/source/sourcetail.h"
#include "engine/source/sourceheader.h"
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
};

// Empty when the conversion of Source into Destination succeeded: the tool exited with 0 having
// written the destination, and what it wrote did not stop clearly short of the source. The MP4's
// picture and sound are judged each against where the source's end when the source's data
// reaches its stated length (or it states none); otherwise the longer of them against that
// length. Chapters and subtitles count for neither. Without the MP4's track headers, the last
// status line stands for what was written. Otherwise the reason.
QString ConversionVerdict(const TRunOutcome &Outcome, const QString &Source, const QString &Destination);

// True when a conversion that ended normally stopped clearly short of a known duration.
// FrameInterval is the time between two frames of the source's video (0 when unknown): the
// tool's last time stamp may lie a few frames before the end of a complete file.
bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval = 0);

// Texts of the failure reasons the program gives itself.
QString ReasonToolNotFound();
QString ReasonToolNotStarted();
QString ReasonCancelled();
QString ReasonToolCrashed();
QString ReasonExitCode(int ExitCode);
QString ReasonNotVideo(const QString &Source);
QString ReasonDestinationExists(const QString &Destination);
QString ReasonTruncated(quint32 Position, quint32 Duration);

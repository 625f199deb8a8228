// The words of every failure the program reports for a conversion, in one place: the verdict
// says what went wrong (a TFailure), and these functions say it from the facts (what the source
// holds, what the tool said, what the MP4 holds).
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include "engine/coverage.h"
#include "engine/source/sourceheader.h"

// What went wrong with one conversion, as the verdict found it.
struct TFailure {
    enum class TKind {
        ToolNotFound,
        ToolNotStarted,
        Cancelled,
        ToolCrashed,         // with the tool's last words, when it had any
        ToolFailed,          // the tool's own line, else its exit code
        DestinationExists,
        WritingFailed,       // the tool could not finish the MP4 (its line says why)
        NotVideo,            // no container the program or the tool knows
        EndsBeforeFirstFrame,
        UnreadableTrack,     // a codec the tool cannot read; CodecId names it
        MissingEncoder,      // Name is the encoder
        HeadUnreadable,      // the tool read none of a Matroska source's tracks
        TrackUnreadable,     // the tool could not take one of the source's streams; Lost says which
        MediaLost,           // the MP4 lacks part of the source's picture or sound; Losses say how much
        Truncated,           // the MP4 stops short of the source's length
    };
    TKind Kind = TKind::ToolFailed;
    int ExitCode = 0;
    QString Name;                 // the codec ID or the encoder named
    TMediaLoss::TKind Lost = TMediaLoss::TKind::Track;
    QList<TMediaLoss> Losses;     // MediaLost
    quint32 Position = 0;         // Truncated: how much arrived, of Duration (milliseconds)
    quint32 Duration = 0;
};

// What the words are made from besides the failure.
struct TFailureFacts {
    QString Source;               // the paths, as the user gave them
    QString Destination;
    QStringView ToolOutput;       // the tool's whole error output
    const TSourceHeader *Header = nullptr; // what the program read of the source's head; null: not read
    quint32 Length = 0;           // the source's length in milliseconds; 0: unknown
};

// The reason shown for Failure, on one line.
QString ReasonFor(const TFailure &Failure, const TFailureFacts &Facts);

// Texts of the reasons the program gives without facts to look at.
QString ReasonToolNotFound();
QString ReasonToolNotStarted();
QString ReasonCancelled();
QString ReasonToolCrashed();
QString ReasonExitCode(int ExitCode);
QString ReasonNotVideo(const QString &Source);
QString ReasonDestinationExists(const QString &Destination);
QString ReasonTruncated(quint32 Position, quint32 Duration);
QString ReasonEndsBeforeFirstFrame(const QString &Source, bool HasVideo);
QString ReasonUnreadableTrack(const QString &Source, const TSourceTrack *Track, const QString &CodecId);
QString ReasonMissingEncoder(const QString &Encoder);
// A track of Source whose head the tool could not read (Track: one it cannot tell), or all of them.
QString ReasonTrackUnreadable(const QString &Source, TMediaLoss::TKind Lost);
QString ReasonHeadUnreadable(const QString &Source);

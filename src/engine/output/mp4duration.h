// How long the MP4 that was written is, read from its movie header and its tracks' headers.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The length in milliseconds that an MP4 file's movie header states: the end of its longest
// track, gaps at the start included. FFmpeg writes it when it finishes the file, from what it
// really wrote, so it tells how much of the source arrived whatever FFmpeg printed on the way.
// Only the boxes' heads are read (the movie header is near the front of a file written with
// "+faststart"), a bounded number of them. Empty when the file is no finished MP4.
std::optional<quint32> Mp4Duration(const QString &Path);

// One track of an MP4: what it holds and where it ends on the movie's time line, in
// milliseconds: its edit list's span (a late start included), or else its own duration.
struct TMp4Span {
    quint32 From = 0;
    quint32 To = 0;
    quint32 length() const { return To - From; }
};

struct TMp4Track {
    enum class TKind { Video, Audio, Other }; // Other: text, chapters, anything else
    TKind Kind = TKind::Other;
    quint32 End = 0;
    // Where its media starts on the movie's time line (after the empty edits that lead it).
    quint32 Start = 0;
    // Where its time line holds no media, in milliseconds on the movie's time line: the pauses
    // between two samples that last longer than two of its usual samples (those of the most
    // common length). In sound, which comes at a steady pace, a hole is a damaged part of the
    // source that the tool jumped, or a recorder that sent no sound for a while; in a picture
    // also a screen that stood still. All of them, read a bounded chunk of the table at a time.
    QList<TMp4Span> Holes;
};

// The tracks of an MP4 file, from the heads of its track, media and edit-list boxes only (a
// bounded number), never its media. Empty when the file is no finished MP4.
std::optional<QList<TMp4Track>> Mp4Tracks(const QString &Path);

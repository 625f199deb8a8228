// What the head of a Matroska or WebM source holds: its writer, its tracks, each track's codec and title.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "engine/source/framesteps.h"

// What the head of a Matroska or WebM source says about it, read from the file itself: FFmpeg's
// report hides the application that wrote the file when the file carries an "ENCODER" tag of
// its own (remuxers copy their source's tags), and it has no word for a track's raw codec ID.
struct TSourceTrack {
    enum class TKind { Video, Audio, Subtitle };
    TKind Kind = TKind::Video;
    quint64 Number = 0; // the track's number, as its blocks name it; 0 when the head gives none
    QString CodecId; // "V_VP9", "A_OPUS", "D_WEBVTT/SUBTITLES", "S_HDMV/PGS", ...
    QString Name;    // the track's title, empty when it has none; at most MaxTrackNameLength long
    // A video track's frame duration is stored (or its frame rate, which FFmpeg turns into one):
    // without it (a browser's recording) FFmpeg guesses the rate from the time stamps.
    bool HasFrameDuration = false;
    // The codec's own set-up bytes (an H.264 track's avcC record), empty when the track has none
    // or they are implausibly large.
    QByteArray CodecPrivate;
    // For H.264 without set-up bytes of its own (a browser's recording): the record its first key
    // frame's parameter sets make (source/firstkeyframe), empty when none could be read.
    QByteArray StreamRecord;
    // A video track's picture size as the head declares it (a recorder writes its first one; 0
    // when not given), and whether its Colour element says full range (0-255 luma).
    int Width = 0;
    int Height = 0;
    bool FullRange = false;
    // The rest of its Colour element, in the codes Matroska shares with H.264 and FFmpeg
    // (ITU-T H.273): 2, unspecified, where the head says nothing or something out of range.
    // ColourRange: 0 unspecified, 1 limited, 2 full (3, "derived", counts as unspecified).
    int ColourMatrix = 2;
    int ColourTransfer = 2;
    int ColourPrimaries = 2;
    int ColourRange = 0;
    // A video track's steady frame rate, as its first blocks keep it (source/framesteps); none
    // for a variable one (a screencast, a recording with pauses) or one that cannot be told.
    TFrameRate SteadyRate;
    // When a video or audio track's first block is shown, in nanoseconds on the segment's time
    // line (source/framesteps); -1 when its first blocks could not be read.
    qint64 FirstBlockTime = -1;
};

// A track title is cut to this many UTF-16 code units (at a character boundary): it travels on
// the tool's command line.
constexpr qsizetype MaxTrackNameLength = 256;

struct TSourceHeader {
    bool IsMatroska = false;
    QString MuxingApp; // the library that wrote the file ("Lavf59.27.100", "libebml v1.4.4 + libmatroska v1.7.1")
    QString WritingApp;
    // The unit of the segment's time stamps in nanoseconds, and the stored Duration in that unit
    // (0 when the head stores none, or stores 0 as Firefox's recordings do).
    quint64 TimestampScale = 1000000;
    double Duration = 0;
    // A Tracks element was found and read to its end: Tracks lists every track FFmpeg turns into
    // a video, audio or subtitle stream. When false, Tracks holds what could be read before the
    // damage, the cut or the end of the bounded search (often nothing), and what the tool
    // reports of the streams is the better word.
    bool HasTracks = false;
    // The tracks FFmpeg turns into video, audio and subtitle streams, in its order: the n-th
    // track of a kind is FFmpeg's stream "v:n", "a:n" or "s:n".
    QList<TSourceTrack> Tracks;
    qint64 FirstClusterAt = -1; // where the first Cluster met in order starts; -1 when none was
    // The file ends before the first frame of its first video track (of its first track, when it
    // has no video) is whole: inside the head, or inside the blocks before that frame's end. Such
    // a file holds nothing to convert, whatever the tool says of it. False when the file reaches
    // past that frame, or when this cannot be told (no Matroska, damage, a spent bound).
    bool EndsBeforeFirstFrame = false;
};

// Reads the head of the file at Path. A file that is no Matroska, or cannot be read, gives a
// header with IsMatroska false; a damaged one gives what could be read before the damage.
// Only a regular file is opened (never a FIFO or a device, even one swapped in under the name),
// and the work is bounded (elements visited, bytes read), whatever the file holds: the Info and
// the Tracks are looked for before the first Cluster and through the SeekHead. A pure function of
// the file: safe to call on any thread. An H.264 track without set-up bytes of its own also has
// its first key frame read, within a bound of its own (AddStreamRecords).
TSourceHeader ReadSourceHeader(const QString &Path);

// The same from the file's bytes (the fuzz target's way in).
TSourceHeader ReadSourceHeaderFromBytes(QByteArrayView Bytes);

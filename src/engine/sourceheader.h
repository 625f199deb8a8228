#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the head of a Matroska or WebM source says about it, read from the file itself: FFmpeg's
// report hides the application that wrote the file when the file carries an "ENCODER" tag of
// its own (remuxers copy their source's tags), and it has no word for a track's raw codec ID.
struct TSourceTrack {
    enum class TKind { Video, Audio, Subtitle };
    TKind Kind = TKind::Video;
    QString CodecId; // "V_VP9", "A_OPUS", "D_WEBVTT/SUBTITLES", "S_HDMV/PGS", ...
    QString Name;    // the track's title, empty when it has none
    // A video track's frame duration is stored: without it (a browser's recording) FFmpeg
    // guesses the rate from the time stamps.
    bool HasFrameDuration = false;
    // The codec's own set-up bytes (an H.264 track's avcC record), empty when the track has none
    // or they are implausibly large.
    QByteArray CodecPrivate;
};

struct TSourceHeader {
    bool IsMatroska = false;
    QString MuxingApp; // the library that wrote the file ("Lavf59.27.100", "libebml v1.4.4 + libmatroska v1.7.1")
    QString WritingApp;
    // The tracks FFmpeg turns into video, audio and subtitle streams, in its order.
    QList<TSourceTrack> Tracks;
};

// Reads the head of the file at Path. A file that is no Matroska, or cannot be read, gives a
// header with IsMatroska false; a damaged one gives what could be read before the damage.
TSourceHeader ReadSourceHeader(const QString &Path);

// A subtitle track the conversion leaves out rather than failing the file: pictures, which an
// MP4 cannot hold as text, and text in a form FFmpeg cannot read.
bool IsSubtitleLeftOut(const TSourceTrack &Track);

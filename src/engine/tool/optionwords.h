// The option words the converter tool receives for a source: what is copied, encoded, kept and left out.
#pragma once

#include <QString>
#include <QStringList>

struct TSourceBlocks;
struct TSourceEnds;
struct TSourceHeader;
struct TSourceTrack;
struct TToolVersion;

// A subtitle track the conversion leaves out rather than failing the file: pictures, which an
// MP4 cannot hold as text, and text in a form FFmpeg cannot read.
bool IsSubtitleLeftOut(const TSourceTrack &Track);

// The fixed option words placed between the source and the destination: every video stream
// encoded.
extern const QString ConverterOptions;

// The words a source needs beyond the fixed ones: its tracks' titles, the subtitles of pictures
// left out (MP4 holds subtitles as text only), and a sound frame rate for the encoder where
// FFmpeg can only guess one (a browser's recording). When some of its H.264 video is copied
// (IsVideoCopied), also each video stream's own words: copied, or encoded as the fixed words
// would. A track without stored frame durations is copied only when CanFillDurations (the tool
// has "setts"). Empty for a source that is no Matroska.
QStringList SourceOptionWords(const TSourceHeader &Header, bool CanFillDurations = true);

// The words for the source whose head is Header, as the tool Tool describes receives them: the
// fixed words followed by the source's; when some of its video is copied, the fixed words without
// the encoder's, which then come stream by stream. Each frame keeps its source's time stamp,
// in the spelling of the tool's release.
// Every picture is fitted into the declared size, and no bit rate is capped: the words for a
// source whose blocks were not walked.
QStringList ConverterOptionWords(const TSourceHeader &Header, const TToolVersion &Tool);
// The same knowing the source's blocks (source/blockwalk): a video track whose pictures all have
// the declared size is not fitted, and an encoded VP8, VP9 or AV1 track's bit rate is capped in
// proportion to its source's.
QStringList ConverterOptionWords(const TSourceHeader &Header, const TSourceBlocks &Blocks, const TToolVersion &Tool);
// The words of the first overload for the source at Source and the tool at ToolPath (reads the
// head, asks the tool; the blocks are not walked).
QStringList ConverterOptionWords(const QString &Source, const QString &ToolPath);

// The words that end the output where the source says it ends: at its stored Duration, or just
// after its last picture starts where that comes later (a picture is never cut). Without them the
// last picture lasts as long as FFmpeg guesses from the steps before it, and a sound that runs
// past the stored Duration (Chromium's last Opus block) outlasts the source. None where the head
// stores no Duration, the tail holds no picture, the source starts later than 50 ms (where a
// writer's Duration may count from its start or from 0), or the tail's blocks run well past the
// Duration (a Duration that is not to be trusted: every block is kept).
QStringList SourceEndWords(const TSourceHeader &Header, const TSourceEnds &Ends);

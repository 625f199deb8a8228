// What of the source's picture and sound the MP4 lacks, judged against where the source itself
// has blocks: a gap in the MP4 where the source has none is the recording's own (a still screen,
// a muted microphone), a gap where it has blocks is lost, however long the file.
#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

#include "engine/output/mp4duration.h"
#include "engine/source/blockmap.h"
#include "engine/source/sourceheader.h"

struct TMediaLoss {
    enum class TKind { Picture, Sound, Track };
    TKind Kind = TKind::Picture;
    // The MP4 holds no track of it, or hardly anything of one (the tool could not read its head).
    bool TrackLost = false;
    qint64 Lost = 0; // milliseconds of it the source has blocks for and the MP4 has no media for
    qint64 Held = 0; // milliseconds its blocks span in the source, first to last
};

// The losses of the picture and the sound of the source in the MP4 whose tracks are Tracks, a
// lost track first, then the greater loss; empty when nothing was lost. Blocks is the walk of the source's clusters, Header what the
// program read of its head (null, or without a track of a number the blocks name, when the head
// is damaged: such tracks stand for whichever of picture and sound the head lacks), SourceStart
// where the tool's time line starts on the source's (its report's "start:"), in milliseconds.
// Each gap in the MP4 may differ from the source by a couple of the track's steps: absolute
// tolerances, never a share of the length.
QList<TMediaLoss> MediaLost(const TBlockMap &Blocks, const TSourceHeader *Header, const QList<TMp4Track> &Tracks,
                            qint64 SourceStart);

// The source's tracks whose blocks come as picture and sound do (at least once a second) but
// whose numbers its head does not name: a head damaged where those tracks are described.
int UnnamedMediaTracks(const TBlockMap &Blocks, const TSourceHeader &Header);

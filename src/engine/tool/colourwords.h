// How an encoded video stream's colour reaches the MP4: read as its source declares it, converted
// once into one well-supported form, and tagged.
#pragma once

#include <QString>
#include <QStringList>

struct TSourceHeader;
struct TSourceTrack;
struct TToolVersion;

// The colour words of one encoded video track.
struct TColourPlan {
    // False when the track's pictures pass as today (HDR on a tool that cannot map it): the
    // fields below are then empty.
    bool Applies = false;
    // Filters that run before the picture's size is fitted, each ending in ',' (or empty): the
    // head's colour given to the decoded pictures, or the mapping of HDR to SDR.
    QString Before;
    // The options of the scale filter that fits the size (each starting with ':'): what the
    // pictures are read as and the limited-range form they are converted into.
    QString ScaleOptions;
    // The filter after that scale (starting with ','): the converted pictures labelled as the tags
    // say, since releases from 7.1 on tag the output as its last pictures are labelled, whatever
    // the tag options ask, and a decoder may leave primaries and transfer unlabelled.
    QString After;
    // The output's tags, as FFmpeg names them ("tv", "bt709", "smpte170m", "iec61966-2-1").
    QString Range;
    QString Matrix;
    QString Primaries;
    QString Transfer;

    // The tag words for the output stream Stream ("v:0").
    QStringList tagWords(const QString &Stream) const;
};

// Whether the track's head declares HDR (a PQ or HLG transfer).
bool IsHdr(const TSourceTrack &Track);

// The colour words for an encoded video track and the tool Tool:
// - the head's Colour element wins for VP8, whose bitstream holds no colour (FFmpeg's decoder
//   calls every VP8 picture BT.601 limited); other codecs' decoders know their pictures' colour,
//   and FFmpeg fills in from the head what they leave out;
// - the output is limited range in the source's matrix when that is BT.709 or BT.601, else in
//   BT.709, with the primaries and transfer the source declares (else the matrix's usual ones);
// - HDR (PQ, HLG) is tone-mapped into SDR BT.709 when the tool has zscale and tonemap; without
//   them the plan does not apply;
// - pictures the head declares limited range in the output's matrix are only labelled, not
//   converted (ScaleOptions empty);
// - a tool without setparams converts with the scale's options alone (Before and After empty).
TColourPlan VideoColourPlan(const TSourceTrack &Track, const TToolVersion &Tool);

// The note for a converted row when the source's HDR video could not be mapped to SDR (the tool
// lacks zscale); empty otherwise.
QString HdrNotMappedNote(const TSourceHeader &Header, const TToolVersion &Tool);

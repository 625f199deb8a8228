// Chooses the colour words of an encoded video stream from its track's head and the tool.
#include "engine/tool/colourwords.h"

#include <algorithm>

#include "engine/source/h264copy.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/toolversion.h"

namespace {
// The H.273 codes the program names, with the names FFmpeg 5.1 to 9.0 all take for them (in
// "setparams", "scale", "zscale" and the encoder's tag options alike where the table says so).
// A code without a name here counts as unspecified.
QString matrixName(int Code)
{
    switch (Code) {
    case 1: return QStringLiteral("bt709");
    case 5: return QStringLiteral("bt470bg");
    case 6: return QStringLiteral("smpte170m");
    case 7: return QStringLiteral("smpte240m");
    case 9: return QStringLiteral("bt2020nc");
    default: return {};
    }
}

// What "scale" calls the matrix it converts from (it knows no "bt2020nc" and reads BT.601 as one).
QString scaleMatrixName(int Code)
{
    switch (Code) {
    case 1: return QStringLiteral("bt709");
    case 5:
    case 6: return QStringLiteral("bt601");
    case 7: return QStringLiteral("smpte240m");
    case 9: return QStringLiteral("bt2020");
    default: return {};
    }
}

QString primariesName(int Code)
{
    switch (Code) {
    case 1: return QStringLiteral("bt709");
    case 4: return QStringLiteral("bt470m");
    case 5: return QStringLiteral("bt470bg");
    case 6: return QStringLiteral("smpte170m");
    case 7: return QStringLiteral("smpte240m");
    case 9: return QStringLiteral("bt2020");
    default: return {};
    }
}

QString transferName(int Code)
{
    switch (Code) {
    case 1: return QStringLiteral("bt709");
    case 4: return QStringLiteral("gamma22");
    case 5: return QStringLiteral("gamma28");
    case 6: return QStringLiteral("smpte170m");
    case 7: return QStringLiteral("smpte240m");
    case 13: return QStringLiteral("iec61966-2-1");
    case 14: return QStringLiteral("bt2020-10");
    case 15: return QStringLiteral("bt2020-12");
    default: return {};
    }
}

constexpr int PqTransfer = 16;
constexpr int HlgTransfer = 18;

bool isVp8(const TSourceTrack &Track)
{
    return Track.CodecId == QLatin1String("V_VP8");
}

// The HDR pictures mapped to SDR BT.709 limited range (the fitting scale then only resizes):
// linear light, BT.709 primaries, Hable's curve (highlights roll off instead of clipping), then
// BT.709's transfer and matrix. What the head declares is named, since some decoders leave the
// pictures' transfer unset; the mastering data goes, as it describes the HDR picture.
QString toneMapFilters(const TSourceTrack &Track)
{
    QString Input = Track.ColourTransfer == PqTransfer ? QStringLiteral("tin=smpte2084") : QStringLiteral("tin=arib-std-b67");
    if (Track.ColourMatrix == 9)
        Input += QStringLiteral(":min=bt2020nc");
    if (Track.ColourPrimaries == 9)
        Input += QStringLiteral(":pin=bt2020");
    if (Track.ColourRange == 1 || Track.ColourRange == 2)
        Input += Track.ColourRange == 2 ? QStringLiteral(":rin=full") : QStringLiteral(":rin=limited");
    return QStringLiteral("zscale=%1:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                          "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=yuv420p,"
                          "sidedata=delete:type=MASTERING_DISPLAY_METADATA,"
                          "sidedata=delete:type=CONTENT_LIGHT_LEVEL,")
        .arg(Input);
}
// The converted pictures labelled as the plan tags them.
QString labels(const TColourPlan &Plan)
{
    return QStringLiteral(",setparams=range=%1:colorspace=%2:color_primaries=%3:color_trc=%4")
        .arg(Plan.Range, Plan.Matrix, Plan.Primaries, Plan.Transfer);
}
} // namespace

QStringList TColourPlan::tagWords(const QString &Stream) const
{
    if (!Applies)
        return {};
    return {QStringLiteral("-color_range:") + Stream, Range, QStringLiteral("-colorspace:") + Stream, Matrix,
            QStringLiteral("-color_primaries:") + Stream, Primaries, QStringLiteral("-color_trc:") + Stream, Transfer};
}

bool IsHdr(const TSourceTrack &Track)
{
    return Track.Kind == TSourceTrack::TKind::Video
           && (Track.ColourTransfer == PqTransfer || Track.ColourTransfer == HlgTransfer);
}

TColourPlan VideoColourPlan(const TSourceTrack &Track, const TToolVersion &Tool)
{
    TColourPlan Plan;
    Plan.Range = QStringLiteral("tv");
    if (IsHdr(Track)) {
        if (!Tool.HasToneMapping)
            return Plan;
        Plan.Applies = true;
        Plan.Before = toneMapFilters(Track);
        Plan.ScaleOptions = QStringLiteral(":in_range=tv:in_color_matrix=bt709:out_range=tv:out_color_matrix=bt709");
        Plan.Matrix = Plan.Primaries = Plan.Transfer = QStringLiteral("bt709");
        Plan.After = labels(Plan);
        return Plan;
    }
    Plan.Applies = true;

    // What the pictures are read as: for VP8 what the head declares (the decoder's BT.601 where it
    // declares no matrix), for the others what the decoder says ("auto").
    int SourceMatrix = Track.ColourMatrix;
    if (isVp8(Track)) {
        if (matrixName(SourceMatrix).isEmpty())
            SourceMatrix = 5;
        QStringList Given;
        QString InRange;
        if (Track.ColourRange == 1 || Track.ColourRange == 2) {
            InRange = Track.ColourRange == 2 ? QStringLiteral("pc") : QStringLiteral("tv");
            Given << QStringLiteral("range=") + InRange;
        }
        Given << QStringLiteral("colorspace=") + matrixName(SourceMatrix);
        if (!primariesName(Track.ColourPrimaries).isEmpty())
            Given << QStringLiteral("color_primaries=") + primariesName(Track.ColourPrimaries);
        if (!transferName(Track.ColourTransfer).isEmpty())
            Given << QStringLiteral("color_trc=") + transferName(Track.ColourTransfer);
        if (Tool.HasSetParams)
            Plan.Before = QStringLiteral("setparams=") + Given.join(u':') + u',';
        if (!InRange.isEmpty())
            Plan.ScaleOptions += QStringLiteral(":in_range=") + InRange;
        Plan.ScaleOptions += QStringLiteral(":in_color_matrix=") + scaleMatrixName(SourceMatrix);
    }

    // What they become: limited range, the source's matrix where players know it well.
    const bool KeepsMatrix = SourceMatrix == 1 || SourceMatrix == 5 || SourceMatrix == 6;
    const int Matrix = KeepsMatrix ? SourceMatrix : 1;
    Plan.Matrix = matrixName(Matrix);
    // Pictures the head declares limited range in the output's matrix are already in that form:
    // the labels alone say so. The scale then passes them through untouched, where converting
    // them into the same form would copy every picture (a tenth more wall time on a quick 540p
    // encode).
    const bool AlreadyInForm = Tool.HasSetParams && Track.ColourRange == 1 && SourceMatrix == Matrix;
    if (AlreadyInForm)
        Plan.ScaleOptions.clear();
    else
        Plan.ScaleOptions += QStringLiteral(":out_range=tv:out_color_matrix=") + scaleMatrixName(Matrix);
    const bool Bt601 = Matrix != 1;
    Plan.Primaries = primariesName(Track.ColourPrimaries);
    if (Plan.Primaries.isEmpty())
        Plan.Primaries = Bt601 ? primariesName(Matrix) : QStringLiteral("bt709");
    Plan.Transfer = transferName(Track.ColourTransfer);
    if (Plan.Transfer.isEmpty())
        Plan.Transfer = Bt601 ? QStringLiteral("smpte170m") : QStringLiteral("bt709");
    // Without setparams (a build made for one purpose) the scale alone converts: its options name
    // what the pictures are read as, and the tags say the rest where the release heeds them.
    if (Tool.HasSetParams)
        Plan.After = labels(Plan);
    return Plan;
}

QString HdrNotMappedNote(const TSourceHeader &Header, const TToolVersion &Tool)
{
    if (Tool.HasToneMapping)
        return {};
    const bool Unmapped = std::any_of(Header.Tracks.cbegin(), Header.Tracks.cend(), [](const TSourceTrack &Track) {
        return IsHdr(Track) && !IsVideoCopied(Track);
    });
    return Unmapped ? QStringLiteral("The video is HDR; FFmpeg has no zscale filter, so it was not mapped to SDR "
                                     "and may look washed out in some players.")
                    : QString();
}

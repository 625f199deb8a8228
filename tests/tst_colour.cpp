// The output's colours are the source's as its head declares them: the head's Colour element is
// read, the pictures are converted once into limited range (the source's matrix or BT.709) and
// tagged, the same on every release; HDR comes out SDR BT.709 where the tool can map it.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "engine/conversion.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/colourwords.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
// The -1 marks a colour that could not be read; real channels are 0 to 255. ColourAt returns this
// default on failure and Within refuses it.
struct TRgb {
    int R = -1, G = -1, B = -1;
};

// The tags FFmpeg reports for the first video stream: range, matrix, primaries, transfer.
QStringList StreamColour(const QString &Path)
{
    // Gives lines of the form "color_range=tv". ffprobe prints them in an order of its own, so
    // they are looked up by name through Tag and not by position.
    return RunAndRead(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                       QStringLiteral("-show_entries"),
                       QStringLiteral("stream=color_range,color_space,color_primaries,color_transfer"),
                       QStringLiteral("-of"), QStringLiteral("default=nw=1"), QStringLiteral("file:") + Path})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString Tag(const QStringList &Tags, const QString &Name)
{
    for (const QString &Line : Tags) {
        // The equals sign is part of the match, so a name cannot match a longer one that begins
        // the same. "color_range=tv" gives "tv"; a tag that is not listed gives an empty string.
        if (Line.startsWith(Name + u'='))
            return Line.mid(Name.size() + 1);
    }
    return {};
}

// The mean colour of the 8x8 pixels at X,Y of the picture shown at Seconds, read by the system's
// FFmpeg as the file's stream tags declare it (what the source's head says, what the MP4 says):
// the decoder's own labels (BT.601 limited for every VP8 picture) are replaced first.
TRgb ColourAt(const QString &Path, int X, int Y, double Seconds)
{
    const QStringList Tags = StreamColour(Path);
    QString Range = Tag(Tags, QStringLiteral("color_range"));
    QString Matrix = Tag(Tags, QStringLiteral("color_space"));
    // Whatever is not declared full, "unknown" and missing included, is read as limited range, the
    // usual meaning of untagged video.
    if (Range != QLatin1String("pc"))
        Range = QStringLiteral("tv");
    // An undeclared matrix is read as BT.601, which is also how the VP8 decoder labels its
    // pictures.
    if (Matrix == QLatin1String("unknown") || Matrix.isEmpty())
        Matrix = QStringLiteral("bt470bg");
    // setparams and scale name BT.601 differently: the first takes bt470bg or smpte170m, the
    // second bt601. Both names stand for the same matrix, and bt709 is spelled alike in both
    // filters.
    const QString ScaleMatrix =
        Matrix == QLatin1String("bt470bg") || Matrix == QLatin1String("smpte170m") ? QStringLiteral("bt601") : Matrix;
    // The order matters: setparams replaces the labels, scale converts by them into full range
    // RGB, and only then are the 8x8 pixels cut out and averaged into one by the area scaler. X
    // and Y are the square's top left corner, so they must lie at least 8 pixels from the right
    // and bottom edges.
    const QString Filter =
        QStringLiteral("setparams=range=%1:colorspace=%2,scale=in_range=%1:in_color_matrix=%3:out_range=pc,"
                       "format=rgb24,crop=8:8:%4:%5,scale=1:1:flags=area")
            .arg(Range, Matrix, ScaleMatrix)
            .arg(X)
            .arg(Y);
    QProcess Process;
    // One frame of one rgb24 pixel goes to standard output as exactly three bytes. With -ss before
    // -i FFmpeg seeks in the input, and the first frame it then yields is the one measured.
    Process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), QString::number(Seconds),
                   QStringLiteral("-i"), QStringLiteral("file:") + Path, QStringLiteral("-frames:v"), QStringLiteral("1"),
                   QStringLiteral("-vf"), Filter, QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    Process.waitForFinished(60000);
    const QByteArray Bytes = Process.readAllStandardOutput();
    // Another length means that FFmpeg failed, ran out of time or found no picture at that second.
    // The -1 colour then makes the comparison fail.
    if (Bytes.size() != 3)
        return {};
    // char may be signed: without the cast 0xA3 could come out as -93 instead of 163.
    return {quint8(Bytes[0]), quint8(Bytes[1]), quint8(Bytes[2])};
}

// A QByteArray, so that it can be joined with other text and given to QVERIFY2 as a message.
QByteArray Text(const TRgb &Colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(Colour.R).arg(Colour.G).arg(Colour.B).toUtf8();
}

// Compares channel by channel: with 4 levels, 126 matches 130 but not 131. Both colours must have
// been read, as two failed readings would otherwise agree with each other.
bool Within(const TRgb &A, const TRgb &B, int Levels)
{
    return A.R >= 0 && B.R >= 0 && qAbs(A.R - B.R) <= Levels && qAbs(A.G - B.G) <= Levels && qAbs(A.B - B.B) <= Levels;
}

// A flat Colour ("0x7e29a3") of 320x240 for two seconds, encoded by Codec ("libvpx") in Range
// with Matrix ("bt709"), its head's Colour element then written by mkvmerge as HeadFlags say
// ("--colour-range", "0:2", ...): the way browsers and GNOME Shell label what they drew.
bool MakeFlatSample(const QString &Path, const QString &Colour, const QString &Codec, const QString &Range,
                    const QString &Matrix, const QStringList &HeadFlags)
{
    // FFmpeg's file is kept apart from the final one, as mkvmerge cannot write over its own input.
    const QString Raw = Path + QStringLiteral(".raw.webm");
    // Two steps, the second run only if the first succeeded. FFmpeg converts the flat colour into
    // Range and Matrix, which settles the pixel values; mkvmerge then copies the stream and sets
    // what the head claims. HeadFlags must precede the input's name, because mkvmerge applies such
    // options to the file that follows. With no flags the stream is merely rewrapped.
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=c=%1:s=320x240:r=30:d=2").arg(Colour), QStringLiteral("-vf"),
                    QStringLiteral("scale=out_range=%1:out_color_matrix=%2,format=yuv420p").arg(Range, Matrix),
                    QStringLiteral("-c:v"), Codec, QStringLiteral("-b:v"), QStringLiteral("2M"), QStringLiteral("-deadline"),
                    QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8"), QStringLiteral("file:") + Raw})
           && RunTool(QStringLiteral("mkvmerge"), QStringList{QStringLiteral("-q"), QStringLiteral("-o"), Path} + HeadFlags
                                                      + QStringList{Raw});
}

// Builds mkvmerge's options for track 0, the one video track of the samples. The numbers are the
// codes of Matroska's Colour element, with range 1 limited and 2 full. The order is range, matrix,
// transfer, primaries, as in the QList<int> columns of the tests, whereas the expected tags name
// the primaries before the transfer.
QStringList HeadFlags(int Range, int Matrix, int Transfer, int Primaries)
{
    return {QStringLiteral("--colour-range"), QStringLiteral("0:%1").arg(Range),
            QStringLiteral("--colour-matrix-coefficients"), QStringLiteral("0:%1").arg(Matrix),
            QStringLiteral("--colour-transfer-characteristics"), QStringLiteral("0:%1").arg(Transfer),
            QStringLiteral("--colour-primaries"), QStringLiteral("0:%1").arg(Primaries)};
}

// A track as the header reader would deliver it, for tests that need no file. The size of 320x240
// reappears in the filter words that plans() expects.
TSourceTrack VideoTrack(const QString &Codec, int Range, int Matrix, int Transfer, int Primaries)
{
    TSourceTrack Track;
    Track.CodecId = Codec;
    Track.Width = 320;
    Track.Height = 240;
    Track.ColourRange = Range;
    // Kept in step with ColourRange by hand; headDeclaresColour checks that the reader sets the
    // two in the same way.
    Track.FullRange = Range == 2;
    Track.ColourMatrix = Matrix;
    Track.ColourTransfer = Transfer;
    Track.ColourPrimaries = Primaries;
    return Track;
}
} // namespace

// The tests fall into two groups. Those on plans, option words and the HDR note work on tracks
// built in memory and run on any machine. The others encode a sample or take a recording, convert
// it with the tool under test and measure the result, and they skip themselves where m_haveTools
// is false.
class tst_Colour : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plans_data();
    void plans();
    void oneFilterBuildConvertsWithScaleAlone();
    void hdrNoteOnlyWithoutToneMapping();
    void headDeclaresColour_data();
    void headDeclaresColour();
    void coloursAsDeclared_data();
    void coloursAsDeclared();
    void copiedH264KeepsItsTags();
    void hdrComesOutSdr();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    QString convert(const QString &Source, const QString &Name);

    QTemporaryDir m_dir;
    // Set once in initTestCase, which Qt Test runs before the other tests. It stays false unless
    // FFmpeg and mkvmerge are both there and this is not Wine.
    bool m_haveTools = false;
};

void tst_Colour::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // mkvmerge is tried by running it, and only once the two checks before it have passed.
    m_haveTools = HaveRealFfmpeg() && !RunningUnderWine() && RunTool(QStringLiteral("mkvmerge"), {QStringLiteral("--version")});
    if (m_haveTools)
        qInfo("Tool under test: %s", qPrintable(ToolUnderTestVersion()));
}

// Puts the output into the temporary directory under Name. The callers take an empty result for a
// failed conversion.
QString tst_Colour::convert(const QString &Source, const QString &Name)
{
    return ConvertedWithToolUnderTest(Source, path(Name));
}

void tst_Colour::plans_data()
{
    // Each row gives a head's colour and the three parts of the plan it should lead to: filters
    // before the scale, options appended to the scale, and output tags. The colour codes follow
    // the standard tables, where 2 means unspecified; for the range, 0 stands for not declared.
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QList<int>>("colour"); // range, matrix, transfer, primaries as the head declares them
    QTest::addColumn<bool>("toneMapping");  // the tool has zscale and tonemap
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QStringList>("tags"); // range, matrix, primaries, transfer; empty: no plan

    // The ending shared by the rows whose pictures are converted into limited BT.709. It is
    // appended to a scale filter, hence the leading colon.
    const QString Limited709 = QStringLiteral(":out_range=tv:out_color_matrix=bt709");
    QTest::newRow("VP8, Chromium's head (full, BT.709, sRGB): the head wins over the decoder")
        << "V_VP8" << QList<int>{2, 1, 13, 1} << true
        << "setparams=range=pc:colorspace=bt709:color_primaries=bt709:color_trc=iec61966-2-1,"
        << ":in_range=pc:in_color_matrix=bt709" + Limited709
        << QStringList{"tv", "bt709", "bt709", "iec61966-2-1"};
    // Already limited BT.709 once read so: labelled, not converted (the scale passes them through).
    QTest::newRow("VP8, GNOME Shell's head (limited BT.709): read as BT.709, not the decoder's BT.601")
        << "V_VP8" << QList<int>{1, 1, 1, 1} << true
        << "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709," << ""
        << QStringList{"tv", "bt709", "bt709", "bt709"};
    // Only the matrix is set before the scale. No range is declared, so none is claimed, and
    // in_range is missing from the scale as well.
    QTest::newRow("VP8 without Colour (Firefox): BT.601 as the decoder says, tagged so")
        << "V_VP8" << QList<int>{0, 2, 2, 2} << true << "setparams=colorspace=bt470bg,"
        << ":in_color_matrix=bt601:out_range=tv:out_color_matrix=bt601"
        << QStringList{"tv", "bt470bg", "bt470bg", "smpte170m"};
    // The two sources mix: the range comes from the head, the unspecified matrix from what the
    // decoder says.
    QTest::newRow("VP8, full range only: the decoder's matrix, the head's range")
        << "V_VP8" << QList<int>{2, 2, 2, 2} << true << "setparams=range=pc:colorspace=bt470bg,"
        << ":in_range=pc:in_color_matrix=bt601:out_range=tv:out_color_matrix=bt601"
        << QStringList{"tv", "bt470bg", "bt470bg", "smpte170m"};
    // Unlike the VP8 rows this one needs nothing before the scale, as VP9 carries matrix and range
    // in its own stream. The transfer, 13 for sRGB, is passed on in the tags.
    QTest::newRow("VP9, full range: its decoder knows, converted into limited range")
        << "V_VP9" << QList<int>{2, 1, 13, 1} << true << "" << Limited709
        << QStringList{"tv", "bt709", "bt709", "iec61966-2-1"};
    // The pictures are already what the output wants, limited range in a matrix that is kept, so
    // scale gets no colour options and the tags alone do the work.
    QTest::newRow("VP9, limited BT.601 declared: kept in BT.601, only labelled")
        << "V_VP9" << QList<int>{1, 6, 6, 6} << true << "" << "" << QStringList{"tv", "smpte170m", "smpte170m", "smpte170m"};
    QTest::newRow("VP9, limited BT.709 declared (FFmpeg's own writer): only labelled")
        << "V_VP9" << QList<int>{1, 1, 1, 1} << true << "" << "" << QStringList{"tv", "bt709", "bt709", "bt709"};
    // Same colours as the row above but for the range: 0 does not prove the pictures limited, so
    // the conversion is asked for.
    QTest::newRow("VP9, BT.709 declared without a range: converted into limited range")
        << "V_VP9" << QList<int>{0, 1, 1, 1} << true << "" << Limited709 << QStringList{"tv", "bt709", "bt709", "bt709"};
    QTest::newRow("AV1, nothing declared: converted into BT.709")
        << "V_AV1" << QList<int>{0, 2, 2, 2} << true << "" << Limited709 << QStringList{"tv", "bt709", "bt709", "bt709"};
    // Matrix 9 becomes BT.709 but primaries 9 stay bt2020 in the tags, because scale changes the
    // matrix and not the primaries. Transfer 14 is no HDR curve, so nothing is tone-mapped.
    QTest::newRow("SDR BT.2020 matrix: converted into BT.709, its primaries said as they are")
        << "V_VP9" << QList<int>{1, 9, 14, 9} << true << "" << Limited709
        << QStringList{"tv", "bt709", "bt2020", "bt2020-10"};
    // Transfer 16 is PQ. The light is made linear in floating point, taken to BT.709 primaries,
    // compressed by tonemap and only then given the BT.709 curve, matrix and limited range. The
    // scale after it is therefore told in_range=tv and bt709, not what the head declared.
    QTest::newRow("HDR10 (PQ): tone-mapped into SDR BT.709, its mastering data dropped")
        << "V_VP9" << QList<int>{1, 9, 16, 9} << true
        << "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=limited:t=linear:npl=100,format=gbrpf32le,"
           "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=yuv420p,"
           "sidedata=delete:type=MASTERING_DISPLAY_METADATA,sidedata=delete:type=CONTENT_LIGHT_LEVEL,"
        << ":in_range=tv:in_color_matrix=bt709" + Limited709 << QStringList{"tv", "bt709", "bt709", "bt709"};
    // Transfer 18 is HLG. The chain differs from the PQ one in tin, and in lacking rin, since this
    // head declares no range.
    QTest::newRow("HLG: tone-mapped from its own transfer")
        << "V_VP9" << QList<int>{0, 9, 18, 9} << true
        << "zscale=tin=arib-std-b67:min=bt2020nc:pin=bt2020:t=linear:npl=100,format=gbrpf32le,"
           "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=limited,format=yuv420p,"
           "sidedata=delete:type=MASTERING_DISPLAY_METADATA,sidedata=delete:type=CONTENT_LIGHT_LEVEL,"
        << ":in_range=tv:in_color_matrix=bt709" + Limited709 << QStringList{"tv", "bt709", "bt709", "bt709"};
    // The empty tags are the sign for "no plan"; the test takes Applies from them.
    QTest::newRow("HDR10 on a tool without zscale: no plan, the words as before")
        << "V_VP9" << QList<int>{1, 9, 16, 9} << false << "" << "" << QStringList{};
    // Tone mapping matters for HDR only: the missing filters must not cost an SDR source its
    // conversion.
    QTest::newRow("SDR on a tool without zscale: converted all the same")
        << "V_VP9" << QList<int>{2, 1, 1, 1} << false << "" << Limited709 << QStringList{"tv", "bt709", "bt709", "bt709"};
}

void tst_Colour::plans()
{
    QFETCH(QString, codec);
    QFETCH(QList<int>, colour);
    QFETCH(bool, toneMapping);
    QFETCH(QString, before);
    QFETCH(QString, scale);
    QFETCH(QStringList, tags);

    // A tool that has the pad and setparams filters, so the full chain can be expected below. Only
    // the tone mapping differs from row to row.
    TToolVersion Tool;
    Tool.Known = true;
    Tool.Major = 9;
    Tool.HasPad = true;
    Tool.HasSetParams = true;
    Tool.HasToneMapping = toneMapping;
    const TSourceTrack Track = VideoTrack(codec, colour[0], colour[1], colour[2], colour[3]);
    const TColourPlan Plan = VideoColourPlan(Track, Tool);
    // A plan applies exactly where the row lists tags, so a new row with a plan must list all
    // four.
    QCOMPARE(Plan.Applies, !tags.isEmpty());
    QCOMPARE(Plan.Before, before);
    QCOMPARE(Plan.ScaleOptions, scale);
    // The empty case is taken out first, since tags[0] to tags[3] do not exist there.
    const QStringList Expected =
        tags.isEmpty() ? QStringList{}
                       : QStringList{"-color_range:v:0", tags[0], "-colorspace:v:0", tags[1], "-color_primaries:v:0",
                                     tags[2], "-color_trc:v:0", tags[3]};
    QCOMPARE(Plan.tagWords(QStringLiteral("v:0")), Expected);

    // The words the tool receives: the plan in the fitting filter, the tags once, at the end.
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.Tracks << Track;
    const QStringList Words = ConverterOptionWords(Header, Tool);
    const qsizetype At = Words.indexOf(QStringLiteral("-filter:v:0"));
    // indexOf gives -1 for a missing option, and the check must come before Words[At + 1] is read.
    QVERIFY(At >= 0);
    // The fitting scale for VideoTrack's 320x240. The plan's own options are appended to this same
    // filter, so the picture is resized and converted in one pass.
    const QString Fit = QStringLiteral("scale=320:240:force_original_aspect_ratio=decrease:force_divisible_by=2");
    if (Plan.Applies) {
        // Then the converted pictures labelled as tagged: releases from 7.1 tag the output so.
        const QString Labels = QStringLiteral(",setparams=range=%1:colorspace=%2:color_primaries=%3:color_trc=%4")
                                   .arg(tags[0], tags[1], tags[2], tags[3]);
        QCOMPARE(Plan.After, Labels);
        // The whole chain in order: the plan's Before, the scale with its colour options, the
        // pixel format, the labels, the padding. The labels follow the scale because they describe
        // its result and not its input.
        QCOMPARE(Words[At + 1], before + Fit + scale + QStringLiteral(",format=yuv420p") + Labels
                                    + QStringLiteral(",pad=320:240:(ow-iw)/2:(oh-ih)/2"));
        // Comparing the last words shows that the tags end the list, after the other options.
        QCOMPARE(Words.mid(Words.size() - Expected.size()), Expected);
    } else {
        QVERIFY2(!Words.contains(QStringLiteral("-colorspace:v:0")), qPrintable(Words.join(u' ')));
        // The comma directly after the fitting scale shows that no colour options were appended to
        // it.
        QVERIFY2(Words[At + 1].startsWith(Fit + u','), qPrintable(Words[At + 1]));
    }
}

// A build made for one purpose (the Windows toolkit's: scale and format, no pad, no setparams):
// the even-size scale alone converts the colour, each encoded stream tagged; nothing it lacks is
// named.
void tst_Colour::oneFilterBuildConvertsWithScaleAlone()
{
    TSourceHeader Header;
    Header.IsMatroska = true;
    // Two tracks with different needs: the first is full range under a VP8 decoder that says
    // otherwise, the second already limited BT.601.
    Header.Tracks << VideoTrack(QStringLiteral("V_VP8"), 2, 1, 13, 1) << VideoTrack(QStringLiteral("V_VP9"), 1, 6, 6, 6);
    // Only the version is filled in. The filter flags keep their defaults, and the checks below
    // hold the words to a tool without pad and setparams.
    TToolVersion Tool;
    Tool.Known = true;
    Tool.Major = 5;
    Tool.Minor = 1;
    const QStringList Words = ConverterOptionWords(Header, Tool);
    const QString Joined = Words.join(u' ');
    QVERIFY2(!Words.contains(QStringLiteral("-vf")) && !Joined.contains(QLatin1String("setparams"))
                 && !Joined.contains(QLatin1String("pad=")),
             qPrintable(Joined));
    // With no setparams to relabel the pictures, the source's range and matrix are given to the
    // scale itself. trunc(iw/2)*2 rounds down to an even size, 321 to 320, as 4:2:0 needs.
    QCOMPARE(Words[Words.indexOf(QStringLiteral("-filter:v:0")) + 1],
             QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2:in_range=pc:in_color_matrix=bt709:out_range=tv:"
                            "out_color_matrix=bt709,format=yuv420p"));
    // plans() expects no scale options for these same colours. Here the output's range and matrix
    // are spelled out, while the input's are left to the VP9 decoder.
    QCOMPARE(Words[Words.indexOf(QStringLiteral("-filter:v:1")) + 1],
             QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2:out_range=tv:out_color_matrix=bt601,format=yuv420p"));
    // Each stream has its own tag words, with v:0 and v:1 as specifiers, so the second keeps
    // smpte170m beside the BT.709 first.
    QCOMPARE(Words.mid(Words.indexOf(QStringLiteral("-color_range:v:0")), 2), (QStringList{"-color_range:v:0", "tv"}));
    QCOMPARE(Words.mid(Words.indexOf(QStringLiteral("-colorspace:v:1")), 2), (QStringList{"-colorspace:v:1", "smpte170m"}));
}

void tst_Colour::hdrNoteOnlyWithoutToneMapping()
{
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.Tracks << VideoTrack(QStringLiteral("V_VP9"), 1, 9, 16, 9);
    TToolVersion Without;
    Without.Known = true;
    Without.Major = 9;
    // A copy, so the two tools differ in the tone mapping alone and the change in the note can
    // have no other cause.
    TToolVersion With = Without;
    With.HasToneMapping = true;
    QVERIFY(HdrNotMappedNote(Header, Without).contains(QLatin1String("HDR")));
    QVERIFY(HdrNotMappedNote(Header, With).isEmpty());
    // Matrix and primaries remain BT.2020 here, which shows that the transfer decides what counts
    // as HDR.
    Header.Tracks.first().ColourTransfer = 1; // SDR: nothing to say
    QVERIFY(HdrNotMappedNote(Header, Without).isEmpty());
}

void tst_Colour::headDeclaresColour_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QList<int>>("colour"); // range, matrix, transfer, primaries as read

    QTest::newRow("Chromium's: full range, BT.709, sRGB") << HeadFlags(2, 1, 13, 1) << QList<int>{2, 1, 13, 1};
    QTest::newRow("GNOME Shell's: limited range, BT.709") << HeadFlags(1, 1, 1, 1) << QList<int>{1, 1, 1, 1};
    QTest::newRow("HDR10: BT.2020, PQ") << HeadFlags(1, 9, 16, 9) << QList<int>{1, 9, 16, 9};
    // Matroska's range 3 leaves the range to matrix and transfer. The reader reports it as 0, the
    // value for not declared, and keeps the other three codes as written.
    QTest::newRow("range \"derived\" counts as unspecified") << HeadFlags(3, 5, 6, 5) << QList<int>{0, 5, 6, 5};
    // Without flags the range written by FFmpeg is the one thing declared, and the other three
    // read as 2, unspecified.
    QTest::newRow("FFmpeg's own writer: the range alone") << QStringList{} << QList<int>{1, 2, 2, 2};
}

void tst_Colour::headDeclaresColour()
{
    QFETCH(QStringList, flags);
    QFETCH(QList<int>, colour);
    if (!m_haveTools)
        QSKIP("FFmpeg or mkvmerge is not installed (or this is Wine)");
    // The file is named by the first letter of the row's name. C, G, H, r and F differ, so each
    // row has its own file; a new row should begin with another letter.
    const QString Source = path(QStringLiteral("head-%1.webm").arg(QTest::currentDataTag()[0]));
    // FFmpeg's own WebM declares the range only; mkvmerge adds what the flags say.
    QVERIFY(MakeFlatSample(Source, QStringLiteral("0x808080"), QStringLiteral("libvpx"), QStringLiteral("tv"),
                           QStringLiteral("bt601"), flags));
    const TSourceHeader Header = ReadSourceHeader(Source);
    // Must hold before the first track is taken from the list.
    QCOMPARE(Header.Tracks.size(), 1);
    const TSourceTrack &Track = Header.Tracks.first();
    // The extra brackets keep the commas of the list from being read as separate arguments of the
    // QCOMPARE macro.
    QCOMPARE((QList<int>{Track.ColourRange, Track.ColourMatrix, Track.ColourTransfer, Track.ColourPrimaries}), colour);
    QCOMPARE(Track.FullRange, colour[0] == 2);
}

// There are two kinds of rows. With a colour, a flat sample is made from colour, flags and codec;
// with an empty colour, source names a recording and flags and codec are unused.
void tst_Colour::coloursAsDeclared_data()
{
    QTest::addColumn<QString>("source");   // a recording's name, or a flat sample's
    QTest::addColumn<QString>("colour");   // a flat sample's colour, its range and matrix ("0x7e29a3 pc bt709")
    QTest::addColumn<QStringList>("flags"); // its head's Colour
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QList<int>>("spots"); // x, y, seconds, ...: flat areas to compare
    QTest::addColumn<QString>("matrix");   // the output's

    // The centre of the 320x240 samples, one second into their two: far from the edges and the
    // first frame.
    const QList<int> Middle{160, 120, 1};
    QTest::newRow("VP8 drawn full range BT.709, head says so (Chromium)")
        << "flat-chromium.webm" << "0x7e29a3 pc bt709" << HeadFlags(2, 1, 13, 1) << "libvpx" << Middle << "bt709";
    QTest::newRow("VP8 drawn limited BT.709, head says so (GNOME Shell)")
        << "flat-gnome.webm" << "0x013984 tv bt709" << HeadFlags(1, 1, 1, 1) << "libvpx" << Middle << "bt709";
    // No head flags and a BT.601 output: the expected matrix is the decoder's, and pictures
    // without a declaration are not turned into BT.709.
    QTest::newRow("VP8 drawn limited BT.601, no Colour (Firefox): as the decoder reads it")
        << "flat-firefox.webm" << "0x7e29a3 tv bt601" << QStringList{} << "libvpx" << Middle << "bt470bg";
    QTest::newRow("VP9 drawn full range BT.709: converted into limited range")
        << "flat-vp9.webm" << "0xfe1010 pc bt709" << HeadFlags(2, 1, 1, 1) << "libvpx-vp9" << Middle << "bt709";
    // The corners' triangles, the background where nothing moves, the desktop.
    QTest::newRow("Chromium VP8 recording") << "chromium-vp8-timeslice.webm" << "" << QStringList{} << ""
                                            << QList<int>{40, 180, 2, 2, 2, 2, 630, 350, 5} << "bt709";
    // Two spots at different times, 1200,700 at 3 s and 40,400 at 10 s. They must be flat areas,
    // because ColourAt averages 8x8 pixels and moving detail would blur the comparison.
    QTest::newRow("GNOME Shell screencast") << "gnome-screencast-moving.webm" << "" << QStringList{} << ""
                                            << QList<int>{1200, 700, 3, 40, 400, 10} << "bt709";
    QTest::newRow("Firefox VP8 recording") << "firefox-vp8-resized.webm" << "" << QStringList{} << ""
                                           << QList<int>{40, 180, 2, 2, 2, 2} << "bt470bg";
}

void tst_Colour::coloursAsDeclared()
{
    QFETCH(QString, source);
    QFETCH(QString, colour);
    QFETCH(QStringList, flags);
    QFETCH(QString, codec);
    QFETCH(QList<int>, spots);
    QFETCH(QString, matrix);
    if (!m_haveTools)
        QSKIP("FFmpeg or mkvmerge is not installed (or this is Wine)");
    QString Source;
    if (colour.isEmpty()) {
        if (RecordingsFolder().isEmpty())
            QSKIP("No recordings on this machine");
        Source = RecordingsFolder() + source;
    } else {
        Source = path(source);
        // "0x7e29a3 pc bt709" splits into the colour, the range and the matrix in which it is
        // drawn, so the text must have all three words.
        const QStringList Drawn = colour.split(u' ');
        QVERIFY(MakeFlatSample(Source, Drawn[0], codec, Drawn[1], Drawn[2], flags));
    }
    const QString Output = convert(Source, QStringLiteral("colour.mp4"));
    QVERIFY(!Output.isEmpty());

    // Tagged limited range, in the source's matrix, every tag written.
    const QStringList Tags = StreamColour(Output);
    QCOMPARE(Tag(Tags, QStringLiteral("color_range")), QStringLiteral("tv"));
    QCOMPARE(Tag(Tags, QStringLiteral("color_space")), matrix);
    QVERIFY2(Tag(Tags, QStringLiteral("color_primaries")) != QLatin1String("unknown")
                 && Tag(Tags, QStringLiteral("color_transfer")) != QLatin1String("unknown"),
             qPrintable(Tags.join(u' ')));
    // Each flat area reads as the source read as its head declares it, within 4 levels.
    for (qsizetype I = 0; I + 2 < spots.size(); I += 3) {
        // Source and output are each decoded by their own tags into full range RGB, so a full
        // range source and a limited range output can be compared directly. Wrong pixels and wrong
        // tags both show up as a difference.
        const TRgb Expected = ColourAt(Source, spots[I], spots[I + 1], spots[I + 2]);
        const TRgb Seen = ColourAt(Output, spots[I], spots[I + 1], spots[I + 2]);
        qInfo("at %d,%d, %d s: source %s, output %s", spots[I], spots[I + 1], spots[I + 2], Text(Expected).constData(),
              Text(Seen).constData());
        QVERIFY2(Within(Seen, Expected, 4), Text(Seen) + " where the source shows " + Text(Expected));
    }
    // A comparison with the colour as drawn, 0x7e29a3 being 126, 41, 163. The loop above compares
    // two readings by the same function and would miss an error common to both.
    if (colour.startsWith(QLatin1String("0x7e29a3 pc"))) {
        // What the canvas drew, as encoded: VP8 moves it by a few levels at most.
        QVERIFY2(Within(ColourAt(Output, 160, 120, 1), TRgb{126, 41, 163}, 6), Text(ColourAt(Output, 160, 120, 1)));
    }
}

void tst_Colour::copiedH264KeepsItsTags()
{
    if (!m_haveTools)
        QSKIP("FFmpeg or mkvmerge is not installed (or this is Wine)");
    // 8-bit 4:2:0 H.264 is copied: its own tags (full range BT.709 here) come along untouched.
    const QString Raw = path(QStringLiteral("h264.mkv"));
    // The picture is made full range BT.709 and the stream is tagged so too, since the scale alone
    // settles the pixels and not all of the labels.
    QVERIFY(RunTool(QStringLiteral("ffmpeg"),
                    {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=0x7e29a3:s=320x240:r=30:d=2", "-vf",
                     "scale=out_range=full:out_color_matrix=bt709,format=yuv420p", "-c:v", "libx264", "-preset",
                     "ultrafast", "-profile:v", "high", "-color_range", "pc", "-colorspace", "bt709", "-color_primaries",
                     "bt709", "-color_trc", "bt709", "file:" + Raw}));
    // Named .mkv for mkvmerge, which keeps a .webm name to what WebM allows.
    const QString Source = path(QStringLiteral("h264-head.mkv"));
    QVERIFY(RunTool(QStringLiteral("mkvmerge"), QStringList{"-q", "-o", Source} + HeadFlags(2, 1, 1, 1) + QStringList{Raw}));
    const QStringList Words = ConverterOptionWords(Source, ToolUnderTest());
    // Whether H.264 is copied depends on the tool. If it were encoded anew, the checks below would
    // not apply.
    if (!Words.contains(QStringLiteral("copy")))
        QSKIP("This tool does not copy the sample's H.264");
    // A copied stream must get no colour words, as they would put labels on pictures that nobody
    // converted.
    QVERIFY2(!Words.contains(QStringLiteral("-colorspace:v:0")), qPrintable(Words.join(u' ')));
    const QString Output = convert(Source, QStringLiteral("h264.mp4"));
    QVERIFY(!Output.isEmpty());
    // Full range is the telling value: a converted stream would have come out as tv.
    QCOMPARE(Tag(StreamColour(Output), QStringLiteral("color_range")), QStringLiteral("pc"));
}

void tst_Colour::hdrComesOutSdr()
{
    if (!m_haveTools)
        QSKIP("FFmpeg or mkvmerge is not installed (or this is Wine)");
    // Every FFmpeg the project tests with (Debian's, the shared builds) has zscale and tonemap.
    QVERIFY2(ConverterToolVersion(ToolUnderTest()).HasToneMapping, qPrintable(ToolUnderTestVersion()));
    // An HDR10 VP9 (profile 2, 10-bit, BT.2020, PQ, mastering data) of the SDR colour bars, placed
    // at SDR white (100 cd/m²).
    const QString Raw = path(QStringLiteral("hdr10.raw.webm"));
    // zscale is told what the bars are (BT.709 in curve, primaries and matrix) and what they
    // should become (PQ, BT.2020), with npl=100 placing white at 100 cd/m². The colour options
    // after the encoder's name then label the stream to match its pixels.
    QVERIFY(RunTool(QStringLiteral("ffmpeg"),
                    {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=2", "-vf",
                     "zscale=tin=bt709:t=smpte2084:pin=bt709:p=bt2020:min=bt709:m=bt2020nc:npl=100,format=yuv420p10le",
                     "-c:v", "libvpx-vp9", "-profile:v", "2", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
                     "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv", "-b:v", "2M",
                     "-deadline", "realtime", "-cpu-used", "8", "file:" + Raw}));
    const QString Source = path(QStringLiteral("hdr10.webm"));
    // Adds to the head the HDR10 part that FFmpeg was not asked for: the BT.2020 and PQ codes, the
    // light levels and the mastering luminance. Without it the later check for mastering data
    // would have nothing to find dropped.
    QVERIFY(RunTool(QStringLiteral("mkvmerge"),
                    QStringList{"-q", "-o", Source} + HeadFlags(1, 9, 16, 9)
                        + QStringList{"--max-content-light", "0:1000", "--max-frame-light", "0:400", "--max-luminance",
                                      "0:1000", "--min-luminance", "0:0.005", Raw}));
    const QString Output = convert(Source, QStringLiteral("hdr10.mp4"));
    QVERIFY(!Output.isEmpty());

    const QStringList Tags = StreamColour(Output);
    // All four tags must be those of SDR. A PQ or BT.2020 tag left on mapped pictures would make a
    // player apply the HDR curve to them again.
    QCOMPARE(Tag(Tags, QStringLiteral("color_range")), QStringLiteral("tv"));
    QCOMPARE(Tag(Tags, QStringLiteral("color_space")), QStringLiteral("bt709"));
    QCOMPARE(Tag(Tags, QStringLiteral("color_primaries")), QStringLiteral("bt709"));
    QCOMPARE(Tag(Tags, QStringLiteral("color_transfer")), QStringLiteral("bt709"));
    // No mastering data on the pictures: H.264 players would take the file for HDR.
    const QString SideData = RunAndRead(QStringLiteral("ffprobe"),
                                        {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#3",
                                         "-show_entries", "frame_side_data=side_data_type", "-of", "csv=p=0",
                                         "file:" + Output});
    // Looks at the side data of the first three frames, as the mastering data would be attached to
    // the decoded pictures.
    QVERIFY2(!SideData.contains(QLatin1String("Mastering")), qPrintable(SideData));
    // Not washed out: the red, green, blue and magenta bars keep their colour. (Read as SDR
    // without the mapping they are greyish, the strongest channel under 80 levels above the
    // weakest.)
    for (const int X : {50, 160, 370, 480}) {
        const TRgb Seen = ColourAt(Output, X, 200, 1);
        // The distance between the strongest and weakest channel, a simple measure of how
        // colourful the bar is: (200,40,40) gives 160 and any grey gives 0. A failed reading has
        // -1 in all three channels, so it also gives 0 and fails the check.
        const int Spread = std::max({Seen.R, Seen.G, Seen.B}) - std::min({Seen.R, Seen.G, Seen.B});
        qInfo("bar at %d: %s", X, Text(Seen).constData());
        QVERIFY2(Spread >= 120, Text(Seen));
    }
}

QTEST_GUILESS_MAIN(tst_Colour)
#include "tst_colour.moc"

// A recording whose picture size changes: every picture keeps its shape (fitted into the output's
// one frame size on black, never stretched) and its colours (every part in the output's limited
// range); a constant size comes out as it would without the fitting.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>

#include "engine/conversion.h"
#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
// One decoded picture's luma, as the system's FFmpeg reads it.
struct TPicture {
    int Width = 0;
    int Height = 0;
    QByteArray Luma;
    int at(int X, int Y) const { return quint8(Luma[qsizetype(Y) * Width + X]); }
};

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// What an output holds: its one size, its colour range and its pictures' luma.
struct TDecoded {
    int Width = 0;
    int Height = 0;
    bool FullRange = false;
    QList<TPicture> Pictures;
};

TDecoded Decode(const QString &Path)
{
    TDecoded Result;
    const QStringList Stream = RunAndRead(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                           QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                           QStringLiteral("stream=width,height,color_range"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0"), QStringLiteral("file:") + Path})
                                   .split(u',');
    if (Stream.size() < 3)
        return Result;
    Result.Width = Stream[0].toInt();
    Result.Height = Stream[1].toInt();
    Result.FullRange = Stream[2] == QLatin1String("pc");
    // The output has one size, so its pictures can be read back to back.
    QProcess Process;
    Process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), QStringLiteral("file:") + Path,
                   QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                   QStringLiteral("-vf"), QStringLiteral("extractplanes=y"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                   QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-")});
    Process.waitForFinished(120000);
    const QByteArray Bytes = Process.readAllStandardOutput();
    const qsizetype Size = qsizetype(Result.Width) * Result.Height;
    for (qsizetype At = 0; Size > 0 && At + Size <= Bytes.size(); At += Size)
        Result.Pictures << TPicture{Result.Width, Result.Height, Bytes.mid(At, Size)};
    return Result;
}

// The part of a picture that is not a black bar: the rows and columns with a pixel brighter than
// Black plus a margin for the encoder's noise.
TRect Content(const TPicture &Picture, int Black)
{
    const auto BrightColumn = [&](int X) {
        for (int Y = 0; Y < Picture.Height; ++Y)
            if (Picture.at(X, Y) > Black + 12)
                return true;
        return false;
    };
    const auto BrightRow = [&](int Y) {
        for (int X = 0; X < Picture.Width; ++X)
            if (Picture.at(X, Y) > Black + 12)
                return true;
        return false;
    };
    int Left = 0, Right = Picture.Width - 1, Top = 0, Bottom = Picture.Height - 1;
    while (Left < Right && !BrightColumn(Left))
        ++Left;
    while (Right > Left && !BrightColumn(Right))
        --Right;
    while (Top < Bottom && !BrightRow(Top))
        ++Top;
    while (Bottom > Top && !BrightRow(Bottom))
        --Bottom;
    return {Left, Top, Right - Left + 1, Bottom - Top + 1};
}

// Where a picture of Width x Height lands when fitted into Frame: at its own aspect ratio, centred.
TRect Fitted(int Width, int Height, int FrameWidth, int FrameHeight)
{
    const double Scale = std::min(double(FrameWidth) / Width, double(FrameHeight) / Height);
    const int W = qRound(Width * Scale);
    const int H = qRound(Height * Scale);
    return {(FrameWidth - W) / 2, (FrameHeight - H) / 2, W, H};
}

bool Near(const TRect &A, const TRect &B, int Slack)
{
    return qAbs(A.Left - B.Left) <= Slack && qAbs(A.Top - B.Top) <= Slack && qAbs(A.Width - B.Width) <= Slack
           && qAbs(A.Height - B.Height) <= Slack;
}

// How many pixels lie from the first to the last one brighter than Threshold among Count, away
// from the ends (a sixteenth of Count each); Brightness(I) gives the I-th.
template <typename TBrightness>
int brightSpan(int Count, int Threshold, TBrightness Brightness)
{
    const int Margin = Count / 16;
    int First = -1, Last = -1;
    for (int I = Margin; I < Count - Margin; ++I) {
        if (Brightness(I) > Threshold) {
            if (First < 0)
                First = I;
            Last = I;
        }
    }
    return First < 0 ? 0 : Last - First + 1;
}

// The width of the square drawn in the middle of the content: its bright pixels on the content's
// middle row.
int SquareWidth(const TPicture &Picture, const TRect &Content, int Threshold)
{
    const int Y = Content.Top + Content.Height / 2;
    return brightSpan(Content.Width, Threshold, [&](int I) { return Picture.at(Content.Left + I, Y); });
}

// The height of that square: the bright pixels of the content's middle column.
int SquareHeight(const TPicture &Picture, const TRect &Content, int Threshold)
{
    const int X = Content.Left + Content.Width / 2;
    return brightSpan(Content.Height, Threshold, [&](int I) { return Picture.at(X, Content.Top + I); });
}

// How many pixels of the content read limited range's white (235, give or take the encoder's
// noise): a part left in full range reads 255 there, one converted twice about 220.
int WhiteCount(const TPicture &Picture, const TRect &Content)
{
    int Count = 0;
    for (int Y = Content.Top; Y < Content.Top + Content.Height; ++Y)
        for (int X = Content.Left; X < Content.Left + Content.Width; ++X)
            Count += qAbs(Picture.at(X, Y) - 235) <= 5;
    return Count;
}

// A VP9 WebM of Size ("640x360") in full range: mid grey with a white square, half the shorter
// side, in the middle.
bool MakeSquareSample(const QString &Path, const QString &Size)
{
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=c=0x808080:s=%1:r=10:d=2,drawbox=x=(iw-min(iw\\,ih)/2)/2:"
                                   "y=(ih-min(iw\\,ih)/2)/2:w=min(iw\\,ih)/2:h=min(iw\\,ih)/2:color=white:t=fill")
                        .arg(Size),
                    QStringLiteral("-vf"), QStringLiteral("scale=out_range=full,format=yuv420p"), QStringLiteral("-color_range"),
                    QStringLiteral("pc"), QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                    QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8"), QStringLiteral("-b:v"),
                    QStringLiteral("400k"), QStringLiteral("file:") + Path});
}

// Joins WebMs as FFmpeg's concat demuxer does, packets copied: the size changes where they meet.
bool Join(const QString &ListPath, const QStringList &Parts, const QString &Path)
{
    QFile List(ListPath);
    if (!List.open(QIODevice::WriteOnly))
        return false;
    for (const QString &Part : Parts)
        List.write("file '" + QFile::encodeName(Part) + "'\n");
    List.close();
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                    QStringLiteral("-i"), ListPath, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("file:") + Path});
}

QSize ParseSize(const QString &Text)
{
    const QStringList Parts = Text.split(u'x');
    return {Parts.value(0).toInt(), Parts.value(1).toInt()};
}
} // namespace

class tst_PictureSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wordsFitTheDeclaredSize_data();
    void wordsFitTheDeclaredSize();
    void joinedSizesKeepShapeAndRange_data();
    void joinedSizesKeepShapeAndRange();
    void recordingsKeepShape_data();
    void recordingsKeepShape();
    void constantSizeComesOutAsBefore_data();
    void constantSizeComesOutAsBefore();
    void slowReleaseAnswerChangesNothing();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    QString convert(const QString &Source, const QString &Name);

    QTemporaryDir m_dir;
};

void tst_PictureSize::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!HaveRealFfmpeg())
        QSKIP("FFmpeg is not installed");
    qInfo("Tool under test: %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(MakeSquareSample(path(QStringLiteral("small.webm")), QStringLiteral("640x360")));
    QVERIFY(MakeSquareSample(path(QStringLiteral("large.webm")), QStringLiteral("800x600")));
}

QString tst_PictureSize::convert(const QString &Source, const QString &Name)
{
    return ConvertedWithToolUnderTest(Source, path(Name));
}

void tst_PictureSize::wordsFitTheDeclaredSize_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<QString>("filter");

    // The fitting scale also converts the colour into limited range BT.709 (a VP9 decoder knows
    // what its pictures hold), so pad's black is limited black on every release.
    const QString Fit = QStringLiteral("scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2");
    const QString Colour = QStringLiteral(":out_range=tv:out_color_matrix=bt709,format=yuv420p,"
                                          "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709,");
    const QString Pad = QStringLiteral("pad=640:360:(ow-iw)/2:(oh-ih)/2");
    QTest::newRow("7.1: fit and pad") << 7 << 640 << 360 << true << Fit + Colour + Pad;
    QTest::newRow("5.1, limited range") << 5 << 640 << 360 << false << Fit + Colour + Pad;
    QTest::newRow("5.1, full range: converted into limited like the rest") << 5 << 640 << 360 << true << Fit + Colour + Pad;
    QTest::newRow("odd size: the even one inside it") << 9 << 641 << 361 << false << Fit + Colour + Pad;
    QTest::newRow("no size declared: even dimensions as before") << 9 << 0 << 0 << false
                                                                  << QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
}

void tst_PictureSize::wordsFitTheDeclaredSize()
{
    QFETCH(int, major);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, fullRange);
    QFETCH(QString, filter);

    TSourceHeader Header;
    Header.IsMatroska = true;
    TSourceTrack Video;
    Video.CodecId = QStringLiteral("V_VP9");
    Video.Width = width;
    Video.Height = height;
    Video.FullRange = fullRange;
    TSourceTrack Sound;
    Sound.Kind = TSourceTrack::TKind::Audio;
    Sound.CodecId = QStringLiteral("A_OPUS");
    Header.Tracks << Video << Sound;
    TToolVersion Tool;
    Tool.Known = true;
    Tool.Major = major;
    Tool.Minor = 1;
    Tool.HasPad = true;
    Tool.HasSetParams = true;
    const QStringList Words = ConverterOptionWords(Header, Tool);
    // Without a declared size the words stay as they were: one filter for every video stream.
    const bool Declared = width > 0;
    QCOMPARE(Words.contains(QStringLiteral("-vf")), !Declared);
    const qsizetype At = Words.indexOf(Declared ? QStringLiteral("-filter:v:0") : QStringLiteral("-vf"));
    QVERIFY2(At >= 0 && At + 1 < Words.size(), qPrintable(Words.join(u' ')));
    QCOMPARE(Words[At + 1], filter);

    // A second video track gets its own size.
    TSourceTrack Second = Video;
    Second.Width = 320;
    Second.Height = 240;
    Header.Tracks << Second;
    const QStringList Two = ConverterOptionWords(Header, Tool);
    const qsizetype SecondAt = Two.indexOf(QStringLiteral("-filter:v:1"));
    QVERIFY2(SecondAt > 0 && Two[SecondAt + 1].startsWith(QStringLiteral("scale=320:240:")), qPrintable(Two.join(u' ')));
    // Beside a track of known size, one of no declared size keeps the even-size scale, with the
    // colour conversion every fitted stream has.
    QCOMPARE(Two[Two.indexOf(QStringLiteral("-filter:v:0")) + 1],
             Declared ? filter
                      : filter + QStringLiteral(":out_range=tv:out_color_matrix=bt709,format=yuv420p,setparams=range=tv:"
                                                "colorspace=bt709:color_primaries=bt709:color_trc=bt709"));
}

void tst_PictureSize::joinedSizesKeepShapeAndRange_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QStringList>("sizes");

    QTest::newRow("640x360 then 800x600: the 4:3 part pillarboxed")
        << QStringList{QStringLiteral("small.webm"), QStringLiteral("large.webm")}
        << QStringList{QStringLiteral("640x360"), QStringLiteral("800x600")};
    QTest::newRow("800x600 then 640x360: the 16:9 part letterboxed")
        << QStringList{QStringLiteral("large.webm"), QStringLiteral("small.webm")}
        << QStringList{QStringLiteral("800x600"), QStringLiteral("640x360")};
}

void tst_PictureSize::joinedSizesKeepShapeAndRange()
{
    QFETCH(QStringList, parts);
    QFETCH(QStringList, sizes);

    QStringList Paths;
    for (const QString &Part : parts)
        Paths << path(Part);
    const QString Source = path(QStringLiteral("joined-%1.webm").arg(QTest::currentDataTag()[0]));
    QVERIFY(Join(path(QStringLiteral("list.txt")), Paths, Source));
    const QString Output = convert(Source, QStringLiteral("joined.mp4"));
    QVERIFY(!Output.isEmpty());

    const TDecoded Decoded = Decode(Output);
    const QSize First = ParseSize(sizes.first());
    QCOMPARE(QSize(Decoded.Width, Decoded.Height), First); // the size the head declares
    QVERIFY(!Decoded.FullRange); // converted into limited range, as every output
    std::map<int, int> PicturesOfPart; // by index in sizes
    for (const TPicture &Picture : std::as_const(Decoded.Pictures)) {
        const TRect Seen = Content(Picture, 16);
        int Part = -1;
        for (int I = 0; I < sizes.size(); ++I) {
            const QSize Size = ParseSize(sizes[I]);
            if (Near(Seen, Fitted(Size.width(), Size.height(), First.width(), First.height()), 2))
                Part = I;
        }
        QVERIFY2(Part >= 0, qPrintable(QStringLiteral("picture content %1,%2 %3x%4")
                                           .arg(Seen.Left).arg(Seen.Top).arg(Seen.Width).arg(Seen.Height)));
        ++PicturesOfPart[Part];
        // The bars are black, the square square and white at 235: limited range in every part.
        QVERIFY2(qAbs(Picture.at(0, 0) - 16) <= 2 || (Seen.Left == 0 && Seen.Top == 0),
                 qPrintable(QStringLiteral("bar at %1").arg(Picture.at(0, 0))));
        const QSize Size = ParseSize(sizes[Part]);
        const int Side = qRound(std::min(Size.width(), Size.height()) / 2.0 * Seen.Width / Size.width());
        const int Width = SquareWidth(Picture, Seen, 200);
        const int Height = SquareHeight(Picture, Seen, 200);
        QVERIFY2(qAbs(Width - Side) <= 2 && qAbs(Height - Side) <= 2,
                 qPrintable(QStringLiteral("square %1x%2, expected %3").arg(Width).arg(Height).arg(Side)));
        const int White = Picture.at(Seen.Left + Seen.Width / 2, Seen.Top + Seen.Height / 2);
        QVERIFY2(qAbs(White - 235) <= 5, qPrintable(QStringLiteral("white reads %1 in part %2").arg(White).arg(Part)));
    }
    QCOMPARE(PicturesOfPart.size(), size_t(sizes.size()));
}

void tst_PictureSize::recordingsKeepShape_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<QList<int>>("squares"); // the square's side in the source, per size

    QTest::newRow("Chromium VP9, 640x360 then 1280x720")
        << QStringLiteral("chromium-vp9-resized.webm")
        << QStringList{QStringLiteral("640x360"), QStringLiteral("1280x720")} << QList<int>{218, 434};
    QTest::newRow("Firefox VP8, 640x360 then 800x600")
        << QStringLiteral("firefox-vp8-resized.webm")
        << QStringList{QStringLiteral("640x360"), QStringLiteral("800x600")} << QList<int>{218, 362};
    QTest::newRow("Chromium H.264, 640x360 then 800x600")
        << QStringLiteral("chromium-h264-resized.webm")
        << QStringList{QStringLiteral("640x360"), QStringLiteral("800x600")} << QList<int>{218, 362};
}

void tst_PictureSize::recordingsKeepShape()
{
    QFETCH(QString, file);
    QFETCH(QStringList, sizes);
    QFETCH(QList<int>, squares);
    if (RecordingsFolder().isEmpty())
        QSKIP("No browser recordings on this machine");
    const QString Source = RecordingsFolder() + file;
    const TSourceHeader Header = ReadSourceHeader(Source);
    const QStringList Words = ConverterOptionWords(Header, ConverterToolVersion(ToolUnderTest()));
    const QString Output = convert(Source, QStringLiteral("recording.mp4"));
    QVERIFY(!Output.isEmpty());
    if (Words.contains(QStringLiteral("copy")))
        QSKIP("Its H.264 is copied: the pictures are the source's own, at their own sizes");

    // The head declares the first size only; Chromium's says full range, Firefox's nothing.
    const QSize First = ParseSize(sizes.first());
    QCOMPARE(QSize(Header.Tracks.first().Width, Header.Tracks.first().Height), First);
    QCOMPARE(Header.Tracks.first().FullRange, file.startsWith(QLatin1String("chromium")));
    const TDecoded Decoded = Decode(Output);
    QCOMPARE(QSize(Decoded.Width, Decoded.Height), First);
    QVERIFY(!Decoded.FullRange); // converted into limited range, as every output
    const int Black = 16;
    // Each frame comes through once, in order: the n-th picture is the source's n-th, of its size.
    const QStringList SourceSizes = RunAndRead(QStringLiteral("ffprobe"),
                                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                                QStringLiteral("frame=width,height"), QStringLiteral("-of"),
                                                QStringLiteral("csv=p=0:s=x"), QStringLiteral("file:") + Source})
                                        .split(u'\n');
    QCOMPARE(Decoded.Pictures.size(), SourceSizes.size());
    QList<QList<int>> SquareWidths(sizes.size());
    QList<QList<int>> WhitePixels(sizes.size());
    for (qsizetype N = 0; N < Decoded.Pictures.size(); ++N) {
        const TPicture &Picture = Decoded.Pictures[N];
        const TRect Seen = Content(Picture, Black);
        const int Part = int(sizes.indexOf(SourceSizes[N].trimmed()));
        QVERIFY2(Part >= 0, qPrintable(SourceSizes[N]));
        const QSize Size = ParseSize(sizes[Part]);
        QVERIFY2(Near(Seen, Fitted(Size.width(), Size.height(), First.width(), First.height()), 3),
                 qPrintable(QStringLiteral("a picture of %1 fills %2,%3 %4x%5").arg(sizes[Part])
                                .arg(Seen.Left).arg(Seen.Top).arg(Seen.Width).arg(Seen.Height)));
        if (Seen.Left > 0)
            QVERIFY2(qAbs(Picture.at(0, Picture.Height / 2) - Black) <= 3, "the bar is not black");
        SquareWidths[Part] << SquareWidth(Picture, Seen, 150);
        WhitePixels[Part] << WhiteCount(Picture, Seen);
    }
    // White (the text, the square's outline) at limited range's white in every part: never a part
    // left at full range's 255 or converted twice.
    for (int I = 0; I < sizes.size(); ++I) {
        QVERIFY2(!WhitePixels[I].isEmpty(), qPrintable(QStringLiteral("no picture of %1").arg(sizes[I])));
        std::sort(WhitePixels[I].begin(), WhitePixels[I].end());
        const int Median = WhitePixels[I][WhitePixels[I].size() / 2];
        qInfo("%s: a median %d pixels at 230 to 240", qPrintable(sizes[I]), Median);
        QVERIFY2(Median >= 30, qPrintable(QStringLiteral("%1: white is not limited range's").arg(sizes[I])));
    }
    // The drawn square, measured where most pictures of a size agree (the bouncing diamond and
    // the encoder's noise move single measurements): as wide as the source's, scaled as its part is.
    for (int I = 0; I < sizes.size(); ++I) {
        const QSize Size = ParseSize(sizes[I]);
        QList<int> Widths = SquareWidths[I];
        std::sort(Widths.begin(), Widths.end());
        const int Measured = Widths[Widths.size() / 2];
        const double Scale = Fitted(Size.width(), Size.height(), First.width(), First.height()).Width / double(Size.width());
        const int Expected = qRound(squares[I] * Scale);
        QVERIFY2(qAbs(Measured - Expected) <= 3,
                 qPrintable(QStringLiteral("%1: square %2 wide, expected %3").arg(sizes[I]).arg(Measured).arg(Expected)));
    }
}

void tst_PictureSize::constantSizeComesOutAsBefore_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("full range") << QStringLiteral("small.webm");
    QTest::newRow("limited range") << QStringLiteral("limited.webm");
}

void tst_PictureSize::constantSizeComesOutAsBefore()
{
    QFETCH(QString, source);
    const QString Source = path(source);
    if (!QFile::exists(Source))
        QVERIFY(MakeWebmSample(Source, 2)); // 320x240, limited range
    // Its blocks walked, a source whose pictures keep their size gets the words without the
    // fitting: the even-size scale (with its colour conversion), no scaler to the declared size,
    // no pad; unwalked, the same source is fitted. The program walks it and converts with them.
    const TSourceHeader Header = ReadSourceHeader(Source);
    const TToolVersion Tool = ConverterToolVersion(ToolUnderTest());
    const QStringList Words = ConverterOptionWords(Header, WalkSourceBlocks(Header, Source), Tool);
    const QString Walked = Words.join(u' ');
    QVERIFY2(!Walked.contains(QLatin1String("pad=")) && !Walked.contains(QLatin1String("force_original_aspect_ratio"))
                 && Walked.contains(QLatin1String("trunc(iw/2)")),
             qPrintable(Walked));
    QVERIFY(ConverterOptionWords(Header, Tool).join(u' ').contains(QLatin1String("pad=")));
    const QString Old = path(QStringLiteral("before.mp4"));
    QFile::remove(Old);
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(ToolUnderTest(), Source, Old, Words, Output, nullptr, Reason), qPrintable(Reason));
    const QString New = convert(Source, QStringLiteral("after.mp4"));
    QVERIFY(!New.isEmpty());
    QFile OldFile(Old), NewFile(New);
    QVERIFY(OldFile.open(QIODevice::ReadOnly) && NewFile.open(QIODevice::ReadOnly));
    QVERIFY2(OldFile.readAll() == NewFile.readAll(), "the program fitted a constant-size output");
}

// FFmpeg behind a wrapper that answers its release and filters only once a cue file appears,
// which the test lets out over 12 s into the first file's wait (130 of the callback's calls, which
// come 100 ms apart at the soonest, less a coarse timer's 5 %). Both recordings come out byte for
// byte as with a prompt answer: the resized one fitted with "pad", Chromium's H.264 copied.
void tst_PictureSize::slowReleaseAnswerChangesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("the slow wrapper is a shell script");
#else
    if (RecordingsFolder().isEmpty())
        QSKIP("No browser recordings on this machine");
    const QString Cue = path(QStringLiteral("answer now"));
    const QString Wrapper = path(QStringLiteral("slow-ffmpeg"));
    {
        QFile Script(Wrapper);
        QVERIFY(Script.open(QIODevice::WriteOnly));
        Script.write(QStringLiteral("#!/bin/sh\ncase \"$*\" in *-version|*-bsfs|*-filters) "
                                    "while [ ! -e '%1' ]; do sleep 0.05; done;; esac\nexec '%2' \"$@\"\n")
                         .arg(Cue, ToolUnderTest())
                         .toLocal8Bit());
    }
    QVERIFY(QFile::setPermissions(Wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    static int Calls = 0;
    static QString CueFile;
    Calls = 0;
    CueFile = Cue;
    const auto LetOutLate = [](qint64, qint64, bool &) {
        if (++Calls == 130)
            QFile(CueFile).open(QIODevice::WriteOnly);
    };
    for (const QString &File : {QStringLiteral("chromium-h264-resized.webm"), QStringLiteral("firefox-vp8-resized.webm")}) {
        const QString Source = RecordingsFolder() + File;
        const QString Prompt = convert(Source, QStringLiteral("prompt.mp4"));
        QVERIFY(!Prompt.isEmpty());
        const QString Slow = path(QStringLiteral("slow.mp4"));
        QFile::remove(Slow);
        QString Reason;
        QVERIFY2(ConvertSource(Wrapper, Source, Slow, LetOutLate, Reason), qPrintable(Reason));
        QVERIFY(Calls >= 130); // the first file waited for the answer
        QFile A(Prompt);
        QFile B(Slow);
        QVERIFY(A.open(QIODevice::ReadOnly) && B.open(QIODevice::ReadOnly));
        QVERIFY2(A.readAll() == B.readAll(), qPrintable(File));
    }
    const QStringList Words = ConverterOptionWords(ReadSourceHeader(RecordingsFolder() + QStringLiteral("firefox-vp8-resized.webm")),
                                                   *KnownToolVersion(Wrapper));
    QVERIFY2(Words.join(u' ').contains(QStringLiteral("pad=")), qPrintable(Words.join(u' ')));
#endif
}

QTEST_GUILESS_MAIN(tst_PictureSize)
#include "tst_picturesize.moc"

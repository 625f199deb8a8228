// The reason a failed row shows, read from the converter's error output, as FFmpeg 5.1, 7.1 and
// 9.0 write it. The outputs in ffmpeg-outputs/ are those of real runs on the failing inputs of
// tst_realfailures (5.1.9, 7.1.5 and 9.0.2), with the paths as the runner hands them over: the
// sample's folder replaced by /home/ann/Videos, "file:" taken off the source's and the
// destination's names.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <optional>

#include "engine/failurecause.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/failurereason.h"
#include "engine/tool/inputreport.h"

namespace {
QString folder()
{
    return QStringLiteral("/home/ann/Videos/");
}

QString recorded(const QString &Name)
{
    QFile File(QStringLiteral(":/ffmpeg-outputs/") + Name + QStringLiteral(".txt"));
    if (!File.open(QIODevice::ReadOnly))
        qFatal("no recorded output %s", qPrintable(Name));
    return QString::fromUtf8(File.readAll());
}

// The head of the recorded runs' source as the program reads it: VP9 and Opus, the video's
// codec ID as given; cut before its first picture or whole.
TSourceHeader head(const QString &VideoCodecId, bool Cut)
{
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    TSourceTrack Video;
    Video.Kind = TSourceTrack::TKind::Video;
    Video.CodecId = VideoCodecId;
    Video.Number = 1;
    TSourceTrack Sound;
    Sound.Kind = TSourceTrack::TKind::Audio;
    Sound.CodecId = QStringLiteral("A_OPUS");
    Sound.Number = 2;
    Header.Tracks = {Video, Sound};
    Header.EndsBeforeFirstFrame = Cut;
    return Header;
}

// The recorded runs of the causes the program names itself.
const QStringList NamedCauses{QStringLiteral("cut-inside-the-head"), QStringLiteral("cut-at-the-first-cluster"),
                              QStringLiteral("cut-inside-the-first-picture"), QStringLiteral("unknown-video-codec"),
                              QStringLiteral("no-libx264")};
} // namespace

class tst_FailureReason : public QObject
{
    Q_OBJECT

private slots:
    void realOutputs_data();
    void realOutputs();
    void lines_data();
    void lines();
    void causes_data();
    void causes();
    void noOtherFailureIsTakenForANamedCause();
    void unreadableStream_data();
    void unreadableStream();
};

void tst_FailureReason::realOutputs_data()
{
    QTest::addColumn<QString>("name"); // the failing input: ffmpeg-outputs/<version>-<name>.txt
    QTest::addColumn<QString>("reason");

    const auto Source = [](const char *Name) { return folder() + QLatin1String(Name) + QStringLiteral(".webm"); };
    const auto Destination = [](const char *Name) {
        return folder() + QStringLiteral("out/") + QLatin1String(Name) + QStringLiteral(".mp4");
    };
    // The same words on every version: what 5.1 says, with the file named where 6.1 and later
    // leave it out, and without their "[... @ 0x...]" prefixes and closing "Conversion failed!".
    const QList<QPair<const char *, QString>> Cases{
        {"unconvertible-track", QStringLiteral("Output stream 0:1 (aac): Unsupported channel layout \"16 channels\"")},
        {"random-bytes", Source("random-bytes") + QStringLiteral(": Invalid data found when processing input")},
        {"empty-file", Source("empty-file") + QStringLiteral(": Invalid data found when processing input")},
        {"source-removed", Source("source-removed") + QStringLiteral(": No such file or directory")},
        {"missing-output-folder", Destination("missing-output-folder") + QStringLiteral(": No such file or directory")},
        // The last of the file errors: the index could be written neither at the end nor moved
        // to the front.
        {"disk-full-at-the-index",
         QStringLiteral("Error closing file ") + Destination("disk-full-at-the-index") +
             QStringLiteral(": No space left on device")},
        {"disk-full-while-writing",
         QStringLiteral("Error closing file ") + Destination("disk-full-while-writing") +
             QStringLiteral(": No space left on device")},
        // The output has no name any more when the index is to be moved to the front.
        {"output-folder-removed",
         QStringLiteral("Error writing trailer of ") + Destination("output-folder-removed") +
             QStringLiteral(": No such file or directory")},
        // A WebM cut short: the line that names the cause, not 5.1's element offsets in hex
        // or its "Error marking filters as finished". The program's own reason for these comes
        // from the head (see causes()); this is what the tool's words give without it.
        {"cut-inside-the-head", Source("cut-inside-the-head") + QStringLiteral(": Input/output error")},
        {"cut-at-the-first-cluster", Source("cut-at-the-first-cluster") + QStringLiteral(": End of file")},
        {"cut-inside-the-first-picture", QStringLiteral("Cannot determine format of input stream 0:0 after EOF")}};
    for (const char *Version : {"5.1.9", "7.1.5", "9.0.2"}) {
        for (const auto &[Name, Reason] : Cases)
            QTest::addRow("%s, %s", Version, Name) << QStringLiteral("%1-%2").arg(QLatin1String(Version), QLatin1String(Name))
                                                   << Reason;
    }
    // Only 9.0 gives up on a file most of whose frames cannot be decoded (5.1 and 7.1 write
    // what they could decode and end normally).
    QTest::newRow("9.0.2, too many decoding errors")
        << "9.0.2-too-many-decoding-errors" << "Decode error rate 0.909091 exceeds maximum 0.666667";
}

void tst_FailureReason::realOutputs()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString Case = name.section(u'-', 1);
    const QString Reason = FailureReasonLine(recorded(name), folder() + Case + QStringLiteral(".webm"),
                                             folder() + QStringLiteral("out/") + Case + QStringLiteral(".mp4"));
    QCOMPARE(Reason, reason);
}

void tst_FailureReason::lines_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");

    const QString Status9 = QStringLiteral(
        "frame=   43 fps= 20 q=-1.0 Lsize=     572KiB time=00:00:06.43 bitrate= 728.2kbits/s speed=3.04x "
        "elapsed=0:00:02.11    \r\n");
    QTest::newRow("prefixes taken off, also nested ones")
        << "[vist#0:0/vp9 @ 0x55c7de5dd700] [dec:vp9 @ 0x55c7de616c40] Something unusual happened\n"
        << "Something unusual happened";
    QTest::newRow("Windows: addresses without 0x")
        << "[vist#0:0/vp9 @ 0000000000c99440] [dec:vp9 @ 00000000011e2f80] Something unusual happened\r\n"
        << "Something unusual happened";
    QTest::newRow("a line with no words but the closing ones gives nothing")
        << "[out#0/mp4 @ 0x55] Nothing was written into output file, because at least one of its streams "
           "received no packets.\n" + Status9 + "Conversion failed!\n"
        << "";
    QTest::newRow("6.1: a decoding error, named as 5.1 names it")
        << "[vist#0:0/vp9 @ 0x55d3] [dec:vp9 @ 0x55d4] Decoding error: Invalid data found when processing input\n"
           "[vist#0:0/vp9 @ 0x55d3] [dec:vp9 @ 0x55d4] Task finished with error code: -1094995529 (Invalid data "
           "found when processing input)\n" + Status9 + "Conversion failed!\n"
        << "Error while decoding stream #0:0: Invalid data found when processing input";
    QTest::newRow("6.1: a packet the decoder refused, named as 5.1 names it")
        << "[vist#0:1/opus @ 0x55d3] [dec:opus @ 0x55d4] Error submitting packet to decoder: Invalid data found "
           "when processing input\nConversion failed!\n"
        << "Error while decoding stream #0:1: Invalid data found when processing input";
    QTest::newRow("the summary before the last status line")
        << "[mp4 @ 0x55] Application provided invalid, non monotonically increasing dts to muxer in stream 0: "
           "2000 >= 1000\n"
           "[out#0/mp4 @ 0x55] video:55KiB audio:37KiB subtitle:0KiB other streams:0KiB global headers:0KiB "
           "muxing overhead: unknown\n" + Status9 + "[aac @ 0x55] Qavg: 7526.843\nConversion failed!\n"
        << "Application provided invalid, non monotonically increasing dts to muxer in stream 0: 2000 >= 1000";
    QTest::newRow("an error before the encoders' settings")
        << "[in#0/matroska,webm @ 0x55] Invalid EBML number size tag 0x00 at pos 4510\n"
           "[libx264 @ 0x55] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2\n"
           "[libx264 @ 0x55] profile High, level 1.2, 4:2:0, 8-bit\nConversion failed!\n"
        << "Invalid EBML number size tag 0x00 at pos 4510";
    QTest::newRow("6.1: an input that would not open, named by the runner's source")
        << "Error opening input files: Permission denied\n" << "/home/ann/Videos/clip.webm: Permission denied";
    QTest::newRow("6.1: an encoder that would not open, without its own words")
        << "[vost#0:0/libx264 @ 0x55] Error while opening encoder - maybe incorrect parameters such as bit_rate, "
           "rate, width or height.\nConversion failed!\n"
        << "Output stream 0:0 (libx264): Error while opening encoder - maybe incorrect parameters such as bit_rate, "
           "rate, width or height.";
    QTest::newRow("5.1: a stream that could not be set up")
        << "Error initializing output stream 0:2 -- Subtitle encoding currently only possible from text to text "
           "or bitmap to bitmap\nConversion failed!\n"
        << "Error initializing output stream 0:2 -- Subtitle encoding currently only possible from text to text "
           "or bitmap to bitmap";
    QTest::newRow("6.1: the output folder's error with the name in the line")
        << "[out#0/mp4 @ 0x55] Error opening output /home/ann/Videos/out/clip.mp4: Permission denied\n"
        << "Error opening output /home/ann/Videos/out/clip.mp4: Permission denied";
}

void tst_FailureReason::lines()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QCOMPARE(FailureReasonLine(output, QStringLiteral("/home/ann/Videos/clip.webm"),
                               QStringLiteral("/home/ann/Videos/out/clip.mp4")),
             reason);
}

void tst_FailureReason::causes_data()
{
    QTest::addColumn<QString>("name"); // ffmpeg-outputs/<version>-<name>.txt
    QTest::addColumn<QString>("head"); // the source's head: "whole", "cut", "V_XY9", "not read"
    QTest::addColumn<QString>("reason");

    for (const char *Version : {"5.1.9", "7.1.5", "9.0.2"}) {
        const auto Row = [Version](const char *Name, const char *Head, const QString &Reason) {
            QTest::addRow("%s, %s, head %s", Version, Name, Head)
                << QStringLiteral("%1-%2").arg(QLatin1String(Version), QLatin1String(Name)) << QString::fromLatin1(Head)
                << Reason;
        };
        // What the head says of a cut file counts over the tool's words, which differ by version.
        Row("cut-inside-the-head", "cut", "cut-inside-the-head.webm is incomplete: it ends before any picture");
        Row("cut-at-the-first-cluster", "cut", "cut-at-the-first-cluster.webm is incomplete: it ends before any picture");
        Row("cut-inside-the-first-picture", "cut",
            "cut-inside-the-first-picture.webm is incomplete: it ends before any picture");
        // 5.1 speaks of a decoder for "codec none", 7.1 and 9.0 blame the destination; each
        // names the codec ID first.
        Row("unknown-video-codec", "V_XY9", "unknown-video-codec.webm holds video in a format FFmpeg cannot read (V_XY9)");
        Row("unknown-video-codec", "not read",
            "unknown-video-codec.webm holds a track in a format FFmpeg cannot read (V_XY9)");
        // 7.1 and 9.0 end with "<destination>: Encoder not found".
        Row("no-libx264", "whole", "FFmpeg has no libx264nope encoder");
    }
}

void tst_FailureReason::causes()
{
    QFETCH(QString, name);
    QFETCH(QString, head);
    QFETCH(QString, reason);
    const QString Case = name.section(u'-', 1);
    std::optional<TSourceHeader> Header;
    if (head != u"not read")
        Header = ::head(head == u"V_XY9" ? head : QStringLiteral("V_VP9"), head == u"cut");
    QCOMPARE(KnownFailureCause(recorded(name), Header ? &*Header : nullptr, folder() + Case + QStringLiteral(".webm")),
             reason);
}

void tst_FailureReason::noOtherFailureIsTakenForANamedCause()
{
    // Every other recorded failure of a source whose head is whole is left to the tool's words.
    const TSourceHeader Whole = head(QStringLiteral("V_VP9"), false);
    const QStringList Names = QDir(QStringLiteral(":/ffmpeg-outputs")).entryList(QDir::Files);
    QVERIFY(!Names.isEmpty());
    for (const QString &Name : Names) {
        if (NamedCauses.contains(Name.section(u'-', 1).chopped(4)))
            continue;
        QVERIFY2(KnownFailureCause(recorded(Name.chopped(4)), &Whole, folder() + QStringLiteral("clip.webm")).isEmpty(),
                 qPrintable(Name));
    }
}

QTEST_APPLESS_MAIN(tst_FailureReason)
// The stream a damaged head kept the tool from taking, and what its report says the stream is,
// in the words of 5.1, 7.1 and 9.0.
void tst_FailureReason::unreadableStream_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("stream");
    QTest::addColumn<QString>("kind");

    const QString Input = QStringLiteral(
        "Input #0, matroska,webm, from 'file:/home/ann/clip.webm':\n"
        "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
        "  Stream #0:0(eng): Video: h264 (Constrained Baseline), yuvj420p(pc), 640x360, 1k tbr, 1k tbn (default)\n"
        "  Stream #0:1[0x2](eng): Audio: opus, 48000 Hz, stereo, fltp (default)\n"
        "Stream mapping:\n  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n");
    QTest::newRow("5.1: cannot determine the format of a stream")
        << Input + "Cannot determine format of input stream 0:1 after EOF\n" << 1 << "audio";
    QTest::newRow("9.0: the filter's words, prefixed")
        << Input + "[vf#0:0 @ 0x55e3f4f92f80] Cannot determine format of input 0:0 after EOF\n" << 0 << "video";
    QTest::newRow("7.1: a decoder that would not open")
        << Input + "Error while opening decoder for input stream #0:1 : Invalid data found when processing input\n"
        << 1 << "audio";
    QTest::newRow("no stream named") << Input + "Conversion failed!\n" << -1 << "none";
    QTest::newRow("a stream the report does not list")
        << Input + "Cannot determine format of input stream 0:2 after EOF\n" << 2 << "none";
}

void tst_FailureReason::unreadableStream()
{
    QFETCH(QString, output);
    QFETCH(int, stream);
    QFETCH(QString, kind);

    QCOMPARE(UnreadableInputStream(output), stream);
    const TInputStreamKind Kind = InputStreamKind(output, stream);
    const char *Words = Kind == TInputStreamKind::Video   ? "video"
                        : Kind == TInputStreamKind::Audio ? "audio"
                        : Kind == TInputStreamKind::None  ? "none"
                                                          : "other";
    QCOMPARE(QString::fromLatin1(Words), kind);
}

#include "tst_failurereason.moc"

// WebM files as the tools people record and remux with write them: a browser's recording with
// no fixed frame rate, time stamps that start late (written by FFmpeg, mkvmerge and GStreamer,
// whose stored durations mean different things), and files with more than one picture and one
// sound. Each is made here with the real tools, converted with the program's options, and the
// output is checked with ffprobe.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
QList<QPair<qint64, qint64>> Calls; // (Position, Size) of every callback

void RecordProgress(qint64 Position, qint64 Size, bool &)
{
    Calls.append({Position, Size});
}

bool Ffmpeg(const QStringList &Arguments)
{
    return RunTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
}

// One value (or one a line) of what ffprobe shows for Entries, optionally of one kind of stream.
QString Probe(const QString &Path, const QString &Entries, const QString &Streams = QString(),
              const QStringList &Extra = {})
{
    QStringList Arguments{"-v", "error"};
    if (!Streams.isEmpty())
        Arguments << "-select_streams" << Streams;
    Arguments << Extra << "-show_entries" << Entries << "-of" << "default=nw=1:nk=1" << "file:" + Path;
    return RunAndRead(QStringLiteral("ffprobe"), Arguments);
}

int FrameCount(const QString &Path)
{
    return Probe(Path, QStringLiteral("stream=nb_read_frames"), QStringLiteral("v:0"), {"-count_frames"}).toInt();
}

double Seconds(const QString &Text)
{
    return Text.toDouble();
}

double Rate(const QString &Fraction) // "30/1", "20000/1327"
{
    const QStringList Parts = Fraction.split(u'/');
    return Parts.size() == 2 && Parts[1].toDouble() != 0 ? Parts[0].toDouble() / Parts[1].toDouble() : 0;
}

bool WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Bytes) == Bytes.size();
}

QByteArray ReadBytes(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// A subtitle of pictures in the Blu-ray format (PGS): one 4x2 white box from 0.5 s to 1.5 s.
QByteArray PictureSubtitles()
{
    const auto Segment = [](quint32 Pts, quint8 Type, const QByteArray &Data) {
        QByteArray Bytes("PG");
        for (const quint32 Stamp : {Pts, quint32(0)})
            for (int Shift = 24; Shift >= 0; Shift -= 8)
                Bytes += char(Stamp >> Shift);
        Bytes += char(Type);
        Bytes += char(Data.size() >> 8);
        Bytes += char(Data.size());
        return Bytes + Data;
    };
    const QByteArray Window = QByteArray::fromHex("01" "00" "000a" "000a" "0004" "0002");
    const QByteArray Shown = QByteArray::fromHex("0140" "00f0" "10" "0000" "80" "00" "00" "01" // 320x240, one object
                                                 "0000" "00" "00" "000a" "000a");
    const QByteArray Palette = QByteArray::fromHex("00" "00" "01" "eb8080ff");
    const QByteArray Object = QByteArray::fromHex("0000" "00" "c0" "000010" "0004" "0002" "010101010000"
                                                  "010101010000");
    const QByteArray Cleared = QByteArray::fromHex("0140" "00f0" "10" "0001" "00" "00" "00" "00");
    return Segment(45000, 0x16, Shown) + Segment(45000, 0x17, Window) + Segment(45000, 0x14, Palette) +
           Segment(45000, 0x15, Object) + Segment(45000, 0x80, {}) + Segment(135000, 0x16, Cleared) +
           Segment(135000, 0x17, Window) + Segment(135000, 0x80, {});
}

// FFmpeg writes a WebVTT descriptions track as WebM stores it (track type 0x21, metadata, with
// the codec "D_WEBVTT/DESCRIPTIONS") only into WebM, which holds no pictures. In its Matroska
// file the first WebVTT track becomes one in place: dropping its language "und" (the default)
// makes room for the longer codec ID and a 4-byte Void.
bool MakeFirstWebVttDescriptions(QByteArray &Bytes)
{
    const QByteArray Codec = QByteArray::fromHex("8692") + "D_WEBVTT/SUBTITLES";
    const QByteArray Language = QByteArray::fromHex("22b59c83") + "und";
    const qsizetype CodecAt = Bytes.indexOf(Codec);
    const qsizetype LanguageAt = Bytes.lastIndexOf(Language, CodecAt);
    const qsizetype TypeAt = Bytes.indexOf(QByteArray::fromHex("838111"), CodecAt); // subtitle
    if (CodecAt < 0 || LanguageAt < 0 || CodecAt - LanguageAt > 16 || TypeAt < 0 || TypeAt - CodecAt > 32)
        return false;
    Bytes[TypeAt + 2] = 0x21;
    Bytes.replace(CodecAt, Codec.size(),
                  QByteArray::fromHex("8695") + "D_WEBVTT/DESCRIPTIONS" + QByteArray::fromHex("ec820000"));
    Bytes.remove(LanguageAt, Language.size());
    return true;
}

const QStringList Vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"};
const QStringList Opus{"-c:a", "libopus"};

QStringList Picture(int Rate, double Seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2").arg(Rate).arg(Seconds)};
}

QStringList Sound(double Seconds, int Frequency = 440)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(Frequency).arg(Seconds)};
}

// As a browser records the screen: a 1 ms clock, no stored frame duration, frames a little
// irregular, and no frame while the picture stands still (here from 1 s to 3 s). FFmpeg guesses
// 1000 fps from it.
QStringList BrowserRecording()
{
    return QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-f", "lavfi", "-i",
                       "color=c=gray:size=320x240:rate=30:duration=4"} +
           Sound(4) +
           QStringList{"-filter_complex",
                       "[0:v][1:v]overlay=enable='between(t,1,3)',mpdecimate,settb=1/1000,"
                       "setpts='trunc(T*1000+random(0)*17)'",
                       "-map", "2:a", "-fps_mode", "vfr", "-r", "1000"} +
           Vp9 + Opus;
}
} // namespace

class tst_RealWorldFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void eachFrameOnceAtItsTime_data();
    void eachFrameOnceAtItsTime();
    void lateStart_data();
    void lateStart();
    void everyTrackComesAlong();
    void optionWordsFitTheSource_data();
    void optionWordsFitTheSource();
    void audioKeepsItsDelay();
    void pictureSubtitlesAreLeftOut();
    void descriptionsKeepTheirTitleAndKind();
    void unreadableSubtitlesAreLeftOut();
    void aTrackThatCannotBeConvertedFailsTheFile();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    bool convert(const QString &Source, const QString &Destination, QString &Reason);
    QString fullSample();    // two sounds, WebVTT, chapters, titles and languages
    QString pictureSample(); // subtitles of text (descriptions), of pictures and of text

    QTemporaryDir m_dir;
    QString m_tool;
};

void tst_RealWorldFiles::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("The samples are made by Linux tools (mkvmerge, GStreamer): the Linux suite runs these");
#endif
    // Every one of these tools is installed by scripts/setup.sh; a missing one is a failure.
    for (const char *Tool : {"ffmpeg", "ffprobe", "mkvmerge", "gst-launch-1.0"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(Tool)).isEmpty(), Tool);
    m_tool = ToolUnderTest();
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(m_dir.isValid());
}

void tst_RealWorldFiles::init()
{
    Calls.clear();
}

bool tst_RealWorldFiles::convert(const QString &Source, const QString &Destination, QString &Reason)
{
    // As the main window converts: the fixed options and the words this source needs.
    QString Output;
    const bool Converted = ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output,
                                            RecordProgress, Reason);
    if (!Converted)
        qInfo("%s: %s", qPrintable(Source), qPrintable(Reason));
    return Converted;
}

void tst_RealWorldFiles::eachFrameOnceAtItsTime_data()
{
    QTest::addColumn<QStringList>("making"); // FFmpeg's arguments before the output
    QTest::addColumn<QString>("sourceRate"); // the rate FFmpeg reads from the source

    QTest::newRow("browser recording, variable rate") << BrowserRecording() << "1000/1";
    for (const int Rate : {25, 30, 60})
        QTest::addRow("constant %d fps", Rate) << (Picture(Rate, 2) + Sound(2) + Vp9 + Opus)
                                               << QStringLiteral("%1/1").arg(Rate);
}

void tst_RealWorldFiles::eachFrameOnceAtItsTime()
{
    QFETCH(QStringList, making);
    QFETCH(QString, sourceRate);
    const QString Source = path(QStringLiteral("%1.webm").arg(QTest::currentDataTag()));
    const QString Destination = path(QStringLiteral("%1.mp4").arg(QTest::currentDataTag()));
    QVERIFY(Ffmpeg(making + QStringList{"file:" + Source}));
    QCOMPARE(Probe(Source, QStringLiteral("stream=r_frame_rate"), QStringLiteral("v:0")), sourceRate);

    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));

    const int SourceFrames = FrameCount(Source);
    const int Frames = FrameCount(Destination);
    QVERIFY2(qAbs(Frames - SourceFrames) <= 1, qPrintable(QStringLiteral("%1 frames of %2").arg(Frames).arg(SourceFrames)));
    const double SourceSeconds = Seconds(Probe(Source, QStringLiteral("format=duration")));
    const double OutputSeconds = Seconds(Probe(Destination, QStringLiteral("stream=duration"), QStringLiteral("v:0")));
    QVERIFY2(qAbs(OutputSeconds - SourceSeconds) <= 0.1,
             qPrintable(QStringLiteral("%1 s of %2 s").arg(OutputSeconds).arg(SourceSeconds)));
    // The average rate is the source's: its frames over its length, not the guessed 1000.
    const double AverageRate = Rate(Probe(Destination, QStringLiteral("stream=avg_frame_rate"), QStringLiteral("v:0")));
    const double SourceAverage = SourceFrames / SourceSeconds;
    QVERIFY2(qAbs(AverageRate - SourceAverage) <= SourceAverage * 0.05,
             qPrintable(QStringLiteral("%1 fps, the source %2").arg(AverageRate).arg(SourceAverage)));
    if (sourceRate != u"1000/1")
        QCOMPARE(Probe(Destination, QStringLiteral("stream=r_frame_rate"), QStringLiteral("v:0")), sourceRate);
    // A level that fits a small picture at a real frame rate (x264 writes 42 for 4.2).
    const int Level = Probe(Destination, QStringLiteral("stream=level"), QStringLiteral("v:0")).toInt();
    QVERIFY2(Level > 0 && Level <= 30, qPrintable(QString::number(Level)));
}

void tst_RealWorldFiles::lateStart_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<bool>("firstHalfOnly");

    // Each source holds 6 s of picture and sound whose time stamps start late.
    for (const char *Writer : {"ffmpeg from 30 s", "mkvmerge from 2 s", "gstreamer from 2 s"}) {
        QTest::addRow("%s, whole", Writer) << QString::fromLatin1(Writer) << false;
        QTest::addRow("%s, first half", Writer) << QString::fromLatin1(Writer) << true;
    }
    // Written as it is recorded: no duration in the head, so there is nothing to fall short of.
    QTest::newRow("gstreamer live, whole") << "gstreamer live" << false;
}

void tst_RealWorldFiles::lateStart()
{
    QFETCH(QString, sourceName);
    QFETCH(bool, firstHalfOnly);

    const QString Whole = path(sourceName + QStringLiteral(".webm"));
    if (!QFile::exists(Whole)) {
        const QString Plain = path(QStringLiteral("six seconds.webm"));
        const QStringList Gstreamer{
            "-q", "videotestsrc", "num-buffers=60", "timestamp-offset=2000000000", "!",
            "video/x-raw,width=320,height=240,framerate=10/1", "!", "vp8enc", "deadline=1", "!", "mux.",
            "audiotestsrc", "samplesperbuffer=480", "num-buffers=600", "timestamp-offset=2000000000", "!",
            "audioconvert", "!", "opusenc", "!", "mux.", "webmmux", "name=mux"};
        bool Made = false;
        if (sourceName == u"ffmpeg from 30 s") {
            Made = Ffmpeg(Picture(10, 6) + Sound(6) + Vp9 + Opus + QStringList{"-output_ts_offset", "30", "file:" + Whole});
        } else if (sourceName == u"mkvmerge from 2 s") {
            Made = Ffmpeg(Picture(10, 6) + Sound(6) + Vp9 + Opus + QStringList{"file:" + Plain}) &&
                   RunTool(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", Whole, "--sync", "0:2000", "--sync", "1:2000", Plain});
        } else if (sourceName == u"gstreamer from 2 s") {
            Made = RunTool(QStringLiteral("gst-launch-1.0"), Gstreamer + QStringList{"!", "filesink", "location=" + Whole});
        } else {
            QStringList Live = Gstreamer;
            Live.replaceInStrings(QStringLiteral("timestamp-offset=2000000000"), QStringLiteral("is-live=true"));
            Made = RunTool(QStringLiteral("gst-launch-1.0"),
                       Live + QStringList{"streamable=true", "!", "filesink", "location=" + Whole});
        }
        QVERIFY(Made);
    }
    // The samples are what they claim to be: a late start unless written live, and the writer
    // named in the head, also where the head's sizes are unknown (live).
    const double Start = Seconds(Probe(Whole, QStringLiteral("format=start_time")));
    QVERIFY2(sourceName.contains(u"live") ? Start < 0.1 : Start > 1.9, qPrintable(QString::number(Start)));
    const TSourceHeader Header = ReadSourceHeader(Whole);
    QCOMPARE(Header.Tracks.size(), 2);
    const QString Writer = sourceName.startsWith(u"ffmpeg") ? QStringLiteral("Lavf")
                           : sourceName.startsWith(u"mkvmerge") ? QStringLiteral("libebml")
                                                                 : QStringLiteral("GStreamer");
    QVERIFY2(Header.MuxingApp.startsWith(Writer), qPrintable(Header.MuxingApp));

    QString Source = Whole;
    if (firstHalfOnly) {
        Source = path(sourceName + QStringLiteral(" first half.webm"));
        const QByteArray Bytes = ReadBytes(Whole);
        QVERIFY(WriteBytes(Source, Bytes.left(Bytes.size() / 2)));
    }
    const QString Destination = path(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"));
    QString Reason;
    const bool Converted = convert(Source, Destination, Reason);
    if (firstHalfOnly) {
        QVERIFY(!Converted);
        QVERIFY2(Reason.contains(QRegularExpression(
                     QStringLiteral("^Only [0-9.]+ s of 6\\.0 s could be converted; the source file is damaged"))),
                 qPrintable(Reason));
        return;
    }
    QVERIFY2(Converted, qPrintable(Reason));
    QVERIFY(!Calls.isEmpty());
    const auto [Position, Size] = Calls.last();
    // The bar measures the media from its own start, and is full at its end; a live file stores
    // no duration, and its length comes from its last clusters.
    QVERIFY2(qAbs(Size - 6000) <= 100, qPrintable(QString::number(Size)));
    QVERIFY2(Position * 200 >= Size * 199, qPrintable(QStringLiteral("%1 of %2").arg(Position).arg(Size)));
    const double OutputSeconds = Seconds(Probe(Destination, QStringLiteral("format=duration")));
    QVERIFY2(qAbs(OutputSeconds - 6.0) <= 0.1, qPrintable(QString::number(OutputSeconds)));
}

QString tst_RealWorldFiles::fullSample()
{
    const QString Source = path(QStringLiteral("full.webm"));
    if (QFile::exists(Source))
        return Source;
    const QString Subtitles = path(QStringLiteral("subtitles.vtt"));
    const QString Tags = path(QStringLiteral("tags.txt"));
    const bool Made =
        WriteBytes(Subtitles, "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHallo\n\n00:00:02.000 --> 00:00:02.800\nWelt\n") &&
        WriteBytes(Tags, ";FFMETADATA1\ntitle=Holiday clip\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Arrival\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Beach\n") &&
        Ffmpeg(Picture(10, 3) + Sound(3) + Sound(3, 660) +
               QStringList{"-i", "file:" + Subtitles, "-i", "file:" + Tags, "-map", "0", "-map", "1", "-map", "2",
                           "-map", "3", "-map_metadata", "4", "-map_chapters", "4",
                           "-metadata:s:v:0", "title=Camera",
                           "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Main sound",
                           "-metadata:s:a:1", "language=fre", "-metadata:s:a:1", "title=Commentary",
                           "-metadata:s:s:0", "language=ger", "-metadata:s:s:0", "title=Untertitel"} +
               Vp9 + Opus + QStringList{"-c:s", "webvtt", "file:" + Source});
    return Made ? Source : QString();
}

void tst_RealWorldFiles::everyTrackComesAlong()
{
    const QString Source = fullSample();
    QVERIFY(!Source.isEmpty());
    const QString Destination = path(QStringLiteral("full.mp4"));
    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));

    // Per stream: kind, codec, language and title (MP4 keeps a track's title as its handler's name).
    QCOMPARE(Probe(Destination, QStringLiteral("stream=codec_type,codec_name:stream_tags=language,handler_name"))
                 .split(u'\n'),
             (QStringList{"h264", "video", "und", "Camera",
                          "aac", "audio", "eng", "Main sound",
                          "aac", "audio", "fre", "Commentary",
                          "mov_text", "subtitle", "ger", "Untertitel",
                          // MP4 players read the chapters from a text track of their own.
                          "bin_data", "data", "eng", "SubtitleHandler"}));
    QCOMPARE(Probe(Destination, QStringLiteral("format_tags=title")), QStringLiteral("Holiday clip"));
    QCOMPARE(Probe(Destination, QStringLiteral("chapter_tags=title")),
             QStringLiteral("Arrival\nBeach"));
    QCOMPARE(Probe(Destination, QStringLiteral("stream=profile,pix_fmt"), QStringLiteral("v:0")),
             QStringLiteral("High\nyuv420p"));
}

void tst_RealWorldFiles::optionWordsFitTheSource_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QStringList>("sourceWords"); // after the fixed ones

    // A 10 fps sample keeps that rate steadily: its frames' times on the grid of 1/10 s.
    QTest::newRow("titled tracks") << "full" << QStringList{
        "-enc_time_base:v:0", "1/10", "-metadata:s:v:0", "handler_name=Camera", "-metadata:s:a:0", "handler_name=Main sound",
        "-metadata:s:a:1", "handler_name=Commentary", "-metadata:s:s:0", "handler_name=Untertitel"};
    // The picture subtitle is the source's second subtitle, after the descriptions that WebM
    // stores as metadata (type 0x21) and FFmpeg reads as a subtitle; the text after the picture is
    // the output's second.
    QTest::newRow("text, picture and text subtitles")
        << "pictures"
        << QStringList{"-enc_time_base:v:0", "1/10", "-metadata:s:s:0", "handler_name=Audio description", "-map", "-0:s:1", "-metadata:s:s:1",
                       "handler_name=Words"};
    QTest::newRow("no stored frame duration") << "browser" << QStringList{"-x264-params:v:0", "fps=60:force-cfr=0"};
    QTest::newRow("not Matroska") << "mp4 inside" << QStringList{};
}

void tst_RealWorldFiles::optionWordsFitTheSource()
{
    QFETCH(QString, sourceName);
    QFETCH(QStringList, sourceWords);
    QString Source;
    if (sourceName == u"full") {
        Source = fullSample();
    } else if (sourceName == u"pictures") {
        Source = pictureSample();
    } else if (sourceName == u"browser") {
        Source = path(QStringLiteral("browser.webm"));
        QVERIFY(Ffmpeg(BrowserRecording() + QStringList{"file:" + Source}));
    } else {
        Source = path(QStringLiteral("mp4 inside.webm"));
        QVERIFY(Ffmpeg(Picture(10, 1) + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-f", "mp4",
                                                    "file:" + Source}));
    }
    QVERIFY(QFile::exists(Source));

    // The pictures fitted into the 320x240 (limited range) the head declares, in the release's
    // spelling; a source that is no Matroska declares no size and keeps the even-size filter.
    // The fitting scale also converts the colour into limited range BT.709 (VP9's decoder knows
    // what its pictures hold), the same words on every release, and the stream is tagged so.
    const bool Matroska = sourceName != u"mp4 inside";
    const QStringList PictureWords =
        !Matroska ? QStringList{"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"}
                  : QStringList{"-filter:v:0", QStringLiteral("scale=320:240:force_original_aspect_ratio=decrease:"
                                                              "force_divisible_by=2:out_range=tv:out_color_matrix=bt709,"
                                                              "format=yuv420p,setparams=range=tv:colorspace=bt709:"
                                                              "color_primaries=bt709:color_trc=bt709,"
                                                              "pad=320:240:(ow-iw)/2:(oh-ih)/2")};
    const QStringList ColourTags =
        !Matroska ? QStringList{}
                  : QStringList{"-color_range:v:0", "tv", "-colorspace:v:0", "bt709", "-color_primaries:v:0", "bt709",
                                "-color_trc:v:0", "bt709"};
    const QStringList Expected = QStringList{"-nostdin", "-n", "-format_whitelist",
                                             "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,avi,flv,asf,mpegts,mpeg,nut,ivf,mxf",
                                             "-i", "file:" + Source} +
                                 QStringList{"-map", "0:V?", "-map", "0:a?", "-map", "0:s?", "-map_metadata", "0",
                                             "-map_chapters", "0", "-fps_mode", "vfr"} +
                                 PictureWords +
                                 QStringList{"-c:v", "libx264", "-preset",
                                             "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                             "-b:a", "160k", "-c:s", "mov_text", "-movflags", "+faststart"} +
                                 // edit lists in milliseconds, with or without subtitles
                                 QStringList{"-movie_timescale", "1000"} +
                                 // each frame at its source's time, as the release spells it
                                 QStringList{"-enc_time_base:v", ConverterToolVersion(m_tool).Major >= 7 ? "demux" : "-1"} +
                                 sourceWords + ColourTags + QStringList{"file:/out.mp4"};
    QCOMPARE(ConverterArguments(Source, QStringLiteral("/out.mp4"), ConverterOptionWords(Source, m_tool)), Expected);
}

void tst_RealWorldFiles::audioKeepsItsDelay()
{
    // The sound starts 1.5 s after the picture, as mkvmerge's delay option shifts it.
    const QString Plain = path(QStringLiteral("three seconds.webm"));
    const QString Source = path(QStringLiteral("delayed sound.webm"));
    const QString Destination = path(QStringLiteral("delayed sound.mp4"));
    QVERIFY(Ffmpeg(Picture(10, 3) + Sound(3) + Vp9 + Opus + QStringList{"file:" + Plain}));
    QVERIFY(RunTool(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", Source, "--sync", "1:1500", Plain}));

    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));
    const auto Delay = [](const QString &Path) {
        return Seconds(Probe(Path, QStringLiteral("stream=start_time"), QStringLiteral("a:0"))) -
               Seconds(Probe(Path, QStringLiteral("stream=start_time"), QStringLiteral("v:0")));
    };
    const double SourceDelay = Delay(Source);
    QVERIFY2(SourceDelay > 1.4, qPrintable(QString::number(SourceDelay)));
    // Where the MP4's sound is heard: it may start at its time or begin with silence up to it.
    const QString Silence = RunAndRead(
        QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", "file:" + Destination, "-map", "0:a:0", "-af",
                                   "silencedetect=n=-40dB:d=0.01,ametadata=mode=print:key=lavfi.silence_end:file=-",
                                   "-f", "null", "-"});
    const qsizetype End = Silence.indexOf(QLatin1String("lavfi.silence_end="));
    const double Leading = End < 0 ? 0 : Silence.mid(End).section(u'=', 1).section(u'\n', 0, 0).toDouble();
    const double Heard = Delay(Destination) + Leading; // the sample holds no other silence
    // AAC's own start-up delay may shift the sound by a frame of 1024 samples (21 ms).
    QVERIFY2(qAbs(Heard - SourceDelay) <= 0.05,
             qPrintable(QStringLiteral("%1 s, the source %2 s").arg(Heard).arg(SourceDelay)));
}

QString tst_RealWorldFiles::pictureSample()
{
    // A Matroska file named .webm, as some tools write it: WebVTT descriptions, a subtitle of
    // pictures, then one of text.
    const QString Source = path(QStringLiteral("pictures.webm"));
    if (QFile::exists(Source))
        return Source;
    const QString Descriptions = path(QStringLiteral("descriptions.vtt"));
    const QString Pictures = path(QStringLiteral("pictures.sup"));
    const QString Words = path(QStringLiteral("words.vtt"));
    const QString Written = path(QStringLiteral("pictures as written.mkv"));
    QByteArray Bytes;
    const bool Made =
        WriteBytes(Descriptions, "WEBVTT\n\n00:00:00.100 --> 00:00:00.900\nA door opens.\n") &&
        WriteBytes(Pictures, PictureSubtitles()) &&
        WriteBytes(Words, "WEBVTT\n\n00:00:00.200 --> 00:00:01.000\nHello\n") &&
        Ffmpeg(Picture(10, 2) + Sound(2) +
               QStringList{"-i", "file:" + Descriptions, "-i", "file:" + Pictures, "-i", "file:" + Words, "-map", "0",
                           "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-metadata:s:s:0",
                           "title=Audio description", "-metadata:s:s:2", "title=Words"} +
               Vp9 + Opus +
               QStringList{"-c:s:0", "webvtt", "-c:s:1", "copy", "-c:s:2", "webvtt", "-f", "matroska",
                           "file:" + Written}) &&
        !(Bytes = ReadBytes(Written)).isEmpty() && MakeFirstWebVttDescriptions(Bytes) && WriteBytes(Source, Bytes);
    return Made ? Source : QString();
}

void tst_RealWorldFiles::pictureSubtitlesAreLeftOut()
{
    const QString Source = pictureSample();
    QVERIFY(!Source.isEmpty());
    QCOMPARE(ProbeCodecs(Source), (QStringList{"vp9", "opus", "webvtt", "hdmv_pgs_subtitle", "webvtt"}));
    // The descriptions are stored as WebM stores them (the sample is what it claims to be).
    const TSourceHeader Header = ReadSourceHeader(Source);
    QVERIFY(Header.HasTracks);
    QCOMPARE(Header.Tracks.value(2).CodecId, QStringLiteral("D_WEBVTT/DESCRIPTIONS"));
    QVERIFY(ReadBytes(Source).contains(QByteArray::fromHex("838121")));
    QCOMPARE(Probe(Source, QStringLiteral("stream_disposition=descriptions"), QStringLiteral("s")),
             QStringLiteral("1\n0\n0"));
    QVERIFY(!IsSubtitleLeftOut(Header.Tracks.value(2)));
    QVERIFY(IsSubtitleLeftOut(Header.Tracks.value(3)));
    QVERIFY(!IsSubtitleLeftOut(Header.Tracks.value(4)));

    const QString Destination = path(QStringLiteral("pictures.mp4"));
    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));
    QCOMPARE(ProbeCodecs(Destination), (QStringList{"h264", "aac", "mov_text", "mov_text"}));
    QCOMPARE(Probe(Destination, QStringLiteral("stream_tags=handler_name"), QStringLiteral("s")),
             QStringLiteral("Audio description\nWords"));
}

void tst_RealWorldFiles::descriptionsKeepTheirTitleAndKind()
{
    // As FFmpeg's WebM muxer writes them: descriptions as a metadata track (type 0x21), which
    // FFmpeg reads as a subtitle stream, then English subtitles.
    const QString Source = path(QStringLiteral("descriptions.webm"));
    const QString Descriptions = path(QStringLiteral("described.vtt"));
    const QString English = path(QStringLiteral("english.vtt"));
    QVERIFY(WriteBytes(Descriptions, "WEBVTT\n\n00:00:00.100 --> 00:00:00.900\nA door opens.\n"));
    QVERIFY(WriteBytes(English, "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello\n"));
    QVERIFY(Ffmpeg(Picture(10, 2) + Sound(2) +
                   QStringList{"-i", "file:" + Descriptions, "-i", "file:" + English, "-map", "0", "-map", "1",
                               "-map", "2", "-map", "3", "-metadata:s:s:0", "title=Audio description",
                               "-metadata:s:s:1", "title=English subtitles", "-disposition:s:0", "descriptions"} +
                   Vp9 + Opus + QStringList{"-c:s", "webvtt", "file:" + Source}));
    QVERIFY(ReadBytes(Source).contains(QByteArray::fromHex("8695") + "D_WEBVTT/DESCRIPTIONS" +
                                       QByteArray::fromHex("838121")));
    QCOMPARE(Probe(Source, QStringLiteral("stream_tags=title"), QStringLiteral("s")),
             QStringLiteral("Audio description\nEnglish subtitles"));

    const QString Destination = path(QStringLiteral("descriptions.mp4"));
    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));
    // Each title on its own track, and the descriptions still marked as such (FFmpeg carries
    // the kind into the MP4 itself).
    QCOMPARE(Probe(Destination, QStringLiteral("stream=codec_name:stream_tags=handler_name:stream_disposition=descriptions"),
                   QStringLiteral("s"))
                 .split(u'\n'),
             (QStringList{"mov_text", "1", "Audio description", "mov_text", "0", "English subtitles"}));
}

void tst_RealWorldFiles::unreadableSubtitlesAreLeftOut()
{
    // mkvmerge stores WebVTT in Matroska as "S_TEXT/WEBVTT", which FFmpeg 5.1 cannot read; such a
    // file, named .webm, must still convert with its picture, sound and tags.
    const QString Plain = path(QStringLiteral("mkvmerge plain.webm"));
    const QString Words = path(QStringLiteral("mkvmerge words.vtt"));
    const QString Muxed = path(QStringLiteral("mkvmerge subtitles.mkv"));
    const QString Source = path(QStringLiteral("mkvmerge subtitles.webm"));
    QVERIFY(Ffmpeg(Picture(10, 2) + Sound(2) + Vp9 + Opus + QStringList{"file:" + Plain}));
    QVERIFY(WriteBytes(Words, "WEBVTT\n\n00:00:00.200 --> 00:00:01.000\nHello\n"));
    QVERIFY(RunTool(QStringLiteral("mkvmerge"), {"-q", "-o", Muxed, "--language", "1:deu", Plain, "--language", "0:fra", Words}));
    QVERIFY(QFile::rename(Muxed, Source));
    const TSourceHeader Header = ReadSourceHeader(Source);
    QCOMPARE(Header.Tracks.value(2).CodecId, QStringLiteral("S_TEXT/WEBVTT"));

    const QString Destination = path(QStringLiteral("mkvmerge subtitles.mp4"));
    QString Reason;
    QVERIFY2(convert(Source, Destination, Reason), qPrintable(Reason));
    QCOMPARE(ProbeCodecs(Destination), (QStringList{"h264", "aac"}));
    QCOMPARE(Probe(Destination, QStringLiteral("stream_tags=language"), QStringLiteral("a")), QStringLiteral("ger"));
    QCOMPARE(FrameCount(Destination), 20);
}

void tst_RealWorldFiles::aTrackThatCannotBeConvertedFailsTheFile()
{
    // Opus carries up to 255 channels; FFmpeg's AAC encoder takes at most 8.
    const QString Source = path(QStringLiteral("sixteen channels.webm"));
    QStringList Channels;
    for (int I = 0; I < 16; ++I)
        Channels << QStringLiteral("sin(%1*2*PI*t)").arg(220 + 55 * I);
    QVERIFY(Ffmpeg(Picture(10, 1) +
                   QStringList{"-f", "lavfi", "-i", "aevalsrc=" + Channels.join(u'|') + ":s=48000:d=1"} + Vp9 +
                   Opus + QStringList{"-mapping_family", "255", "file:" + Source}));

    QString Reason;
    QVERIFY(!convert(Source, path(QStringLiteral("sixteen channels.mp4")), Reason));
    QCOMPARE(Reason, QStringLiteral("Output stream 0:1 (aac): Unsupported channel layout \"16 channels\""));
}

QTEST_GUILESS_MAIN(tst_RealWorldFiles)
#include "tst_realworldfiles.moc"

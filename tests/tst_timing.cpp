// When the output's pictures come, as players read them: a source whose frames come at one steady
// rate (within its clock's rounding) comes out at that constant rate, one sample duration in the
// MP4, while a variable one (a screencast, a recording with pauses or dropped frames) keeps each
// frame's own time; the edit lists are in the same movie time unit with and without subtitles.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "engine/conversion.h"
#include "engine/source/framesteps.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"
#include "engine/tool/optionwords.h"
#include "testsupport.h"

namespace {
constexpr qint64 Millisecond = 1000000;

// Count frames at Rate from Start, each time cut to the 1 ms clock as a recorder stores it.
QList<qint64> Frames(double Rate, int Count, qint64 Start = 0)
{
    QList<qint64> Times;
    for (int I = 0; I < Count; ++I)
        Times << Start + qint64(std::floor(I * 1000.0 / Rate)) * Millisecond;
    return Times;
}

// The durations of the first video stream's packets as ffprobe reads them.
QStringList PacketDurations(const QString &Path)
{
    return RunAndRead(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                       QStringLiteral("-show_entries"), QStringLiteral("packet=duration"), QStringLiteral("-of"),
                       QStringLiteral("csv=p=0"), QStringLiteral("file:") + Path})
        .split(u'\n', Qt::SkipEmptyParts);
}
// The movie time unit of the MP4 at Path (its mvhd box, inside the moov box at the top level); 0
// when there is none.
quint32 MovieTimescale(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray Bytes = File.readAll();
    const auto Big32 = [&Bytes](qsizetype At) {
        return At + 4 <= Bytes.size() ? (quint32(quint8(Bytes[At])) << 24) | (quint32(quint8(Bytes[At + 1])) << 16)
                                            | (quint32(quint8(Bytes[At + 2])) << 8) | quint32(quint8(Bytes[At + 3]))
                                      : 0u;
    };
    for (qsizetype At = 0; At + 8 <= Bytes.size();) {
        const quint32 Size = Big32(At);
        if (Size < 8)
            return 0;
        if (Bytes.mid(At + 4, 4) == "moov" && Bytes.mid(At + 12, 4) == "mvhd") {
            const qsizetype Mvhd = At + 16; // the first child of a movie box is its header
            return Big32(Mvhd + (Bytes[Mvhd] == 1 ? 20 : 12));
        }
        At += Size;
    }
    return 0;
}
// Where the first sound of the MP4 at Path is heard, in seconds: the end of the silence it starts
// with (0 when it starts with sound, or nothing is silent).
double SoundOnset(const QString &Path)
{
    const QString Printed = RunAndRead(
        QStringLiteral("ffmpeg"),
        {"-nostdin", "-v", "error", "-i", "file:" + Path, "-map", "0:a:0", "-af",
         "silencedetect=n=-40dB:d=0.01,ametadata=mode=print:file=-", "-f", "null", "-"});
    for (const QString &Line : Printed.split(u'\n')) {
        if (Line.startsWith(QLatin1String("lavfi.silence_start=")) && Line.section(u'=', 1).toDouble() > 0.005)
            return 0; // the first silence comes later
        if (Line.startsWith(QLatin1String("lavfi.silence_end=")))
            return Line.section(u'=', 1).toDouble();
    }
    return 0;
}

// The times (s) of the first audio stream's packets, in order.
QList<double> SoundPackets(const QString &Path)
{
    QList<double> Times;
    const QString Printed = RunAndRead(QStringLiteral("ffprobe"),
                                       {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time",
                                        "-of", "csv=p=0", "file:" + Path});
    for (const QString &Line : Printed.split(u'\n', Qt::SkipEmptyParts))
        Times << Line.toDouble();
    return Times;
}

// Whether the MP4 at Path holds an empty edit (an elst entry whose media time is -1): a start
// that depends on the player reading the edit list.
bool HasEmptyEdit(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Bytes = File.readAll();
    const auto Big32 = [&Bytes](qsizetype At) {
        return At + 4 <= Bytes.size() ? (quint32(quint8(Bytes[At])) << 24) | (quint32(quint8(Bytes[At + 1])) << 16)
                                            | (quint32(quint8(Bytes[At + 2])) << 8) | quint32(quint8(Bytes[At + 3]))
                                      : 0u;
    };
    for (qsizetype At = Bytes.indexOf("elst"); At >= 4; At = Bytes.indexOf("elst", At + 4)) {
        const qsizetype Box = At - 4;
        const bool Long = At + 4 < Bytes.size() && Bytes[At + 4] == 1;
        const quint32 Count = Big32(Box + 12);
        for (quint32 I = 0; I < Count && I < 16; ++I) {
            const qsizetype Entry = Box + 16 + qsizetype(I) * (Long ? 20 : 12);
            const quint32 MediaTime = Long ? Big32(Entry + 12) : Big32(Entry + 4); // the low word of a long one
            if (MediaTime == 0xFFFFFFFFu)
                return true;
        }
    }
    return false;
}

// A cluster at Time holding one SimpleBlock per offset of track 1 (two bytes of frame each); its
// size is stated as Size when given, to lie about it.
QByteArray Cluster(quint8 Time, const QList<qint16> &Offsets, int Size = -1)
{
    QByteArray Payload = QByteArray("\xE7\x81") + char(Time);
    for (const qint16 Offset : Offsets)
        Payload += QByteArray("\xA3\x86\x81") + char(quint16(Offset) >> 8) + char(Offset & 0xFF) + QByteArray("\x80\x00\x00", 3);
    return QByteArray("\x1F\x43\xB6\x75") + char(0x80 | (Size < 0 ? Payload.size() : Size)) + Payload;
}
} // namespace

class tst_Timing : public QObject
{
    Q_OBJECT

private slots:
    void steadyRate_data();
    void steadyRate();
    void blockTimes_data();
    void blockTimes();
    void sources_data();
    void sources();
    void movieTimescaleKeptWithSubtitles_data();
    void movieTimescaleKeptWithSubtitles();
    void firstBlockTime_data();
    void firstBlockTime();
    void soundStart_data();
    void soundStart();
    void endWords_data();
    void endWords();
    void nothingOutlastsItsSource_data();
    void nothingOutlastsItsSource();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    QTemporaryDir m_dir;
};

void tst_Timing::steadyRate_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<int>("numerator"); // 0: variable
    QTest::addColumn<int>("denominator");

    QTest::newRow("30 fps on a 1 ms clock: steps of 33 and 34 ms") << Frames(30, 100) << 30 << 1;
    QTest::newRow("29.97 fps: told from 30 by the drift") << Frames(30000.0 / 1001, 100) << 30000 << 1001;
    QTest::newRow("25 fps, exact steps") << Frames(25, 50) << 25 << 1;
    QTest::newRow("60 fps: steps of 16 and 17 ms") << Frames(60, 120) << 60 << 1;
    QTest::newRow("a late start (470 ms) changes nothing") << Frames(30, 60, 470 * Millisecond) << 30 << 1;
    QList<qint64> Reordered = Frames(30, 60);
    std::swap(Reordered[4], Reordered[5]); // B-frames: blocks in decoding order
    std::swap(Reordered[10], Reordered[12]);
    QTest::newRow("blocks in decoding order (B-frames)") << Reordered << 30 << 1;

    QList<qint64> Dropped = Frames(30, 60);
    Dropped.removeAt(30);
    QTest::newRow("one frame dropped (a 67 ms step): variable") << Dropped << 0 << 1;
    QList<qint64> Twice = Frames(30, 60);
    Twice.insert(20, Twice[20]);
    QTest::newRow("two frames at one time: variable") << Twice << 0 << 1;
    QList<qint64> Jitter = Frames(30, 60);
    Jitter[25] += 2 * Millisecond;
    QTest::newRow("one frame 2 ms off, beyond the clock's rounding: variable") << Jitter << 0 << 1;
    QTest::newRow("a screencast's pause: variable")
        << (Frames(30, 30) + Frames(30, 30, 5000 * Millisecond)) << 0 << 1;
    QTest::newRow("too few frames to tell") << Frames(30, MinSteadyFrames - 1) << 0 << 1;
    QTest::newRow("an uncommon rate (7 fps): variable, times kept") << Frames(7, 30) << 0 << 1;
}

void tst_Timing::steadyRate()
{
    QFETCH(QList<qint64>, times);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    const TFrameRate Rate = SteadyRate(times, Millisecond);
    QCOMPARE(Rate.Numerator, numerator);
    if (numerator > 0)
        QCOMPARE(Rate.Denominator, denominator);
}

void tst_Timing::blockTimes_data()
{
    QTest::addColumn<QByteArray>("clusters");
    QTest::addColumn<QList<qint64>>("times"); // in ms

    QTest::newRow("two clusters, offsets from each one's time")
        << Cluster(0, {0, 33, 67}) + Cluster(100, {0, -1}) << QList<qint64>{0, 33, 67, 100, 99};
    QTest::newRow("a block of another track is not counted")
        << Cluster(0, {0}).replace("\xA3\x86\x81", QByteArray("\xA3\x86\x82")) + Cluster(10, {0}) << QList<qint64>{10};
    QTest::newRow("a cluster that claims less than its block: nothing after the damage")
        << Cluster(0, {0}) + Cluster(50, {0}, 6) + Cluster(90, {0}) << QList<qint64>{0};
    QTest::newRow("cut in the middle of a block") << Cluster(0, {0, 33}).chopped(4) << QList<qint64>{0};
    QTest::newRow("no bytes") << QByteArray() << QList<qint64>{};
    QTest::newRow("not a cluster") << QByteArray("garbage, not EBML") << QList<qint64>{};
}

void tst_Timing::blockTimes()
{
    QFETCH(QByteArray, clusters);
    QFETCH(QList<qint64>, times);
    QList<qint64> Expected;
    for (const qint64 Time : times)
        Expected << Time * Millisecond;
    QCOMPARE(FirstFrameTimes(clusters, 1, Millisecond), Expected);
}

void tst_Timing::sources_data()
{
    QTest::addColumn<QString>("source"); // a recording's name, or "" for the sample made by maker
    QTest::addColumn<QString>("maker");  // how the sample is made
    QTest::addColumn<int>("numerator");  // 0: variable

    QTest::newRow("30 fps VP9 (FFmpeg's WebM, a stored frame duration)") << "" << "ffmpeg 30" << 30;
    QTest::newRow("29.97 fps VP8") << "" << "ffmpeg 30000/1001" << 30000;
    QTest::newRow("30 fps VP8 without frame durations (GStreamer's webmmux, as GNOME Shell writes)")
        << "" << "gstreamer" << 30;
    // The real recordings all have uneven steps or dropped frames: they keep their times.
    QTest::newRow("Chromium VP8 recording") << "chromium-vp8-timeslice.webm" << "" << 0;
    QTest::newRow("Chromium VP9 recording") << "chromium-vp9-resized.webm" << "" << 0;
    QTest::newRow("Firefox VP8 recording (33/34 ms, with dropped frames)") << "firefox-vp8-resized.webm" << "" << 0;
    QTest::newRow("GNOME Shell screencast") << "gnome-screencast-moving.webm" << "" << 0;
}

void tst_Timing::sources()
{
    QFETCH(QString, source);
    QFETCH(QString, maker);
    QFETCH(int, numerator);
    if (!HaveRealFfmpeg() || RunningUnderWine())
        QSKIP("FFmpeg is not installed (or this is Wine)");
    QString Source;
    if (!source.isEmpty()) {
        if (RecordingsFolder().isEmpty())
            QSKIP("No recordings on this machine");
        Source = RecordingsFolder() + source;
    } else if (maker == QLatin1String("gstreamer")) {
        Source = path(QStringLiteral("gstreamer.webm"));
        // A rate of 0/1 in the caps: no DefaultDuration, each frame's time its own (1 ms clock).
        if (!RunTool(QStringLiteral("gst-launch-1.0"),
                     {"-q", "videotestsrc", "num-buffers=90", "!", "video/x-raw,width=320,height=240,framerate=30/1",
                      "!", "vp8enc", "deadline=1", "!", "capssetter", "caps=video/x-vp8,framerate=0/1", "!", "webmmux",
                      "!", "filesink", "location=" + Source}))
            QSKIP("GStreamer's vp8enc, capssetter or webmmux is missing");
    } else {
        Source = path(QStringLiteral("sample-%1.webm").arg(numerator));
        const QString Rate = maker.section(u' ', 1);
        QVERIFY(RunTool(QStringLiteral("ffmpeg"),
                        {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                         QStringLiteral("testsrc2=s=320x240:r=%1:d=3").arg(Rate), "-c:v",
                         numerator == 30 ? "libvpx-vp9" : "libvpx", "-deadline", "realtime", "-cpu-used", "8",
                         "file:" + Source}));
    }
    const TSourceHeader Header = ReadSourceHeader(Source);
    QVERIFY(!Header.Tracks.isEmpty());
    QCOMPARE(Header.Tracks.first().SteadyRate.Numerator, numerator);
    const QStringList Words = ConverterOptionWords(Source, ToolUnderTest());
    QCOMPARE(Words.contains(QStringLiteral("-enc_time_base:v:0")), numerator > 0);
    if (numerator == 0)
        return; // its conversion keeps each frame's time (tst_realworldfiles)

    const QString Output = path(QStringLiteral("steady.mp4"));
    QFile::remove(Output);
    QString Reason;
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Output, nullptr, Reason), qPrintable(Reason));
    // Every frame once, each as long as the others (one sample duration), the length the source's.
    const QStringList Durations = PacketDurations(Output);
    QCOMPARE(Durations.size(), PacketDurations(Source).size());
    QVERIFY2(Durations.count(Durations.first()) == Durations.size(), qPrintable(Durations.join(u' ')));
    QVERIFY(qAbs(ProbeDuration(Output) - ProbeDuration(Source)) < 0.04);
}

void tst_Timing::movieTimescaleKeptWithSubtitles_data()
{
    QTest::addColumn<bool>("subtitles");
    QTest::newRow("picture and sound") << false;
    QTest::newRow("picture, sound and WebVTT subtitles") << true;
}

void tst_Timing::movieTimescaleKeptWithSubtitles()
{
    QFETCH(bool, subtitles);
    if (!HaveRealFfmpeg() || RunningUnderWine())
        QSKIP("FFmpeg is not installed (or this is Wine)");
    const QString Cues = path(QStringLiteral("cues.vtt"));
    QFile CueFile(Cues);
    QVERIFY(CueFile.open(QIODevice::WriteOnly));
    CueFile.write("WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello\n");
    CueFile.close();
    const QString Source = path(QStringLiteral("timescale-%1.webm").arg(subtitles));
    QStringList Make{"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=2", "-f", "lavfi",
                     "-i", "sine=d=2"};
    if (subtitles)
        Make << "-i" << Cues << "-map" << "0" << "-map" << "1" << "-map" << "2" << "-c:s" << "webvtt";
    Make << "-c:v" << "libvpx" << "-deadline" << "realtime" << "-cpu-used" << "8" << "-c:a" << "libopus" << "file:" + Source;
    QVERIFY(RunTool(QStringLiteral("ffmpeg"), Make));
    const QString Output = path(QStringLiteral("timescale.mp4"));
    QFile::remove(Output);
    QString Reason;
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Output, nullptr, Reason), qPrintable(Reason));
    // Milliseconds on every release (9.0 took 48,000 here, and 6,000,000 with subtitles).
    QCOMPARE(MovieTimescale(Output), 1000u);
}

void tst_Timing::firstBlockTime_data()
{
    QTest::addColumn<QByteArray>("clusters");
    QTest::addColumn<qint64>("time"); // in ms, -1 for none

    QTest::newRow("the first block of track 1, in the second cluster")
        << Cluster(0, {0}).replace("\xA3\x86\x81", QByteArray("\xA3\x86\x82")) + Cluster(200, {-30, 3}) << qint64(170);
    // mkvmerge laces a sound's frames: the block's time is its first frame's.
    QTest::newRow("a laced block counts by its time")
        << Cluster(10, {5}).replace(QByteArray("\x80\x00\x00", 3), QByteArray("\x82\x00\x00", 3)) << qint64(15);
    QTest::newRow("no block of the track") << Cluster(0, {0}).replace("\xA3\x86\x81", QByteArray("\xA3\x86\x82"))
                                           << qint64(-1);
    QTest::newRow("damage before any block") << QByteArray("garbage, not EBML") << qint64(-1);
}

void tst_Timing::firstBlockTime()
{
    QFETCH(QByteArray, clusters);
    QFETCH(qint64, time);
    QCOMPARE(FirstBlockTime(clusters, 1, Millisecond), time < 0 ? -1 : time * Millisecond);
}

void tst_Timing::soundStart_data()
{
    QTest::addColumn<int>("delay");  // ms by which mkvmerge moves the sound; 0: not moved
    QTest::addColumn<bool>("pause"); // the sound pauses for 3 s from its 3rd second

    QTest::newRow("sound 470 ms late (mkvmerge's delay)") << 470 << false;
    QTest::newRow("a split file's sound, 70 ms late") << 70 << false;
    QTest::newRow("sound 470 ms late, with a 3 s pause: the pause stays") << 470 << true;
    QTest::newRow("sound with the picture") << 0 << false;
}

void tst_Timing::soundStart()
{
    QFETCH(int, delay);
    QFETCH(bool, pause);
    if (!HaveRealFfmpeg() || RunningUnderWine())
        QSKIP("FFmpeg is not installed (or this is Wine)");
    const QString Name = QStringLiteral("sound-%1-%2").arg(delay).arg(pause);
    const QString Plain = path(Name + QStringLiteral("-plain.webm"));
    const QString Source = path(Name + QStringLiteral(".webm"));
    QStringList Make{"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=8", "-f", "lavfi",
                     "-i", pause ? "sine=d=5" : "sine=d=8"};
    if (pause)
        Make << "-filter_complex" << "[1:a]asetpts='if(gte(T,3),PTS+3/TB,PTS)'[a]" << "-map" << "0:v" << "-map" << "[a]";
    Make << "-c:v" << "libvpx" << "-deadline" << "realtime" << "-cpu-used" << "8" << "-c:a" << "libopus" << "file:" + Plain;
    QVERIFY(RunTool(QStringLiteral("ffmpeg"), Make));
    if (delay > 0) {
        if (!RunTool(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", Source, "--sync", QStringLiteral("1:%1").arg(delay), Plain}))
            QSKIP("mkvmerge is missing");
    } else {
        QVERIFY(QFile::copy(Plain, Source));
    }
    // Where the source's sound starts after its picture, as FFmpeg decodes the two.
    const auto FirstTime = [](const QString &Path, const char *Stream) {
        return RunAndRead(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", Stream, "-show_entries", "frame=pts_time",
                                                      "-read_intervals", "%+#1", "-of", "csv=p=0", "file:" + Path})
            .section(u'\n', 0, 0).remove(u',').toDouble();
    };
    const double SourceDelay = FirstTime(Source, "a:0") - FirstTime(Source, "v:0");

    const QString Output = path(Name + QStringLiteral(".mp4"));
    QFile::remove(Output);
    QString Reason;
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Output, nullptr, Reason), qPrintable(Reason));
    // No start that waits on the player reading an edit list: only the encoder-delay kind.
    QVERIFY(!HasEmptyEdit(Output));
    // The sound is heard at the source's time, within 20 ms, the picture from 0.
    QCOMPARE(FirstTime(Output, "v:0"), 0.0);
    const double Onset = SoundOnset(Output);
    QVERIFY2(qAbs(Onset - qMax(SourceDelay, 0.0)) <= 0.02,
             qPrintable(QStringLiteral("heard at %1 s, the source's at %2 s").arg(Onset).arg(SourceDelay)));
    if (pause) {
        // No blocks for 3 s in the source: no samples there in the MP4 either (no silence that
        // would hide the gap from the verdict), and the sound after it at its time.
        const QList<double> Times = SoundPackets(Output);
        double Gap = 0;
        for (qsizetype I = 1; I < Times.size(); ++I)
            Gap = qMax(Gap, Times[I] - Times[I - 1]);
        QVERIFY2(Gap > 2.9, qPrintable(QString::number(Gap)));
        QVERIFY2(qAbs(Times.last() - (SourceDelay + 8)) < 0.05, qPrintable(QString::number(Times.last())));
    }
}

void tst_Timing::endWords_data()
{
    QTest::addColumn<double>("duration"); // the stored Duration, ms (0: none)
    QTest::addColumn<int>("start");       // the first block's time, ms
    QTest::addColumn<int>("picture");     // where the tail's last picture ends, ms (-1: no picture)
    QTest::addColumn<int>("any");         // where the tail's last block of any track ends, ms
    QTest::addColumn<QStringList>("words");

    QTest::newRow("the stored Duration after the last picture: the end there")
        << 28246.0 << 0 << 27246 << 27246 << QStringList{"-t", "28.246"};
    QTest::newRow("a sound block past the Duration (Chromium): cut at the Duration")
        << 7971.6 << 0 << 7971 << 7965 << QStringList{"-t", "7.972"};
    QTest::newRow("the last picture starts after the Duration: kept whole")
        << 20021.9 << 0 << 20022 << 20022 << QStringList{"-t", "20.023"};
    QTest::newRow("a start 40 ms in: counted from it") << 3040.0 << 40 << 3000 << 3000 << QStringList{"-t", "3.000"};
    QTest::newRow("no stored Duration (Firefox's 0)") << 0.0 << 0 << 7957 << 7999 << QStringList{};
    QTest::newRow("blocks seconds past the Duration: not to be trusted") << 5000.0 << 0 << 60000 << 60000 << QStringList{};
    QTest::newRow("a late start (a clock that starts at 5 s)") << 8000.0 << 5000 << 7900 << 8000 << QStringList{};
    QTest::newRow("no picture in the tail") << 8000.0 << 0 << -1 << 8000 << QStringList{};
}

void tst_Timing::endWords()
{
    QFETCH(double, duration);
    QFETCH(int, start);
    QFETCH(int, picture);
    QFETCH(int, any);
    QFETCH(QStringList, words);
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.Duration = duration; // in the default unit of 1 ms
    TSourceTrack Video;
    Video.FirstBlockTime = start * Millisecond;
    Header.Tracks << Video;
    TSourceEnds Ends;
    Ends.Picture = picture;
    Ends.Any = any;
    QCOMPARE(SourceEndWords(Header, Ends), words);
}

void tst_Timing::nothingOutlastsItsSource_data()
{
    QTest::addColumn<QString>("source"); // a recording's name

    QTest::newRow("Chromium VP9 recording (its sound runs 53 ms past the stored Duration)") << "chromium-vp9-resized.webm";
    // Its last picture starts a fraction of a millisecond after the stored Duration: still kept.
    QTest::newRow("GNOME Shell screencast") << "gnome-screencast-moving.webm";
}

void tst_Timing::nothingOutlastsItsSource()
{
    QFETCH(QString, source);
    if (!HaveRealFfmpeg() || RunningUnderWine())
        QSKIP("FFmpeg is not installed (or this is Wine)");
    if (RecordingsFolder().isEmpty())
        QSKIP("No recordings on this machine");
    const QString Source = RecordingsFolder() + source;
    const QString Output = path(QStringLiteral("ends.mp4"));
    QFile::remove(Output);
    QString Reason;
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Output, nullptr, Reason), qPrintable(Reason));
    // Every picture still there, and the whole no longer than the source's stored length by
    // more than one frame (at 30 fps).
    QCOMPARE(PacketDurations(Output).size(), PacketDurations(Source).size());
    const double Length = ProbeDuration(Source);
    QVERIFY(Length > 0);
    QVERIFY2(ProbeDuration(Output) <= Length + 0.034,
             qPrintable(QStringLiteral("%1 s, the source %2 s").arg(ProbeDuration(Output)).arg(Length)));
}

QTEST_GUILESS_MAIN(tst_Timing)
#include "tst_timing.moc"

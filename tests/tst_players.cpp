// What players show of the program's outputs: each output is played in headless Firefox ESR and
// Chromium and read through GStreamer's MP4 reader (tests/players/), and what they show is held
// against the source: its colours read as its head declares them, where its picture and sound
// start, how long it lasts, and whether a steady rate stays steady. The outputs are converted with
// the FFmpeg under test; one browser start per browser plays them all, in initTestCase.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
bool Ffmpeg(const QStringList &Arguments)
{
    return RunTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
}

QString Probe(const QString &Path, const QString &Entries, const QString &Streams, const QStringList &Extra = {})
{
    QStringList Arguments{"-v", "error"};
    if (!Streams.isEmpty())
        Arguments << "-select_streams" << Streams;
    Arguments << Extra << "-show_entries" << Entries << "-of" << "default=nw=1:nk=1" << "file:" + Path;
    return RunAndRead(QStringLiteral("ffprobe"), Arguments).trimmed();
}

// The times of a file's packets of one kind, in order of time.
QList<double> PacketTimes(const QString &Path, const QString &Streams)
{
    QList<double> Times;
    for (const QString &Line : Probe(Path, QStringLiteral("packet=pts_time"), Streams).split(u'\n'))
        if (!Line.trimmed().isEmpty() && Line.trimmed() != u"N/A")
            Times.append(Line.toDouble());
    std::sort(Times.begin(), Times.end());
    return Times;
}

// Where a file's media ends: the latest packet end over all its streams.
double MediaEnd(const QString &Path)
{
    double End = 0;
    const QString Csv = RunAndRead(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=pts_time,duration_time",
                                                               "-of", "csv=p=0", "file:" + Path});
    for (const QString &Line : Csv.split(u'\n')) {
        const QStringList Parts = Line.split(u',');
        if (Parts.size() >= 2)
            End = qMax(End, Parts[0].toDouble() + Parts[1].toDouble());
    }
    return End;
}

// The sample durations of an MP4's first video track, from its stts box: (count, delta) pairs and
// the track's timescale.
struct TSampleSteps {
    quint32 Timescale = 0;
    QList<QPair<quint32, quint32>> Steps;
};

quint32 Be32(const QByteArray &Bytes, qsizetype At)
{
    return At + 4 <= Bytes.size() ? (quint32(quint8(Bytes[At])) << 24) | (quint32(quint8(Bytes[At + 1])) << 16) |
                                        (quint32(quint8(Bytes[At + 2])) << 8) | quint32(quint8(Bytes[At + 3]))
                                  : 0;
}

// The boxes directly inside Bytes[From, To): (type, start of the body, end).
QList<std::tuple<QByteArray, qsizetype, qsizetype>> Boxes(const QByteArray &Bytes, qsizetype From, qsizetype To)
{
    QList<std::tuple<QByteArray, qsizetype, qsizetype>> List;
    while (From + 8 <= To) {
        qint64 Size = Be32(Bytes, From);
        qsizetype Body = From + 8;
        if (Size == 1) {
            Size = (qint64(Be32(Bytes, From + 8)) << 32) | Be32(Bytes, From + 12);
            Body = From + 16;
        } else if (Size == 0) {
            Size = To - From;
        }
        if (Size < 8 || From + Size > To)
            break;
        List.append({Bytes.mid(From + 4, 4), Body, qsizetype(From + Size)});
        From += Size;
    }
    return List;
}

TSampleSteps VideoSampleSteps(const QString &Path)
{
    TSampleSteps Result;
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return Result;
    const QByteArray Bytes = File.readAll();
    const auto Child = [&Bytes](qsizetype From, qsizetype To, const char *Type) -> std::pair<qsizetype, qsizetype> {
        for (const auto &[Name, Body, End] : Boxes(Bytes, From, To))
            if (Name == Type)
                return {Body, End};
        return {-1, -1};
    };
    const auto [MoovAt, MoovEnd] = Child(0, Bytes.size(), "moov");
    if (MoovAt < 0)
        return Result;
    for (const auto &[Name, TrakAt, TrakEnd] : Boxes(Bytes, MoovAt, MoovEnd)) {
        if (Name != "trak")
            continue;
        const auto [MdiaAt, MdiaEnd] = Child(TrakAt, TrakEnd, "mdia");
        const auto [HdlrAt, HdlrEnd] = Child(MdiaAt, MdiaEnd, "hdlr");
        if (HdlrAt < 0 || Bytes.mid(HdlrAt + 8, 4) != "vide")
            continue;
        const auto [MdhdAt, MdhdEnd] = Child(MdiaAt, MdiaEnd, "mdhd");
        Result.Timescale = Be32(Bytes, MdhdAt + (Bytes[MdhdAt] == 1 ? 20 : 12));
        const auto [MinfAt, MinfEnd] = Child(MdiaAt, MdiaEnd, "minf");
        const auto [StblAt, StblEnd] = Child(MinfAt, MinfEnd, "stbl");
        const auto [SttsAt, SttsEnd] = Child(StblAt, StblEnd, "stts");
        const quint32 Entries = Be32(Bytes, SttsAt + 4);
        for (quint32 I = 0; I < Entries && SttsAt + 16 + 8 * qsizetype(I) <= SttsEnd; ++I)
            Result.Steps.append({Be32(Bytes, SttsAt + 8 + 8 * I), Be32(Bytes, SttsAt + 12 + 8 * I)});
        break;
    }
    return Result;
}

// One source of the table: how it is made, where its colours are flat, and what it holds.
struct TSource {
    TSource(const QString &SourceName, const QString &SourcePath) : Name(SourceName), Path(SourcePath) {}
    QString Name;
    QString Path;     // the WebM
    QString Output;   // the program's MP4 of it
    QString Declared; // setparams words that read its pictures as its head declares them; empty: as decoded
    QList<QPoint> Points;
    double SnapshotAt = 0;
    bool Play = true;     // played through in the browsers (short sources); otherwise only looked at
    bool Steady = false;  // its frames come at one rate within its clock's rounding
    bool Variable = false; // its frames have real gaps, which must stay
    bool Hdr = false;      // HDR10: comes out SDR BT.709
    // Read from the source.
    double PictureStart = 0, SoundStart = -1, End = 0, FrameStep = 0;
    int Frames = 0;
    QList<QList<int>> Truth; // the colours at Points as the head declares them
};

QJsonObject PlayerResult(const QJsonObject &Results, const QString &Player, const QString &Id)
{
    return Results.value(Player).toObject().value(Id).toObject();
}
} // namespace

class tst_Players : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sourceAsChromiumShowsIt_data();
    void sourceAsChromiumShowsIt();
    void colours_data();
    void colours();
    void pictureStart_data();
    void pictureStart();
    void soundStart_data();
    void soundStart();
    void length_data();
    void length();
    void eachFrameDecoded_data();
    void eachFrameDecoded();
    void frameRate_data();
    void frameRate();
    void hdrComesOutSdr();
    void anUnplayableFileFailsItsRowOnly();

private:
    bool makeSources();
    bool readSource(TSource &Source);
    bool makePlayerReference(const TSource &Source, const QString &Path);
    void addRows(const QStringList &Players, bool (*Wanted)(const TSource &));
    const TSource &source(const QString &Name) const;
    QString path(const QString &Name) const { return m_dir.filePath(Name); }

    QTemporaryDir m_dir;
    QList<TSource> m_sources;
    QJsonObject m_results;
};

// The reference made with plain FFmpeg words that do the right thing: the harness's own proof.
// Its picture and sound start at 0.000 and 0.470 s, it lasts 3 s at a constant 30 fps, and its
// colours are four flat patches, converted once to limited BT.709 and tagged so.
static const char *const Reference = "reference (right by hand)";

bool tst_Players::makeSources()
{
    const QString Recordings = RecordingsFolder();
    const auto Picture = [](const QString &Size, double Seconds) {
        return QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(Size).arg(Seconds)};
    };
    const QStringList Sound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3"};
    const QStringList Vp8{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"};
    const QStringList Vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"};
    const QStringList Opus{"-c:a", "libopus"};
    const QList<QPoint> Patches{{40, 30}, {120, 30}, {40, 90}, {120, 90}};

    {
        TSource S{Reference, path("reference.mp4")};
        S.Output = S.Path;
        S.Points = Patches;
        S.SnapshotAt = 1.5;
        S.Steady = true;
        if (!Ffmpeg({"-f", "lavfi", "-i", "color=c=0x7e29a3:size=80x60:rate=30:duration=3", "-f", "lavfi", "-i",
                     "color=c=0x2040e0:size=80x60:rate=30:duration=3", "-f", "lavfi", "-i",
                     "color=c=0xe0d020:size=80x60:rate=30:duration=3", "-f", "lavfi", "-i",
                     "color=c=0x013984:size=80x60:rate=30:duration=3", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=2.53", "-filter_complex",
                     "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack,scale=out_color_matrix=bt709:out_range=tv,"
                     "format=yuv420p[v];[4]adelay=470|470,apad=whole_dur=3[a]",
                     "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-qp", "0", "-colorspace", "bt709",
                     "-color_range", "tv", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:a", "aac",
                     "-movflags", "+faststart", "file:" + S.Path}))
            return false;
        S.SoundStart = 0.470;
        m_sources.append(S);
    }
    if (!Recordings.isEmpty()) {
        TSource S{"Chromium VP8 recording", Recordings + "chromium-vp8-timeslice.webm"};
        // Its head: full range, BT.709 matrix and primaries, sRGB transfer.
        S.Declared = "setparams=range=pc:colorspace=bt709:color_primaries=bt709:color_trc=iec61966-2-1";
        S.Points = {{100, 60}, {10, 10}, {630, 10}, {10, 350}, {630, 350}};
        S.SnapshotAt = 2.0;
        S.Steady = false; // a browser's recording: its steps wander with the page's timer
        m_sources.append(S);
        TSource G{"GNOME Shell screencast", Recordings + "gnome-screencast-moving.webm"};
        G.Declared = "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709";
        G.Points = {{100, 400}, {800, 500}, {400, 14}};
        G.SnapshotAt = 5.0;
        G.Play = false; // 20 s: looked at, not played through
        G.Variable = true;
        m_sources.append(G);
    }
    {
        // As GNOME Shell's recorder writes it: vp8enc and webmmux, BT.709 in the head.
        TSource S{"GStreamer webmmux VP8, BT.709", path("webmmux.webm")};
        S.Declared = "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709";
        S.Points = {{22, 60}, {68, 60}, {114, 60}, {297, 60}};
        S.SnapshotAt = 1.5;
        S.Steady = true;
        if (!RunTool(QStringLiteral("gst-launch-1.0"),
                     {"-q", "videotestsrc", "pattern=smpte", "num-buffers=90", "!",
                      "video/x-raw,width=320,height=240,framerate=30/1,colorimetry=bt709", "!", "vp8enc",
                      "deadline=1", "target-bitrate=2000000", "!", "webmmux", "!", "filesink", "location=" + S.Path}))
            return false;
        m_sources.append(S);
    }
    {
        TSource S{"VP8 and Opus with WebVTT and chapters", path("subtitles.webm")};
        const QString Vtt = path("subtitles.vtt"), Chapters = path("chapters.txt");
        QFile V(Vtt), C(Chapters);
        if (!V.open(QIODevice::WriteOnly) || !C.open(QIODevice::WriteOnly))
            return false;
        V.write("WEBVTT\n\n00:00.500 --> 00:01.500\nfirst\n\n00:01.500 --> 00:02.500\nsecond\n");
        C.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n");
        V.close();
        C.close();
        if (!Ffmpeg(Picture("320x240", 3) + Sound + QStringList{"-i", Vtt, "-i", Chapters, "-map", "0:v", "-map", "1:a",
                                                               "-map", "2:s", "-map_chapters", "3"} +
                    Vp8 + Opus + QStringList{"-c:s", "webvtt", "file:" + S.Path}))
            return false;
        m_sources.append(S);
    }
    {
        TSource S{"470 ms sound delay (mkvmerge --sync)", path("delay.webm")};
        const QString Plain = path("delay-plain.webm");
        if (!Ffmpeg(Picture("320x240", 3) + Sound + Vp8 + Opus + QStringList{"file:" + Plain}) ||
            !RunTool(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", S.Path, "--sync", "1:470", Plain}))
            return false;
        m_sources.append(S);
    }
    {
        TSource S{"30 fps VP9 at a 1 ms clock", path("steady.webm")};
        S.Steady = true;
        if (!Ffmpeg(Picture("320x240", 3) + Sound + Vp9 + Opus + QStringList{"file:" + S.Path}))
            return false;
        m_sources.append(S);
    }
    {
        // As a site's HDR10 video: VP9 profile 2, 10-bit, BT.2020 and PQ, with mastering data in the head.
        TSource S{"HDR10 VP9", path("hdr10.webm")};
        const QString Plain = path("hdr10-plain.webm");
        S.Hdr = true;
        if (!Ffmpeg(Picture("320x240", 2) + Sound + QStringList{"-t", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                                              "-cpu-used", "8", "-profile:v", "2", "-pix_fmt",
                                                              "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                                                              "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv"} +
                    Opus + QStringList{"file:" + Plain}) ||
            !RunTool(QStringLiteral("mkvmerge"),
                     {"-q", "--webm", "-o", S.Path, "--max-luminance", "0:1000", "--min-luminance", "0:0.005",
                      "--max-content-light", "0:1000", "--max-frame-light", "0:400", Plain}))
            return false;
        m_sources.append(S);
    }
    return true;
}

bool tst_Players::readSource(TSource &S)
{
    const QList<double> Pictures = PacketTimes(S.Path, QStringLiteral("v:0"));
    if (Pictures.isEmpty())
        return false;
    S.Frames = Pictures.size();
    S.PictureStart = qMax(0.0, Pictures.first());
    S.FrameStep = Pictures.size() > 1 ? (Pictures.last() - Pictures.first()) / (Pictures.size() - 1) : 1.0 / 30;
    if (S.SoundStart < 0) {
        const QList<double> Sounds = PacketTimes(S.Path, QStringLiteral("a:0"));
        // A sound with a codec delay starts before 0 in the file; what is heard starts at 0.
        S.SoundStart = Sounds.isEmpty() ? -1 : qMax(0.0, Sounds.first());
    }
    S.End = MediaEnd(S.Path);
    if (S.Points.isEmpty())
        return true;
    // The picture shown at SnapshotAt, read as the head declares it, as 8-bit RGB.
    const QString Raw = path(QFileInfo(S.Path).completeBaseName() + ".rgb");
    const QString Width = Probe(S.Path, QStringLiteral("stream=width"), QStringLiteral("v:0"));
    const QString Height = Probe(S.Path, QStringLiteral("stream=height"), QStringLiteral("v:0"));
    QString Filter = QStringLiteral("select='lte(t\\,%1)'").arg(S.SnapshotAt);
    if (!S.Declared.isEmpty())
        Filter += u',' + S.Declared;
    Filter += QStringLiteral(",scale=flags=accurate_rnd+full_chroma_int,format=rgb24");
    if (!Ffmpeg({"-i", "file:" + S.Path, "-an", "-sn", "-vf", Filter, "-fps_mode", "passthrough", "-f", "rawvideo",
                 "file:" + Raw}))
        return false;
    QFile File(Raw);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    // Every picture up to the time is written; the last one is the one shown then.
    const int Stride = 3 * Width.toInt();
    const qsizetype FrameSize = qsizetype(Stride) * Height.toInt();
    const QByteArray Bytes = File.readAll().right(FrameSize);
    for (const QPoint &P : S.Points) {
        const qsizetype At = qsizetype(P.y()) * Stride + 3 * P.x();
        if (At + 3 > Bytes.size())
            return false;
        S.Truth.append({quint8(Bytes[At]), quint8(Bytes[At + 1]), quint8(Bytes[At + 2])});
    }
    return true;
}

// The source's picture as a right MP4 in the output's own colour form (its matrix, limited range),
// made losslessly: what a browser shows of that is what it should show of the output, whatever
// rounding of its own it adds.
bool tst_Players::makePlayerReference(const TSource &S, const QString &Path)
{
    QString Matrix = Probe(S.Output, QStringLiteral("stream=color_space"), QStringLiteral("v:0"));
    if (Matrix.isEmpty() || Matrix == u"unknown")
        Matrix = QStringLiteral("bt709");
    const bool Bt709 = Matrix == u"bt709";
    QString Filter = QStringLiteral("trim=end=%1").arg(S.SnapshotAt + 0.5);
    if (!S.Declared.isEmpty())
        Filter += u',' + S.Declared;
    Filter += QStringLiteral(",scale=out_color_matrix=%1:out_range=tv:flags=accurate_rnd+full_chroma_int,format=yuv420p")
                  .arg(Bt709 ? QStringLiteral("bt709") : QStringLiteral("bt601"));
    return Ffmpeg({"-i", "file:" + S.Path, "-an", "-sn", "-vf", Filter, "-fps_mode", "passthrough", "-c:v", "libx264",
                   "-qp", "0", "-preset", "ultrafast", "-colorspace", Bt709 ? "bt709" : "bt470bg", "-color_range", "tv",
                   "-color_primaries", Bt709 ? "bt709" : "bt470bg", "-color_trc", Bt709 ? "bt709" : "smpte170m",
                   "file:" + Path});
}

void tst_Players::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("The players run on the Linux suite");
#endif
    // Every one of these is installed by scripts/setup.sh; a missing one is a failure.
    for (const char *Tool : {"ffmpeg", "ffprobe", "mkvmerge", "gst-launch-1.0", "firefox-esr", "chromium", "pulseaudio"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(Tool)).isEmpty(), Tool);
    QVERIFY(m_dir.isValid());
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
    QElapsedTimer Clock;
    Clock.start();
    QVERIFY(makeSources());

    QJsonArray Files;
    const auto Snapshot = [](const TSource &S) {
        QJsonArray Points;
        for (const QPoint &P : S.Points)
            Points.append(QJsonArray{P.x(), P.y()});
        return QJsonArray{QJsonObject{{"t", S.SnapshotAt}, {"points", Points}}};
    };
    for (TSource &S : m_sources) {
        if (S.Output.isEmpty()) {
            S.Output = path(QFileInfo(S.Path).completeBaseName() + ".mp4");
            // As the window converts: the head read once, the words fitted to it and to the tool.
            QString Reason;
            QVERIFY2(ConvertSource(ToolUnderTest(), S.Path, S.Output, nullptr, Reason), qPrintable(S.Name + ": " + Reason));
        }
        QVERIFY2(readSource(S), qPrintable(S.Name));
        const QJsonArray Snaps = S.Points.isEmpty() ? QJsonArray() : Snapshot(S);
        Files.append(QJsonObject{{"id", S.Name}, {"path", S.Output}, {"play", S.Play}, {"seconds", S.End},
                                 {"snaps", Snaps}});
        if (!S.Points.isEmpty() && S.Name != QLatin1String(Reference)) {
            const QString Ref = path(QFileInfo(S.Path).completeBaseName() + "-reference.mp4");
            QVERIFY2(makePlayerReference(S, Ref), qPrintable(S.Name));
            Files.append(QJsonObject{{"id", S.Name + " / reference"}, {"path", Ref}, {"play", false}, {"snaps", Snaps}});
            Files.append(QJsonObject{{"id", S.Name + " / source"}, {"path", S.Path}, {"play", false}, {"snaps", Snaps}});
        }
    }
    // Bytes that are no video, second in the list: the browsers must report it and go on.
    QFile Unplayable(path("not a video.mp4"));
    QVERIFY(Unplayable.open(QIODevice::WriteOnly));
    Unplayable.write(QByteArray(4096, 'x'));
    Unplayable.close();
    Files.insert(1, QJsonObject{{"id", "not a video"}, {"path", Unplayable.fileName()}, {"play", true}, {"seconds", 1}});
    qInfo("samples made and converted in %.1f s", Clock.elapsed() / 1000.0);

    const QString Plan = path("plan.json"), Results = path("results.json");
    QFile PlanFile(Plan);
    QVERIFY(PlanFile.open(QIODevice::WriteOnly));
    PlanFile.write(QJsonDocument(QJsonObject{{"files", Files},
                                             {"players", QJsonArray{"firefox", "chromium", "gstreamer"}}})
                       .toJson());
    PlanFile.close();
    Clock.restart();
    QProcess Harness;
    Harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // GStreamer's Python binding is Debian's: the system's interpreter, whatever else is on PATH.
    Harness.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(KESTROVA_SOURCE_DIR "/tests/players/players.py"), Plan, Results});
    QVERIFY2(Harness.waitForFinished(600000) && Harness.exitCode() == 0, "the players' harness did not finish");
    QFile ResultFile(Results);
    QVERIFY(ResultFile.open(QIODevice::ReadOnly));
    m_results = QJsonDocument::fromJson(ResultFile.readAll()).object();
    qInfo("played in %.1f s", Clock.elapsed() / 1000.0);
    for (const QJsonValue &Error : m_results.value("errors").toArray())
        qWarning("%s", qPrintable(Error.toString()));
}

const TSource &tst_Players::source(const QString &Name) const
{
    for (const TSource &S : m_sources)
        if (S.Name == Name)
            return S;
    qFatal("no source %s", qPrintable(Name));
}

void tst_Players::addRows(const QStringList &Players, bool (*Wanted)(const TSource &))
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("player");
    for (const TSource &S : m_sources)
        if (Wanted(S))
            for (const QString &Player : Players)
                QTest::addRow("%s, %s", qPrintable(S.Name), qPrintable(Player)) << S.Name << Player;
}

void tst_Players::sourceAsChromiumShowsIt_data()
{
    QTest::addColumn<QString>("sourceName");
    for (const TSource &S : m_sources)
        if (!S.Declared.isEmpty())
            QTest::newRow(qPrintable(S.Name)) << S.Name;
}

// The colours the rows are held against are what Chromium shows of the WebM itself, which honours
// the head's colour (Firefox takes VP8 as BT.601 whatever the head says): the proof that the
// source is read right. Chromium's BT.709 conversion takes blue up to 13 levels off (see the
// reference's row).
void tst_Players::sourceAsChromiumShowsIt()
{
    QFETCH(QString, sourceName);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, QStringLiteral("chromium"), S.Name + " / source");
    QVERIFY2(!Shown.isEmpty() && !Shown.contains("error"), qPrintable(Shown.value("error").toString("no result")));
    const QJsonArray Colours = Shown.value("snapshots").toArray().at(0).toObject().value("colours").toArray();
    QCOMPARE(Colours.size(), S.Points.size());
    for (int I = 0; I < S.Points.size(); ++I) {
        const QJsonArray Colour = Colours[I].toArray();
        const QString Seen = QStringLiteral("(%1,%2,%3) for (%4,%5,%6) at (%7,%8)")
                                 .arg(Colour[0].toInt()).arg(Colour[1].toInt()).arg(Colour[2].toInt())
                                 .arg(S.Truth[I][0]).arg(S.Truth[I][1]).arg(S.Truth[I][2])
                                 .arg(S.Points[I].x()).arg(S.Points[I].y());
        QVERIFY2(qAbs(Colour[0].toInt() - S.Truth[I][0]) <= 4 && qAbs(Colour[1].toInt() - S.Truth[I][1]) <= 4 &&
                     qAbs(Colour[2].toInt() - S.Truth[I][2]) <= 13,
                 qPrintable(Seen));
    }
}

void tst_Players::colours_data()
{
    addRows({"firefox", "chromium", "gstreamer"}, [](const TSource &S) { return !S.Points.isEmpty(); });
}

void tst_Players::colours()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, player);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, player, S.Name);
    QVERIFY2(!Shown.isEmpty() && !Shown.contains("error"), qPrintable(Shown.value("error").toString("no result")));
    const QJsonArray Colours = Shown.value("snapshots").toArray().at(0).toObject().value("colours").toArray();
    QCOMPARE(Colours.size(), S.Points.size());
    // A browser takes blue off by up to 13 levels in BT.709 and 29 on a saturated yellow in BT.601
    // (its quick YUV conversion), and GStreamer's 8-bit conversion up to 5 near white, so each
    // player is held against what it shows of a right MP4 of the same picture in the output's own
    // colour form, converted by hand (lossless): what is left is the conversion's own error.
    QList<QList<int>> Expected = S.Truth;
    if (S.Name != QLatin1String(Reference)) {
        const QJsonArray Right = PlayerResult(m_results, player, S.Name + " / reference")
                                     .value("snapshots").toArray().at(0).toObject().value("colours").toArray();
        QCOMPARE(Right.size(), S.Points.size());
        for (int I = 0; I < Right.size(); ++I)
            for (int C = 0; C < 3; ++C)
                Expected[I][C] = Right[I].toArray()[C].toInt();
    }
    int Worst = 0;
    QStringList Seen;
    for (int I = 0; I < S.Points.size(); ++I) {
        const QJsonArray Colour = Colours[I].toArray();
        for (int C = 0; C < 3; ++C)
            Worst = qMax(Worst, qAbs(Colour[C].toInt() - Expected[I][C]));
        Seen << QStringLiteral("(%1,%2,%3) for (%4,%5,%6)")
                    .arg(Colour[0].toInt()).arg(Colour[1].toInt()).arg(Colour[2].toInt())
                    .arg(Expected[I][0]).arg(Expected[I][1]).arg(Expected[I][2]);
    }
    if (S.Name == QLatin1String(Reference) && player != u"gstreamer") {
        // The harness's proof in a browser: its own BT.709 conversion takes blue about 0.11 of the
        // blue difference's distance from grey off (5 to 9 levels on the four patches, 12 on a
        // yellow bar), red and green stay within 4.
        for (int I = 0; I < S.Points.size(); ++I) {
            const QJsonArray Colour = Colours[I].toArray();
            QVERIFY2(qAbs(Colour[0].toInt() - Expected[I][0]) <= 4 && qAbs(Colour[1].toInt() - Expected[I][1]) <= 4 &&
                         qAbs(Colour[2].toInt() - Expected[I][2]) <= 13,
                     qPrintable(Seen.join(QStringLiteral(", "))));
        }
        return;
    }
    QVERIFY2(Worst <= 4, qPrintable(Seen.join(QStringLiteral(", "))));
}

void tst_Players::pictureStart_data()
{
    addRows({"firefox", "chromium", "gstreamer"}, [](const TSource &S) { return S.Play; });
}

void tst_Players::pictureStart()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, player);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, player, S.Name);
    QVERIFY2(Shown.value("ended").toBool(), qPrintable(Shown.value("error").toString("not played to its end")));
    const double First = Shown.value("firstPicture").toDouble(-1);
    QVERIFY2(qAbs(First - S.PictureStart) <= S.FrameStep + 0.0005,
             qPrintable(QStringLiteral("first picture at %1 s, the source's at %2 s").arg(First).arg(S.PictureStart)));
}

void tst_Players::soundStart_data()
{
    addRows({"firefox", "chromium", "gstreamer"}, [](const TSource &S) { return S.Play && S.SoundStart >= 0; });
}

void tst_Players::soundStart()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, player);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, player, S.Name);
    QVERIFY2(Shown.value("ended").toBool(), qPrintable(Shown.value("error").toString("not played to its end")));
    const double First = Shown.value("firstSound").toDouble(-1);
    // Each browser's element clock runs a steady way off the samples it hands the page: Firefox's
    // behind by its output's latency (the reference, which starts at 0.470 s, is placed at 0.444 to
    // 0.451 s in every play, idle or with every core busy), Chromium's within 15 ms. Either bound is
    // far short of a lost delay (70 ms and more).
    const double Bound = player == u"firefox" ? 0.050 : 0.030;
    QVERIFY2(qAbs(First - S.SoundStart) <= Bound,
             qPrintable(QStringLiteral("first sound at %1 s, the source's at %2 s").arg(First).arg(S.SoundStart)));
}

void tst_Players::length_data()
{
    addRows({"firefox", "chromium", "gstreamer"}, [](const TSource &) { return true; });
}

void tst_Players::length()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, player);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, player, S.Name);
    QVERIFY2(!Shown.isEmpty() && !Shown.contains("error"), qPrintable(Shown.value("error").toString("no result")));
    // A browser's length is its duration and, where it played through, where it ended; GStreamer's
    // where its last picture or sound ends.
    QList<double> Lengths{Shown.value(player == u"gstreamer" ? "endedAt" : "duration").toDouble()};
    if (Shown.contains("endedAt") && player != u"gstreamer")
        Lengths.append(Shown.value("endedAt").toDouble());
    double Worst = Lengths.first();
    for (const double Length : Lengths)
        Worst = qAbs(Length - S.End) > qAbs(Worst - S.End) ? Length : Worst;
    QVERIFY2(qAbs(Worst - S.End) <= S.FrameStep + 0.0005,
             qPrintable(QStringLiteral("%1 s, the source %2 s").arg(Worst).arg(S.End)));
}

void tst_Players::eachFrameDecoded_data()
{
    addRows({"firefox", "chromium", "gstreamer"}, [](const TSource &S) { return S.Play; });
}

void tst_Players::eachFrameDecoded()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, player);
    const TSource &S = source(sourceName);
    const QJsonObject Shown = PlayerResult(m_results, player, S.Name);
    QVERIFY2(Shown.value("ended").toBool(), qPrintable(Shown.value("error").toString("not played to its end")));
    const int Decoded = Shown.value("decodedFrames").toInt();
    QVERIFY2(qAbs(Decoded - S.Frames) <= 1, qPrintable(QStringLiteral("%1 frames of %2").arg(Decoded).arg(S.Frames)));
}

void tst_Players::frameRate_data()
{
    QTest::addColumn<QString>("sourceName");
    for (const TSource &S : m_sources)
        if (S.Steady || S.Variable)
            QTest::newRow(qPrintable(S.Name)) << S.Name;
}

void tst_Players::frameRate()
{
    QFETCH(QString, sourceName);
    const TSource &S = source(sourceName);
    const TSampleSteps Steps = VideoSampleSteps(S.Output);
    QVERIFY(Steps.Timescale > 0 && !Steps.Steps.isEmpty());
    QStringList Written;
    for (const auto &[Count, Delta] : Steps.Steps)
        Written << QStringLiteral("%1x%2").arg(Count).arg(Delta);
    if (S.Steady) {
        // One sample duration for every frame (the last may differ: it ends where the source does).
        QSet<quint32> Deltas;
        for (int I = 0; I < Steps.Steps.size(); ++I)
            if (!(I == Steps.Steps.size() - 1 && Steps.Steps[I].first == 1))
                Deltas.insert(Steps.Steps[I].second);
        QVERIFY2(Deltas.size() == 1, qPrintable(QStringLiteral("stts at %1: %2").arg(Steps.Timescale).arg(Written.join(u' '))));
    } else {
        // Each frame at its own time, to the source clock's millisecond.
        const QList<double> Source = PacketTimes(S.Path, QStringLiteral("v:0"));
        const QList<double> Output = PacketTimes(S.Output, QStringLiteral("v:0"));
        QCOMPARE(Output.size(), Source.size());
        double Worst = 0;
        for (int I = 0; I < Source.size(); ++I)
            Worst = qMax(Worst, qAbs((Output[I] - Output[0]) - (Source[I] - Source[0])));
        QVERIFY2(Worst <= 0.0015, qPrintable(QStringLiteral("a frame moved by %1 s").arg(Worst)));
    }
}

void tst_Players::hdrComesOutSdr()
{
    // What a player that knows no HDR shows right: 8-bit BT.709, without the PQ or HLG transfer.
    if (!ConverterToolVersion(ToolUnderTest()).HasToneMapping)
        QSKIP("this FFmpeg has no zscale and tonemap: its HDR output stays unmapped");
    for (const TSource &S : m_sources) {
        if (!S.Hdr)
            continue;
        const QStringList Tags = Probe(S.Output, QStringLiteral("stream=pix_fmt,color_transfer,color_primaries"),
                                       QStringLiteral("v:0")).split(u'\n');
        QCOMPARE(Tags.size(), 3);
        const QString Written = Tags.join(u' ');
        QVERIFY2(Tags[0] == u"yuv420p" && Tags[1] == u"bt709" && Tags[2] == u"bt709", qPrintable(Written));
    }
}

void tst_Players::anUnplayableFileFailsItsRowOnly()
{
    // The harness itself: a file a player cannot open is an error of its own row, and the files
    // after it still play.
    for (const char *Player : {"firefox", "chromium", "gstreamer"}) {
        const QJsonObject Shown = PlayerResult(m_results, QLatin1String(Player), QStringLiteral("not a video"));
        QVERIFY2(Shown.contains("error"), Player);
        QVERIFY2(PlayerResult(m_results, QLatin1String(Player), m_sources.last().Name).value("ended").toBool(), Player);
    }
}

QTEST_GUILESS_MAIN(tst_Players)
#include "tst_players.moc"

// Whole files convert whole, at their own times, and files cut off are caught, with whatever
// FFmpeg runs: streams that end at different times, sound that starts late and subtitles that end
// early must not make a complete file look cut off (the last status line of some releases stops
// at the stream that ended first), the current file's bar ends full, and frames that come at
// irregular times keep them although the file declares a frame rate. Samples are made with the
// system's FFmpeg and mkvtoolnix; the conversion runs the FFmpeg under test.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "engine/conversion.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
QList<QPair<qint64, qint64>> Calls; // (Position, Size) of every callback

void RecordProgress(qint64 Position, qint64 Size, bool &)
{
    Calls.append({Position, Size});
}

QStringList Sources(double PictureSeconds, double SoundSeconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=10:duration=%1").arg(PictureSeconds),
            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(SoundSeconds)};
}

const QStringList Vp9Opus{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"};
} // namespace

class tst_Completeness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeOrCut_data();
    void wholeOrCut();
    void eachFrameAtItsOwnTime_data();
    void eachFrameAtItsOwnTime();
    void judgedOnPictureAndSound_data();
    void judgedOnPictureAndSound();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    bool makeSample(const QString &Kind, const QString &Path);
    QString sourceFor(const QString &Kind, const QString &Change);
    bool convertRecorded(const QString &Source, QString &Reason);

    QTemporaryDir m_dir;
    QString m_tool;
};

void tst_Completeness::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("The samples are made by Linux tools (mkvmerge): the Linux suite runs these");
#endif
    QVERIFY(HaveRealFfmpeg());
    m_tool = ToolUnderTest();
    QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));
    qInfo("Converting with %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(m_dir.isValid());
}

bool tst_Completeness::makeSample(const QString &Kind, const QString &Path)
{
    const auto Ffmpeg = [](const QStringList &Arguments) {
        return RunTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
    };
    if (Kind == u"sound outlasts the picture")
        return Ffmpeg(Sources(3, 4) + Vp9Opus + QStringList{"file:" + Path});
    if (Kind == u"picture outlasts the sound")
        return Ffmpeg(Sources(4, 3) + Vp9Opus + QStringList{"file:" + Path});
    if (Kind == u"sound starts 1.5 s late") {
        const QString Plain = Path + QStringLiteral(".plain.webm");
        return Ffmpeg(Sources(4, 4) + Vp9Opus + QStringList{"file:" + Plain}) &&
               RunTool(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", Path, "--sync", "1:1500", Plain});
    }
    if (Kind == u"subtitles end a second before the picture") {
        const QString Words = Path + QStringLiteral(".vtt");
        QFile File(Words);
        if (!File.open(QIODevice::WriteOnly) || File.write("WEBVTT\n\n00:00:00.500 --> 00:00:03.000\nHello\n") < 0)
            return false;
        File.close();
        return Ffmpeg(Sources(4, 4) + QStringList{"-i", "file:" + Words, "-map", "0", "-map", "1", "-map", "2"} +
                      Vp9Opus + QStringList{"-c:s", "webvtt", "file:" + Path});
    }
    if (Kind == u"the sound pauses for 3 s in the middle") {
        // A recorder that got no sound for a while (a muted or silent source): the picture goes
        // on, and the sound's time stamps jump from 3 s to 6 s.
        return Ffmpeg(Sources(10, 7) + QStringList{"-filter_complex", "[1:a]asetpts='if(gte(T,3),PTS+3/TB,PTS)'[a]",
                                                   "-map", "0:v", "-map", "[a]"} +
                      Vp9Opus + QStringList{"file:" + Path});
    }
    if (Kind == u"ten seconds with two chapters") {
        const QString Chapters = Path + QStringLiteral(".chapters.txt");
        QFile File(Chapters);
        if (!File.open(QIODevice::WriteOnly) ||
            File.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=5000\ntitle=One\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=10000\ntitle=Two\n") < 0)
            return false;
        File.close();
        return Ffmpeg(Sources(10, 10) + QStringList{"-i", "file:" + Chapters, "-map", "0", "-map", "1", "-map_chapters", "2"} +
                      Vp9Opus + QStringList{"file:" + Path});
    }
    if (Kind == u"a left-out WebVTT subtitle ends 4 s after the picture and sound") {
        // mkvmerge writes WebVTT as S_TEXT/WEBVTT into Matroska, which is left out; its last cue
        // runs to 9 s beside 5 s of picture and sound, and the stored Duration counts it.
        const QString Plain = Path + QStringLiteral(".plain.webm");
        const QString Words = Path + QStringLiteral(".vtt");
        QFile File(Words);
        if (!File.open(QIODevice::WriteOnly) ||
            File.write("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n00:00:08.000 --> 00:00:09.000\nBye\n") < 0)
            return false;
        File.close();
        // Named .mkv for mkvmerge, which keeps a .webm name to what WebM allows.
        const QString Joined = Path + QStringLiteral(".mkv");
        return Ffmpeg(Sources(5, 5) + Vp9Opus + QStringList{"file:" + Plain}) &&
               RunTool(QStringLiteral("mkvmerge"), {"-q", "-o", Joined, Plain, Words}) && QFile::rename(Joined, Path);
    }
    if (Kind == u"a live recording without Duration and Cues") {
        // As a browser writes it: FFmpeg's live mode (no Cues, no sizes sought back), clusters of
        // a second, and the Duration element blanked out.
        if (!Ffmpeg(Sources(8, 8) + QStringList{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                                               "libopus", "-live", "1", "-cluster_time_limit", "1000", "-f", "webm",
                                               "file:" + Path}))
            return false;
        QFile File(Path);
        if (!File.open(QIODevice::ReadWrite))
            return false;
        QByteArray Bytes = File.read(4096);
        const qsizetype At = Bytes.indexOf(QByteArray("\x44\x89\x88", 3)); // Duration, 8 bytes
        if (At >= 0) {
            // A Void element of the same length in its place.
            Bytes.replace(At, 11, QByteArray("\xEC\x89", 2) + QByteArray(9, '\0'));
            File.seek(0);
            File.write(Bytes);
        }
        return true;
    }
    return false;
}

// The source for a row: the sample or real recording Kind, whole or changed.
QString tst_Completeness::sourceFor(const QString &Kind, const QString &Change)
{
    QString Whole;
    if (Kind.endsWith(u".webm")) {
        if (RecordingsFolder().isEmpty())
            return {};
        Whole = RecordingsFolder() + Kind;
    } else {
        Whole = path(Kind + QStringLiteral(".webm"));
        if (!QFile::exists(Whole) && !makeSample(Kind, Whole))
            return {};
    }
    if (Change == u"whole")
        return Whole;
    QFile In(Whole);
    if (!In.open(QIODevice::ReadOnly))
        return {};
    QByteArray Bytes = In.readAll();
    if (Change == u"head -c 250000")
        Bytes.truncate(250000);
    else if (Change == u"cut at its end")
        Bytes.truncate(Bytes.size() * 85 / 100);
    else if (Change == u"30-70 % zeroed")
        Bytes.replace(Bytes.size() * 30 / 100, Bytes.size() * 40 / 100, QByteArray(Bytes.size() * 40 / 100, '\0'));
    const QString Changed = path(QFileInfo(Whole).completeBaseName() + u' ' + Change + QStringLiteral(".webm"));
    QFile Out(Changed);
    if (!Out.open(QIODevice::WriteOnly) || Out.write(Bytes) != Bytes.size())
        return {};
    return Changed;
}

// Converts Source beside itself as the program does, its progress calls recorded in Calls.
bool tst_Completeness::convertRecorded(const QString &Source, QString &Reason)
{
    const QString Destination = path(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"));
    QFile::remove(Destination);
    Calls.clear();
    QString Output;
    return ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output, RecordProgress,
                            Reason);
}

void tst_Completeness::wholeOrCut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("cut"); // only the first half of the file's bytes

    for (const char *Kind : {"sound outlasts the picture", "picture outlasts the sound", "sound starts 1.5 s late",
                             "subtitles end a second before the picture"}) {
        QTest::addRow("%s, whole", Kind) << QString::fromLatin1(Kind) << false;
        QTest::addRow("%s, first half", Kind) << QString::fromLatin1(Kind) << true;
    }
}

void tst_Completeness::wholeOrCut()
{
    QFETCH(QString, kind);
    QFETCH(bool, cut);

    const QString Whole = path(kind + QStringLiteral(".webm"));
    if (!QFile::exists(Whole))
        QVERIFY(makeSample(kind, Whole));
    QString Source = Whole;
    if (cut) {
        Source = path(kind + QStringLiteral(" first half.webm"));
        QFile In(Whole);
        QFile Out(Source);
        QVERIFY(In.open(QIODevice::ReadOnly) && Out.open(QIODevice::WriteOnly));
        Out.write(In.read(In.size() / 2));
    }
    QString Reason;
    const bool Converted = convertRecorded(Source, Reason);
    if (cut) {
        QVERIFY2(!Converted, "a file cut in half counted as converted");
        QVERIFY2(Reason.startsWith(QStringLiteral("Only ")), qPrintable(Reason));
        return;
    }
    QVERIFY2(Converted, qPrintable(Reason));
    // The current file's bar ends full.
    QVERIFY(!Calls.isEmpty());
    QVERIFY(Calls.last().second > 0);
    QCOMPARE(Calls.last().first, Calls.last().second);
}

void tst_Completeness::eachFrameAtItsOwnTime_data()
{
    QTest::addColumn<bool>("releaseKnown");
    // The tool said which release it is: the encoder gets the source's time base, in that release's spelling.
    QTest::newRow("release known") << true;
    // It did not (it answered too slowly, or oddly): the words leave the time base out, which every
    // release accepts. Each frame still comes once, but on the grid of the declared rate.
    QTest::newRow("release unknown") << false;
}

void tst_Completeness::eachFrameAtItsOwnTime()
{
    QFETCH(bool, releaseKnown);
    // Frames shifted off the 30 fps grid by up to 11 ms, in a file whose head declares 1/30 s a
    // frame, as FFmpeg's own Matroska writer stores it for a variable rate.
    const QString Source = path(QStringLiteral("irregular.webm"));
    const QString Destination = path(releaseKnown ? QStringLiteral("irregular.mp4") : QStringLiteral("irregular unknown.mp4"));
    if (!QFile::exists(Source))
        QVERIFY(RunTool(QStringLiteral("ffmpeg"),
                {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=320x240:rate=30:duration=3,settb=1/1000,"
                 "setpts='PTS+if(eq(mod(N\\,3)\\,1)\\,11\\,0)+if(eq(mod(N\\,5)\\,2)\\,-7\\,0)'",
                 "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-fps_mode", "vfr", "file:" + Source})
            && RunTool(QStringLiteral("mkvpropedit"), {"-q", Source, "--edit", "track:v1", "--set", "default-duration=33333333"}));

    const QStringList Words = releaseKnown ? ConverterOptionWords(Source, m_tool)
                                           : ConverterOptionWords(ReadSourceHeader(Source), TToolVersion{});
    QCOMPARE(Words.contains(QStringLiteral("-enc_time_base:v")), releaseKnown);
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(m_tool, Source, Destination, Words, Output, nullptr, Reason), qPrintable(Reason));
    const auto Stamps = [](const QString &Path) {
        QList<double> Seconds;
        const QString Text = RunAndRead(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                    "frame=pts_time", "-of", "csv=p=0", "file:" + Path});
        for (const QString &Line : Text.split(u'\n', Qt::SkipEmptyParts))
            Seconds << Line.trimmed().remove(u',').toDouble();
        std::sort(Seconds.begin(), Seconds.end());
        return Seconds;
    };
    const QList<double> In = Stamps(Source);
    const QList<double> Out = Stamps(Destination);
    QCOMPARE(Out.size(), In.size());
    QVERIFY(In.size() > 80);
    bool Irregular = false;
    for (qsizetype I = 0; I < In.size(); ++I) {
        Irregular = Irregular || qAbs(In[I] - I / 30.0) > 0.005;
        // Within 1 ms of the source's time; without the time base, within half a frame of it.
        const double Allowed = releaseKnown ? 0.001 : 0.5 / 30 + 0.001;
        QVERIFY2(qAbs(Out[I] - In[I]) <= Allowed,
                 qPrintable(QStringLiteral("frame %1 at %2 s, the source's at %3 s").arg(I).arg(Out[I]).arg(In[I])));
    }
    QVERIFY(Irregular); // the sample is what it claims to be
}

void tst_Completeness::judgedOnPictureAndSound_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("converts");

    const QString Chapters = QStringLiteral("ten seconds with two chapters");
    QTest::newRow("chapters, whole") << Chapters << "whole" << true;
    QTest::newRow("chapters, head -c 250000") << Chapters << "head -c 250000" << false;
    QTest::newRow("chapters, 30-70 % zeroed") << Chapters << "30-70 % zeroed" << false;
    QTest::newRow("sound that pauses, whole") << "the sound pauses for 3 s in the middle" << "whole" << true;
    QTest::newRow("sound that pauses, 30-70 % zeroed") << "the sound pauses for 3 s in the middle" << "30-70 % zeroed"
                                                      << false;
    QTest::newRow("late left-out subtitle") << "a left-out WebVTT subtitle ends 4 s after the picture and sound" << "whole"
                                            << true;
    for (const char *Kind : {"a live recording without Duration and Cues", "chromium-vp8-timeslice.webm",
                             "firefox-vp8-resized.webm"}) {
        QTest::addRow("%s, whole", Kind) << Kind << "whole" << true;
        QTest::addRow("%s, cut at its end", Kind) << Kind << "cut at its end" << true;
        QTest::addRow("%s, 30-70 %% zeroed", Kind) << Kind << "30-70 % zeroed" << false;
    }
}

void tst_Completeness::judgedOnPictureAndSound()
{
    QFETCH(QString, kind);
    QFETCH(QString, change);
    QFETCH(bool, converts);

    if (kind.endsWith(u".webm") && RecordingsFolder().isEmpty())
        QSKIP("No real recordings on this machine");
    const QString Source = sourceFor(kind, change);
    QVERIFY(!Source.isEmpty());
    QString Reason;
    const bool Converted = convertRecorded(Source, Reason);
    if (!converts) {
        QVERIFY2(!Converted, "a damaged or incomplete file counted as converted");
        QVERIFY2(Reason.startsWith(QStringLiteral("Only ")), qPrintable(Reason));
        qInfo("%s", qPrintable(Reason));
        return;
    }
    QVERIFY2(Converted, qPrintable(Reason));
    // The current file's bar knows the length (a recording that stores none included), moves
    // on the way and ends full.
    QVERIFY(!Calls.isEmpty());
    const qint64 Length = Calls.last().second;
    QVERIFY(Length > 0);
    QCOMPARE(Calls.last().first, Length);
    // How many status lines come on the way depends on the machine's speed; every one that gives a
    // position comes with the length, so the bar is never a marquee once the tool speaks.
    const bool Determinate = std::all_of(Calls.cbegin(), Calls.cend(), [](const QPair<qint64, qint64> &Call) {
        return Call.first == 0 || Call.second > 0;
    });
    QVERIFY(Determinate);
    QStringList Seen;
    for (const auto &Call : Calls) {
        const QString Text = QStringLiteral("%1/%2").arg(Call.first).arg(Call.second);
        if (Seen.isEmpty() || Seen.last() != Text)
            Seen << Text;
    }
    qInfo("bar (position/length, ms): %s", qPrintable(Seen.join(u' ')));
}

QTEST_GUILESS_MAIN(tst_Completeness)
#include "tst_completeness.moc"

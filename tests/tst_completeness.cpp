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

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    bool makeSample(const QString &Kind, const QString &Path);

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
    return false;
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
    const QString Destination = path(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"));
    QFile::remove(Destination);

    Calls.clear();
    QString Output;
    QString Reason;
    const bool Converted = ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output,
                                            RecordProgress, Reason);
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

QTEST_GUILESS_MAIN(tst_Completeness)
#include "tst_completeness.moc"

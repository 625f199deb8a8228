// Whole files convert whole and files cut off are caught, with whatever FFmpeg runs: streams that
// end at different times, sound that starts late and subtitles that end early must not make a
// complete file look cut off (the last status line of some releases stops at the stream that
// ended first), and the current file's bar ends full. Samples are made with the system's FFmpeg
// and mkvmerge; the conversion runs the FFmpeg under test.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "engine/converterrunner.h"
#include "engine/convertertool.h"
#include "testsupport.h"

namespace {
QList<QPair<qint64, qint64>> Calls; // (Position, Size) of every callback

void RecordProgress(qint64 Position, qint64 Size, bool &)
{
    Calls.append({Position, Size});
}

bool Run(const QString &Program, const QStringList &Arguments)
{
    QProcess Process;
    Process.start(Program, Arguments);
    if (!Process.waitForFinished(120000) || Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(Program), Process.readAllStandardError().constData());
        return false;
    }
    return true;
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
        return Run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
    };
    if (Kind == u"sound outlasts the picture")
        return Ffmpeg(Sources(3, 4) + Vp9Opus + QStringList{"file:" + Path});
    if (Kind == u"picture outlasts the sound")
        return Ffmpeg(Sources(4, 3) + Vp9Opus + QStringList{"file:" + Path});
    if (Kind == u"sound starts 1.5 s late") {
        const QString Plain = Path + QStringLiteral(".plain.webm");
        return Ffmpeg(Sources(4, 4) + Vp9Opus + QStringList{"file:" + Plain}) &&
               Run(QStringLiteral("mkvmerge"), {"-q", "--webm", "-o", Path, "--sync", "1:1500", Plain});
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
    const bool Converted = ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source), Output,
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

QTEST_GUILESS_MAIN(tst_Completeness)
#include "tst_completeness.moc"

// Conversions that fail, run with the real FFmpeg under test: each gives the reason that names
// its cause, in the same words on every version (see tst_failurereason for the outputs behind
// them), never FFmpeg's "Conversion failed!" or one of its memory addresses.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "testsupport.h"

namespace {
// The folder to remove once the tool has created Destination in it.
struct TRemoval {
    QString Folder;
    QString Destination;
    bool Removed = false;
};
TRemoval Removal;

void RemoveFolderOnceWritten(qint64, qint64, bool &)
{
    if (!Removal.Removed && !Removal.Folder.isEmpty() && QFile::exists(Removal.Destination))
        Removal.Removed = QDir(Removal.Folder).removeRecursively();
}

bool WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Bytes) == Bytes.size();
}
} // namespace

class tst_RealFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reasons_data();
    void reasons();
    void containersUnderTheWrongNameConvert_data();
    void containersUnderTheWrongNameConvert();

private:
    QTemporaryDir m_dir;
    QString m_tool;
    QString m_clip;      // 2 s of VP9 and Opus
    QString m_long;      // 20 s at 640x360: long enough to be caught converting
    QString m_sixteen;   // a 16-channel Opus track, more than AAC takes (8)
};

void tst_RealFailures::initTestCase()
{
    if (!HaveRealFfmpeg())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");
    m_tool = ToolUnderTest();
    QVERIFY(!m_tool.isEmpty());
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(m_dir.isValid());

    m_clip = m_dir.filePath(QStringLiteral("clip.webm"));
    QVERIFY(MakeWebmSample(m_clip, 2));
    m_long = m_dir.filePath(QStringLiteral("long.webm"));
    QVERIFY(MakeWebmSample(m_long, 20,
                           {"-vf", "scale=640:360", "-r", "25", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                            "-cpu-used", "8", "-c:a", "libopus"}));
    QStringList Channels;
    for (int I = 0; I < 16; ++I)
        Channels << QStringLiteral("sin(%1*2*PI*t)").arg(220 + 55 * I);
    m_sixteen = m_dir.filePath(QStringLiteral("sixteen channels.webm"));
    QVERIFY(MakeWebmSample(m_sixteen, 1,
                           {"-f", "lavfi", "-i", "aevalsrc=" + Channels.join(u'|') + ":s=48000:d=1", "-map", "0:v",
                            "-map", "2:a", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                            "libopus", "-mapping_family", "255"}));
}

void tst_RealFailures::reasons_data()
{
    QTest::addColumn<QString>("kind");
    // The whole reason, with {source} and {destination} standing for the paths.
    QTest::addColumn<QString>("reason");

    QTest::newRow("a track that cannot be converted (16-channel Opus)")
        << "sixteen channels" << R"(^Output stream 0:1 \(aac\): Unsupported channel layout "16 channels"$)";
    // The tool reads a source only as a container, never as a raw stream of sound or picture,
    // so nothing is written for a file that holds none.
    QTest::newRow("random bytes named .webm") << "random bytes" << "^my clip\\.webm is not a video file$";
    QTest::newRow("empty file") << "empty" << "^my clip\\.webm is not a video file$";
    QTest::newRow("text named .webm, which 5.1 takes for AMR speech")
        << "text" << "^my clip\\.webm is not a video file$";
    QTest::newRow("source removed before its turn") << "source removed" << "^{source}: No such file or directory$";
    QTest::newRow("output folder missing") << "folder missing" << "^{destination}: No such file or directory$";
    QTest::newRow("output folder removed while converting")
        << "folder removed" << "^Error writing trailer of {destination}: No such file or directory$";
    QTest::newRow("disk full") << "disk full" << "^Error \\w+ \\w+ (of )?{destination}: No space left on device$";
}

void tst_RealFailures::reasons()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString Folder = m_dir.filePath(kind);
    QVERIFY(QDir().mkpath(Folder));
    QString Source = Folder + QStringLiteral("/my clip.webm");
    QString Destination = Folder + QStringLiteral("/out/my clip.mp4");
    QVERIFY(QDir().mkpath(Folder + QStringLiteral("/out")));
    TProgressProc Progress = nullptr;
    std::unique_ptr<TTmpfs> Disk;
    Removal = {};

    if (kind == u"sixteen channels") {
        Source = m_sixteen;
    } else if (kind == u"random bytes") {
        QByteArray Bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator Random(20240611); // the same noise in every run
        for (char &Byte : Bytes)
            Byte = char(Random.bounded(256));
        QVERIFY(WriteBytes(Source, Bytes));
    } else if (kind == u"empty") {
        QVERIFY(WriteBytes(Source, {}));
    } else if (kind == u"text") {
        QVERIFY(WriteBytes(Source, QByteArray("This is not a video.\n").repeated(20000)));
    } else if (kind == u"source removed") {
        // Added to the batch, then removed by someone else before its turn came.
        QVERIFY(QFile::copy(m_clip, Source));
        QVERIFY(QFile::remove(Source));
    } else if (kind == u"folder missing") {
        Source = m_clip;
        Destination = Folder + QStringLiteral("/not there/my clip.mp4");
    } else if (kind == u"folder removed") {
        // FFmpeg goes on writing a file that has no name any more, and fails when it opens it
        // again to move the index to the front.
        Source = m_long;
        Removal = {Folder + QStringLiteral("/out"), Destination};
        Progress = RemoveFolderOnceWritten;
    } else if (kind == u"disk full") {
        Source = m_clip;
        Disk = std::make_unique<TTmpfs>(Folder + QStringLiteral("/out"), false, "64k");
        if (!Disk->mounted())
            QSKIP("cannot mount a small tmpfs to fill here (needs root and mount permission); "
                  "tst_faults' disk-full case needs the same");
    }

    QString Output;
    QString Reason;
    const bool Converted = ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output, Progress,
                                            Reason);
    qInfo("%s: %s", qPrintable(ToolUnderTestVersion().section(u' ', 0, 1)), qPrintable(Reason));
    QVERIFY2(!Converted, qPrintable(Output));
    if (kind == u"folder removed")
        QVERIFY2(Removal.Removed, "the folder was never removed: the conversion ended first");

    QString Pattern = reason;
    Pattern.replace(QStringLiteral("{source}"), QRegularExpression::escape(Source))
        .replace(QStringLiteral("{destination}"), QRegularExpression::escape(Destination));
    QVERIFY2(Reason.contains(QRegularExpression(Pattern)), qPrintable(Reason + QStringLiteral("\n\n") + Output));
    // Nothing a user cannot act on: no memory address, no closing words, no "file:" form.
    QVERIFY2(!Reason.contains(QRegularExpression(QStringLiteral("@ 0x|0x[0-9a-fA-F]{6,}"))), qPrintable(Reason));
    QVERIFY(!Reason.contains(u"Conversion failed!"));
    QVERIFY(!Reason.contains(u"file:"));
    if (Reason.endsWith(u"is not a video file"))
        QVERIFY2(!QFile::exists(Destination), "something was written for a file that is no video");
}

void tst_RealFailures::containersUnderTheWrongNameConvert_data()
{
    QTest::addColumn<QString>("format"); // the container FFmpeg writes, named .webm
    QTest::addColumn<QStringList>("codecs");

    QTest::newRow("MP4") << "mp4" << QStringList{"-c:v", "libx264", "-c:a", "aac"};
    QTest::newRow("Ogg") << "ogg" << QStringList{"-c:v", "libtheora", "-c:a", "libvorbis"};
    QTest::newRow("AVI") << "avi" << QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame"};
}

void tst_RealFailures::containersUnderTheWrongNameConvert()
{
    QFETCH(QString, format);
    QFETCH(QStringList, codecs);
    // Downloads are sometimes named .webm whatever they hold; a real container still converts.
    const QString Source = m_dir.filePath(format + QStringLiteral(" inside.webm"));
    const QString Destination = m_dir.filePath(format + QStringLiteral(" inside.mp4"));
    QVERIFY(MakeWebmSample(Source, 2, codecs + QStringList{"-f", format}));
    QString Output;
    QString Reason;
    const bool Converted = ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output,
                                            nullptr, Reason);
    QVERIFY2(Converted, qPrintable(Reason));
    QCOMPARE(ProbeCodecs(Destination), (QStringList{"h264", "aac"}));
}

QTEST_GUILESS_MAIN(tst_RealFailures)
#include "tst_realfailures.moc"

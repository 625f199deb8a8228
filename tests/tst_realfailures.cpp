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
#include "engine/source/sourceheader.h"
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

QByteArray ReadBytes(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Where the first frame of a WebM's first video stream ends, from the system's ffprobe: its
// packet's position is that of its block's payload, which holds the frame after 4 bytes (a
// one-byte track number, the time code, the flags), as FFmpeg's muxer writes them. -1 when unknown.
qint64 FirstPictureEnd(const QString &Path)
{
    const QString Fields = RunAndRead(QStringLiteral("ffprobe"),
                                      {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                       "-show_entries", "packet=pos,size", "-of", "default=noprint_wrappers=1", Path});
    static const QRegularExpression Pos(QStringLiteral(R"(^pos=(\d+)$)"), QRegularExpression::MultilineOption);
    static const QRegularExpression Size(QStringLiteral(R"(^size=(\d+)$)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch PosMatch = Pos.match(Fields);
    const QRegularExpressionMatch SizeMatch = Size.match(Fields);
    if (!PosMatch.hasMatch() || !SizeMatch.hasMatch())
        return -1;
    return PosMatch.captured(1).toLongLong() + 4 + SizeMatch.captured(1).toLongLong();
}

// An FFmpeg as if built without libx264: a script named ffmpeg in Folder that runs the real Tool
// with that encoder's name replaced by one no build has, so that the tool itself says it lacks it.
QString InstallToolWithoutLibx264(const QString &Folder, const QString &Tool)
{
    const QString Path = Folder + QStringLiteral("/ffmpeg");
    QFile Script(Path);
    if (!Script.open(QIODevice::WriteOnly))
        return {};
    Script.write("#!/bin/sh\n"
                 "for Word; do\n"
                 "  shift\n"
                 "  if [ \"$Word\" = libx264 ]; then set -- \"$@\" libx264nope; else set -- \"$@\" \"$Word\"; fi\n"
                 "done\n"
                 "exec '" + QFile::encodeName(Tool) + "' \"$@\"\n");
    Script.close();
    Script.setPermissions(Script.permissions() | QFileDevice::ExeOwner);
    return Path;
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
    void incompleteOrUnreadable_data();
    void incompleteOrUnreadable();
    void headTellsAFileCutBeforeItsFirstPicture();

private:
    QTemporaryDir m_dir;
    QString m_tool;
    QString m_clip;      // 2 s of VP9 and Opus
    // Three minutes: converted whole (the case needs the tool's last step), and long enough that the
    // folder goes well before that on the fastest machine (a few seconds there).
    QString m_long;
    QString m_sixteen;   // a 16-channel Opus track, more than AAC takes (8)
    QString m_soundOnly; // 2 s of Opus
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
    QVERIFY(MakeLongWebmSample(m_long, 3));
    QStringList Channels;
    for (int I = 0; I < 16; ++I)
        Channels << QStringLiteral("sin(%1*2*PI*t)").arg(220 + 55 * I);
    m_sixteen = m_dir.filePath(QStringLiteral("sixteen channels.webm"));
    QVERIFY(MakeWebmSample(m_sixteen, 1,
                           {"-f", "lavfi", "-i", "aevalsrc=" + Channels.join(u'|') + ":s=48000:d=1", "-map", "0:v",
                            "-map", "2:a", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                            "libopus", "-mapping_family", "255"}));
    m_soundOnly = m_dir.filePath(QStringLiteral("sound only.webm"));
    QVERIFY(MakeWebmSample(m_soundOnly, 2, {"-map", "1:a", "-c:a", "libopus"}));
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

void tst_RealFailures::incompleteOrUnreadable_data()
{
    QTest::addColumn<QString>("sample");      // "clip" (VP9 and Opus) or "sound only" (Opus)
    QTest::addColumn<QString>("cutFrom");     // where the cut is counted from: "start", "first cluster", "first picture's end"
    QTest::addColumn<int>("cutAt");           // the bytes kept after that; the whole file when cutFrom is empty
    QTest::addColumn<QByteArray>("codecId");  // a codec ID of the head replaced by another of the same length
    QTest::addColumn<QByteArray>("unknownId");
    QTest::addColumn<bool>("withoutLibx264"); // the tool is a wrapper that refuses it
    QTest::addColumn<QString>("reason");      // the whole reason, a pattern

    const QString Cut = QStringLiteral("^my clip\\.webm is incomplete: it ends before any picture$");
    // 5.1 says "Input/output error" (a disk fault?) inside the head, gives element offsets in hex
    // when the head is whole, and "Error marking filters as finished" inside the first picture;
    // 7.1 and 9.0 "End of file" and "Cannot determine format of input 0:0 after EOF".
    QTest::newRow("cut at 20 bytes, inside the EBML header") << "clip" << "start" << 20 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 100 bytes, inside the head") << "clip" << "start" << 100 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 300 bytes, inside the head") << "clip" << "start" << 300 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 600 bytes, inside the head") << "clip" << "start" << 600 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut where the first cluster starts: the head whole")
        << "clip" << "first cluster" << 0 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 700 bytes, inside the first sound block")
        << "clip" << "start" << 700 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 3000 bytes, inside the first picture") << "clip" << "start" << 3000 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut at 5000 bytes, inside the first picture") << "clip" << "start" << 5000 << QByteArray() << QByteArray() << false << Cut;
    QTest::newRow("cut one byte short of the first picture's end")
        << "clip" << "first picture's end" << -1 << QByteArray() << QByteArray() << false << Cut;
    // Cut inside its first sound block instead, it ends normally on every version, having
    // written an empty MP4: the verdict after a normal exit judges that.
    QTest::newRow("sound only, cut where the first cluster starts")
        << "sound only" << "first cluster" << 0 << QByteArray() << QByteArray() << false
        << "^my clip\\.webm is incomplete: it ends before any sound$";
    // 5.1 says "Decoder (codec none) not found for input stream #0:0"; 7.1 and 9.0 blame the
    // destination: "Error opening output files: Invalid argument".
    QTest::newRow("video in a codec FFmpeg does not know")
        << "clip" << QString() << 0 << QByteArray("V_VP9") << QByteArray("V_XY9") << false
        << "^my clip\\.webm holds video in a format FFmpeg cannot read \\(V_XY9\\)$";
    QTest::newRow("sound in a codec FFmpeg does not know")
        << "clip" << QString() << 0 << QByteArray("A_OPUS") << QByteArray("A_OPXS") << false
        << "^my clip\\.webm holds sound in a format FFmpeg cannot read \\(A_OPXS\\)$";
    // 7.1 and 9.0 end with "<destination>: Encoder not found"; each names the encoder before.
    QTest::newRow("a tool without libx264")
        << "clip" << QString() << 0 << QByteArray() << QByteArray() << true << "^FFmpeg has no libx264nope encoder$";
}

void tst_RealFailures::incompleteOrUnreadable()
{
    QFETCH(QString, sample);
    QFETCH(QString, cutFrom);
    QFETCH(int, cutAt);
    QFETCH(QByteArray, codecId);
    QFETCH(QByteArray, unknownId);
    QFETCH(bool, withoutLibx264);
    QFETCH(QString, reason);

    const QString Folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(Folder + QStringLiteral("/out")));
    const QString Source = Folder + QStringLiteral("/my clip.webm");
    const QString Destination = Folder + QStringLiteral("/out/my clip.mp4");
    const QString Sample = sample == u"clip" ? m_clip : m_soundOnly;
    QByteArray Bytes = ReadBytes(Sample);
    QVERIFY(!Bytes.isEmpty());
    qint64 Kept = Bytes.size();
    if (cutFrom == u"start") {
        Kept = cutAt;
    } else if (cutFrom == u"first cluster") {
        const qint64 Cluster = Bytes.indexOf(QByteArrayView("\x1F\x43\xB6\x75", 4));
        QVERIFY(Cluster > 0);
        Kept = Cluster + cutAt;
    } else if (cutFrom == u"first picture's end") {
        const qint64 PictureEnd = FirstPictureEnd(Sample);
        QVERIFY(PictureEnd > 0);
        Kept = PictureEnd + cutAt;
    }
    QVERIFY(Kept <= Bytes.size());
    Bytes.truncate(Kept);
    if (!codecId.isEmpty()) {
        const qsizetype At = Bytes.indexOf(codecId);
        QVERIFY(At > 0);
        Bytes.replace(At, codecId.size(), unknownId);
    }
    QVERIFY(WriteBytes(Source, Bytes));
    const QString Tool = withoutLibx264 ? InstallToolWithoutLibx264(Folder, m_tool) : m_tool;
    QVERIFY(!Tool.isEmpty());

    QString Output;
    QString Reason;
    const bool Converted = ExecuteConverter(Tool, Source, Destination, ConverterOptionWords(Source, Tool), Output,
                                            nullptr, Reason);
    qInfo("%s: %s", qPrintable(ToolUnderTestVersion().section(u' ', 0, 1)), qPrintable(Reason));
    QVERIFY2(!Converted, qPrintable(Output));
    QVERIFY2(Reason.contains(QRegularExpression(reason)), qPrintable(Reason + QStringLiteral("\n\n") + Output));
    // Never a memory address or an element offset, and a fault of the source is never the
    // destination's.
    QVERIFY2(!Reason.contains(QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+"))), qPrintable(Reason));
    QVERIFY2(!Reason.contains(Destination), qPrintable(Reason));
}

void tst_RealFailures::headTellsAFileCutBeforeItsFirstPicture()
{
    // Every length the clip can be cut to, up to well past its first picture: the program's own
    // reading of the head tells a file that holds no whole picture, whatever the tool says of it.
    const QByteArray Bytes = ReadBytes(m_clip);
    const qint64 PictureEnd = FirstPictureEnd(m_clip);
    QVERIFY(PictureEnd > 0 && PictureEnd + 4096 < Bytes.size());
    const QByteArrayView Ebml("\x1A\x45\xDF\xA3", 4);
    for (qint64 Kept = 0; Kept < PictureEnd + 4096; ++Kept) {
        // Fewer than the 4 bytes of the EBML ID: nothing says the file was ever Matroska.
        const bool Expected = Kept >= Ebml.size() && Kept < PictureEnd;
        const bool Told = ReadSourceHeaderFromBytes(QByteArrayView(Bytes).first(Kept)).EndsBeforeFirstFrame;
        QVERIFY2(Told == Expected, qPrintable(QStringLiteral("cut at %1 bytes (first picture ends at %2)")
                                                  .arg(Kept).arg(PictureEnd)));
    }
    QVERIFY(!ReadSourceHeaderFromBytes(Bytes).EndsBeforeFirstFrame);
    // Sound only: its first sound block counts.
    const QByteArray Sound = ReadBytes(m_soundOnly);
    const qint64 Cluster = Sound.indexOf(QByteArrayView("\x1F\x43\xB6\x75", 4));
    QVERIFY(Cluster > 0);
    QVERIFY(ReadSourceHeaderFromBytes(QByteArrayView(Sound).first(Cluster + 40)).EndsBeforeFirstFrame);
    QVERIFY(!ReadSourceHeaderFromBytes(Sound).EndsBeforeFirstFrame);
}

QTEST_GUILESS_MAIN(tst_RealFailures)
#include "tst_realfailures.moc"

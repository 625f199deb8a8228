// The walk of a source's blocks: whether every picture has the declared size (on clusters built
// here frame by frame, and on samples and recordings), what each track holds, and its bounds.
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "testsupport.h"

namespace {
// A cluster at Seconds (the time scale is 1 ms) holding Blocks.
QByteArray Cluster(int Seconds, const QByteArray &Blocks, qint64 Size = -2)
{
    // The time goes into two bytes, high byte first, as EBML stores integers: second 2 is 2000 ms,
    // so 0x07 and 0xD0. Seconds must stay at 65 or below, because 66000 no longer fits in 16 bits
    // and would wrap to an earlier time.
    const int Ms = Seconds * 1000;
    QByteArray Time;
    Time += char(Ms >> 8);
    Time += char(Ms & 0xFF);
    // The time element stands before the blocks, whose own times are relative to it. Size is
    // handed on as given, so a caller can declare a cluster of unknown size over the same content.
    return EbmlElement(0x1F43B675, EbmlElement(0xE7, Time) + Blocks, Size);
}

// The block's head is four bytes: the track number as a one-byte EBML number (the 0x80 marks its
// length, so Track must stay below 127), two bytes of relative time, left at 0, and the flags. The
// default 0x80 marks a key frame. Callers pass 0 for an inter frame and 0x02 to set a lacing bit.
QByteArray SimpleBlock(const QByteArray &Frame, quint8 Flags = 0x80, int Track = 1)
{
    return EbmlElement(0xA3, QByteArray(1, char(0x80 | Track)) + QByteArray(2, 0) + char(Flags) + Frame);
}

// A VP8 key frame: a three-byte tag whose lowest bit is clear, the start code 9d012a, then width
// and height in two bytes each, low byte first. 640 is 0x0280 and is written 80 02. The top two
// bits of each pair are a scaling hint in VP8, so sizes must stay below 16384 to leave them zero.
QByteArray Vp8Key(int Width, int Height)
{
    return QByteArray::fromHex("100200") + QByteArray::fromHex("9d012a") + char(Width & 0xFF) + char(Width >> 8)
           + char(Height & 0xFF) + char(Height >> 8) + QByteArray(20, 0);
}

// The set lowest bit of the first byte makes this an inter frame. It has neither start code nor
// size, as a VP8 picture keeps the size of the key frame before it.
QByteArray Vp8Inter()
{
    return QByteArray::fromHex("310200") + QByteArray(20, 0);
}

// VP9's uncompressed header, profile 0, bit by bit.
class TBits
{
public:
    // Appends the lowest Count bits of Value, highest first, the order in which VP9 reads its
    // header. put(2, 2) on an empty object writes 1, then 0, leaving the byte 0x80 and m_bit at 2.
    // Returning the object lets the fields be chained in header order.
    TBits &put(quint32 Value, int Count)
    {
        for (int I = Count - 1; I >= 0; --I) {
            // At bit 0 the last byte is full, or there is none yet, so a zero byte is added. Only
            // the 1 bits then need writing.
            if (m_bit == 0)
                m_bytes += char(0);
            if ((Value >> I) & 1)
                m_bytes[m_bytes.size() - 1] = char(quint8(m_bytes.back()) | (0x80 >> m_bit));
            m_bit = (m_bit + 1) % 8;
        }
        return *this;
    }
    // The zero bytes stand for the frame's body. They also end the frame in a byte that cannot be
    // taken for a superframe marker, whose top three bits are 110.
    QByteArray bytes() const { return m_bytes + QByteArray(20, 0); }

private:
    QByteArray m_bytes;
    // The next free bit in the last byte, 0 to 7, counted from the highest.
    int m_bit = 0;
};

QByteArray Vp9Key(int Width, int Height)
{
    // marker, profile 0, not shown before, key, shown, not error resilient; sync code; BT.601,
    // limited range; the size less one.
    return TBits().put(2, 2).put(0, 2).put(0, 1).put(0, 1).put(1, 1).put(0, 1).put(0x498342, 24)
        .put(1, 3).put(0, 1).put(Width - 1, 16).put(Height - 1, 16).bytes();
}

// An inter frame: sized from its first reference, or stating its own size.
QByteArray Vp9Inter(int Width = 0, int Height = 0)
{
    TBits Bits;
    // Marker, profile 0, not shown before, inter, shown, not error resilient. As the frame is
    // shown, no intra-only bit is written. Then come two bits of context reset, the refresh flags
    // (slot 0) and three references of four bits each, all to slot 0.
    Bits.put(2, 2).put(0, 2).put(0, 1).put(1, 1).put(1, 1).put(0, 1).put(0, 2).put(1, 8).put(0, 12);
    // A width of 0 means no size of its own: one set bit takes the size of the first reference,
    // and the header asks no further.
    if (Width == 0)
        return Bits.put(1, 1).bytes();
    // Three zero bits turn down the three references in turn. Only after them does VP9 expect a
    // stated size, again less one.
    return Bits.put(0, 3).put(Width - 1, 16).put(Height - 1, 16).bytes();
}

// A superframe: the frames back to back, then the index (sizes in 2 bytes each).
QByteArray Superframe(const QList<QByteArray> &Frames)
{
    // The marker holds the size field's length less one in bits 3 and 4, and the number of frames
    // less one in the lowest three: two frames give 0xC9. Frames must therefore hold 1 to 8
    // entries, each shorter than 65536 bytes.
    const char Marker = char(0xC0 | (1 << 3) | (Frames.size() - 1));
    QByteArray Bytes;
    // The marker opens the index as well as closing it. A reader starts at the last byte, works
    // out the index's length (2 + 2 * 2 = 6 bytes for two frames) and expects the same marker at
    // its start.
    QByteArray Index(1, Marker);
    for (const QByteArray &Frame : Frames) {
        Bytes += Frame;
        Index += char(Frame.size() & 0xFF);
        Index += char(Frame.size() >> 8);
    }
    return Bytes + Index + Marker;
}

// Stands in for ReadSourceHeader where the clusters are built in memory. The declared size here is
// what OneSize measures the pictures against.
TSourceHeader HeaderOf(const QString &Codec, int Width = 640, int Height = 360)
{
    TSourceHeader Header;
    Header.IsMatroska = true;
    // The bytes handed to the walk begin with the first cluster, with no file head before it.
    Header.FirstClusterAt = 0;
    TSourceTrack Video;
    // Must match the default Track of SimpleBlock, or the blocks would belong to no declared
    // track.
    Video.Number = 1;
    Video.CodecId = Codec;
    Video.Width = Width;
    Video.Height = Height;
    Header.Tracks << Video;
    return Header;
}

// Adds up the packet sizes ffprobe lists for one stream, as a count independent of the walk. If
// ffprobe prints nothing the sum is 0, which the caller's comparison then shows as a mismatch.
qint64 PacketBytes(const QString &Path, const QString &Stream)
{
    qint64 Sum = 0;
    const QStringList Sizes = RunAndRead(QStringLiteral("ffprobe"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                          Stream, QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                                          QStringLiteral("-of"), QStringLiteral("csv=p=0"), QStringLiteral("file:") + Path})
                                  .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &Line : Sizes)
        Sum += Line.section(u',', 0, 0).trimmed().toLongLong(); // a packet's side data follows a comma
    return Sum;
}
} // namespace

// The hand-built clusters go through WalkSourceBlocksFromBytes with a made-up header. Files take
// the full way, ReadSourceHeader and then WalkSourceBlocks. One test supplies its own read
// function to make reading fail.
class tst_BlockWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureSizes_data();
    void pictureSizes();
    void samplesAndRecordings_data();
    void samplesAndRecordings();
    void largeBlocksAreSkipped();
    void readErrorLeavesItUnknown();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    // Shared by the tests and removed with the object, so a sample made for one data row can serve
    // the next.
    QTemporaryDir m_dir;
};

void tst_BlockWalk::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// The two results are separate: complete says the walk reached the end of the data, oneSize that
// the pictures are known to have the declared 640x360. A picture whose size cannot be read makes
// oneSize false even where the walk is complete.
void tst_BlockWalk::pictureSizes_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QByteArray>("clusters");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("oneSize");

    const QByteArray Vp8 = SimpleBlock(Vp8Key(640, 360)) + SimpleBlock(Vp8Inter(), 0);
    QTest::newRow("VP8: key frames of the declared size")
        << "V_VP8" << Cluster(0, Vp8) + Cluster(1, Vp8) + Cluster(2, Vp8) << true << true;
    // The odd picture comes last, so a walk that judged by the first clusters alone would get this
    // wrong.
    QTest::newRow("VP8: a key frame of another size in the last cluster")
        << "V_VP8" << Cluster(0, Vp8) + Cluster(1, Vp8) + Cluster(2, SimpleBlock(Vp8Key(800, 600))) << true << false;
    QTest::newRow("VP8: every picture of one size, not the declared one")
        << "V_VP8" << Cluster(0, SimpleBlock(Vp8Key(800, 600))) << true << false;
    // Without a declared size a cluster ends where the next one begins, and the walk has to notice
    // that.
    QTest::newRow("VP8: live clusters of unknown size")
        << "V_VP8" << Cluster(0, Vp8, EbmlUnknownSize) + Cluster(1, Vp8, EbmlUnknownSize) << true << true;
    // The block's own size is intact, so the walk gets past it and is complete. Its pictures stay
    // unread, which is enough to deny one size.
    QTest::newRow("VP8: a laced block cannot be read")
        << "V_VP8" << Cluster(0, Vp8 + SimpleBlock(Vp8Inter(), 0x02)) << true << false;
    // The last ten bytes are missing, so the cluster declares more than there is.
    QTest::newRow("VP8: cut inside a cluster") << "V_VP8" << Cluster(0, Vp8 + Vp8).chopped(10) << false << false;
    // The group's size ends inside its last child's head: the group is damaged, and what follows
    // it in the cluster cannot be vouched for.
    QTest::newRow("VP8: a BlockGroup's last head runs past its end")
        << "V_VP8"
        << Cluster(0, EbmlElement(0xA0, EbmlElement(0xA1, QByteArray("\x81\0\0\x80", 4) + Vp8Key(640, 360)) + "\xFB") +
                          SimpleBlock(Vp8Key(800, 600)))
        << false << false;

    const QByteArray Vp9 = SimpleBlock(Vp9Key(640, 360)) + SimpleBlock(Vp9Inter(), 0);
    QTest::newRow("VP9: inter frames sized from their references")
        << "V_VP9" << Cluster(0, Vp9) + Cluster(1, Vp9) << true << true;
    QTest::newRow("VP9: an inter frame states a size of its own, the same")
        << "V_VP9" << Cluster(0, Vp9 + SimpleBlock(Vp9Inter(640, 360), 0)) << true << true;
    QTest::newRow("VP9: an inter frame resized without a key frame")
        << "V_VP9" << Cluster(0, Vp9) + Cluster(1, SimpleBlock(Vp9Inter(320, 180), 0)) << true << false;
    // The smaller picture is the first of two frames in one block, so it is found only if the
    // superframe's index is followed.
    QTest::newRow("VP9: a hidden picture of another size in a superframe")
        << "V_VP9" << Cluster(0, Vp9 + SimpleBlock(Superframe({Vp9Inter(320, 180), Vp9Inter()}), 0)) << true << false;
    QTest::newRow("VP9: a superframe of the declared size")
        << "V_VP9" << Cluster(0, Vp9 + SimpleBlock(Superframe({Vp9Inter(), Vp9Inter()}), 0)) << true << true;
    // Thirty zero bytes lack the binary 10 that opens a VP9 frame. The block still counts towards
    // the track, but its size is unknown.
    QTest::newRow("VP9: a frame head that is none") << "V_VP9" << Cluster(0, SimpleBlock(QByteArray(30, 0))) << true
                                                     << false;
    QTest::newRow("AV1: sizes are not read") << "V_AV1" << Cluster(0, SimpleBlock(QByteArray(30, 0))) << true << false;
}

void tst_BlockWalk::pictureSizes()
{
    QFETCH(QString, codec);
    QFETCH(QByteArray, clusters);
    QFETCH(bool, complete);
    QFETCH(bool, oneSize);
    const TSourceBlocks Blocks = WalkSourceBlocksFromBytes(HeaderOf(codec), clusters);
    QCOMPARE(Blocks.Complete, complete);
    QCOMPARE(Blocks.OneSize(1), oneSize);
    // A complete walk must have counted blocks, also where oneSize is false; otherwise a false
    // could come from finding nothing at all. Rows that break off are not held to this.
    if (complete)
        QVERIFY(Blocks.track(1) && Blocks.track(1)->Blocks > 0);
}

void tst_BlockWalk::samplesAndRecordings_data()
{
    QTest::addColumn<QStringList>("parts"); // samples joined as FFmpeg's concat demuxer joins them
    QTest::addColumn<QString>("recording");
    QTest::addColumn<bool>("oneSize");

    // The sample names are also their recipe: Make in the test below reads codec, picture size and
    // length out of them, so renaming one changes what is encoded.
    const QString Vp8 = QStringLiteral("vp8-640x360.webm");
    const QString Vp9 = QStringLiteral("vp9-640x360.webm");
    const QString Vp9Large = QStringLiteral("vp9-800x600.webm");
    const QString Vp9Short = QStringLiteral("vp9-800x600-short.webm");
    QTest::newRow("VP8 of one size") << QStringList{Vp8} << QString() << true;
    QTest::newRow("VP9 of one size") << QStringList{Vp9} << QString() << true;
    QTest::newRow("VP9 joined to itself: still one size") << QStringList{Vp9, Vp9} << QString() << true;
    QTest::newRow("VP9 that grows at 2 s") << QStringList{Vp9, Vp9Large} << QString() << false;
    QTest::newRow("VP9 that grows in its last half second") << QStringList{Vp9, Vp9, Vp9Short} << QString() << false;
    QTest::newRow("Chromium VP8, one size") << QStringList{} << "chromium-vp8-timeslice.webm" << true;
    QTest::newRow("GNOME screencast, one size") << QStringList{} << "gnome-screencast-moving.webm" << true;
    QTest::newRow("Firefox VP8 resized at 4 s") << QStringList{} << "firefox-vp8-resized.webm" << false;
    QTest::newRow("Chromium VP9 resized at 4.6 s") << QStringList{} << "chromium-vp9-resized.webm" << false;
    QTest::newRow("Chromium H.264: sizes not read") << QStringList{} << "chromium-h264-resized.webm" << false;
}

void tst_BlockWalk::samplesAndRecordings()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, recording);
    QFETCH(bool, oneSize);
    QString Source;
    if (!recording.isEmpty()) {
        if (RecordingsFolder().isEmpty())
            QSKIP("No browser recordings on this machine");
        Source = RecordingsFolder() + recording;
    } else {
        if (!HaveRealFfmpeg())
            QSKIP("FFmpeg is not installed");
        // Encodes a sample once and finds it again by name in later rows. A name without "800x600"
        // gives 640x360, and one without "short" lasts 2 s.
        const auto Make = [this](const QString &Name) {
            if (QFile::exists(path(Name)))
                return true;
            const bool IsVp8 = Name.startsWith(u"vp8");
            const QString Size = Name.contains(u"800x600") ? QStringLiteral("800x600") : QStringLiteral("640x360");
            const double Seconds = Name.contains(u"short") ? 0.5 : 2;
            return MakeWebmSample(path(Name), Seconds,
                                  {"-s", Size, "-c:v", IsVp8 ? "libvpx" : "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                                   "8", "-c:a", "libopus"});
        };
        QStringList Paths;
        for (const QString &Part : parts) {
            QVERIFY(Make(Part));
            Paths << path(Part);
        }
        if (Paths.size() == 1) {
            Source = Paths.first();
        } else {
            Source = path(QStringLiteral("joined-%1.webm").arg(QTest::currentDataTag()));
            QFile List(path(QStringLiteral("list.txt")));
            QVERIFY(List.open(QIODevice::WriteOnly));
            for (const QString &Part : Paths)
                List.write("file '" + QFile::encodeName(Part) + "'\n");
            // Closing flushes the list to disk before FFmpeg opens it.
            List.close();
            QVERIFY(RunTool(QStringLiteral("ffmpeg"), {"-nostdin", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                                                       List.fileName(), "-c", "copy", "file:" + Source}));
        }
    }
    const TSourceHeader Header = ReadSourceHeader(Source);
    const TSourceBlocks Blocks = WalkSourceBlocks(Header, Source);
    QVERIFY(Blocks.Complete);
    QCOMPARE(Blocks.OneSize(Header.Tracks.first().Number), oneSize);
    // Each track holds what FFmpeg reads of it, byte for byte (where its ffprobe is at hand: not
    // under Wine).
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        return;
    // ffprobe numbers streams within their kind, while Matroska numbers tracks across the file. A
    // video track 1 and an audio track 2 are thus v:0 and a:0.
    int Video = 0;
    int Audio = 0;
    for (const TSourceTrack &Track : Header.Tracks) {
        const bool IsVideo = Track.Kind == TSourceTrack::TKind::Video;
        const QString Stream = IsVideo ? QStringLiteral("v:%1").arg(Video++) : QStringLiteral("a:%1").arg(Audio++);
        QVERIFY(Blocks.track(Track.Number));
        const qint64 Bytes = Blocks.track(Track.Number)->Bytes;
        const qint64 Packets = PacketBytes(Source, Stream);
        // FFmpeg hands VP9's superframes on without their index: a few bytes less a frame.
        if (Track.CodecId == u"V_VP9")
            QVERIFY2(Bytes >= Packets && Bytes <= Packets * 1.03, qPrintable(QStringLiteral("%1 for %2").arg(Bytes).arg(Packets)));
        else
            QCOMPARE(Bytes, Packets);
    }
}

void tst_BlockWalk::largeBlocksAreSkipped()
{
    if (!HaveRealFfmpeg())
        QSKIP("FFmpeg is not installed");
    // Frames of about 100 KB: the walk reads their heads, not their bodies.
    const QString Source = path(QStringLiteral("large frames.webm"));
    // Noise hardly compresses, and the low crf without a bit rate limit keeps it, so the frames
    // come out large.
    QVERIFY(MakeWebmSample(Source, 2,
                           {"-vf", "scale=1280:720,noise=alls=60:allf=t", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                            "-cpu-used", "8", "-crf", "4", "-b:v", "0", "-c:a", "libopus"}));
    const TSourceHeader Header = ReadSourceHeader(Source);
    const TSourceBlocks Blocks = WalkSourceBlocks(Header, Source);
    QVERIFY(Blocks.Complete);
    QVERIFY(Blocks.OneSize(Header.Tracks.first().Number));
    const qint64 Size = QFileInfo(Source).size();
    // Reading the bodies too would bring the count close to the file's size. Half leaves room for
    // heads and read-ahead.
    QVERIFY2(Blocks.BytesRead < Size / 2, qPrintable(QStringLiteral("%1 of %2 bytes read").arg(Blocks.BytesRead).arg(Size)));
    // Shows that the sample was heavy enough to mean something: 5 Mbit/s over 2 s is at least 1.25
    // MB.
    QVERIFY(Blocks.BitsPerSecond(Header.Tracks.first().Number) > 5000000);
}

void tst_BlockWalk::readErrorLeavesItUnknown()
{
    QByteArray Clusters;
    for (int Second = 0; Second < 40; ++Second)
        Clusters += Cluster(Second, QByteArray(SimpleBlock(Vp8Key(640, 360))).append(SimpleBlock(Vp8Inter(), 0).repeated(300)));
    const TSourceHeader Header = HeaderOf(QStringLiteral("V_VP8"));
    // The same bytes read without a failure are of one size, so the false further down can only
    // come from the failed read.
    QVERIFY(WalkSourceBlocksFromBytes(Header, Clusters).OneSize(1));
    // A read that fails half-way: the pictures after it are unknown, so not one size.
    const TSourceBlocks Blocks =
        WalkSourceBlocks(Header, Clusters.size(), [&Clusters](qint64 Offset, char *Buffer, qint64 Length) -> qint64 {
            // Only the start of a read is checked: one that begins before the middle may still run
            // past it and succeed.
            if (Offset > Clusters.size() / 2)
                return -1;
            // Near the end fewer bytes are left than asked for, and the count returned says so.
            const qint64 Count = qMin<qint64>(Length, Clusters.size() - Offset);
            memcpy(Buffer, Clusters.constData() + Offset, size_t(Count));
            return Count;
        });
    QVERIFY(!Blocks.Complete);
    QVERIFY(!Blocks.OneSize(1));
    // What was walked still tells a rate.
    QVERIFY(Blocks.BitsPerSecond(1) > 0);
}

QTEST_GUILESS_MAIN(tst_BlockWalk)
#include "tst_blockwalk.moc"

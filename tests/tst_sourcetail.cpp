// Where a source ends, read from its last clusters: hand-built clusters (sized and of unknown
// size, block groups with durations, false cluster heads, cuts and damage), a large file read
// only at its end, and the real browser recordings against their frame lists.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"
#include "testsupport.h"

namespace {
QByteArray sizeVint(quint64 Size)
{
    // Eight bytes always: simple, and as some writers do.
    QByteArray Bytes(1, char(0x01));
    for (int Shift = 48; Shift >= 0; Shift -= 8)
        Bytes += char((Size >> Shift) & 0xFF);
    return Bytes;
}

QByteArray element(const QByteArray &Id, const QByteArray &Payload)
{
    return Id + sizeVint(quint64(Payload.size())) + Payload;
}

const QByteArray ClusterIdBytes("\x1F\x43\xB6\x75", 4);
const QByteArray UnknownSize("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);

QByteArray block(int Track, qint16 Relative, int Bytes = 20)
{
    QByteArray Payload;
    Payload += char(0x80 | Track);
    Payload += char((quint16(Relative) >> 8) & 0xFF);
    Payload += char(quint16(Relative) & 0xFF);
    Payload += char(0x80);
    Payload += QByteArray(Bytes, '\x11');
    return Payload;
}

QByteArray simpleBlock(int Track, qint16 Relative) { return element("\xA3", block(Track, Relative)); }

QByteArray blockGroup(int Track, qint16 Relative, quint8 Duration)
{
    return element("\xA0", element("\xA1", block(Track, Relative)) + element("\x9B", QByteArray(1, char(Duration))));
}

QByteArray timestamp(quint16 Value)
{
    return element("\xE7", QByteArray(1, char(Value >> 8)) + char(Value & 0xFF));
}

QByteArray cluster(quint16 Time, const QByteArray &Children, bool Sized)
{
    const QByteArray Payload = timestamp(Time) + Children;
    return ClusterIdBytes + (Sized ? sizeVint(quint64(Payload.size())) : UnknownSize) + Payload;
}

// Two clusters: picture (track 1) and sound (track 2), the last sound block in a group with a
// duration: the picture ends at 2033 ticks, the sound at 2040 + 20.
QByteArray twoClusters(bool Sized)
{
    return cluster(1000, simpleBlock(1, 0) + simpleBlock(2, 20), Sized) +
           cluster(2000, simpleBlock(1, 33) + blockGroup(2, 40, 20), Sized);
}

QByteArray someHead()
{
    // Anything that is not a cluster: the tail reader starts at the first cluster that checks out.
    return element("\x1A\x45\xDF\xA3", "webm") + QByteArray(300, '\x42');
}

qint64 endOf(const TSourceTail &Tail, quint64 Number)
{
    for (const TTrackEnd &End : Tail.Tracks) {
        if (End.Number == Number)
            return End.End;
    }
    return -1;
}
} // namespace

class tst_SourceTail : public QObject
{
    Q_OBJECT

private slots:
    void handBuilt_data();
    void handBuilt();
    void largeFileReadAtItsEndOnly();
    void realRecordings_data();
    void realRecordings();
};

void tst_SourceTail::handBuilt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("scale");
    QTest::addColumn<qint64>("picture"); // nanoseconds; -1: none
    QTest::addColumn<qint64>("sound");

    const qint64 Ms = 1000000;
    for (const bool Sized : {true, false}) {
        const char *Kind = Sized ? "sized" : "unknown-size";
        QTest::addRow("%s clusters", Kind) << someHead() + twoClusters(Sized) << quint64(Ms) << 2033 * Ms << 2060 * Ms;
        QTest::addRow("%s clusters, cut inside the last block", Kind)
            << (someHead() + twoClusters(Sized)).chopped(10) << quint64(Ms) << 2033 * Ms << 1020 * Ms;
        QTest::addRow("%s clusters, zeros after them", Kind)
            << someHead() + twoClusters(Sized) + QByteArray(5000, '\0') << quint64(Ms) << 2033 * Ms << 2060 * Ms;
        QTest::addRow("%s clusters, damage between them", Kind)
            << someHead() + cluster(1000, simpleBlock(1, 0) + simpleBlock(2, 20), Sized) + QByteArray(64, '\0') +
                   cluster(2000, simpleBlock(1, 33), Sized)
            << quint64(Ms) << 2033 * Ms << 1020 * Ms;
    }
    // A Cluster ID in the bytes before the clusters, with no Timestamp after it.
    QTest::newRow("a false cluster head before the clusters")
        << someHead() + ClusterIdBytes + sizeVint(40) + QByteArray(40, '\x22') + twoClusters(false) << quint64(Ms)
        << 2033 * Ms << 2060 * Ms;
    // A false head that does check out, before a later cluster that starts earlier: the last run counts.
    QTest::newRow("a cluster that starts earlier than the one before it")
        << someHead() + cluster(9000, simpleBlock(1, 0), true) + twoClusters(true) << quint64(Ms) << 2033 * Ms
        << 2060 * Ms;
    QTest::newRow("a tick of 0.1 ms") << someHead() + twoClusters(true) << quint64(100000) << qint64(203300000)
                                      << qint64(206000000);
    QTest::newRow("negative relative time stamps")
        << someHead() + cluster(1000, simpleBlock(1, -40) + simpleBlock(2, -20), false) << quint64(Ms) << 960 * Ms
        << 980 * Ms;
    QTest::newRow("no cluster") << someHead() + QByteArray(4000, '\x5A') << quint64(Ms) << qint64(-1) << qint64(-1);
    QTest::newRow("nothing") << QByteArray() << quint64(Ms) << qint64(-1) << qint64(-1);
}

void tst_SourceTail::handBuilt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, scale);
    QFETCH(qint64, picture);
    QFETCH(qint64, sound);

    const TSourceTail Tail = ReadSourceTailFromBytes(bytes, scale);
    QCOMPARE(Tail.Found, picture >= 0);
    QCOMPARE(endOf(Tail, 1), picture);
    QCOMPARE(endOf(Tail, 2), sound);

    // The same bytes as a file.
    QTemporaryDir Dir;
    QFile File(Dir.filePath("tail.webm"));
    QVERIFY(File.open(QIODevice::WriteOnly) && File.write(bytes) == bytes.size());
    File.close();
    const TSourceTail FromFile = ReadSourceTail(File.fileName(), scale);
    QCOMPARE(endOf(FromFile, 1), picture);
    QCOMPARE(endOf(FromFile, 2), sound);
    QCOMPARE(FromFile.BytesRead, qint64(bytes.size()));
}

void tst_SourceTail::largeFileReadAtItsEndOnly()
{
    // A 3 GiB file, sparse but for its head and its last clusters.
    QTemporaryDir Dir;
    QFile File(Dir.filePath("large.webm"));
    QVERIFY(File.open(QIODevice::WriteOnly));
    const QByteArray Clusters = twoClusters(false);
    const qint64 Size = qint64(3) << 30;
    QVERIFY(File.write(someHead()) > 0 && File.seek(Size - Clusters.size()) && File.write(Clusters) == Clusters.size());
    File.close();
    const TSourceTail Tail = ReadSourceTail(File.fileName(), 1000000);
    QVERIFY(Tail.Found);
    QCOMPARE(endOf(Tail, 1), qint64(2033000000));
    QCOMPARE(Tail.BytesRead, qint64(4) << 20);

    // No cluster in the first window: one wider window, and no more.
    QVERIFY(File.open(QIODevice::ReadWrite) && File.seek(Size - (qint64(20) << 20)) && File.write(Clusters) > 0 &&
            File.seek(Size - Clusters.size()) && File.write(QByteArray(Clusters.size(), '\0')) > 0);
    File.close();
    const TSourceTail Wider = ReadSourceTail(File.fileName(), 1000000);
    QVERIFY(Wider.Found);
    QCOMPARE(endOf(Wider, 2), qint64(2060000000));
    QCOMPARE(Wider.BytesRead, qint64(36) << 20);
}

void tst_SourceTail::realRecordings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("storesDuration");
    QTest::newRow("Chromium VP8, timeslice, no Duration") << "chromium-vp8-timeslice.webm" << false;
    QTest::newRow("Chromium H.264, timeslice, no Duration") << "chromium-h264-resized.webm" << false;
    QTest::newRow("Chromium VP9, Duration and Cues") << "chromium-vp9-resized.webm" << true;
    QTest::newRow("Firefox VP8, Duration 0") << "firefox-vp8-resized.webm" << false;
}

void tst_SourceTail::realRecordings()
{
    QFETCH(QString, name);
    QFETCH(bool, storesDuration);
    const QString Folder = RecordingsFolder();
    if (Folder.isEmpty())
        QSKIP("No real recordings on this machine");
    const QString Path = Folder + name;

    // The picture's last frame, from the recording's frame list (key_frame,pts,width,height).
    QFile Frames(Folder + QStringLiteral("checks/") + name + QStringLiteral(".frames.csv"));
    QVERIFY(Frames.open(QIODevice::ReadOnly));
    qint64 LastFrame = -1;
    for (const QByteArray &Line : Frames.readAll().split('\n')) {
        const QList<QByteArray> Fields = Line.split(',');
        if (Fields.size() >= 2)
            LastFrame = qMax(LastFrame, qRound64(Fields[1].toDouble() * 1000));
    }
    QVERIFY(LastFrame > 7000);

    const TSourceHeader Header = ReadSourceHeader(Path);
    QVERIFY(Header.HasTracks);
    QCOMPARE(Header.Duration > 0, storesDuration);
    const TSourceTail Tail = ReadSourceTail(Path, Header.TimestampScale);
    const TSourceEnds Ends = SourceEndsOf(Header, Tail);
    QVERIFY(qAbs(Ends.Picture - LastFrame) <= 1);
    // Sound comes in 20 ms blocks and ends within a frame or two of the picture.
    QVERIFY2(qAbs(Ends.Sound - LastFrame) <= 100, qPrintable(QString::number(Ends.Sound)));
    QCOMPARE(Ends.Any, qMax(Ends.Picture, Ends.Sound));

    // Cut at three quarters of its bytes: where the data ends now.
    QFile Whole(Path);
    QVERIFY(Whole.open(QIODevice::ReadOnly));
    const QByteArray Cut = Whole.read(Whole.size() * 3 / 4);
    const TSourceEnds CutEnds = SourceEndsOf(Header, ReadSourceTailFromBytes(Cut, Header.TimestampScale));
    QVERIFY2(CutEnds.Picture > 4000 && CutEnds.Picture < LastFrame - 1000, qPrintable(QString::number(CutEnds.Picture)));
    QVERIFY(qAbs(CutEnds.Sound - CutEnds.Picture) < 1200);
}

QTEST_GUILESS_MAIN(tst_SourceTail)
#include "tst_sourcetail.moc"

// Where a Matroska source holds blocks of each track, from hand-built clusters: pauses split a
// track's runs, bytes that are no element are damage (and the walk finds the clusters after
// them), clusters of unknown size and cut files read as far as they go, and no number of pauses
// is too many.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine/source/blockmap.h"

namespace {
QByteArray idBytes(quint32 Id)
{
    QByteArray Bytes;
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        if (Id >> Shift || !Bytes.isEmpty())
            Bytes += char(Id >> Shift & 0xFF);
    }
    return Bytes;
}

QByteArray sizeBytes(quint64 Size)
{
    if (Size < 127)
        return QByteArray(1, char(0x80 | Size));
    QByteArray Bytes(1, '\x01');
    for (int Shift = 48; Shift >= 0; Shift -= 8)
        Bytes += char(Size >> Shift & 0xFF);
    return Bytes;
}

QByteArray element(quint32 Id, const QByteArray &Payload)
{
    return idBytes(Id) + sizeBytes(quint64(Payload.size())) + Payload;
}

QByteArray unknownSized(quint32 Id, const QByteArray &Payload)
{
    return idBytes(Id) + QByteArray("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + Payload;
}

QByteArray uintElement(quint32 Id, quint64 Value)
{
    QByteArray Bytes;
    for (int Shift = 56; Shift >= 0; Shift -= 8)
        Bytes += char(Value >> Shift & 0xFF);
    return element(Id, Bytes);
}

QByteArray simpleBlock(int Track, qint16 Relative)
{
    QByteArray Payload(1, char(0x80 | Track));
    Payload += char(quint16(Relative) >> 8);
    Payload += char(quint16(Relative) & 0xFF);
    Payload += '\x80';
    Payload += QByteArray(24, '\x55');
    return element(0xA3, Payload);
}

// Blocks of Track every Step ms from From to To (not included), skipping [SkipFrom, SkipTo).
struct TBlocks {
    int Track;
    int From, To, Step;
    int SkipFrom = 0, SkipTo = 0;
};

// Clusters of a second each holding the blocks given, in time order.
QList<QByteArray> clusters(const QList<TBlocks> &Tracks, int Seconds, bool Sized = true)
{
    QList<QByteArray> Clusters;
    for (int Second = 0; Second < Seconds; ++Second) {
        QByteArray Payload = uintElement(0xE7, quint64(Second) * 1000);
        for (int Ms = Second * 1000; Ms < (Second + 1) * 1000; ++Ms) {
            for (const TBlocks &Blocks : Tracks) {
                if (Ms >= Blocks.From && Ms < Blocks.To && (Ms - Blocks.From) % Blocks.Step == 0 &&
                    !(Ms >= Blocks.SkipFrom && Ms < Blocks.SkipTo))
                    Payload += simpleBlock(Blocks.Track, qint16(Ms - Second * 1000));
            }
        }
        Clusters << (Sized ? element(0x1F43B675, Payload) : unknownSized(0x1F43B675, Payload));
    }
    return Clusters;
}

QByteArray file(const QList<QByteArray> &Clusters, bool SizedSegment = true)
{
    const QByteArray Head = element(0x1A45DFA3, element(0x4282, "webm"));
    QByteArray Segment = element(0x1549A966, uintElement(0x2AD7B1, 1000000));
    for (const QByteArray &Cluster : Clusters)
        Segment += Cluster;
    return Head + (SizedSegment ? element(0x18538067, Segment) : unknownSized(0x18538067, Segment));
}

// The map as "T1 step 10: 0-990; T2 step 20: 0-2980 6000-9980; damage 3000-6000".
QString mapText(const TBlockMap &Map)
{
    if (!Map.Found)
        return QStringLiteral("none");
    QStringList Parts;
    for (const TTrackBlocks &Track : Map.Tracks) {
        QStringList Runs;
        for (const TBlockRun &Run : Track.Runs)
            Runs << QStringLiteral("%1-%2").arg(Run.From).arg(Run.To);
        Parts << QStringLiteral("T%1 step %2: %3").arg(Track.Number).arg(Track.Step).arg(Runs.join(u' '));
    }
    for (const TBlockRun &Damage : Map.Damage)
        Parts << QStringLiteral("damage %1-%2").arg(Damage.From).arg(Damage.To);
    return Parts.join(QStringLiteral("; "));
}

const TBlocks Picture{1, 0, 4000, 40};
const TBlocks Sound{2, 0, 4000, 20};
} // namespace

class tst_BlockMap : public QObject
{
    Q_OBJECT

private slots:
    void map_data();
    void map();
    void everyPauseCounts();
    void fromFile();
};

void tst_BlockMap::map_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("map");

    const QList<QByteArray> Steady = clusters({Picture, Sound}, 4);
    const QString SteadyMap = QStringLiteral("T1 step 40: 0-3960; T2 step 20: 0-3980");
    QTest::newRow("steady picture and sound") << file(Steady) << SteadyMap;
    QTest::newRow("clusters and segment of unknown size") << file(clusters({Picture, Sound}, 4, false), false)
                                                          << SteadyMap;
    QTest::newRow("a muted microphone: the sound pauses for 2 s")
        << file(clusters({Picture, {2, 0, 4000, 20, 1000, 3000}}, 4))
        << "T1 step 40: 0-3960; T2 step 20: 0-980 3000-3980";
    // Zeroed bytes from the middle of the second cluster to the middle of the third: the blocks
    // there are gone, and the walk finds the fourth cluster.
    {
        QByteArray Bytes = file(Steady);
        const QByteArray Second = Steady[1];
        const qsizetype At = Bytes.indexOf(Second) + Second.size() / 2;
        Bytes.replace(At, Second.size(), QByteArray(Second.size(), '\0'));
        QTest::newRow("zeroed from the middle of one cluster to the middle of the next")
            << Bytes << "T1 step 40: 0-1480 3000-3960; T2 step 20: 0-1460 3000-3980; damage 1480-3000";
    }
    {
        // Garbage between clusters holding a cluster ID whose first child is no Timestamp.
        QList<QByteArray> Changed = Steady;
        Changed[2] = QByteArray("\x1F\x43\xB6\x75\x84\xA3\x82\x81\x00", 9) + QByteArray(40, '\x07') + Changed[2];
        QTest::newRow("bytes that only look like a cluster between two")
            << file(Changed) << "T1 step 40: 0-3960; T2 step 20: 0-3980; damage 1980-2000";
    }
    {
        // Frames out of order: blocks each a little before the last run's start walk it back
        // until it meets the run before, which it then joins.
        QByteArray Payload = uintElement(0xE7, 0);
        for (int Ms = 0; Ms <= 320; Ms += 10)
            Payload += simpleBlock(1, qint16(Ms));
        for (int Ms : {400, 380, 360, 340})
            Payload += simpleBlock(1, qint16(Ms));
        QTest::newRow("blocks out of order join two runs") << file({element(0x1F43B675, Payload)})
                                                            << "T1 step 10: 0-400";
    }
    QTest::newRow("cut in the middle of a block") << file(Steady).chopped(20)
                                                  << "T1 step 40: 0-3960; T2 step 20: 0-3960";
    QTest::newRow("no clusters") << file({}) << "none";
    QTest::newRow("not Matroska") << QByteArray(5000, '\x42') << "none";
}

void tst_BlockMap::map()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, map);
    QCOMPARE(mapText(ReadBlockMapFromBytes(bytes, 1000000)), map);
}

// A picture that stands still for 60 ms in every 100 ms, 2,000 times: every pause is a run's
// end, with no bound on how many.
void tst_BlockMap::everyPauseCounts()
{
    QList<QByteArray> Clusters;
    for (int Second = 0; Second < 200; ++Second) {
        QByteArray Payload = uintElement(0xE7, quint64(Second) * 1000);
        for (int Ms = 0; Ms < 1000; Ms += 10) {
            if (Ms % 100 < 40)
                Payload += simpleBlock(1, qint16(Ms));
        }
        Clusters << element(0x1F43B675, Payload);
    }
    const TBlockMap Map = ReadBlockMapFromBytes(file(Clusters), 1000000);
    QCOMPARE(Map.Tracks.size(), 1);
    const TTrackBlocks &Track = Map.Tracks.front();
    QCOMPARE(Track.Step, 10);
    QCOMPARE(Track.Runs.size(), 2000);
    QCOMPARE(Track.Runs.last().From, 199900);
    QCOMPARE(Track.Runs.last().To, 199930);
    QVERIFY(Track.Complete && Map.Complete);
}

// The file is read through a window smaller than it, front to back.
void tst_BlockMap::fromFile()
{
    const QByteArray Bytes = file(clusters({{1, 0, 40000, 40}, {2, 0, 40000, 20}, {3, 0, 40000, 1}}, 40));
    QVERIFY(Bytes.size() > 1024 * 1024);
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("clip.webm"));
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size());
    File.close();
    const TBlockMap Map = ReadBlockMap(Path, 1000000);
    QCOMPARE(mapText(Map), mapText(ReadBlockMapFromBytes(Bytes, 1000000)));
    QVERIFY(Map.Complete);
    // Front to back, about once: no byte read again but where a window starts anew.
    QVERIFY2(Map.BytesRead > Bytes.size() * 9 / 10 && Map.BytesRead <= Bytes.size() + 1024 * 1024,
             qPrintable(QStringLiteral("%1 of %2").arg(Map.BytesRead).arg(Bytes.size())));
    // A folder is never read.
    QVERIFY(!ReadBlockMap(Folder.path(), 1000000).Found);
}

QTEST_APPLESS_MAIN(tst_BlockMap)
#include "tst_blockmap.moc"

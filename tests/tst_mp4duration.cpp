// How long an MP4 says it is, from its movie header, read from hand-built boxes.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <optional>

#include "engine/output/mp4duration.h"

Q_DECLARE_METATYPE(std::optional<quint32>)

namespace {
QByteArray word(quint32 Value)
{
    QByteArray Bytes(4, '\0');
    qToBigEndian(Value, Bytes.data());
    return Bytes;
}

QByteArray longWord(quint64 Value)
{
    QByteArray Bytes(8, '\0');
    qToBigEndian(Value, Bytes.data());
    return Bytes;
}

QByteArray box(const char *Type, const QByteArray &Payload)
{
    return word(quint32(8 + Payload.size())) + Type + Payload;
}

// A movie header: version 0 with 32-bit times, version 1 with 64-bit ones.
QByteArray movieHeader(quint32 TimeScale, quint64 Duration, int Version = 0)
{
    QByteArray Payload = word(quint32(Version) << 24);
    if (Version == 1)
        Payload += longWord(0) + longWord(0) + word(TimeScale) + longWord(Duration);
    else
        Payload += word(0) + word(0) + word(TimeScale) + word(quint32(Duration));
    Payload += QByteArray(80, '\0'); // rate, volume, matrix, next track
    return box("mvhd", Payload);
}

const QByteArray FileType = box("ftyp", "isom" + word(0x200) + "isomiso2avc1mp41");
const QByteArray Media = box("mdat", QByteArray(1000, '\x55'));
} // namespace

class tst_Mp4Duration : public QObject
{
    Q_OBJECT

private slots:
    void duration_data();
    void duration();
    void notAnMp4();
};

void tst_Mp4Duration::duration_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<quint32>>("milliseconds");

    const QByteArray Track = box("trak", box("tkhd", QByteArray(84, '\0')));
    QTest::newRow("index at the front, as +faststart writes it")
        << FileType + box("moov", movieHeader(1000, 4493) + Track) + Media << std::optional<quint32>(4493);
    QTest::newRow("index at the end") << FileType + Media + box("moov", movieHeader(48000, 215664))
                                      << std::optional<quint32>(4493);
    QTest::newRow("movie header after the tracks")
        << FileType + box("moov", Track + Track + movieHeader(90000, 900000)) << std::optional<quint32>(10000);
    QTest::newRow("64-bit times") << FileType + box("moov", movieHeader(1000, 7'200'000, 1))
                                  << std::optional<quint32>(7'200'000);
    QTest::newRow("64-bit box size")
        << FileType + word(1) + "mdat" + longWord(16 + 100) + QByteArray(100, '\0') + box("moov", movieHeader(1000, 2000))
        << std::optional<quint32>(2000);
    QTest::newRow("a box running to the end of the file")
        << FileType + box("moov", movieHeader(1000, 3000)) + word(0) + "mdat" + QByteArray(50, '\0')
        << std::optional<quint32>(3000);
    QTest::newRow("no movie box: the tool stopped before the index")
        << FileType + Media << std::optional<quint32>();
    QTest::newRow("fragmented: duration unknown")
        << FileType + box("moov", movieHeader(1000, 0xFFFFFFFF)) << std::optional<quint32>();
    QTest::newRow("time scale 0") << FileType + box("moov", movieHeader(0, 1000)) << std::optional<quint32>();
    QTest::newRow("movie header cut short")
        << FileType + box("moov", movieHeader(1000, 3000)).left(8 + 8 + 10) << std::optional<quint32>();
    QTest::newRow("box larger than the file")
        << FileType + word(1'000'000) + "moov" + movieHeader(1000, 3000) << std::optional<quint32>();
    QTest::newRow("box smaller than its own head") << FileType + word(4) + "moov" << std::optional<quint32>();
    QByteArray ManyBoxes = FileType;
    for (int I = 0; I < 100; ++I)
        ManyBoxes += box("free", {});
    QTest::newRow("the movie box past the boxes worth reading")
        << ManyBoxes + box("moov", movieHeader(1000, 3000)) << std::optional<quint32>();
}

void tst_Mp4Duration::duration()
{
    QFETCH(QByteArray, file);
    QFETCH(std::optional<quint32>, milliseconds);

    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("out.mp4"));
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(file);
    File.close();
    QCOMPARE(Mp4Duration(Path), milliseconds);
}

void tst_Mp4Duration::notAnMp4()
{
    QTemporaryDir Folder;
    QVERIFY(!Mp4Duration(Folder.filePath(QStringLiteral("missing.mp4"))));
    QVERIFY(!Mp4Duration(Folder.path())); // a folder
    QFile Empty(Folder.filePath(QStringLiteral("empty.mp4")));
    QVERIFY(Empty.open(QIODevice::WriteOnly));
    Empty.close();
    QVERIFY(!Mp4Duration(Empty.fileName()));
}

QTEST_APPLESS_MAIN(tst_Mp4Duration)
#include "tst_mp4duration.moc"

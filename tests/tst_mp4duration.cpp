// How long an MP4 says it is, from its movie header, and where each of its tracks ends, read
// from hand-built boxes.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <optional>

#include "engine/output/mp4duration.h"

// Builds small MP4 files in memory, writes each to a temporary folder and compares what
// Mp4Duration and Mp4Tracks read back with expected milliseconds. The helpers nest: integers
// become big-endian bytes, box() puts a size and type before a payload, and movieHeader() and
// track() assemble whole boxes from those. Data rows join the boxes into a file, and the test
// functions write it and read it by path. Optional values pass through Qt Test's data table, which
// needs the metatype declared here; an empty one means that no duration could be had.
Q_DECLARE_METATYPE(std::optional<quint32>)

namespace {
// MP4 integers are big-endian, so the value is converted whatever the host's byte order: 0x200
// becomes 00 00 02 00.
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

// The size counts its own four bytes and the four of the type as well as the payload, so an empty
// box is 8 bytes long. Type must be exactly four characters, since it is appended up to its
// terminating zero.
QByteArray box(const char *Type, const QByteArray &Payload)
{
    return word(quint32(8 + Payload.size())) + Type + Payload;
}

// A movie header: version 0 with 32-bit times, version 1 with 64-bit ones.
QByteArray movieHeader(quint32 TimeScale, quint64 Duration, int Version = 0)
{
    // The version is the top byte of the first word and the 24 flag bits below it stay 0. Version
    // 1 widens both dates and the duration to 8 bytes, which moves the time scale from payload
    // offset 12 to 20.
    QByteArray Payload = word(quint32(Version) << 24);
    if (Version == 1)
        Payload += longWord(0) + longWord(0) + word(TimeScale) + longWord(Duration);
    else
        Payload += word(0) + word(0) + word(TimeScale) + word(quint32(Duration));
    Payload += QByteArray(80, '\0'); // rate, volume, matrix, next track
    return box("mvhd", Payload);
}

// Built with box(), so it relies on nothing but functions; the 24-byte payload makes a 32-byte
// box.
const QByteArray FileType = box("ftyp", "isom" + word(0x200) + "isomiso2avc1mp41");

// A track: its header's duration (in the movie's time scale), its media's duration in its own
// time scale, its handler, and an edit list when Edits is not empty (duration, media time).
QByteArray track(const char *Handler, quint64 HeaderDuration, quint32 MediaScale, quint64 MediaDuration,
                 const QList<QPair<quint64, qint64>> &Edits = {}, int Version = 0,
                 const QList<QPair<quint32, quint32>> &SampleTimes = {})
{
    const bool Long = Version == 1;
    // Dates, durations and edit entries change width together with the version, so they all go
    // through this one helper; counts and time scales stay 32-bit.
    const auto field = [Long](quint64 Value) { return Long ? longWord(Value) : word(quint32(Value)); };
    // Flags 3 mark the track as enabled and used in the movie. With version 0 the payload is 84
    // bytes: six words and the 60 bytes of zeros.
    QByteArray Header = word(quint32(Version) << 24 | 3) + field(0) + field(0) + word(1) + word(0) +
                        field(HeaderDuration) + QByteArray(60, '\0');
    // The terminating zero of the handler's name is added explicitly, because appending a C string
    // leaves it out.
    QByteArray Media = box("mdhd", word(quint32(Version) << 24) + field(0) + field(0) + word(MediaScale) +
                                       field(MediaDuration) + word(0)) +
                       box("hdlr", word(0) + word(0) + Handler + QByteArray(12, '\0') + "handler" + '\0');
    // The sample table is written only on request, so tracks without SampleTimes carry no minf box
    // at all and their times come from headers and edits alone.
    if (!SampleTimes.isEmpty()) {
        QByteArray Times = word(0) + word(quint32(SampleTimes.size()));
        for (const auto &[Count, Delta] : SampleTimes)
            Times += word(Count) + word(Delta);
        Media += box("minf", box("stbl", box("stts", Times)));
    }
    QByteArray Track = box("tkhd", Header);
    if (!Edits.isEmpty()) {
        QByteArray List = word(quint32(Version) << 24) + word(quint32(Edits.size()));
        // A media time of -1 marks an empty edit, a stretch in which nothing is shown. Cast to
        // unsigned and cut to the field's width it becomes all ones, which reads as -1 again when
        // taken as signed. 0x10000 is a rate of 1.0 in 16.16 fixed point.
        for (const auto &[Duration, MediaTime] : Edits)
            List += field(Duration) + field(quint64(MediaTime)) + word(0x10000);
        Track += box("edts", box("elst", List));
    }
    return box("trak", Track + box("mdia", Media));
}

// The tracks as "V5200 A5210 O10000": kind and end in milliseconds.
QString tracksText(const std::optional<QList<TMp4Track>> &Tracks)
{
    // "none" keeps a failed read apart from a successful one that found no tracks, which gives an
    // empty text.
    if (!Tracks)
        return QStringLiteral("none");
    QStringList Words;
    for (const TMp4Track &Track : *Tracks) {
        const char Kind = Track.Kind == TMp4Track::TKind::Video ? 'V' : Track.Kind == TMp4Track::TKind::Audio ? 'A' : 'O';
        QString Word = QString(QChar(Kind)) + QString::number(Track.End);
        for (const TMp4Span &Hole : Track.Holes)
            Word += QStringLiteral(" hole %1-%2").arg(Hole.From).arg(Hole.To);
        Words << Word;
    }
    return Words.join(u' ');
}
const QByteArray Media = box("mdat", QByteArray(1000, '\x55'));

bool writeFile(const QString &Path, const QByteArray &Bytes)
{
    QFile File(Path);
    // A short write counts as failure too. File closes when the function returns, so the bytes are
    // on disk before a test opens the path for reading.
    return File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size();
}
} // namespace

class tst_Mp4Duration : public QObject
{
    Q_OBJECT

private slots:
    void duration_data();
    void duration();
    void notAnMp4();
    void tracks_data();
    void tracks();
    void everyEntryCounts();
};

// Each row is a complete file and the duration expected from it. Expected values are the header's
// duration divided by its time scale, in milliseconds: 215664 / 48000 is 4.493 s, so 4493.
void tst_Mp4Duration::duration_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::optional<quint32>>("milliseconds");

    // The track's header is all zeros: these rows need it only as a box to step over on the way to
    // the movie header.
    const QByteArray Track = box("trak", box("tkhd", QByteArray(84, '\0')));
    QTest::newRow("index at the front, as +faststart writes it")
        << FileType + box("moov", movieHeader(1000, 4493) + Track) + Media << std::optional<quint32>(4493);
    QTest::newRow("index at the end") << FileType + Media + box("moov", movieHeader(48000, 215664))
                                      << std::optional<quint32>(4493);
    QTest::newRow("movie header after the tracks")
        << FileType + box("moov", Track + Track + movieHeader(90000, 900000)) << std::optional<quint32>(10000);
    QTest::newRow("64-bit times") << FileType + box("moov", movieHeader(1000, 7'200'000, 1))
                                  << std::optional<quint32>(7'200'000);
    // A size of 1 says that the real size follows the type in 8 bytes. The head is then 16 bytes,
    // and the reader has to step 116 bytes to reach the movie box.
    QTest::newRow("64-bit box size")
        << FileType + word(1) + "mdat" + longWord(16 + 100) + QByteArray(100, '\0') + box("moov", movieHeader(1000, 2000))
        << std::optional<quint32>(2000);
    // A size of 0 means that the box runs to the end of the file, so it can only stand last.
    QTest::newRow("a box running to the end of the file")
        << FileType + box("moov", movieHeader(1000, 3000)) + word(0) + "mdat" + QByteArray(50, '\0')
        << std::optional<quint32>(3000);
    QTest::newRow("no movie box: the tool stopped before the index")
        << FileType + Media << std::optional<quint32>();
    // All ones in the duration field stands for an unknown length and must not be converted as a
    // number.
    QTest::newRow("fragmented: duration unknown")
        << FileType + box("moov", movieHeader(1000, 0xFFFFFFFF)) << std::optional<quint32>();
    // There is nothing to divide by, so the answer is empty, not 0.
    QTest::newRow("time scale 0") << FileType + box("moov", movieHeader(0, 1000)) << std::optional<quint32>();
    // Keeps the two 8-byte heads and 10 payload bytes, which ends the file inside the second date,
    // before the time scale at offset 12. Both boxes still state their full sizes.
    QTest::newRow("movie header cut short")
        << FileType + box("moov", movieHeader(1000, 3000)).left(8 + 8 + 10) << std::optional<quint32>();
    // The movie header inside is complete, yet the enclosing box claims 1,000,000 bytes, so
    // nothing in it is to be believed.
    QTest::newRow("box larger than the file")
        << FileType + word(1'000'000) + "moov" + movieHeader(1000, 3000) << std::optional<quint32>();
    QTest::newRow("box smaller than its own head") << FileType + word(4) + "moov" << std::optional<quint32>();
    // With the file type box, 101 boxes come before the movie box. An empty answer for this
    // well-formed file shows that the reader stops after a limited number of top-level boxes.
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
    QVERIFY(writeFile(Path, file));
    QCOMPARE(Mp4Duration(Path), milliseconds);
}

void tst_Mp4Duration::notAnMp4()
{
    QTemporaryDir Folder;
    // A missing file, a folder and a file of zero bytes must each give an empty optional.
    QVERIFY(!Mp4Duration(Folder.filePath(QStringLiteral("missing.mp4"))));
    QVERIFY(!Mp4Duration(Folder.path())); // a folder
    QFile Empty(Folder.filePath(QStringLiteral("empty.mp4")));
    QVERIFY(Empty.open(QIODevice::WriteOnly));
    Empty.close();
    QVERIFY(!Mp4Duration(Empty.fileName()));
}

// A hole starts one usual sample after the start of the long one. In the sound row 140 steps of
// 1024 and one more make 144384, or 3008 ms at 48 kHz; the long sample ends at 143360 + 331000 =
// 474360, or 9882.5 ms, expected as 9883.
void tst_Mp4Duration::tracks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("tracks");

    // At 1000 units a second, header and edit durations are milliseconds already. Where sound
    // starts 2 s late, 1024 skipped samples take 21.3 ms off: the hole's start at 3008 becomes
    // 4986.7, expected as 4987.
    const QByteArray Movie = movieHeader(1000, 10000);
    QTest::newRow("a cut file's chapter track outlasts its picture and sound")
        << FileType + box("moov", Movie + track("vide", 5200, 15360, 79872) + track("soun", 5210, 48000, 250080) +
                                      track("text", 10000, 1000, 10000)) + Media
        << "V5200 A5210 O10000";
    // The track header says 0, so the end comes from the edits: 1500 ms empty and 4000 ms of sound
    // make 5500.
    QTest::newRow("sound that starts late: its edit list's span")
        << FileType + box("moov", Movie + track("soun", 0, 48000, 192000, {{1500, -1}, {4000, 0}}))
        << "A5500";
    // 140 + 4 AAC frames of 1024 samples at 48 kHz, and between them one that lasts 331000.
    QTest::newRow("sound with a hole, picture with an irregular pause")
        << FileType + box("moov", Movie + track("soun", 10000, 48000, 480000, {}, 0, {{140, 1024}, {1, 331000}, {4, 1024}}) +
                                      track("vide", 10000, 1000, 10000, {}, 0, {{30, 100}, {1, 7000}}))
        << "A10000 hole 3008-9883 V10000 hole 3100-10000";
    // The same sound starting 2 s late, its first 1024 samples (the encoder's delay) not shown:
    // its hole lies where it is heard.
    QTest::newRow("a hole in sound that starts late")
        << FileType + box("moov", Movie + track("soun", 12000, 48000, 480000, {{2000, -1}, {10000, 1024}}, 0,
                                                {{140, 1024}, {1, 331000}, {4, 1024}}))
        << "A12000 hole 4987-11861";
    // The last frame lasts 31.3 ms instead of 21.3, too small a difference to be reported as a
    // hole.
    QTest::newRow("sound at a steady pace, a last frame a little longer")
        << FileType + box("moov", Movie + track("soun", 3000, 48000, 144000, {}, 0, {{140, 1024}, {1, 1500}}))
        << "A3000";
    // With neither a header duration nor edits, the media's length counts: 450000 / 90000 is 5 s.
    QTest::newRow("no duration in the track header: the media's own")
        << FileType + box("moov", Movie + track("vide", 0, 90000, 450000)) << "V5000";
    QTest::newRow("64-bit times") << FileType + box("moov", movieHeader(1000, 7'200'000, 1) +
                                                                track("vide", 7'200'000, 1000, 7'200'000, {{7'200'000, 0}}, 1))
                                  << "V7200000";
    // The track is met before the movie's time scale is known, so its 4493 can be converted only
    // once the header after it has been read.
    QTest::newRow("index at the end, movie header last")
        << FileType + Media + box("moov", track("soun", 4493, 48000, 215664) + Movie) << "A4493";
    // The track loses its last 30 bytes but keeps its stated size, and an 8-byte box follows, so
    // the track reaches 22 bytes past the movie box's end. The whole result is then empty, not a
    // shorter list.
    QTest::newRow("a track box cut short")
        << FileType + box("moov", Movie + track("vide", 5200, 15360, 79872).chopped(30) + word(8) + "free") << "none";
    QTest::newRow("no movie header") << FileType + box("moov", track("vide", 5200, 15360, 79872)) << "none";
    QTest::newRow("no movie box") << FileType + Media << "none";
}

void tst_Mp4Duration::tracks()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, tracks);

    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("out.mp4"));
    QVERIFY(writeFile(Path, file));
    QCOMPARE(tracksText(Mp4Tracks(Path)), tracks);
}

// A long recording's picture whose steps change at every frame (9 and 11 ms in turn: 70,000
// entries), 1,100 short pauses among them and a hole after them all, and an edit list of 2,000
// entries: every entry counts, however many.
void tst_Mp4Duration::everyEntryCounts()
{
    QList<QPair<quint32, quint32>> Times;
    for (int I = 0; I < 70000; ++I) {
        // Alternating steps keep neighbouring entries from being equal, so none could be merged
        // into a run. Each pair adds 20 ms.
        Times.append({1, I % 2 ? 11u : 9u});
        // True for 49, 99 and so on up to 54999, which makes 1,100 pauses.
        if (I % 50 == 49 && I < 55000)
            Times.append({1, 100}); // a still screen: a pause, a hole of the MP4 all the same
    }
    Times.append({1, 25000});
    Times.append({100, 10});
    // The sum is 700000 + 110000 + 25000 + 1000 = 836000. Both time scales are 1000, so it is in
    // milliseconds.
    quint64 MediaEnd = 0;
    for (const auto &[Count, Delta] : Times)
        MediaEnd += quint64(Count) * Delta;
    QList<QPair<quint64, qint64>> Edits;
    for (int I = 0; I < 1999; ++I)
        Edits.append({1, -1}); // empty edits of a millisecond each: the picture starts 2 s late
    Edits.append({MediaEnd, 0});
    // The track header's duration is 0, so the end has to come from adding up all 2,000 edits.
    const QByteArray File =
        FileType + box("moov", movieHeader(1000, MediaEnd + 1999) + track("vide", 0, 1000, MediaEnd, Edits, 0, Times));
    QTemporaryDir Folder;
    const QString Path = Folder.filePath(QStringLiteral("out.mp4"));
    QVERIFY(writeFile(Path, File));
    const std::optional<QList<TMp4Track>> Tracks = Mp4Tracks(Path);
    QVERIFY(Tracks && Tracks->size() == 1);
    const TMp4Track &Track = Tracks->front();
    QCOMPARE(Track.Start, 1999u);
    QCOMPARE(quint64(Track.End), MediaEnd + 1999);
    QCOMPARE(Track.Holes.size(), 1100 + 1);
    // The last hole: after 70,000 steps of 10 ms on average and the pauses, from the end of a
    // usual sample on (9 ms: as common as 11 ms, and first).
    const quint32 HoleAt = 1999 + 700000 + 1100 * 100;
    QCOMPARE(Track.Holes.last().From, HoleAt + 9);
    QCOMPARE(Track.Holes.last().To, HoleAt + 25000);
}

QTEST_APPLESS_MAIN(tst_Mp4Duration)
#include "tst_mp4duration.moc"

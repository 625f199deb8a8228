/*
 * Builds small Matroska files in memory, has the source header reader parse them and compares what
 * it returns with what each case expects. Payloads are made first and wrapped from the inside out:
 * elements go into Info, Tracks or a cluster, and those into a segment behind an EBML head. The
 * table rows go through both the in-memory reader and the file reader, and the tracks found are
 * turned into text lines, so one list comparison covers kind, codec, name, frame duration and
 * set-up bytes. Further tests cover long titles, endless filler, paths that are no regular file,
 * and parallel reads. They share one temporary directory, which is checked before the first test
 * runs.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/source/sourceheader.h"
#include "testsupport.h"

// The head reader on heads written byte by byte here: each row gives the bytes and what the
// reader must make of them. The track rules are those of FFmpeg's Matroska demuxer (checked with
// ffprobe 5.1 on the same bytes): its n-th video, audio and subtitle stream must be the reader's
// n-th track of that kind. No FFmpeg is needed, so this runs under Wine too.
class tst_SourceHeader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heads_data();
    void heads();
    void aLongTitleIsCutAtACharacterBoundary_data();
    void aLongTitleIsCutAtACharacterBoundary();
    void aMillionVoidElementsEndTheSearch();
    void aFifoIsNeverOpened();
    void missingAndUnreadableFilesAreNoMatroska();
    void readsOnManyThreadsAtOnce();

private:
    // Removed with everything in it when the test object goes, so the tests leave their files in
    // place.
    QTemporaryDir m_dir;
};

namespace {
// A tiny EBML writer: an element is its ID as written (length marker included), its size in
// 8 bytes (or "unknown") and its payload.
constexpr quint32 EbmlId = 0x1A45DFA3;
// The first byte of an ID tells its length by its highest set bit: 0x42 (binary 0100 0010) starts
// a two-byte ID, 0xAE a one-byte one. The constants keep that bit, so id() can write them out
// unchanged.
constexpr quint32 DocTypeId = 0x4282;
constexpr quint32 SegmentId = 0x18538067;
constexpr quint32 SeekHeadId = 0x114D9B74;
constexpr quint32 InfoId = 0x1549A966;
constexpr quint32 TracksId = 0x1654AE6B;
constexpr quint32 TrackEntryId = 0xAE;
constexpr quint32 TagsId = 0x1254C367;
constexpr quint32 ClusterId = 0x1F43B675;
constexpr quint32 VoidId = 0xEC;
constexpr quint32 Crc32Id = 0xBF;
constexpr quint32 VideoId = 0xE0;
constexpr quint32 FrameRateId = 0x2383E3;
constexpr quint32 DefaultDurationId = 0x23E383;
constexpr quint32 CodecPrivateId = 0x63A2;

// Writes the ID's bytes from the highest down without leading zeros: 0x4282 gives nothing for
// shifts 24 and 16, then 0x42 and 0x82.
QByteArray id(quint32 Id)
{
    QByteArray Bytes;
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        // Once a byte is written, later zero bytes are kept, as they belong to the ID.
        if (!Bytes.isEmpty() || (Id >> Shift) & 0xFF)
            Bytes += char((Id >> Shift) & 0xFF);
    }
    return Bytes;
}

// Writes exactly Length bytes, padded with leading zeros; bits of Value above them are dropped.
QByteArray bigEndian(quint64 Value, int Length)
{
    QByteArray Bytes;
    for (int I = Length - 1; I >= 0; --I)
        Bytes += char((Value >> (8 * I)) & 0xFF);
    return Bytes;
}

// A sized element (its size stated as Size when given, to lie about it).
QByteArray el(quint32 Id, const QByteArray &Payload, qint64 Size = -1)
{
    // The byte 0x01 marks an eight-byte size, of which seven bytes hold the value: a payload of 5
    // bytes gets 01 00 00 00 00 00 00 05. A negative Size means "use the true length", so that 0
    // can still be stated.
    return id(Id) + char(0x01) + bigEndian(quint64(Size < 0 ? Payload.size() : Size), 7) + Payload;
}

// An element whose size is "unknown", as live recorders write them.
QByteArray unsized(quint32 Id, const QByteArray &Payload)
{
    // EBML reserves a size with all value bits set for "unknown"; the first byte is again the
    // length marker.
    return id(Id) + QByteArray("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + Payload;
}

QByteArray unsignedEl(quint32 Id, quint64 Value)
{
    // The number always takes eight bytes, whatever its value, so an element's length depends on
    // its ID alone. The SeekHead positions rely on this.
    return el(Id, bigEndian(Value, 8));
}

// Adds no terminator. A plain literal ends at its first zero byte when it becomes a QByteArray, so
// rows that need zeros inside a string pass the length themselves.
QByteArray str(quint32 Id, const QByteArray &Text)
{
    return el(Id, Text);
}

const QByteArray Void = el(VoidId, QByteArray(5, '\0'));
// The four bytes are a fixed pattern and not computed from any content, so the row that uses it
// expects the element to be skipped and not verified.
const QByteArray Crc32 = el(Crc32Id, QByteArray("\x12\x34\x56\x78", 4));

QByteArray ebmlHead()
{
    return el(EbmlId, str(DocTypeId, "webm"));
}

QByteArray file(const QByteArray &SegmentPayload)
{
    return ebmlHead() + el(SegmentId, SegmentPayload);
}

// Writes the same text under both IDs. Rows that write 0x4D80 alone still expect it in MuxingApp,
// so that is the one the reader takes.
QByteArray info(const QByteArray &App = "Lavf59.27.100")
{
    return el(InfoId, str(0x4D80, App) + str(0x5741, App));
}

// The number runs on over all calls, so no two tracks share one, but a file's tracks need not
// start at 1. Extra comes last, which lets a row repeat an element already written here.
QByteArray track(quint64 Type, const QByteArray &Codec, const QByteArray &Name = {}, const QByteArray &Extra = {})
{
    static quint64 Number = 0;
    QByteArray Payload = unsignedEl(0xD7, ++Number) + unsignedEl(0x83, Type) + str(0x86, Codec);
    if (!Name.isEmpty())
        Payload += str(0x536E, Name);
    return el(TrackEntryId, Payload + Extra);
}

// Joins the entries as they are, so a row can also pass hand-made or damaged ones.
QByteArray tracks(const QByteArrayList &Entries)
{
    return el(TracksId, Entries.join());
}

QByteArray cluster()
{
    return el(ClusterId, unsignedEl(0xE7, 0) + el(0xA3, QByteArray("\x81\x00\x00\x80", 4) + QByteArray(32, 'x')));
}

// Positions count from the start of the segment's payload. ID and position have fixed widths, so
// an entry takes 42 bytes and the whole element 12 + 42 for each entry, whatever the values are.
QByteArray seekHead(const QList<QPair<quint32, quint64>> &Entries)
{
    QByteArray Payload;
    for (const auto &[Id, Position] : Entries)
        Payload += el(0x4DBB, el(0x53AB, bigEndian(Id, 4)) + unsignedEl(0x53AC, Position));
    return el(SeekHeadId, Payload);
}

// A segment payload led by a SeekHead that names, for each of Names, the first of Parts with
// that ID (or a position past the end when none has it).
QByteArray withSeekHead(const QList<quint32> &Names, const QByteArrayList &Parts)
{
    // The positions depend on the SeekHead's own length, so it is measured first with entries of
    // zeros: two names give 12 + 2 * 42 = 96 bytes. The real one built below has the same length.
    const qsizetype HeadLength = seekHead(QList<QPair<quint32, quint64>>(Names.size())).size();
    QList<QPair<quint32, quint64>> Entries;
    for (const quint32 Name : Names) {
        quint64 Position = HeadLength;
        for (const QByteArray &Part : Parts) {
            // Position stops at the start of the matching part. With a 14-byte Void in front of
            // Info and two names, Info is at 96 + 14 = 110.
            if (Part.startsWith(id(Name)))
                break;
            Position += Part.size();
        }
        Entries << qMakePair(Name, Position);
    }
    return seekHead(Entries) + Parts.join();
}

// What the reader found, a line for each track.
QStringList describe(const TSourceHeader &Header)
{
    QStringList Lines;
    for (const TSourceTrack &Track : Header.Tracks) {
        // Whatever is neither video nor audio is shown as a subtitle.
        const char *Kind = Track.Kind == TSourceTrack::TKind::Video   ? "video"
                           : Track.Kind == TSourceTrack::TKind::Audio ? "audio"
                                                                       : "subtitle";
        QString Line = QStringLiteral("%1 %2").arg(QLatin1String(Kind), Track.CodecId);
        if (!Track.Name.isEmpty())
            Line += QStringLiteral(" \"%1\"").arg(Track.Name);
        if (Track.HasFrameDuration)
            Line += QStringLiteral(" +duration");
        // Empty set-up bytes print nothing, so a track without them and one whose bytes were not
        // kept look alike.
        if (!Track.CodecPrivate.isEmpty())
            Line += QStringLiteral(" private=") + QString::fromLatin1(Track.CodecPrivate.toHex());
        Lines << Line;
    }
    return Lines;
}

// A named empty list, because the rows must stream a value of the column's exact type.
const QStringList NoTracks;
} // namespace

void tst_SourceHeader::initTestCase()
{
    // A failure here makes Qt Test skip all the tests that follow, which could not write their
    // files.
    QVERIFY(m_dir.isValid());
}

void tst_SourceHeader::heads_data()
{
    // Each row must stream its values in this order and with these types.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("matroska");
    QTest::addColumn<QString>("muxingApp");
    QTest::addColumn<bool>("hasTracks");
    QTest::addColumn<QStringList>("tracks");

    // 40000000 ns is 40 ms a frame. This element is the source of "+duration" in the expected
    // lines; the other tracks here have none.
    const QByteArray Vp9 = track(1, "V_VP9", "", unsignedEl(DefaultDurationId, 40000000));
    const QByteArray Opus = track(2, "A_OPUS");
    const QByteArray English = track(0x11, "D_WEBVTT/SUBTITLES", "English subtitles");
    const QByteArray Descriptions = track(0x21, "D_WEBVTT/DESCRIPTIONS", "Audio description");
    const QByteArray French = track(0x11, "S_TEXT/UTF8", "French");
    const QStringList Vp9Opus{"video V_VP9 +duration", "audio A_OPUS"};

    QTest::newRow("as FFmpeg writes a WebM")
        << file(withSeekHead({InfoId, TracksId}, {Void, info(), tracks({Vp9, Opus}), cluster()})) << true
        << "Lavf59.27.100" << true << Vp9Opus;
    QTest::newRow("no Matroska: text") << QByteArray("This is not a video.\n").repeated(20) << false << "" << false
                                       << NoTracks;
    QTest::newRow("no Matroska: empty") << QByteArray() << false << "" << false << NoTracks;
    // Info and Tracks are well formed but stand beside the EBML header and not inside a segment,
    // so they must not count.
    QTest::newRow("no Matroska: an EBML header and no segment")
        << ebmlHead() + info() + tracks({Vp9}) << false << "" << false << NoTracks;

    // Unknown sizes, as live recorders (browsers' MediaRecorder) write them.
    QTest::newRow("unknown size: segment and cluster")
        << ebmlHead() + unsized(SegmentId, info() + tracks({Vp9, Opus}) + unsized(ClusterId, unsignedEl(0xE7, 0))) << true
        << "Lavf59.27.100" << true << Vp9Opus;
    // An element of unknown size ends where an ID appears that cannot be its child: Info ends at
    // Tracks, and Tracks at the cluster.
    QTest::newRow("unknown size: Info and Tracks")
        << ebmlHead() + unsized(SegmentId, unsized(InfoId, str(0x4D80, "Chrome")) + unsized(TracksId, Vp9 + Opus) + cluster())
        << true << "Chrome" << true << Vp9Opus;
    // The first entry ends where the next TrackEntry starts, the second at the cluster.
    QTest::newRow("unknown size: track entries")
        << ebmlHead()
               + unsized(SegmentId, info()
                                     + unsized(TracksId, unsized(TrackEntryId, unsignedEl(0x83, 1) + str(0x86, "V_VP8"))
                                                          + unsized(TrackEntryId, unsignedEl(0x83, 2) + str(0x86, "A_OPUS")))
                                     + cluster())
        << true << "Lavf59.27.100" << true << QStringList{"video V_VP8", "audio A_OPUS"};
    // The end of the file closes the open entry, Tracks and segment properly, so the tracks count
    // as found. A stated size that runs past the end, as in the damage rows, does not.
    QTest::newRow("unknown size: tracks at the end of the file")
        << ebmlHead() + unsized(SegmentId, info() + unsized(TracksId, Vp9 + unsized(TrackEntryId, unsignedEl(0x83, 2) + str(0x86, "A_OPUS"))))
        << true << "Lavf59.27.100" << true << Vp9Opus;
    QTest::newRow("unknown size: a track entry's Video element: the tracks before it stand")
        << file(info() + tracks({Opus, el(TrackEntryId, unsignedEl(0x83, 1) + str(0x86, "V_VP9") + unsized(VideoId, unsignedEl(0xB0, 320)))}) + cluster())
        << true << "Lavf59.27.100" << false << QStringList{"audio A_OPUS"};
    QTest::newRow("unknown size: tags before the tracks are walked through")
        << file(info() + unsized(TagsId, el(0x7373, QByteArray(40, 'a')) + Void) + tracks({Vp9, Opus}) + cluster()) << true
        << "Lavf59.27.100" << true << Vp9Opus;
    QTest::newRow("unknown size: a string element ends the reading of its track")
        << file(info() + tracks({Opus, el(TrackEntryId, unsignedEl(0x83, 1) + unsized(0x86, "V_VP9"))}) + cluster()) << true
        << "Lavf59.27.100" << false << QStringList{"audio A_OPUS"};

    // Damage: what was read before it stands; the tracks count as found only when read whole.
    const QByteArray LongId("\x08\x11\x22\x33\x44\x80", 6); // 5 bytes of ID, then size 0
    QTest::newRow("an ID longer than 4 bytes before the tracks")
        << file(info() + LongId + tracks({Vp9}) + cluster()) << true << "Lavf59.27.100" << false << NoTracks;
    // The same damage as in the row before, but the SeekHead gives a second way to the tracks.
    // Info is not named and is still found, as it stands before the damage.
    QTest::newRow("an ID longer than 4 bytes before the tracks, which the SeekHead names")
        << file(withSeekHead({TracksId}, {info(), LongId, tracks({Vp9}), cluster()})) << true << "Lavf59.27.100" << true
        << QStringList{"video V_VP9 +duration"};
    QTest::newRow("an ID longer than 4 bytes in a track entry")
        << file(info() + tracks({Opus, el(TrackEntryId, unsignedEl(0x83, 1) + LongId + str(0x86, "V_VP9")), French}) + cluster())
        << true << "Lavf59.27.100" << false << QStringList{"audio A_OPUS"};
    // A zero byte has no length marker, so the length of the ID cannot be told and the walk cannot
    // go on.
    QTest::newRow("a zero byte where an ID starts")
        << file(info() + QByteArray(4, '\0') + tracks({Vp9})) << true << "Lavf59.27.100" << false << NoTracks;
    QTest::newRow("a size past the end of the file: the whole entries before it")
        << file(info() + el(TracksId, Opus + French, Opus.size() + French.size() + 1000)) << true << "Lavf59.27.100"
        << false << QStringList{"audio A_OPUS", "subtitle S_TEXT/UTF8 \"French\""};
    // The segment claims 20 bytes: Info's ID and size take 12, and the 8 left end within the first
    // string's size, so no application name is read. The 200 bytes behind make the file long
    // enough, so that the segment's end is the limit tested and not the file's.
    QTest::newRow("a size past the end of the segment")
        << ebmlHead() + el(SegmentId, info() + tracks({Opus, French}), 20) + QByteArray(200, 'x') << true << ""
        << false << NoTracks;
    // The entry really takes 9 + 17 + 14 = 40 bytes, so the size of Tracks is true and only the
    // entry lies, claiming 200.
    QTest::newRow("a track entry larger than its Tracks element")
        << file(info() + el(TracksId, Opus + el(TrackEntryId, unsignedEl(0x83, 1) + str(0x86, "V_VP9"), 200), Opus.size() + 40)
                + cluster())
        << true << "Lavf59.27.100" << false << QStringList{"audio A_OPUS"};
    QTest::newRow("a size past the end of the file in Info")
        << file(el(InfoId, str(0x4D80, "Lavf"), 5000)) << true << "Lavf" << false << NoTracks;
    const QByteArray Whole = file(info() + tracks({Vp9, Opus, English}) + cluster());
    const qsizetype InEnglish = Whole.indexOf("English subtitles");
    // Three letters of the third track's name remain. Its entry is not whole, so it is dropped,
    // and the two entries before it stand.
    QTest::newRow("cut in the middle of an element")
        << Whole.first(InEnglish + 3) << true << "Lavf59.27.100" << false << Vp9Opus;
    // Leaves the four bytes of the Tracks ID and two of its eight size bytes.
    QTest::newRow("cut in the middle of an element's size")
        << Whole.first(Whole.indexOf(id(TracksId)) + 6) << true << "Lavf59.27.100" << false << NoTracks;
    QTest::newRow("cut in the EBML header") << Whole.first(10) << false << "" << false << NoTracks;
    // Leaves the segment's ID and one byte of its size, which is not enough to count as Matroska.
    QTest::newRow("cut in the segment's head") << Whole.first(ebmlHead().size() + 5) << false << "" << false << NoTracks;
    // The segment's stated size now runs past the end of the file, but Tracks itself is whole, and
    // that decides.
    QTest::newRow("cut right after the tracks")
        << Whole.first(Whole.indexOf(id(ClusterId))) << true << "Lavf59.27.100" << true
        << QStringList{"video V_VP9 +duration", "audio A_OPUS", "subtitle D_WEBVTT/SUBTITLES \"English subtitles\""};

    QTest::newRow("Void and CRC-32 elements before and inside Info and Tracks")
        << file(Crc32 + Void + Void + el(InfoId, Crc32 + Void + str(0x4D80, "Lavf")) + Void + Crc32
                + el(TracksId, Crc32 + Void + Vp9 + Void + el(TrackEntryId, Crc32 + unsignedEl(0x83, 2) + Void + str(0x86, "A_OPUS")))
                + cluster())
        << true << "Lavf" << true << Vp9Opus;

    // FFmpeg's numbering: WebM stores WebVTT descriptions and metadata with the track type 0x21,
    // and FFmpeg makes subtitle streams of them.
    QTest::newRow("a descriptions track (type 0x21) between two subtitle tracks")
        << file(info() + tracks({Vp9, English, Descriptions, French, Opus}) + cluster()) << true << "Lavf59.27.100" << true
        << QStringList{"video V_VP9 +duration", "subtitle D_WEBVTT/SUBTITLES \"English subtitles\"",
                       "subtitle D_WEBVTT/DESCRIPTIONS \"Audio description\"", "subtitle S_TEXT/UTF8 \"French\"",
                       "audio A_OPUS"};
    QTest::newRow("WebVTT metadata and captions of type 0x21")
        << file(info() + tracks({track(0x21, "D_WEBVTT/METADATA"), track(0x21, "D_WEBVTT/CAPTIONS")})) << true
        << "Lavf59.27.100" << true << QStringList{"subtitle D_WEBVTT/METADATA", "subtitle D_WEBVTT/CAPTIONS"};
    // The same S_TEXT/UTF8 is a subtitle under type 0x11 and nothing under 0x21, so type and codec
    // must be judged together.
    QTest::newRow("type 0x21 with other codecs: streams of no kind, left out")
        << file(info() + tracks({track(0x21, "D_WEBVTT/CHAPTERS"), track(0x21, "S_TEXT/UTF8"), track(0x21, "S_TEXT/WEBVTT"), French}))
        << true << "Lavf59.27.100" << true << QStringList{"subtitle S_TEXT/UTF8 \"French\""};
    QTest::newRow("tracks FFmpeg skips: no codec, an empty one, no type, other types, a codec of another kind")
        << file(info()
                + tracks({el(TrackEntryId, unsignedEl(0x83, 1) + str(0x536E, "no codec")), track(1, "", "empty codec"),
                          track(1, QByteArray("\0V_VP9", 6), "codec starting with a zero byte"),
                          el(TrackEntryId, str(0x86, "V_VP9")), track(3, "V_VP9", "complex"), track(0x12, "B_VOBBTN"),
                          track(0x20, "S_TEXT/UTF8"), track(1, "A_OPUS", "audio codec on a video track"),
                          track(2, "V_VP8"), track(0x11, "A_OPUS"), track(0x11, "X_FOO"), Opus}))
        << true << "Lavf59.27.100" << true << QStringList{"audio A_OPUS"};
    // For codecs without an entry of their own the prefix must fit the type; X_FOO under type 0x11
    // is left out in the row above.
    QTest::newRow("unknown codecs of a fitting kind are streams")
        << file(info() + tracks({track(1, "V_FOO"), track(2, "A_FOO"), track(0x11, "S_FOO"), track(0x11, "D_FOO")}))
        << true << "Lavf59.27.100" << true
        << QStringList{"video V_FOO", "audio A_FOO", "subtitle S_FOO", "subtitle D_FOO"};
    // track() writes type, codec and name, and Extra then writes all three again with other
    // values.
    QTest::newRow("of an element given twice the last counts")
        << file(info() + tracks({track(2, "A_OPUS", "first", unsignedEl(0x83, 1) + str(0x86, "V_VP9") + str(0x536E, "second"))}))
        << true << "Lavf59.27.100" << true << QStringList{"video V_VP9 \"second\""};
    QTest::newRow("a second Tracks element adds its tracks")
        << file(info() + tracks({Vp9}) + Void + tracks({Opus}) + cluster()) << true << "Lavf59.27.100" << true
        << Vp9Opus;
    QTest::newRow("strings end at a zero byte")
        << file(el(InfoId, str(0x4D80, QByteArray("Lavf60\0\0\0", 9))) + tracks({track(2, QByteArray("A_OPUS\0\0", 8), QByteArray("Name\0junk", 9))}))
        << true << "Lavf60" << true << QStringList{"audio A_OPUS \"Name\""};
    // 0x41C80000 is 25.0 as a four-byte float. A rate of 0, here in eight bytes, and a default
    // duration of 0 both count as no duration.
    QTest::newRow("a frame rate stored instead of a frame duration")
        << file(info()
                + tracks({track(1, "V_MPEG4/ISO/AVC", "", el(VideoId, unsignedEl(0xB0, 320) + el(FrameRateId, bigEndian(0x41C80000, 4)))),
                          track(1, "V_VP8", "", el(VideoId, el(FrameRateId, QByteArray(8, '\0')))),
                          track(1, "V_VP8", "", unsignedEl(DefaultDurationId, 0))}))
        << true << "Lavf59.27.100" << true << QStringList{"video V_MPEG4/ISO/AVC +duration", "video V_VP8", "video V_VP8"};
    // The second track's 70000 bytes are not kept: its expected line has no "private=" part, yet
    // the track itself still counts.
    QTest::newRow("the codec's set-up bytes are kept")
        << file(info()
                + tracks({track(1, "V_MPEG4/ISO/AVC", "", el(CodecPrivateId, QByteArray::fromHex("01640028ffe1"))),
                          track(2, "A_VORBIS", "", el(CodecPrivateId, QByteArray(70000, 'v')))}))
        << true << "Lavf59.27.100" << true << QStringList{"video V_MPEG4/ISO/AVC private=01640028ffe1", "audio A_VORBIS"};

    // Tracks after the first cluster: legal when the SeekHead names them.
    QTest::newRow("tracks after a cluster, named by the SeekHead")
        << file(withSeekHead({InfoId, TracksId}, {info(), cluster(), tracks({Vp9, Descriptions, English})})) << true
        << "Lavf59.27.100" << true
        << QStringList{"video V_VP9 +duration", "subtitle D_WEBVTT/DESCRIPTIONS \"Audio description\"",
                       "subtitle D_WEBVTT/SUBTITLES \"English subtitles\""};
    // The walk in order stops at the first cluster, so without a SeekHead the tracks behind it
    // stay unknown.
    QTest::newRow("tracks after a cluster, with no SeekHead")
        << file(info() + cluster() + tracks({Vp9})) << true << "Lavf59.27.100" << false << NoTracks;
    QTest::newRow("info and tracks after clusters, named by a second SeekHead the first names")
        << file([&] {
               const QByteArray Rest = cluster() + cluster();
               // The first SeekHead names the second, which stands after the clusters.
               const QByteArray First = seekHead({{SeekHeadId, 0}});
               // Only lengths matter in the trial heads, so their positions are zero. The first
               // head takes 54 bytes and two clusters 148, so the second head is at 202; with its
               // 96 bytes Info comes to 298, and with Info's 48 Tracks to 346.
               const quint64 Second = First.size() + Rest.size();
               const QByteArray SecondHead = seekHead({{InfoId, 0}, {TracksId, 0}});
               const quint64 Info = Second + SecondHead.size();
               const quint64 Tracks = Info + info("mkvmerge").size();
               return seekHead({{SeekHeadId, Second}}) + Rest + seekHead({{InfoId, Info}, {TracksId, Tracks}})
                      + info("mkvmerge") + tracks({Opus});
           }())
        << true << "mkvmerge" << true << QStringList{"audio A_OPUS"};
    // One position is far past the end, one is so large that adding the segment's start would wrap
    // around 64 bits, and position 3 lies within the SeekHead's own ID. Info is still found in
    // order.
    QTest::newRow("a SeekHead naming places past the end or amid the data")
        << file(seekHead({{TracksId, 1000000}, {InfoId, ~quint64(0) - 2}, {TracksId, 3}}) + info() + cluster()) << true
        << "Lavf59.27.100" << false << NoTracks;
    // Position 0 is this SeekHead itself, so a reader that followed it blindly would never finish.
    QTest::newRow("a SeekHead naming a SeekHead that names itself")
        << file(seekHead({{SeekHeadId, 0}, {TracksId, 5000}}) + info() + cluster()) << true << "Lavf59.27.100" << false
        << NoTracks;
    // Unlike two Tracks elements met in order, which are added up, one that only the SeekHead
    // names is not read when tracks are already known.
    QTest::newRow("a SeekHead's Tracks when the tracks were found in order: read once")
        << file([&] {
               // The SeekHead names a second Tracks element, after the cluster.
               const QByteArray Parts = info() + tracks({Vp9}) + cluster();
               const quint64 Second = seekHead({{TracksId, 0}}).size() + Parts.size();
               return seekHead({{TracksId, Second}}) + Parts + tracks({Opus});
           }())
        << true << "Lavf59.27.100" << true << QStringList{"video V_VP9 +duration"};
}

void tst_SourceHeader::heads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, matroska);
    QFETCH(QString, muxingApp);
    QFETCH(bool, hasTracks);
    QFETCH(QStringList, tracks);

    // From memory and from a file alike.
    const QString Path = m_dir.filePath(QStringLiteral("head.webm"));
    QFile File(Path);
    // All rows use the same file name, so the bytes of a longer earlier row must not remain behind
    // a shorter one.
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(bytes), bytes.size());
    // Closing writes out what QFile still buffers; the reader opens the path by itself and must
    // see every byte.
    File.close();
    for (const TSourceHeader &Header : {ReadSourceHeaderFromBytes(bytes), ReadSourceHeader(Path)}) {
        QCOMPARE(Header.IsMatroska, matroska);
        QCOMPARE(Header.MuxingApp, muxingApp);
        QCOMPARE(describe(Header), tracks);
        QCOMPARE(Header.HasTracks, hasTracks);
    }
}

void tst_SourceHeader::aLongTitleIsCutAtACharacterBoundary_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("kept");

    // One unit short of the cap of 256, so that whatever is appended first falls across it.
    const QString A255(255, u'a');
    QTest::newRow("short titles are whole") << "English subtitles" << "English subtitles";
    QTest::newRow("exactly the cap") << QString(256, u'b') << QString(256, u'b');
    QTest::newRow("a huge title") << QString(1000000, u'x') << QString(256, u'x');
    // 256 of these letters take 512 bytes in UTF-8, so the cap counts QString's UTF-16 units and
    // not bytes.
    QTest::newRow("two-byte letters") << QString(300, QChar(0xE9)) << QString(256, QChar(0xE9));
    // The emoji is two UTF-16 units, the 256th and 257th. A cut at 256 would leave half of it, so
    // it goes as a whole and 255 units remain.
    QTest::newRow("an emoji across the cap") << A255 + QStringLiteral("\U0001F600 and more") << A255;
    // The letter alone would fit as the 256th unit, but it forms one visible character with the
    // accent after it, so both go.
    QTest::newRow("an accent across the cap") << A255 + QStringLiteral("e\u0301 and more") << A255;
    // All 401 units are one character, so there is no boundary to go back to but the start. The
    // cut is then made at the cap, 1 + 255 units, and the name does not become empty.
    QTest::newRow("one endless character") << u'e' + QString(400, QChar(0x301)) << u'e' + QString(255, QChar(0x301));
}

void tst_SourceHeader::aLongTitleIsCutAtACharacterBoundary()
{
    QFETCH(QString, title);
    QFETCH(QString, kept);

    // The sound track behind the long title shows that the reader goes on at the right place after
    // cutting it.
    const TSourceHeader Header =
        ReadSourceHeaderFromBytes(file(info() + tracks({track(0x11, "S_TEXT/UTF8", title.toUtf8()), track(2, "A_OPUS")})));
    QVERIFY(Header.HasTracks);
    QCOMPARE(Header.Tracks.size(), 2);
    QCOMPARE(Header.Tracks[0].Name, kept);
    QVERIFY(Header.Tracks[0].Name.size() <= MaxTrackNameLength);
}

void tst_SourceHeader::aMillionVoidElementsEndTheSearch()
{
    // 2 MB of empty Void elements after the segment's head (a 64 MB one took 10 s per read):
    // the search ends with what it knows, without the tracks behind them.
    QByteArray Voids;
    Voids.reserve(2000000);
    for (int I = 0; I < 1000000; ++I)
        Voids += QByteArray("\xEC\x80", 2);
    const QByteArray Bytes = ebmlHead() + unsized(SegmentId, info() + Voids + tracks({track(2, "A_OPUS")}));
    const QString Path = m_dir.filePath(QStringLiteral("voids.webm"));
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Bytes), Bytes.size());
    File.close();
    for (const TSourceHeader &Header : {ReadSourceHeaderFromBytes(Bytes), ReadSourceHeader(Path)}) {
        QVERIFY(Header.IsMatroska);
        QCOMPARE(Header.MuxingApp, QStringLiteral("Lavf59.27.100"));
        // The tracks are there and well formed, but giving up must look like "not found" and must
        // not cost the application name read earlier.
        QVERIFY(!Header.HasTracks);
        QVERIFY(Header.Tracks.isEmpty());
    }
}

void tst_SourceHeader::aFifoIsNeverOpened()
{
    const QString Path = m_dir.filePath(QStringLiteral("fifo.webm"));
    // Without a FIFO there is nothing to test, so the test is skipped and does not fail.
    if (!MakeFifo(Path))
        QSKIP("No FIFOs in this platform's file system (POSIX only)");
    // Opening a FIFO for reading would wait for a writer for ever.
    const TSourceHeader Header = ReadSourceHeader(Path);
    QVERIFY(!Header.IsMatroska);
    QVERIFY(Header.Tracks.isEmpty());
}

void tst_SourceHeader::missingAndUnreadableFilesAreNoMatroska()
{
    // In turn: no such file, a directory, an empty path, and a path with a zero character in it.
    QVERIFY(!ReadSourceHeader(m_dir.filePath(QStringLiteral("missing.webm"))).IsMatroska);
    QVERIFY(!ReadSourceHeader(m_dir.path()).IsMatroska);
    QVERIFY(!ReadSourceHeader(QString()).IsMatroska);
    // QStringLiteral takes its length from the literal, so the zero and the text after it stay in
    // the name.
    QVERIFY(!ReadSourceHeader(m_dir.filePath(QStringLiteral("nul\0.webm"))).IsMatroska);
}

void tst_SourceHeader::readsOnManyThreadsAtOnce()
{
    // A pure function of the file: the same answer on every thread.
    const QByteArray Bytes = file(withSeekHead({InfoId, TracksId}, {info(), cluster(), tracks({track(2, "A_OPUS", "Sound")})}));
    const QString Path = m_dir.filePath(QStringLiteral("threads.webm"));
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Bytes), Bytes.size());
    File.close();
    // Atomic because eight threads add to it. They only count, and the comparison is left to the
    // test's own thread.
    std::atomic<int> Right = 0;
    std::vector<std::thread> Threads;
    for (int I = 0; I < 8; ++I) {
        // The lambda holds references to Path and Right, so the threads must be joined before this
        // function returns.
        Threads.emplace_back([&] {
            for (int J = 0; J < 50; ++J) {
                const TSourceHeader Header = ReadSourceHeader(Path);
                if (Header.HasTracks && describe(Header) == QStringList{"audio A_OPUS \"Sound\""})
                    ++Right;
            }
        });
    }
    for (std::thread &Thread : Threads)
        Thread.join();
    // The joins above make the count final: 8 threads with 50 reads each must give 400 right
    // answers.
    QCOMPARE(Right.load(), 8 * 50);
}

// The tests need no application object or event loop. The class is defined in this source file, so
// its moc output is included below it.
QTEST_APPLESS_MAIN(tst_SourceHeader)
#include "tst_sourceheader.moc"

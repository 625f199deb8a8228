// Which H.264 video goes into the MP4 as it is: first the judgement of the set-up record alone,
// on records built here field by field, then real files made with FFmpeg and converted with the
// program's own words, whose pictures must come out unchanged when copied.
#include <QFile>
#include <functional>

#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "engine/source/h264copy.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
// Writes bits and Exp-Golomb codes into a parameter set, most significant bit first.
class TBitWriter
{
public:
    void bits(quint64 Value, int Count)
    {
        for (int I = Count - 1; I >= 0; --I)
            m_bits << bool((Value >> I) & 1);
    }
    void unsignedCode(quint64 Value)
    {
        const quint64 Coded = Value + 1;
        int Length = 0;
        while (Coded >> Length > 1)
            ++Length;
        bits(0, Length);
        bits(Coded, Length + 1);
    }
    void signedCode(qint64 Value) { unsignedCode(Value > 0 ? quint64(Value) * 2 - 1 : quint64(-Value) * 2); }

    // The bits with the stop bit and the alignment, with an emulation prevention byte wherever
    // two zero bytes come before a byte of 3 or less, as an encoder writes them.
    QByteArray unit()
    {
        QList<bool> Bits = m_bits;
        Bits << true;
        while (Bits.size() % 8)
            Bits << false;
        QByteArray Unit;
        int Zeros = 0;
        for (qsizetype At = 0; At < Bits.size(); At += 8) {
            quint8 Byte = 0;
            for (int I = 0; I < 8; ++I)
                Byte = quint8(Byte << 1 | Bits[At + I]);
            if (Zeros >= 2 && Byte <= 3) {
                Unit += char(3);
                Zeros = 0;
            }
            Unit += char(Byte);
            Zeros = Byte == 0 ? Zeros + 1 : 0;
        }
        return Unit;
    }

private:
    QList<bool> m_bits;
};

// The fields of a sequence parameter set that decide; the rest as x264 writes them.
struct TSequenceSet {
    int Profile = 100;
    quint8 Constraints = 0;
    int Level = 40;
    int ChromaFormat = 1;
    int LumaDepth = 8;
    int ChromaDepth = 8;
    bool ScalingLists = false;
    int PictureOrderType = 0;
    quint64 WidthInBlocks = 20; // pic_width_in_mbs_minus1 + 1
    bool FramesOnly = true;

    QByteArray unit() const
    {
        TBitWriter Writer;
        Writer.bits(0x67, 8); // nal_ref_idc 3, type 7
        Writer.bits(quint64(Profile), 8);
        Writer.bits(Constraints, 8);
        Writer.bits(quint64(Level), 8);
        Writer.unsignedCode(0); // seq_parameter_set_id
        if (Profile >= 100) {
            Writer.unsignedCode(quint64(ChromaFormat));
            if (ChromaFormat == 3)
                Writer.bits(0, 1);
            Writer.unsignedCode(quint64(LumaDepth - 8));
            Writer.unsignedCode(quint64(ChromaDepth - 8));
            Writer.bits(0, 1);
            Writer.bits(ScalingLists, 1);
            if (ScalingLists) {
                // The first list given with changing steps, the others left to their defaults.
                for (int I = 0; I < 8; ++I) {
                    Writer.bits(I == 0, 1);
                    if (I == 0) {
                        for (int J = 0; J < 16; ++J)
                            Writer.signedCode(J % 2 ? -3 : 5);
                    }
                }
            }
        }
        Writer.unsignedCode(0); // log2_max_frame_num_minus4
        Writer.unsignedCode(quint64(PictureOrderType));
        if (PictureOrderType == 0) {
            Writer.unsignedCode(2);
        } else if (PictureOrderType == 1) {
            Writer.bits(0, 1);
            Writer.signedCode(-2);
            Writer.signedCode(1);
            Writer.unsignedCode(3);
            for (const int Offset : {2, -1, 7})
                Writer.signedCode(Offset);
        }
        Writer.unsignedCode(3); // max_num_ref_frames
        Writer.bits(0, 1);
        Writer.unsignedCode(WidthInBlocks - 1);
        Writer.unsignedCode(14); // pic_height_in_map_units_minus1
        Writer.bits(FramesOnly, 1);
        if (!FramesOnly)
            Writer.bits(0, 1); // mb_adaptive_frame_field_flag
        Writer.bits(1, 1); // direct_8x8_inference_flag
        Writer.bits(0, 1); // frame_cropping_flag
        Writer.bits(0, 1); // vui_parameters_present_flag
        return Writer.unit();
    }
};

const QByteArray PictureSet = QByteArray::fromHex("68ebe3cb22c0");

// An avcC record around the given parameter sets.
QByteArray Record(const QList<QByteArray> &SequenceSets, const QList<QByteArray> &PictureSets = {PictureSet},
                  int LengthSize = 4)
{
    const QByteArray First = SequenceSets.value(0, QByteArray(4, '\0'));
    QByteArray Bytes;
    Bytes += char(1);
    Bytes += First.mid(1, 3); // profile, constraints, level as the first set says them
    Bytes += char(0xFC | (LengthSize - 1));
    Bytes += char(0xE0 | SequenceSets.size());
    const auto Sets = [&Bytes](const QList<QByteArray> &Units) {
        for (const QByteArray &Unit : Units) {
            Bytes += char(Unit.size() >> 8);
            Bytes += char(Unit.size());
            Bytes += Unit;
        }
    };
    Sets(SequenceSets);
    Bytes += char(PictureSets.size());
    Sets(PictureSets);
    return Bytes;
}

QByteArray Record(const TSequenceSet &Set)
{
    return Record(QList<QByteArray>{Set.unit()});
}

TSequenceSet Profile(int Profile, quint8 Constraints, int Level)
{
    TSequenceSet Set;
    Set.Profile = Profile;
    Set.Constraints = Constraints;
    Set.Level = Level;
    return Set;
}

// Records as x264 writes them for 320x240 at level 1.3 and FFmpeg stores them in Matroska, with
// the extension High's records carry (chroma format and depths again).
const QByteArray X264Record = QByteArray::fromHex(
    "0164000dffe100196764000dacd94141fb0110000003001000000303c0f1429960010004"
    "68ef8fcbfdf8f800");
const QByteArray X264Monochrome = QByteArray::fromHex(
    "0164000dffe100196764000df3650507ec05b2000003000200000300781e28532c010004"
    "68ef8fcbfcf8f800");
const QByteArray X264High10 = QByteArray::fromHex(
    "016e000dffe10019676e000da6cd94141fb0110000030001000003003c0f142996010004"
    "68ef8fcbfdfafa00");
const QByteArray X264ConstrainedBaseline = QByteArray::fromHex(
    "0142c00dffe100166742c00dda0507ec044000000300400001f403c50aa801000468ce0fc8");

// ---- real samples ----

QList<QPair<qint64, qint64>> Calls; // (Position, Size) of every progress callback

void RecordProgress(qint64 Position, qint64 Size, bool &)
{
    Calls.append({Position, Size});
}

// Runs the system's FFmpeg tool Program (ffmpeg, ffprobe) and gives its standard output, or
// fails the test with its error output.
bool Run(const QString &Program, const QStringList &Arguments, QByteArray *Output = nullptr)
{
    QProcess Process;
    Process.start(Program, Arguments);
    const bool Ran = Process.waitForFinished(120000) && Process.exitStatus() == QProcess::NormalExit &&
                     Process.exitCode() == 0;
    const QByteArray Errors = Process.readAllStandardError();
    if (Output)
        *Output = Process.readAllStandardOutput();
    if (!Ran)
        qWarning("%s %s: %s", qPrintable(Program), qPrintable(Arguments.join(u' ')), Errors.constData());
    return Ran;
}

QString Probe(const QString &Path, const QString &Streams, const QString &Entries)
{
    QStringList Arguments{"-v", "error"};
    if (!Streams.isEmpty())
        Arguments << "-select_streams" << Streams;
    Arguments << "-show_entries" << Entries << "-of" << "default=nw=1:nk=1" << "file:" + Path;
    return RunAndRead(QStringLiteral("ffprobe"), Arguments);
}

// The checksum of each decoded picture of a video stream, in order.
QStringList PictureSums(const QString &Path, int Stream)
{
    // Each decoded frame once, whatever the rates of the two files say.
    QByteArray Output;
    if (!Run(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", "file:" + Path, "-map",
                                        QStringLiteral("0:v:%1").arg(Stream), "-fps_mode", "passthrough", "-f",
                                        "framemd5", "-"},
             &Output))
        return {};
    QStringList Sums;
    for (const QByteArray &Line : Output.split('\n')) {
        if (!Line.isEmpty() && !Line.startsWith('#'))
            Sums << QString::fromLatin1(Line.split(',').last().trimmed());
    }
    return Sums;
}

// Each picture's time, in milliseconds from the first one's.
QList<int> PictureTimes(const QString &Path, int Stream)
{
    QList<int> Times;
    const QStringList Lines =
        Probe(Path, QStringLiteral("v:%1").arg(Stream), QStringLiteral("frame=best_effort_timestamp_time"))
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &Line : Lines)
        Times << qRound(Line.toDouble() * 1000);
    for (qsizetype I = Times.size() - 1; I >= 0; --I)
        Times[I] -= Times.first();
    return Times;
}

const QStringList Opus{"-c:a", "libopus"};
const QStringList X264{"-c:v", "libx264", "-preset", "veryfast"};

QStringList Sources(const QString &Size, int Rate, double Seconds)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(Size).arg(Rate).arg(Seconds),
            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Seconds)};
}

QStringList Plain(const QStringList &Encoding)
{
    return Sources(QStringLiteral("320x240"), 30, 3) + Encoding + Opus;
}

// As a browser records: a 1 ms clock, no stored frame duration, frames a little irregular and
// none while the picture stands still (from 1 s to 3 s).
QStringList BrowserRecording(const QStringList &Encoding)
{
    return QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-f", "lavfi", "-i",
                       "color=c=gray:size=320x240:rate=30:duration=4", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=4", "-filter_complex",
                       "[0:v][1:v]overlay=enable='between(t,1,3)',mpdecimate,settb=1/1000,"
                       "setpts='trunc(T*1000+random(0)*17)'",
                       "-map", "2:a", "-fps_mode", "vfr", "-r", "1000"} +
           Encoding + Opus;
}

// ---- H.264 with its parameter sets in the stream ----

// Walks the elements of a Matroska file FFmpeg wrote (every size known), calling Visit(Id, At,
// DataAt, Size) for each and going into the masters a block or a track's set-up lies in.
void WalkElements(const QByteArray &Bytes, qsizetype From, qsizetype To,
                  const std::function<void(quint32, qsizetype, qsizetype, qsizetype)> &Visit)
{
    const auto Vint = [&Bytes](qsizetype &Pos, bool KeepMarker) {
        const quint8 First = quint8(Bytes[Pos]);
        int Length = 1;
        while (!(First & (0x80 >> (Length - 1))))
            ++Length;
        quint64 Value = KeepMarker ? First : First & (0xFF >> Length);
        for (int I = 1; I < Length; ++I)
            Value = Value << 8 | quint8(Bytes[Pos + I]);
        Pos += Length;
        return Value;
    };
    static const QList<quint32> Masters{0x18538067, 0x1F43B675, 0x1654AE6B, 0xAE, 0xA0};
    for (qsizetype Pos = From; Pos < To;) {
        const qsizetype At = Pos;
        const quint32 Id = quint32(Vint(Pos, true));
        const qsizetype Size = qsizetype(Vint(Pos, false));
        Visit(Id, At, Pos, Size);
        if (Masters.contains(Id))
            WalkElements(Bytes, Pos, Pos + Size, Visit);
        Pos += Size;
    }
}

// Turns an H.264 Matroska file whose key frames carry their parameter sets (FFmpeg's
// "dump_extra") into one that has them there only, as a browser records: the track's set-up
// record becomes a Void element of the same length, and with StartCodes each unit's 4-byte
// length becomes a start code (00 00 00 01), the form browsers write.
QByteArray WithSetsInStreamOnly(QByteArray Bytes, bool StartCodes)
{
    WalkElements(Bytes, 0, Bytes.size(), [&](quint32 Id, qsizetype At, qsizetype DataAt, qsizetype Size) {
        if (Id == 0x63A2) {
            // Void's ID is a byte shorter: its size takes one byte more, for the same payload.
            const int SizeLength = int(DataAt - At - 2);
            Bytes[At] = char(0xEC);
            quint64 Marked = quint64(Size) | (quint64(1) << (7 * (SizeLength + 1)));
            for (int I = SizeLength; I >= 0; --I, Marked >>= 8)
                Bytes[At + 1 + I] = char(Marked & 0xFF);
            Bytes.replace(DataAt, Size, QByteArray(Size, 0));
        } else if (StartCodes && (Id == 0xA3 || Id == 0xA1)) {
            for (qsizetype Unit = DataAt + 4; Unit + 4 <= DataAt + Size;) {
                const qsizetype Length = qsizetype(quint8(Bytes[Unit]) << 24 | quint8(Bytes[Unit + 1]) << 16 |
                                                   quint8(Bytes[Unit + 2]) << 8 | quint8(Bytes[Unit + 3]));
                Bytes.replace(Unit, 4, QByteArray("\0\0\0\1", 4));
                Unit += 4 + Length;
            }
        }
    });
    return Bytes;
}

// Each packet's duration in the video stream, in milliseconds.
QList<int> PacketDurations(const QString &Path)
{
    QList<int> Durations;
    for (const QString &Line : Probe(Path, QStringLiteral("v:0"), QStringLiteral("packet=duration_time"))
                                   .split(u'\n', Qt::SkipEmptyParts))
        Durations << qRound(Line.toDouble() * 1000);
    return Durations;
}
} // namespace

class tst_H264Copy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void record_data();
    void record();
    void shortAndDamagedRecordsAreRefused();
    void onlyH264VideoTracksAreCopied();
    void copyWithoutFrameDurationsNeedsSetts();
    void realSamples_data();
    void realSamples();
    void cutOffCopyFails();
    void copiedTimesAndInStreamSets_data();
    void copiedTimesAndInStreamSets();
    void lengthPrefixedSetsWithoutRecordAreNotCopied();
    void chromiumRecording();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }

    QTemporaryDir m_dir;
};

void tst_H264Copy::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_H264Copy::record_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("copied");

    QTest::newRow("x264's High") << X264Record << true;
    QTest::newRow("x264's High without the extension") << X264Record.chopped(4) << true;
    // The profile says High; the pictures have no colour.
    QTest::newRow("x264's monochrome High") << X264Monochrome << false;
    QTest::newRow("x264's High 10") << X264High10 << false;
    QTest::newRow("x264's Constrained Baseline") << X264ConstrainedBaseline << true;
    QTest::newRow("Constrained Baseline 3.1") << Record(Profile(66, 0xC0, 31)) << true;
    // Slice groups and arbitrary slice order, which many players refuse.
    QTest::newRow("plain Baseline") << Record(Profile(66, 0x80, 31)) << false;
    QTest::newRow("Main 4.0") << Record(Profile(77, 0x40, 40)) << true;
    QTest::newRow("High 4.1") << Record(Profile(100, 0, 41)) << true;
    QTest::newRow("Constrained High 3.0") << Record(Profile(100, 0x0C, 30)) << true;
    QTest::newRow("Extended") << Record(Profile(88, 0, 30)) << false;
    QTest::newRow("High 5.1, the highest level phones play") << Record(Profile(100, 0, 51)) << true;
    QTest::newRow("High 5.2") << Record(Profile(100, 0, 52)) << false;
    QTest::newRow("Main 6.0") << Record(Profile(77, 0, 60)) << false;
    QTest::newRow("High 1b") << Record(Profile(100, 0, 9)) << true;
    QTest::newRow("level 1.4, which does not exist") << Record(Profile(100, 0, 14)) << false;
    QTest::newRow("level 0") << Record(Profile(77, 0, 0)) << false;

    TSequenceSet Set;
    Set.Profile = 110;
    Set.LumaDepth = Set.ChromaDepth = 10;
    QTest::newRow("High 10 at 10 bits") << Record(Set) << false;
    Set.LumaDepth = Set.ChromaDepth = 8;
    QTest::newRow("High 10 profile at 8 bits") << Record(Set) << false;
    Set = {};
    Set.LumaDepth = 10;
    QTest::newRow("High that says 10-bit pictures") << Record(Set) << false;
    Set = {};
    Set.ChromaDepth = 9;
    QTest::newRow("High that says 9-bit colour") << Record(Set) << false;
    Set = {};
    Set.Profile = 122;
    Set.ChromaFormat = 2;
    QTest::newRow("High 4:2:2") << Record(Set) << false;
    Set.Profile = 100;
    QTest::newRow("High that says 4:2:2") << Record(Set) << false;
    Set = {};
    Set.Profile = 244;
    Set.ChromaFormat = 3;
    QTest::newRow("High 4:4:4 Predictive") << Record(Set) << false;
    Set = {};
    Set.ChromaFormat = 0;
    QTest::newRow("High monochrome (4:0:0)") << Record(Set) << false;
    Set = {};
    Set.FramesOnly = false;
    QTest::newRow("interlaced High") << Record(Set) << false;
    Set.Profile = 77;
    QTest::newRow("interlaced Main") << Record(Set) << false;

    // Fields before the one that decides that a wrong reading would shift.
    Set = {};
    Set.ScalingLists = true;
    QTest::newRow("High with its own scaling lists") << Record(Set) << true;
    Set.FramesOnly = false;
    QTest::newRow("interlaced High with its own scaling lists") << Record(Set) << false;
    Set = {};
    Set.PictureOrderType = 1;
    QTest::newRow("picture order type 1") << Record(Set) << true;
    Set.FramesOnly = false;
    QTest::newRow("interlaced, picture order type 1") << Record(Set) << false;
    Set = {};
    Set.PictureOrderType = 2;
    QTest::newRow("picture order type 2") << Record(Set) << true;
    Set.PictureOrderType = 3;
    QTest::newRow("picture order type 3, which does not exist") << Record(Set) << false;
    // Two zero bytes in the width's code: the 3 that follows them is no part of the set.
    Set = {};
    Set.WidthInBlocks = quint64(1) << 30;
    Set.FramesOnly = false;
    QTest::newRow("emulation prevention, interlaced") << Record(Set) << false;
    Set.FramesOnly = true;
    QTest::newRow("emulation prevention, progressive") << Record(Set) << true;

    const QByteArray Good = Profile(100, 0, 40).unit();
    QTest::newRow("a second set in 4:4:4") << Record({Good, [] {
                                                          TSequenceSet Other;
                                                          Other.Profile = 244;
                                                          Other.ChromaFormat = 3;
                                                          return Other.unit();
                                                      }()})
                                           << false;
    QTest::newRow("two good sets") << Record({Good, Good}) << true;
    QByteArray Mismatch = Record(Profile(100, 0, 40));
    Mismatch[1] = char(77);
    QTest::newRow("the record's profile differs from its set's") << Mismatch << false;
    Mismatch = Record(Profile(100, 0, 40));
    Mismatch[3] = char(31);
    QTest::newRow("the record's level differs from its set's") << Mismatch << false;
    QByteArray Version = Record(Profile(100, 0, 40));
    Version[0] = char(2);
    QTest::newRow("configuration version 2") << Version << false;
    QTest::newRow("unit lengths of 1 byte") << Record({Good}, {PictureSet}, 1) << true;
    QTest::newRow("unit lengths of 3 bytes, which MP4 has not") << Record({Good}, {PictureSet}, 3) << false;
    QTest::newRow("no sequence parameter set") << Record(QList<QByteArray>{}) << false;
    QTest::newRow("no picture parameter set") << Record({Good}, {}) << false;
    QTest::newRow("an empty sequence parameter set") << Record({QByteArray()}) << false;
    QTest::newRow("a picture parameter set where the sequence set belongs") << Record({PictureSet}) << false;
    QByteArray Forbidden = Good;
    Forbidden[0] = char(0xE7);
    QTest::newRow("forbidden bit set") << Record({Forbidden}) << false;
    // The profile, constraints and level, and nothing after them.
    QTest::newRow("a set cut after its level") << Record({Good.left(4)}) << false;
    QTest::newRow("a set cut before its last field") << Record({Good.left(Good.size() - 2)}) << false;
    QTest::newRow("a code of 48 bits") << Record({QByteArray::fromHex("6764002800000000000080")}) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("not a record at all") << false;
}

void tst_H264Copy::record()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, copied);
    QCOMPARE(IsPlayableH264(record), copied);
}

void tst_H264Copy::shortAndDamagedRecordsAreRefused()
{
    // Every cut of a good record is refused, and no damage reads outside the record: each one
    // is judged on a copy of exactly its own length.
    TSequenceSet Set;
    Set.ScalingLists = true;
    Set.PictureOrderType = 1;
    const QByteArray Good = Record(Set);
    QVERIFY(IsPlayableH264(Good));
    for (qsizetype Length = 0; Length < Good.size(); ++Length) {
        const QByteArray Cut(Good.constData(), Length);
        QVERIFY2(!IsPlayableH264(Cut), qPrintable(QString::number(Length)));
    }
    // Each bit of the record flipped, then random sets in a sound frame: whatever the verdict,
    // an answer, and (in a build with the address sanitizer) no read outside the record.
    for (qsizetype Bit = 0; Bit < Good.size() * 8; ++Bit) {
        QByteArray Flipped = Good;
        Flipped[Bit / 8] = char(Flipped[Bit / 8] ^ (0x80 >> Bit % 8));
        IsPlayableH264(QByteArray(Flipped.constData(), Flipped.size()));
    }
    QRandomGenerator Random(18); // the same sets in every run
    for (int I = 0; I < 20000; ++I) {
        QByteArray Set(Random.bounded(4, 40), Qt::Uninitialized);
        for (char &Byte : Set)
            Byte = char(Random.bounded(256));
        Set[0] = char(0x67);
        Set[1] = char(QList<int>{66, 77, 100}[Random.bounded(3)]);
        Set[3] = char(40);
        const QByteArray Noise = Record({Set});
        IsPlayableH264(QByteArray(Noise.constData(), Noise.size()));
    }
}

void tst_H264Copy::onlyH264VideoTracksAreCopied()
{
    TSourceTrack Track;
    Track.Kind = TSourceTrack::TKind::Video;
    Track.CodecId = QStringLiteral("V_MPEG4/ISO/AVC");
    Track.CodecPrivate = X264Record;
    QVERIFY(IsVideoCopied(Track));
    Track.CodecId = QStringLiteral("V_MPEGH/ISO/HEVC");
    QVERIFY(!IsVideoCopied(Track));
    Track.CodecId = QStringLiteral("V_MPEG4/ISO/AVC");
    Track.CodecPrivate.clear(); // none, or too large to keep
    QVERIFY(!IsVideoCopied(Track));
}

void tst_H264Copy::copyWithoutFrameDurationsNeedsSetts()
{
    // A browser's H.264 stores no frame durations: copied, its last frame needs the tool's "setts"
    // to keep its time on screen. A tool without it (the Windows builds) encodes such a track;
    // a track that stores its durations is copied by any tool.
    TSourceHeader Header;
    Header.IsMatroska = true;
    TSourceTrack Track;
    Track.Kind = TSourceTrack::TKind::Video;
    Track.CodecId = QStringLiteral("V_MPEG4/ISO/AVC");
    Track.CodecPrivate = X264Record;
    Header.Tracks << Track;
    TToolVersion WithSetts;
    WithSetts.HasSetts = true;
    const TToolVersion WithoutSetts;

    QVERIFY(ConverterOptionWords(Header, WithSetts).contains(QStringLiteral("copy")));
    const QStringList Encoded = ConverterOptionWords(Header, WithoutSetts);
    QVERIFY(!Encoded.contains(QStringLiteral("copy")));
    QVERIFY(Encoded.contains(QStringLiteral("libx264")));
    // Its own filter: the even-size scale that converts its colour.
    QVERIFY(Encoded.contains(QStringLiteral("-filter:v:0")));

    Header.Tracks[0].HasFrameDuration = true;
    const QStringList Copied = ConverterOptionWords(Header, WithoutSetts);
    QVERIFY(Copied.contains(QStringLiteral("copy")));
    QVERIFY(!Copied.contains(QStringLiteral("-vf")));
    QVERIFY(!Copied.join(u' ').contains(QStringLiteral("setts")));
}

void tst_H264Copy::realSamples_data()
{
    QTest::addColumn<QStringList>("making"); // FFmpeg's arguments before the output
    QTest::addColumn<QStringList>("videos"); // per video track: "copied" or "encoded"
    QTest::addColumn<double>("seconds");     // the length made

    const QStringList Copied{"copied"};
    const QStringList Encoded{"encoded"};
    QTest::newRow("8-bit 4:2:0 High") << Plain(X264) << Copied << 3.0;
    QTest::newRow("Main") << Plain(X264 + QStringList{"-profile:v", "main"}) << Copied << 3.0;
    QTest::newRow("Constrained Baseline, variable rate on a 1 ms clock")
        << BrowserRecording(X264 + QStringList{"-profile:v", "baseline", "-x264-params", "fps=30:force-cfr=0"})
        << Copied << 4.0;
    QTest::newRow("odd size 641x359") << Sources(QStringLiteral("641x359"), 25, 3) + X264 + Opus << Copied << 3.0;
    QTest::newRow("time stamps from 30 s")
        << Sources(QStringLiteral("320x240"), 30, 6) + X264 + Opus + QStringList{"-output_ts_offset", "30"} << Copied
        << 6.0;
    QTest::newRow("10-bit High 10") << Plain(X264 + QStringList{"-pix_fmt", "yuv420p10le"}) << Encoded << 3.0;
    QTest::newRow("4:4:4") << Plain(X264 + QStringList{"-pix_fmt", "yuv444p"}) << Encoded << 3.0;
    // x264 calls it High; it has no colour at all.
    QTest::newRow("monochrome High") << Plain(X264 + QStringList{"-pix_fmt", "gray"}) << Encoded << 3.0;
    QTest::newRow("VP9") << Plain({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}) << Encoded << 3.0;
    // Decided track by track; the encoded one still gets even dimensions.
    QTest::newRow("H.264 and VP9 of odd size")
        << Sources(QStringLiteral("320x240"), 30, 3) +
               QStringList{"-f", "lavfi", "-i", "testsrc2=size=321x241:rate=25:duration=3", "-map", "0:v", "-map",
                           "2:v", "-map", "1:a", "-c:v:0", "libx264", "-preset", "veryfast", "-c:v:1", "libvpx-vp9",
                           "-deadline", "realtime", "-cpu-used", "8"} +
               Opus
        << QStringList{"copied", "encoded"} << 3.0;
}

void tst_H264Copy::realSamples()
{
    QFETCH(QStringList, making);
    QFETCH(QStringList, videos);
    QFETCH(double, seconds);
#ifdef Q_OS_WIN
    QSKIP("The samples are made with Linux FFmpeg's encoders (x264 in every depth, Opus, VP9): the Linux suite "
          "runs these");
#endif
    const QString Tool = ToolUnderTest();
    QVERIFY(!Tool.isEmpty());
    const QString Name = QString::fromLatin1(QTest::currentDataTag());
    const QString Source = path(Name + QStringLiteral(".webm"));
    const QString Destination = path(Name + QStringLiteral(".mp4"));
    QVERIFY(Run(QStringLiteral("ffmpeg"),
                QStringList{"-nostdin", "-y", "-v", "error"} + making +
                    QStringList{"-f", "matroska", "file:" + Source}));

    Calls.clear();
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(Tool, Source, Destination, ConverterOptionWords(Source, Tool), Output, RecordProgress, Reason),
             qPrintable(Reason));

    // The whole output decodes without a word from the decoder.
    QProcess Decoder;
    // Each frame at its own time: the null output's guessed constant rate would make a variable
    // one's neighbours collide.
    Decoder.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", "file:" + Destination, "-fps_mode", "vfr",
                                             "-f", "null", "-"});
    QVERIFY(Decoder.waitForFinished(120000));
    QCOMPARE(Decoder.exitCode(), 0);
    QCOMPARE(Decoder.readAllStandardError(), QByteArray());

    QCOMPARE(ProbeCodecs(Destination), QStringList(videos.size(), QStringLiteral("h264")) << QStringLiteral("aac"));
    const double Seconds = ProbeDuration(Destination);
    QVERIFY2(qAbs(Seconds - seconds) <= 0.1, qPrintable(QStringLiteral("%1 s of %2 s").arg(Seconds).arg(seconds)));

    for (int Stream = 0; Stream < videos.size(); ++Stream) {
        const QString Specifier = QStringLiteral("v:%1").arg(Stream);
        const QStringList SourceSums = PictureSums(Source, Stream);
        const QStringList Sums = PictureSums(Destination, Stream);
        QVERIFY(!SourceSums.isEmpty());
        if (videos[Stream] == u"copied") {
            // The same pictures, each at its own time, in the source's size.
            QCOMPARE(Sums, SourceSums);
            QCOMPARE(PictureTimes(Destination, Stream), PictureTimes(Source, Stream));
            QCOMPARE(Probe(Destination, Specifier, QStringLiteral("stream=width,height")),
                     Probe(Source, Specifier, QStringLiteral("stream=width,height")));
        } else {
            // Encoded again: as many pictures, 8-bit 4:2:0 High that every player takes, even size
            // (in full range where the source has it, as a monochrome one does).
            QCOMPARE(Sums.size(), SourceSums.size());
            QVERIFY(Sums != SourceSums);
            const QString Shape = Probe(Destination, Specifier, QStringLiteral("stream=profile,pix_fmt"));
            QVERIFY2(Shape == u"High\nyuv420p" || Shape == u"High\nyuvj420p", qPrintable(Shape));
            const QStringList Size = Probe(Destination, Specifier, QStringLiteral("stream=width,height")).split(u'\n');
            QCOMPARE(Size.size(), 2);
            QVERIFY2(Size[0].toInt() % 2 == 0 && Size[1].toInt() % 2 == 0, qPrintable(Size.join(u'x')));
        }
    }

    // The bar only moves forward and is full at the end, also when the video is written far
    // faster than the sound is encoded. (The length may change while the tool's report of the
    // source comes in, before there is any position.)
    QVERIFY(!Calls.isEmpty());
    double Shown = 0;
    for (const auto &[Position, Size] : std::as_const(Calls)) {
        if (Size == 0)
            continue;
        const double Part = double(Position) / double(Size);
        QVERIFY2(Part >= Shown - 0.005,
                 qPrintable(QStringLiteral("%1 of %2 after %3").arg(Position).arg(Size).arg(Shown)));
        Shown = qMax(Shown, Part);
    }
    // The tool's last stamp may be that of the last frame's start, a few frames before the end.
    const auto [Position, Size] = Calls.last();
    QVERIFY2(qAbs(Size - qRound64(seconds * 1000)) <= 100, qPrintable(QString::number(Size)));
    QVERIFY2(qAbs(Size - Position) <= 150, qPrintable(QStringLiteral("%1 of %2").arg(Position).arg(Size)));
}

void tst_H264Copy::cutOffCopyFails()
{
#ifdef Q_OS_WIN
    QSKIP("The sample is made with Linux FFmpeg's encoders: the Linux suite runs this");
#endif
    // A copied file that stops at half its length fails as one that is encoded does.
    const QString Whole = path(QStringLiteral("six seconds.webm"));
    const QString Source = path(QStringLiteral("cut in half.webm"));
    QVERIFY(Run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} +
                                              Sources(QStringLiteral("320x240"), 30, 6) + X264 + Opus +
                                              QStringList{"-f", "matroska", "file:" + Whole}));
    QFile File(Whole);
    QVERIFY(File.open(QIODevice::ReadOnly));
    const QByteArray Bytes = File.readAll();
    QFile Cut(Source);
    QVERIFY(Cut.open(QIODevice::WriteOnly));
    Cut.write(Bytes.left(Bytes.size() / 2));
    Cut.close();
    QVERIFY(IsVideoCopied(ReadSourceHeader(Source).Tracks.value(0)));

    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(ToolUnderTest(), Source, path(QStringLiteral("cut in half.mp4")),
                              ConverterOptionWords(Source, ToolUnderTest()), Output, nullptr, Reason));
    QVERIFY2(Reason.contains(QRegularExpression(
                 QStringLiteral("^Only [0-9.]+ s of 6\\.0 s could be converted; the source file is damaged"))),
             qPrintable(Reason));
}

void tst_H264Copy::copiedTimesAndInStreamSets_data()
{
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("afterwards"); // "", "no frame duration", "sets in the stream"
    QTest::addColumn<bool>("copied");

    const QStringList BFrames = X264 + QStringList{"-bf", "3"};
    const QStringList NoBFrames = X264 + QStringList{"-bf", "0"};
    QTest::newRow("B-frames, frame duration stored") << BFrames << QString() << true;
    QTest::newRow("B-frames, no frame duration") << BFrames << QStringLiteral("no frame duration") << true;
    QTest::newRow("no B-frames, frame duration stored") << NoBFrames << QString() << true;
    QTest::newRow("no B-frames, no frame duration") << NoBFrames << QStringLiteral("no frame duration") << true;
    // As a browser records: no set-up record, the sets before each key frame, start codes.
    QTest::newRow("sets in the stream, no B-frames") << NoBFrames << QStringLiteral("sets in the stream") << true;
    QTest::newRow("sets in the stream, B-frames") << BFrames << QStringLiteral("sets in the stream") << true;
    QTest::newRow("10-bit sets in the stream")
        << X264 + QStringList{"-pix_fmt", "yuv420p10le"} << QStringLiteral("sets in the stream") << false;
}

void tst_H264Copy::copiedTimesAndInStreamSets()
{
    QFETCH(QStringList, encoding);
    QFETCH(QString, afterwards);
    QFETCH(bool, copied);
#ifdef Q_OS_WIN
    QSKIP("The samples are made with Linux FFmpeg's x264 and mkvtoolnix: the Linux suite runs these");
#endif
    const QString Name = QString::fromLatin1(QTest::currentDataTag());
    const QString Source = path(Name + QStringLiteral(".webm"));
    const QString Destination = path(Name + QStringLiteral(".mp4"));
    const bool SetsInStream = afterwards == u"sets in the stream";
    QVERIFY(Run(QStringLiteral("ffmpeg"),
                QStringList{"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=4", "-g", "25"} +
                    encoding + (SetsInStream ? QStringList{"-bsf:v", "dump_extra"} : QStringList()) +
                    QStringList{"-f", "matroska", "file:" + Source}));
    if (SetsInStream) {
        QFile File(Source);
        QVERIFY(File.open(QIODevice::ReadWrite));
        const QByteArray Changed = WithSetsInStreamOnly(File.readAll(), true);
        QVERIFY(File.seek(0));
        QCOMPARE(File.write(Changed), Changed.size());
    }
    if (SetsInStream || afterwards == u"no frame duration") {
        QVERIFY(Run(QStringLiteral("mkvpropedit"),
                    {"-q", Source, "--edit", "track:v1", "--delete", "default-duration"}));
    }
    const TSourceHeader Header = ReadSourceHeader(Source);
    QCOMPARE(Header.Tracks.size(), 1);
    QCOMPARE(Header.Tracks[0].HasFrameDuration, afterwards.isEmpty());
    QCOMPARE(Header.Tracks[0].CodecPrivate.isEmpty(), SetsInStream);
    QCOMPARE(IsVideoCopied(Header.Tracks[0]), copied);

    const QString Tool = ToolUnderTest();
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(Tool, Source, Destination, ConverterOptionWords(Source, Tool), Output, nullptr, Reason),
             qPrintable(Reason));
    const QStringList SourceSums = PictureSums(Source, 0);
    QCOMPARE(SourceSums.size(), 100);
    if (!copied) {
        QCOMPARE(PictureSums(Destination, 0).size(), SourceSums.size());
        return;
    }
    // Every picture, in its order, at its own time; the last one shown as long as the one before it.
    QCOMPARE(PictureSums(Destination, 0), SourceSums);
    QCOMPARE(PictureTimes(Destination, 0), PictureTimes(Source, 0));
    const QList<int> Durations = PacketDurations(Destination);
    QCOMPARE(Durations.size(), 100);
    QCOMPARE(Durations.last(), 40);
    QCOMPARE(Probe(Destination, QStringLiteral("v:0"), QStringLiteral("stream=duration")).toDouble(), 4.0);
}

void tst_H264Copy::lengthPrefixedSetsWithoutRecordAreNotCopied()
{
    // Sets in the stream as 4-byte lengths, without the record that says so: FFmpeg can neither
    // read nor copy such a stream, so it is never given to it as a copy.
#ifdef Q_OS_WIN
    QSKIP("The sample is made with Linux FFmpeg's x264: the Linux suite runs this");
#endif
    const QString Source = path(QStringLiteral("length-prefixed sets.webm"));
    QVERIFY(Run(QStringLiteral("ffmpeg"),
                QStringList{"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=2", "-bsf:v", "dump_extra"} +
                    X264 + QStringList{"-f", "matroska", "file:" + Source}));
    QVERIFY(IsVideoCopied(ReadSourceHeader(Source).Tracks.value(0)));
    QFile File(Source);
    QVERIFY(File.open(QIODevice::ReadWrite));
    const QByteArray Changed = WithSetsInStreamOnly(File.readAll(), false);
    QVERIFY(File.seek(0));
    QCOMPARE(File.write(Changed), Changed.size());
    File.close();
    const TSourceHeader Header = ReadSourceHeader(Source);
    QVERIFY(Header.Tracks.value(0).CodecPrivate.isEmpty());
    QVERIFY(!IsVideoCopied(Header.Tracks.value(0)));
}

void tst_H264Copy::chromiumRecording()
{
    // Chromium's own H.264 recording: no set-up record, the sets before each key frame with start
    // codes, no frame durations, and a size that changes from 640x360 to 800x600 at 4.1 s. Copied
    // with its sets in the stream, every picture comes out as it was, in its own size, at its own time.
    const QString Folder = RecordingsFolder();
    if (Folder.isEmpty())
        QSKIP("No real browser recordings on this machine");
    const QString Source = Folder + QStringLiteral("chromium-h264-resized.webm");
    const QString Destination = path(QStringLiteral("chromium-h264-resized.mp4"));
    const TSourceHeader Header = ReadSourceHeader(Source);
    QVERIFY(Header.Tracks.value(0).CodecPrivate.isEmpty());
    QVERIFY(IsVideoCopied(Header.Tracks.value(0)));

    const QString Tool = ToolUnderTest();
    if (!ConverterToolVersion(Tool).HasSetts)
        QSKIP("This FFmpeg has no setts: a recording without frame durations is encoded (copyWithoutFrameDurationsNeedsSetts)");
    const QStringList Words = ConverterOptionWords(Source, Tool);
    QVERIFY2(Words.contains(QStringLiteral("copy")), qPrintable(Words.join(u" ")));
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(Tool, Source, Destination, Words, Output, nullptr, Reason), qPrintable(Reason));

    const QStringList SourceSums = PictureSums(Source, 0);
    QCOMPARE(SourceSums.size(), 195);
    QCOMPARE(PictureSums(Destination, 0), SourceSums);
    QCOMPARE(PictureTimes(Destination, 0), PictureTimes(Source, 0));
    // Each picture in its own size (the checksums above are of pictures FFmpeg fits to the first size).
    const QString Sizes = QStringLiteral("frame=width,height");
    QCOMPARE(Probe(Destination, QStringLiteral("v:0"), Sizes), Probe(Source, QStringLiteral("v:0"), Sizes));
    QVERIFY(Probe(Destination, QStringLiteral("v:0"), Sizes).contains(QStringLiteral("800\n600")));
    const QList<int> Durations = PacketDurations(Destination);
    QCOMPARE(Durations.size(), 195);
    QCOMPARE(Durations.last(), Durations[Durations.size() - 2]);
}

QTEST_GUILESS_MAIN(tst_H264Copy)
#include "tst_h264copy.moc"

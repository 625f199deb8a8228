// Reads an H.264 set-up record and its sequence parameter sets for the copy decision.
#include "engine/source/h264copy.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <iterator>

#include "engine/source/sourceheader.h"

namespace {
constexpr int SequenceParameterSetType = 7;
constexpr quint8 Baseline = 66; // Constrained Baseline with constraint_set1, which Main decoders take
constexpr quint8 Main = 77;
constexpr quint8 High = 100;
constexpr quint8 ConstraintSet1 = 0x40;

// The levels a phone plays, as level_idc writes them: 1b is 9 in High, 11 with constraint_set3 below it.
bool isPlayableLevel(quint8 Level)
{
    static constexpr quint8 Levels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
    return std::find(std::begin(Levels), std::end(Levels), Level) != std::end(Levels);
}

// The profiles whose parameter sets say which chroma format and bit depth the pictures have;
// the others are 8-bit 4:2:0 by definition.
bool hasChromaFormat(quint8 Profile)
{
    static constexpr quint8 Profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(Profiles), std::end(Profiles), Profile) != std::end(Profiles);
}

// A parameter set without its emulation prevention bytes (the 3 in 00 00 03), as decoders read it.
QByteArray rawPayload(QByteArrayView Unit)
{
    QByteArray Payload;
    Payload.reserve(Unit.size());
    int Zeros = 0;
    for (const char Byte : Unit) {
        if (Zeros >= 2 && Byte == 3) {
            Zeros = 0;
            continue;
        }
        Zeros = Byte == 0 ? Zeros + 1 : 0;
        Payload += Byte;
    }
    return Payload;
}

// Reads bits and Exp-Golomb codes, most significant bit first. Reading past the end, or a code
// longer than any a parameter set holds, gives 0 and marks the reader failed.
class TBitReader final
{
public:
    explicit TBitReader(QByteArrayView Data) : m_data(Data) {}

    quint32 bits(int Count)
    {
        quint32 Value = 0;
        for (int I = 0; I < Count; ++I) {
            if (m_failed || m_position >= quint64(m_data.size()) * 8) {
                m_failed = true;
                return 0;
            }
            const quint8 Byte = quint8(m_data[qsizetype(m_position / 8)]);
            Value = (Value << 1) | ((Byte >> (7 - m_position % 8)) & 1);
            ++m_position;
        }
        return Value;
    }

    // ue(v)
    quint32 unsignedCode()
    {
        int Zeros = 0;
        while (!m_failed && bits(1) == 0) {
            if (++Zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        if (m_failed)
            return 0;
        return quint32((quint64(1) << Zeros) - 1 + bits(Zeros));
    }

    // se(v)
    qint64 signedCode()
    {
        const quint32 Code = unsignedCode();
        return Code % 2 ? qint64(Code / 2) + 1 : -qint64(Code / 2);
    }

    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }

private:
    QByteArrayView m_data;
    quint64 m_position = 0;
    bool m_failed = false;
};

// scaling_list(): read only to get past it.
void skipScalingList(TBitReader &Reader, int Size)
{
    qint64 Last = 8;
    qint64 Next = 8;
    for (int J = 0; J < Size && !Reader.failed(); ++J) {
        if (Next != 0) {
            const qint64 Delta = Reader.signedCode();
            if (Delta < -128 || Delta > 127) {
                Reader.fail();
                return;
            }
            Next = (Last + Delta + 256) % 256;
        }
        Last = Next == 0 ? Last : Next;
    }
}

// One sequence parameter set, header byte included.
bool isPlayableSequenceParameterSet(QByteArrayView Unit, quint8 RecordProfile, quint8 RecordLevel)
{
    const QByteArray Payload = rawPayload(Unit);
    TBitReader Reader(Payload);
    const quint32 ForbiddenZero = Reader.bits(1);
    Reader.bits(2); // nal_ref_idc
    const quint32 Type = Reader.bits(5);
    const quint8 Profile = quint8(Reader.bits(8));
    const quint8 Constraints = quint8(Reader.bits(8));
    const quint8 Level = quint8(Reader.bits(8));
    if (Reader.failed() || ForbiddenZero != 0 || Type != SequenceParameterSetType)
        return false;
    // The record repeats its parameter set's profile and level; a record that disagrees is not
    // to be trusted.
    if (Profile != RecordProfile || Level != RecordLevel || !isPlayableLevel(Level))
        return false;
    // Plain Baseline allows slice groups and arbitrary slice order, which many players refuse.
    if (!(Profile == Baseline && (Constraints & ConstraintSet1)) && Profile != Main && Profile != High)
        return false;

    if (Reader.unsignedCode() > 31) // seq_parameter_set_id
        return false;
    if (hasChromaFormat(Profile)) {
        const quint32 ChromaFormat = Reader.unsignedCode();
        if (ChromaFormat == 3)
            Reader.bits(1); // separate_colour_plane_flag
        const quint32 LumaDepth = Reader.unsignedCode();
        const quint32 ChromaDepth = Reader.unsignedCode();
        // 4:2:0 at 8 bits only: High also allows 4:0:0 (monochrome), which many hardware decoders refuse.
        if (Reader.failed() || ChromaFormat != 1 || LumaDepth != 0 || ChromaDepth != 0)
            return false;
        Reader.bits(1); // qpprime_y_zero_transform_bypass_flag
        if (Reader.bits(1)) { // seq_scaling_matrix_present_flag
            for (int I = 0; I < 8 && !Reader.failed(); ++I) {
                if (Reader.bits(1))
                    skipScalingList(Reader, I < 6 ? 16 : 64);
            }
        }
    }
    if (Reader.unsignedCode() > 12) // log2_max_frame_num_minus4
        return false;
    const quint32 PictureOrderType = Reader.unsignedCode();
    if (PictureOrderType == 0) {
        if (Reader.unsignedCode() > 12) // log2_max_pic_order_cnt_lsb_minus4
            return false;
    } else if (PictureOrderType == 1) {
        Reader.bits(1);        // delta_pic_order_always_zero_flag
        Reader.signedCode();   // offset_for_non_ref_pic
        Reader.signedCode();   // offset_for_top_to_bottom_field
        const quint32 Cycle = Reader.unsignedCode();
        if (Cycle > 255)
            return false;
        for (quint32 I = 0; I < Cycle && !Reader.failed(); ++I)
            Reader.signedCode(); // offset_for_ref_frame
    } else if (PictureOrderType != 2) {
        return false;
    }
    Reader.unsignedCode(); // max_num_ref_frames
    Reader.bits(1);        // gaps_in_frame_num_value_allowed_flag
    Reader.unsignedCode(); // pic_width_in_mbs_minus1
    Reader.unsignedCode(); // pic_height_in_map_units_minus1
    // Interlaced pictures (fields) are something phones and browsers play badly or not at all.
    const bool FramesOnly = Reader.bits(1) == 1;
    return !Reader.failed() && FramesOnly;
}
} // namespace

bool IsPlayableH264(QByteArrayView Record)
{
    // configurationVersion, AVCProfileIndication, profile_compatibility, AVCLevelIndication,
    // lengthSizeMinusOne, numOfSequenceParameterSets; then each set with a 16-bit length, then
    // the picture parameter sets likewise.
    if (Record.size() < 7 || quint8(Record[0]) != 1)
        return false;
    const quint8 Profile = quint8(Record[1]);
    const quint8 Level = quint8(Record[3]);
    // The length of each picture's unit sizes: 1, 2 or 4 bytes; MP4 has no 3.
    if ((quint8(Record[4]) & 0x03) == 2)
        return false;

    qsizetype At = 5;
    const auto ParameterSets = [&Record, &At](int Count, QList<QByteArrayView> &Sets) {
        for (int I = 0; I < Count; ++I) {
            if (Record.size() - At < 2)
                return false;
            const qsizetype Length = (qsizetype(quint8(Record[At])) << 8) | quint8(Record[At + 1]);
            At += 2;
            if (Length == 0 || Record.size() - At < Length)
                return false;
            Sets << Record.sliced(At, Length);
            At += Length;
        }
        return true;
    };
    QList<QByteArrayView> SequenceSets;
    if (!ParameterSets(quint8(Record[At++]) & 0x1F, SequenceSets) || SequenceSets.isEmpty())
        return false;
    // The picture parameter sets must be in the record too: an MP4 player looks for them there.
    QList<QByteArrayView> PictureSets;
    if (At >= Record.size() || !ParameterSets(quint8(Record[At++]), PictureSets) || PictureSets.isEmpty())
        return false;

    for (const QByteArrayView Set : SequenceSets) {
        if (!isPlayableSequenceParameterSet(Set, Profile, Level))
            return false;
    }
    return true;
}

bool IsVideoCopied(const TSourceTrack &Track)
{
    if (Track.Kind != TSourceTrack::TKind::Video || Track.CodecId != u"V_MPEG4/ISO/AVC")
        return false;
    // A track without set-up bytes of its own (a browser's recording) is judged by the record
    // its first key frame's parameter sets make: the one the MP4 gets.
    return IsPlayableH264(Track.CodecPrivate.isEmpty() ? Track.StreamRecord : Track.CodecPrivate);
}

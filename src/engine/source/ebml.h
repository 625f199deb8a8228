// The building blocks of a Matroska (WebM) file: element IDs and the variable-length integers
// that carry them and their sizes. Shared by the readers of a source's head, its first key frame
// and its tail.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace Ebml {
// Element IDs, with their length marker as Matroska writes them.
inline constexpr quint32 EbmlId = 0x1A45DFA3;
inline constexpr quint32 SegmentId = 0x18538067;
inline constexpr quint32 SeekHeadId = 0x114D9B74;
inline constexpr quint32 SeekId = 0x4DBB;         // one entry of the SeekHead
inline constexpr quint32 SeekIdId = 0x53AB;       // the ID of the element it points to
inline constexpr quint32 SeekPositionId = 0x53AC; // where that element starts, from the segment's payload
inline constexpr quint32 InfoId = 0x1549A966;
inline constexpr quint32 MuxingAppId = 0x4D80;
inline constexpr quint32 WritingAppId = 0x5741;
inline constexpr quint32 TimestampScaleId = 0x2AD7B1;
inline constexpr quint32 DurationId = 0x4489;
inline constexpr quint32 TracksId = 0x1654AE6B;
inline constexpr quint32 TrackEntryId = 0xAE;
inline constexpr quint32 TrackNumberId = 0xD7;
inline constexpr quint32 TrackTypeId = 0x83;
inline constexpr quint32 CodecIdId = 0x86;
inline constexpr quint32 NameId = 0x536E;
inline constexpr quint32 DefaultDurationId = 0x23E383;
inline constexpr quint32 CodecPrivateId = 0x63A2;
inline constexpr quint32 VideoId = 0xE0;
inline constexpr quint32 FrameRateId = 0x2383E3;
inline constexpr quint32 PixelWidthId = 0xB0;
inline constexpr quint32 PixelHeightId = 0xBA;
inline constexpr quint32 ColourId = 0x55B0;
inline constexpr quint32 MatrixCoefficientsId = 0x55B1;
inline constexpr quint32 RangeId = 0x55B9; // 1 broadcast (limited), 2 full
inline constexpr quint32 TransferCharacteristicsId = 0x55BA;
inline constexpr quint32 PrimariesId = 0x55BB;
inline constexpr quint32 ClusterId = 0x1F43B675;
inline constexpr quint32 TimestampId = 0xE7; // the cluster's time
inline constexpr quint32 SimpleBlockId = 0xA3;
inline constexpr quint32 BlockGroupId = 0xA0;
inline constexpr quint32 BlockId = 0xA1; // the block of a BlockGroup
inline constexpr quint32 BlockDurationId = 0x9B;
inline constexpr quint32 ReferenceBlockId = 0xFB;
inline constexpr quint32 VoidId = 0xEC;
inline constexpr quint32 Crc32Id = 0xBF;
inline constexpr quint32 PositionId = 0xA7;
inline constexpr quint32 PrevSizeId = 0xAB;
inline constexpr quint32 SilentTracksId = 0x5854;
inline constexpr quint32 EncryptedBlockId = 0xAF;
inline constexpr quint32 CuesId = 0x1C53BB6B;
inline constexpr quint32 TagsId = 0x1254C367;
inline constexpr quint32 ChaptersId = 0x1043A770;
inline constexpr quint32 AttachmentsId = 0x1941A469;

// The size of an element whose writer did not know it (live recordings).
inline constexpr quint64 UnknownSize = ~quint64(0);

// The bytes of Bytes from Pos on, one by one, as the readers below take them.
inline auto BytesFrom(QByteArrayView Bytes, qsizetype Pos)
{
    return [Bytes, Pos](int Offset) -> std::optional<quint8> {
        if (Pos < 0 || Pos + Offset >= Bytes.size())
            return std::nullopt;
        return quint8(Bytes[Pos + Offset]);
    };
}

// A variable-length integer, its bytes given one by one by ByteAt(0), ByteAt(1)... (nothing past
// the end of what can be read): the count of leading zero bits of the first byte gives its
// length. IDs keep their length marker, sizes drop it; a size of all ones means UnknownSize.
// Gives the value and the length.
template <typename TByteAt>
std::optional<std::pair<quint64, int>> ReadVint(TByteAt &&ByteAt, bool KeepMarker, int MaxLength)
{
    const std::optional<quint8> First = ByteAt(0);
    if (!First || *First == 0)
        return std::nullopt;
    int Length = 1;
    while (!(*First & (0x80 >> (Length - 1))))
        ++Length;
    if (Length > MaxLength)
        return std::nullopt;
    const quint8 ValueBits = quint8(0xFF >> Length);
    quint64 Value = KeepMarker ? *First : (*First & ValueBits);
    bool AllOnes = (*First & ValueBits) == ValueBits;
    for (int I = 1; I < Length; ++I) {
        const std::optional<quint8> Byte = ByteAt(I);
        if (!Byte)
            return std::nullopt;
        Value = (Value << 8) | *Byte;
        AllOnes = AllOnes && *Byte == 0xFF;
    }
    if (!KeepMarker && AllOnes)
        Value = UnknownSize;
    return std::make_pair(Value, Length);
}

// The same, at Pos of bytes in memory.
inline std::optional<std::pair<quint64, int>> ReadVint(QByteArrayView Bytes, qsizetype Pos, bool KeepMarker,
                                                       int MaxLength)
{
    return ReadVint(BytesFrom(Bytes, Pos), KeepMarker, MaxLength);
}

// The head of an element, its bytes given as ReadVint's: its ID (at most 4 bytes, as Matroska
// allows), the head's length and the size of its payload (maybe UnknownSize).
struct TElementHead {
    quint32 Id = 0;
    int Length = 0;
    quint64 Size = 0;
};

template <typename TByteAt>
std::optional<TElementHead> ReadElementHead(TByteAt &&ByteAt)
{
    const auto Id = ReadVint(ByteAt, true, 4);
    if (!Id)
        return std::nullopt;
    const int IdLength = Id->second;
    const auto Size = ReadVint([&ByteAt, IdLength](int Offset) { return ByteAt(IdLength + Offset); }, false, 8);
    if (!Size)
        return std::nullopt;
    return TElementHead{quint32(Id->first), IdLength + Size->second, Size->first};
}

// The same, at Pos of bytes in memory.
inline std::optional<TElementHead> ReadElementHead(QByteArrayView Bytes, qsizetype Pos)
{
    return ReadElementHead(BytesFrom(Bytes, Pos));
}

// The segment's children: a cluster of unknown size ends where one of them starts (an EBML head
// or a segment: a file joined to another).
constexpr bool IsTopLevelId(quint32 Id)
{
    switch (Id) {
    case SeekHeadId:
    case InfoId:
    case TracksId:
    case CuesId:
    case TagsId:
    case ChaptersId:
    case AttachmentsId:
    case ClusterId:
    case EbmlId:
    case SegmentId:
        return true;
    default:
        return false;
    }
}

// The elements a cluster may hold: anything else inside one is damage.
constexpr bool IsClusterChildId(quint32 Id)
{
    switch (Id) {
    case TimestampId:
    case SimpleBlockId:
    case BlockGroupId:
    case VoidId:
    case Crc32Id:
    case PositionId:
    case PrevSizeId:
    case SilentTracksId:
    case EncryptedBlockId:
        return true;
    default:
        return false;
    }
}
} // namespace Ebml

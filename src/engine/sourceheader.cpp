#include "engine/sourceheader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace {
// Element IDs, with their length marker as Matroska writes them.
constexpr quint32 EbmlId = 0x1A45DFA3;
constexpr quint32 SegmentId = 0x18538067;
constexpr quint32 InfoId = 0x1549A966;
constexpr quint32 MuxingAppId = 0x4D80;
constexpr quint32 WritingAppId = 0x5741;
constexpr quint32 TracksId = 0x1654AE6B;
constexpr quint32 TrackEntryId = 0xAE;
constexpr quint32 TrackTypeId = 0x83;
constexpr quint32 CodecIdId = 0x86;
constexpr quint32 NameId = 0x536E;
constexpr quint32 DefaultDurationId = 0x23E383;
constexpr quint32 CodecPrivateId = 0x63A2;
constexpr quint32 ClusterId = 0x1F43B675;

constexpr quint64 UnknownSize = ~quint64(0);
// The head elements are small; anything larger is damage, not a header worth reading.
constexpr quint64 MaxHeadElement = 16 * 1024 * 1024;
// An H.264 set-up record is a few dozen bytes; a Vorbis one a few kilobytes.
constexpr qsizetype MaxCodecPrivate = 64 * 1024;

struct TElement {
    quint32 Id = 0;
    quint64 Size = 0; // UnknownSize when the writer did not know it (live streams)
};

// A variable-length integer: the count of leading zero bits of the first byte gives the length.
// IDs keep their length marker, sizes drop it; a size of all ones means "unknown".
template <typename ReadByte>
std::optional<quint64> readVint(ReadByte Next, bool KeepMarker, int MaxLength)
{
    const std::optional<quint8> First = Next();
    if (!First || *First == 0)
        return std::nullopt;
    int Length = 1;
    while (!(*First & (0x80 >> (Length - 1))))
        ++Length;
    if (Length > MaxLength)
        return std::nullopt;
    quint64 Value = KeepMarker ? *First : (*First & (0xFF >> Length));
    bool AllOnes = (*First & (0xFF >> Length)) == (0xFF >> Length);
    for (int I = 1; I < Length; ++I) {
        const std::optional<quint8> Byte = Next();
        if (!Byte)
            return std::nullopt;
        Value = (Value << 8) | *Byte;
        AllOnes = AllOnes && *Byte == 0xFF;
    }
    if (!KeepMarker && AllOnes)
        return UnknownSize;
    return Value;
}

template <typename ReadByte>
std::optional<TElement> readElementHead(ReadByte Next)
{
    const std::optional<quint64> Id = readVint(Next, true, 4);
    if (!Id)
        return std::nullopt;
    const std::optional<quint64> Size = readVint(Next, false, 8);
    if (!Size)
        return std::nullopt;
    return TElement{quint32(*Id), *Size};
}

std::optional<TElement> readElementHead(QIODevice &Device)
{
    return readElementHead([&Device]() -> std::optional<quint8> {
        char Byte;
        if (!Device.getChar(&Byte))
            return std::nullopt;
        return quint8(Byte);
    });
}

// Calls Visit(Id, Payload) for each child element in Data, up to the first damaged one.
template <typename Visitor>
void forEachChild(QByteArrayView Data, Visitor Visit)
{
    qsizetype At = 0;
    while (At < Data.size()) {
        const std::optional<TElement> Element = readElementHead([&]() -> std::optional<quint8> {
            if (At >= Data.size())
                return std::nullopt;
            return quint8(Data[At++]);
        });
        if (!Element || Element->Size == UnknownSize || Element->Size > quint64(Data.size() - At))
            return;
        Visit(Element->Id, Data.sliced(At, qsizetype(Element->Size)));
        At += qsizetype(Element->Size);
    }
}

QString text(QByteArrayView Payload)
{
    // Strings may be padded with zero bytes.
    const qsizetype End = Payload.indexOf('\0');
    return QString::fromUtf8(End < 0 ? Payload : Payload.first(End));
}

quint64 unsignedValue(QByteArrayView Payload)
{
    quint64 Value = 0;
    for (const char Byte : Payload.first(qMin<qsizetype>(Payload.size(), 8)))
        Value = (Value << 8) | quint8(Byte);
    return Value;
}

void readInfo(QByteArrayView Payload, TSourceHeader &Header)
{
    forEachChild(Payload, [&Header](quint32 Id, QByteArrayView Child) {
        if (Id == MuxingAppId)
            Header.MuxingApp = text(Child);
        else if (Id == WritingAppId)
            Header.WritingApp = text(Child);
    });
}

void readTracks(QByteArrayView Payload, TSourceHeader &Header)
{
    forEachChild(Payload, [&Header](quint32 Id, QByteArrayView Entry) {
        if (Id != TrackEntryId)
            return;
        quint64 Type = 0;
        TSourceTrack Track;
        forEachChild(Entry, [&](quint32 ChildId, QByteArrayView Child) {
            if (ChildId == TrackTypeId)
                Type = unsignedValue(Child);
            else if (ChildId == CodecIdId)
                Track.CodecId = text(Child);
            else if (ChildId == NameId)
                Track.Name = text(Child);
            else if (ChildId == DefaultDurationId)
                Track.HasFrameDuration = unsignedValue(Child) > 0;
            else if (ChildId == CodecPrivateId && Child.size() <= MaxCodecPrivate)
                Track.CodecPrivate = Child.toByteArray();
        });
        // FFmpeg makes no stream of a track without a codec or of another type (buttons, ...).
        if (Track.CodecId.isEmpty())
            return;
        switch (Type) {
        case 1:
            Track.Kind = TSourceTrack::TKind::Video;
            break;
        case 2:
            Track.Kind = TSourceTrack::TKind::Audio;
            break;
        case 0x11:
            Track.Kind = TSourceTrack::TKind::Subtitle;
            break;
        default:
            return;
        }
        Header.Tracks << Track;
    });
}

TSourceHeader readHeader(QIODevice &Device)
{
    TSourceHeader Header;
    const std::optional<TElement> Ebml = readElementHead(Device);
    if (!Ebml || Ebml->Id != EbmlId || Ebml->Size > MaxHeadElement || !Device.seek(Device.pos() + qint64(Ebml->Size)))
        return Header;
    const std::optional<TElement> Segment = readElementHead(Device);
    if (!Segment || Segment->Id != SegmentId)
        return Header;
    Header.IsMatroska = true;

    // The segment's top-level elements up to the first cluster: the info and the tracks come
    // before it, anything else (seek index, padding, attachments) is skipped unread.
    bool HaveInfo = false;
    bool HaveTracks = false;
    while (!(HaveInfo && HaveTracks)) {
        const std::optional<TElement> Element = readElementHead(Device);
        if (!Element || Element->Id == ClusterId || Element->Size == UnknownSize)
            break;
        if (Element->Id == InfoId || Element->Id == TracksId) {
            if (Element->Size > MaxHeadElement)
                break;
            const QByteArray Payload = Device.read(qint64(Element->Size));
            if (Element->Id == InfoId) {
                readInfo(Payload, Header);
                HaveInfo = true;
            } else {
                readTracks(Payload, Header);
                HaveTracks = true;
            }
            if (Payload.size() < qsizetype(Element->Size))
                break;
        } else if (Element->Size > quint64(Device.size()) || !Device.seek(Device.pos() + qint64(Element->Size))) {
            break;
        }
    }
    return Header;
}
} // namespace

TSourceHeader ReadSourceHeader(const QString &Path)
{
    QFile File(Path);
    // Only a regular file: a pipe or a device would keep the read waiting.
    if (!QFileInfo(File).isFile() || !File.open(QIODevice::ReadOnly))
        return {};
    return readHeader(File);
}

bool IsSubtitleLeftOut(const TSourceTrack &Track)
{
    if (Track.Kind != TSourceTrack::TKind::Subtitle)
        return false;
    // Only text an MP4 can hold, in a form FFmpeg 5.1 reads: SubRip, SSA/ASS and WebVTT as
    // WebM stores it. Pictures (VobSub, PGS, DVB, BMP) cannot become MP4 text, and FFmpeg 5.1
    // cannot read the "S_TEXT/WEBVTT" that mkvmerge writes into Matroska: it would stop the
    // whole conversion with "Decoder (codec none) not found".
    static const QStringList TextCodecs{
        QStringLiteral("S_TEXT/UTF8"), QStringLiteral("S_TEXT/ASCII"), QStringLiteral("S_TEXT/SSA"),
        QStringLiteral("S_TEXT/ASS"), QStringLiteral("S_SSA"), QStringLiteral("S_ASS"),
        QStringLiteral("D_WEBVTT/SUBTITLES"), QStringLiteral("D_WEBVTT/CAPTIONS"),
        QStringLiteral("D_WEBVTT/DESCRIPTIONS"), QStringLiteral("D_WEBVTT/METADATA")};
    return !TextCodecs.contains(Track.CodecId);
}

// Reads a Matroska head within fixed bounds, as FFmpeg's reader numbers its tracks.
#include "engine/source/sourceheader.h"

#include <QList>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/source/ebml.h"
#include "engine/source/firstkeyframe.h"
#include "engine/source/framesteps.h"
#include "platform/apperror.h"
#include "platform/fileaccess.h"

namespace {
using namespace Ebml;

// Track types.
constexpr quint64 VideoType = 1;
constexpr quint64 AudioType = 2;
constexpr quint64 SubtitleType = 0x11;
constexpr quint64 MetadataType = 0x21; // WebM's WebVTT descriptions and metadata tracks

// The bounds of the work, whatever the file holds. Real files have their Info and Tracks in the
// first few hundred kilobytes, behind a handful of top-level elements, or name them in the
// SeekHead.
constexpr qint64 MaxBytesRead = 16 * 1024 * 1024; // all reads together
constexpr int MaxElements = 100000;               // element heads read, at every level
constexpr int MaxTopLevelElements = 4096;         // the segment's children read in order
constexpr quint64 MaxWalkDistance = 64 * 1024 * 1024; // how far into the segment they are read
constexpr int MaxSeekTargets = 64;                // SeekHead entries followed (FFmpeg keeps 64)
constexpr qsizetype MaxSeekEntries = 1024;        // SeekHead entries kept
constexpr quint64 MaxEbmlHeader = 64 * 1024;
// An H.264 set-up record is a few dozen bytes; a Vorbis one a few kilobytes.
constexpr qint64 MaxCodecPrivate = 64 * 1024;
// Enough bytes of a string for MaxTrackNameLength UTF-16 code units (at most 3 bytes each).
constexpr qint64 MaxTextBytes = 4 * MaxTrackNameLength;
constexpr qint64 BlockSize = 16 * 1024;
// Elements read from the first Cluster on in search of the first frame: real files give it in
// the first few.
constexpr int MaxFrameSearchElements = 4096;

// Where the bytes come from: the file, or memory.
class TByteSource
{
public:
    virtual ~TByteSource() = default;
    virtual qint64 size() const = 0;
    // Up to Length bytes at Offset into Buffer: the count read, -1 on a read error.
    virtual qint64 readAt(qint64 Offset, char *Buffer, qint64 Length) const = 0;
};

class TMemorySource final : public TByteSource
{
public:
    explicit TMemorySource(QByteArrayView Bytes) : m_bytes(Bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    qint64 readAt(qint64 Offset, char *Buffer, qint64 Length) const override
    {
        if (Offset < 0 || Length < 0 || Offset > m_bytes.size())
            return -1;
        const qint64 Count = qMin(Length, m_bytes.size() - Offset);
        if (Count > 0)
            std::memcpy(Buffer, m_bytes.data() + Offset, size_t(Count));
        return Count;
    }

private:
    QByteArrayView m_bytes;
};

class TFileSource final : public TByteSource
{
public:
    explicit TFileSource(const TReadOnlyFile &File) : m_file(File) {}
    qint64 size() const override { return m_file.size(); }
    qint64 readAt(qint64 Offset, char *Buffer, qint64 Length) const override
    {
        return m_file.readAt(Offset, Buffer, Length);
    }

private:
    const TReadOnlyFile &m_file;
};

// Reads through a few cached blocks and keeps the budgets: once the bytes or the elements are
// spent, or a read fails, every further read finds nothing, which ends the walk as a cut file
// would.
class TReader
{
public:
    explicit TReader(const TByteSource &Source) : m_source(Source), m_size(qMax<qint64>(Source.size(), 0)) {}

    qint64 size() const { return m_size; }

    std::optional<quint8> byteAt(qint64 Pos)
    {
        const TBlock *Block = blockFor(Pos);
        if (!Block || Pos - Block->Start >= Block->Data.size())
            return std::nullopt;
        return quint8(Block->Data[Pos - Block->Start]);
    }

    // Length bytes from Pos; none when the data ends before them.
    std::optional<QByteArray> bytes(qint64 Pos, qint64 Length)
    {
        QByteArray Result;
        Result.reserve(Length);
        while (Result.size() < Length) {
            const qint64 At = Pos + Result.size();
            const TBlock *Block = blockFor(At);
            if (!Block || At - Block->Start >= Block->Data.size())
                return std::nullopt;
            const qint64 Count = qMin(Length - Result.size(), Block->Data.size() - (At - Block->Start));
            Result.append(Block->Data.constData() + (At - Block->Start), Count);
        }
        return Result;
    }

    // Takes one element from the budget; false once it is spent.
    bool countElement()
    {
        if (m_elementsLeft <= 0)
            return false;
        --m_elementsLeft;
        return true;
    }

private:
    struct TBlock {
        qint64 Start = -1;
        QByteArray Data;
    };

    const TBlock *blockFor(qint64 Pos)
    {
        if (Pos < 0 || Pos >= m_size || m_failed)
            return nullptr;
        const qint64 Start = Pos - Pos % BlockSize;
        for (const TBlock &Block : m_blocks) {
            if (Block.Start == Start)
                return &Block;
        }
        const qint64 Length = qMin(BlockSize, m_size - Start);
        if (Length > m_bytesLeft) {
            m_failed = true;
            return nullptr;
        }
        m_bytesLeft -= Length;
        TBlock &Block = m_blocks[m_next];
        m_next = (m_next + 1) % m_blocks.size();
        Block.Data.resize(Length);
        const qint64 Read = m_source.readAt(Start, Block.Data.data(), Length);
        if (Read < 0) {
            Block.Start = -1;
            m_failed = true;
            return nullptr;
        }
        Block.Data.resize(Read); // the file may have become shorter since it was measured
        Block.Start = Start;
        return &Block;
    }

    const TByteSource &m_source;
    const qint64 m_size;
    std::array<TBlock, 8> m_blocks;
    size_t m_next = 0;
    qint64 m_bytesLeft = MaxBytesRead;
    int m_elementsLeft = MaxElements;
    bool m_failed = false;
};

// Where an element ends; nothing when it cannot be read to its end (damage, a cut, a spent
// budget).
using TEnd = std::optional<qint64>;

struct TElement {
    quint32 Id = 0;
    qint64 At = 0;     // where its head starts
    qint64 DataAt = 0; // where its payload starts
    quint64 Size = 0;  // UnknownSize when the writer did not know it (live streams)

    bool isSized() const { return Size != UnknownSize; }
    // Where a sized element ends (may lie past the end of the file).
    quint64 end() const { return quint64(DataAt) + Size; }
};

// A variable-length integer at Pos of the file (see Ebml::ReadVint).
std::optional<std::pair<quint64, int>> readVint(TReader &Reader, qint64 Pos, bool KeepMarker, int MaxLength)
{
    return ReadVint([&Reader, Pos](int Offset) { return Reader.byteAt(Pos + Offset); }, KeepMarker, MaxLength);
}

// The head of the element at Pos.
std::optional<TElement> readElement(TReader &Reader, qint64 Pos)
{
    if (!Reader.countElement())
        return std::nullopt;
    const std::optional<TElementHead> Head =
        ReadElementHead([&Reader, Pos](int Offset) { return Reader.byteAt(Pos + Offset); });
    if (!Head)
        return std::nullopt;
    return TElement{Head->Id, Pos, Pos + Head->Length, Head->Size};
}

// True when the head of an element at Pos (its ID and its size) would run past the end of the
// file: the file was cut there.
bool headCutShort(TReader &Reader, qint64 Pos)
{
    qint64 At = Pos;
    for (int Part = 0; Part < 2; ++Part) {
        if (At >= Reader.size())
            return true;
        const std::optional<quint8> First = Reader.byteAt(At);
        if (!First || *First == 0)
            return false;
        int Length = 1;
        while (!(*First & (0x80 >> (Length - 1))))
            ++Length;
        At += Length;
    }
    return At > Reader.size();
}

bool endsTrackEntry(quint32 Id)
{
    return Id == TrackEntryId || IsTopLevelId(Id);
}

// Walks the children of the master element Parent, which lies in a parent (or the file) ending
// at OuterEnd, calling Visit(Child, End) for each, End being where the child's parent ends; Visit
// gives where the child ends, or nothing when it cannot be read. A sized child must lie within
// its parent; a parent of unknown size ends where a child for which Ends(Id) holds starts, or with
// its own parent. Gives where Parent ends, or nothing when it could not be read to its end
// (damage, a cut, a spent budget): the children before that have been visited.
template <typename Visitor>
TEnd walkChildren(TReader &Reader, const TElement &Parent, quint64 OuterEnd, bool (*Ends)(quint32),
                                   Visitor Visit)
{
    const quint64 Limit = Parent.isSized() ? Parent.end() : OuterEnd;
    const quint64 Readable = qMin(Limit, OuterEnd);
    qint64 Pos = Parent.DataAt;
    while (quint64(Pos) < Readable) {
        const std::optional<TElement> Child = readElement(Reader, Pos);
        if (!Child)
            return std::nullopt;
        if (!Parent.isSized() && Ends(Child->Id))
            return Pos;
        if (Child->isSized() && Child->end() > Readable)
            return std::nullopt;
        const TEnd End = Visit(*Child, Readable);
        if (!End || *End <= Pos || quint64(*End) > Readable)
            return std::nullopt;
        Pos = *End;
    }
    if (Limit > OuterEnd)
        return std::nullopt; // cut, or larger than its parent
    return Pos;
}

// Where a sized child ends; nothing for one of unknown size (only masters may leave their size
// open).
TEnd sizedEnd(const TElement &Element)
{
    if (!Element.isSized())
        return std::nullopt;
    return qint64(Element.end());
}

// Skips a top-level element, walking the children of one of unknown size.
TEnd skip(TReader &Reader, const TElement &Element, quint64 OuterEnd)
{
    if (Element.isSized())
        return sizedEnd(Element);
    return walkChildren(Reader, Element, OuterEnd, IsTopLevelId,
                        [](const TElement &Child, quint64) { return sizedEnd(Child); });
}

// The payload of a sized element (walkChildren has checked that it lies in the file), or its
// first MaxLength bytes.
std::optional<QByteArray> payload(TReader &Reader, const TElement &Element, qint64 MaxLength)
{
    if (!Element.isSized())
        return std::nullopt;
    return Reader.bytes(Element.DataAt, qint64(qMin<quint64>(Element.Size, quint64(MaxLength))));
}

// An unsigned integer: at most 8 bytes, as FFmpeg takes them.
std::optional<quint64> unsignedValue(TReader &Reader, const TElement &Element)
{
    if (!Element.isSized() || Element.Size > 8)
        return std::nullopt;
    const std::optional<QByteArray> Bytes = payload(Reader, Element, 8);
    if (!Bytes)
        return std::nullopt;
    quint64 Value = 0;
    for (const char Byte : *Bytes)
        Value = (Value << 8) | quint8(Byte);
    return Value;
}

// A float: 0, 4 or 8 bytes, as FFmpeg takes them.
std::optional<double> floatValue(TReader &Reader, const TElement &Element)
{
    if (!Element.isSized() || (Element.Size != 0 && Element.Size != 4 && Element.Size != 8))
        return std::nullopt;
    const std::optional<quint64> Bits = unsignedValue(Reader, Element);
    if (!Bits)
        return std::nullopt;
    if (Element.Size == 0)
        return 0.0;
    if (Element.Size == 4) {
        const quint32 Bits32 = quint32(*Bits);
        float Value;
        std::memcpy(&Value, &Bits32, sizeof Value);
        return double(Value);
    }
    double Value;
    std::memcpy(&Value, &*Bits, sizeof Value);
    return Value;
}

// Cuts Text to MaxTrackNameLength code units at the last character boundary before it.
QString capped(QString Text)
{
    if (Text.size() <= MaxTrackNameLength)
        return Text;
    QTextBoundaryFinder Finder(QTextBoundaryFinder::Grapheme, Text);
    Finder.setPosition(MaxTrackNameLength);
    qsizetype Cut = MaxTrackNameLength;
    if (!Finder.isAtBoundary()) {
        const qsizetype Previous = Finder.toPreviousBoundary();
        if (Previous > 0) {
            Cut = Previous;
        } else if (Text[Cut - 1].isHighSurrogate()) {
            // One character longer than the cap: at least never half of a surrogate pair.
            --Cut;
        }
    }
    Text.truncate(Cut);
    return Text;
}

// A string element (UTF-8, maybe padded with zero bytes: it ends at the first one, as in
// FFmpeg), capped at MaxTrackNameLength code units.
std::optional<QString> textValue(TReader &Reader, const TElement &Element)
{
    const std::optional<QByteArray> Bytes = payload(Reader, Element, MaxTextBytes);
    if (!Bytes)
        return std::nullopt;
    QByteArrayView Text(*Bytes);
    const qsizetype Zero = Text.indexOf('\0');
    if (Zero >= 0) {
        Text = Text.first(Zero);
    } else if (Element.Size > quint64(MaxTextBytes)) {
        // Cut before a character whose bytes were not all read.
        qsizetype End = Text.size();
        while (End > 0 && (quint8(Text[End - 1]) & 0xC0) == 0x80)
            --End;
        if (End > 0 && quint8(Text[End - 1]) >= 0xC0)
            --End;
        Text = Text.first(End);
    }
    return capped(QString::fromUtf8(Text));
}

// The codec IDs FFmpeg (5.1 and later) reads as WebVTT: a track of type 0x21 (metadata) with
// one of them is a subtitle stream, with any other a stream of no kind at all.
bool isWebVttCodec(const QString &CodecId)
{
    static const QStringList Prefixes{QStringLiteral("D_WEBVTT/SUBTITLES"), QStringLiteral("D_WEBVTT/CAPTIONS"),
                                      QStringLiteral("D_WEBVTT/DESCRIPTIONS"), QStringLiteral("D_WEBVTT/METADATA")};
    for (const QString &Prefix : Prefixes) {
        if (CodecId.startsWith(Prefix))
            return true;
    }
    return false;
}

// The kind of stream FFmpeg's Matroska demuxer makes of a track, as its matroska_parse_tracks
// decides: none for a track of another type (buttons, complex, ...), without a codec, or whose
// codec's first letter does not fit its type.
std::optional<TSourceTrack::TKind> streamKind(quint64 Type, const QString &CodecId)
{
    if (CodecId.isEmpty())
        return std::nullopt;
    const QChar First = CodecId.front();
    const bool TextOrData = First == u'D' || First == u'S';
    switch (Type) {
    case VideoType:
        return First == u'V' ? std::optional(TSourceTrack::TKind::Video) : std::nullopt;
    case AudioType:
        return First == u'A' ? std::optional(TSourceTrack::TKind::Audio) : std::nullopt;
    case SubtitleType:
        return TextOrData ? std::optional(TSourceTrack::TKind::Subtitle) : std::nullopt;
    case MetadataType:
        return TextOrData && isWebVttCodec(CodecId) ? std::optional(TSourceTrack::TKind::Subtitle) : std::nullopt;
    default:
        return std::nullopt;
    }
}

TEnd readInfo(TReader &Reader, const TElement &Info, quint64 OuterEnd, TSourceHeader &Header)
{
    return walkChildren(Reader, Info, OuterEnd, IsTopLevelId, [&](const TElement &Child, quint64) -> TEnd {
        if (Child.Id == MuxingAppId || Child.Id == WritingAppId) {
            const std::optional<QString> Text = textValue(Reader, Child);
            if (!Text)
                return std::nullopt;
            (Child.Id == MuxingAppId ? Header.MuxingApp : Header.WritingApp) = *Text;
        } else if (Child.Id == TimestampScaleId) {
            const std::optional<quint64> Scale = unsignedValue(Reader, Child);
            if (!Scale)
                return std::nullopt;
            if (*Scale > 0)
                Header.TimestampScale = *Scale;
        } else if (Child.Id == DurationId) {
            const std::optional<double> Duration = floatValue(Reader, Child);
            if (!Duration)
                return std::nullopt;
            Header.Duration = std::isfinite(*Duration) && *Duration > 0 ? *Duration : 0;
        }
        return sizedEnd(Child);
    });
}

// A picture dimension: implausible values count as not given.
int dimension(quint64 Value)
{
    return Value <= 65535 ? int(Value) : 0;
}

// A colour code of the Colour element: one H.273 defines (0-255), else unspecified (2).
int colourCode(quint64 Value)
{
    return Value <= 255 ? int(Value) : 2;
}

// A track's Colour element: its range, matrix, transfer and primaries (the mastering data and
// light levels are the decoder's business).
TEnd readColour(TReader &Reader, const TElement &Colour, TSourceTrack &Track)
{
    if (!Colour.isSized())
        return std::nullopt;
    return walkChildren(Reader, Colour, Colour.end(), endsTrackEntry, [&](const TElement &Child, quint64) -> TEnd {
        if (Child.Id == RangeId || Child.Id == MatrixCoefficientsId || Child.Id == TransferCharacteristicsId
            || Child.Id == PrimariesId) {
            const std::optional<quint64> Value = unsignedValue(Reader, Child);
            if (!Value)
                return std::nullopt;
            switch (Child.Id) {
            case RangeId:
                Track.ColourRange = *Value == 1 || *Value == 2 ? int(*Value) : 0;
                Track.FullRange = *Value == 2;
                break;
            case MatrixCoefficientsId:
                Track.ColourMatrix = colourCode(*Value);
                break;
            case TransferCharacteristicsId:
                Track.ColourTransfer = colourCode(*Value);
                break;
            default:
                Track.ColourPrimaries = colourCode(*Value);
                break;
            }
        }
        return sizedEnd(Child);
    });
}

// The frame rate of a track's Video element (old writers store it instead of a frame duration),
// its picture size and its colour range.
TEnd readVideo(TReader &Reader, const TElement &Video, double &FrameRate, TSourceTrack &Track)
{
    if (!Video.isSized())
        return std::nullopt;
    return walkChildren(Reader, Video, Video.end(), endsTrackEntry, [&](const TElement &Child, quint64) -> TEnd {
        if (Child.Id == FrameRateId) {
            const std::optional<double> Value = floatValue(Reader, Child);
            if (!Value)
                return std::nullopt;
            FrameRate = *Value;
        } else if (Child.Id == PixelWidthId || Child.Id == PixelHeightId) {
            const std::optional<quint64> Value = unsignedValue(Reader, Child);
            if (!Value)
                return std::nullopt;
            (Child.Id == PixelWidthId ? Track.Width : Track.Height) = dimension(*Value);
        } else if (Child.Id == ColourId) {
            return readColour(Reader, Child, Track);
        }
        return sizedEnd(Child);
    });
}

// One TrackEntry; a track FFmpeg makes a video, audio or subtitle stream of joins Header.Tracks.
// Of an element given twice the last counts, as in FFmpeg.
TEnd readTrackEntry(TReader &Reader, const TElement &Entry, quint64 OuterEnd, TSourceHeader &Header)
{
    quint64 Type = 0;
    quint64 DefaultDuration = 0;
    double FrameRate = 0;
    TSourceTrack Track;
    const TEnd End =
        walkChildren(Reader, Entry, OuterEnd, endsTrackEntry, [&](const TElement &Child, quint64) -> TEnd {
            switch (Child.Id) {
            case TrackTypeId:
            case DefaultDurationId:
            case TrackNumberId: {
                const std::optional<quint64> Value = unsignedValue(Reader, Child);
                if (!Value)
                    return std::nullopt;
                (Child.Id == TrackTypeId ? Type : Child.Id == DefaultDurationId ? DefaultDuration : Track.Number) = *Value;
                break;
            }
            case CodecIdId:
            case NameId: {
                const std::optional<QString> Text = textValue(Reader, Child);
                if (!Text)
                    return std::nullopt;
                (Child.Id == CodecIdId ? Track.CodecId : Track.Name) = *Text;
                break;
            }
            case CodecPrivateId:
                if (Child.isSized() && Child.Size <= quint64(MaxCodecPrivate)) {
                    const std::optional<QByteArray> Bytes = payload(Reader, Child, MaxCodecPrivate);
                    if (!Bytes)
                        return std::nullopt;
                    Track.CodecPrivate = *Bytes;
                } else {
                    Track.CodecPrivate.clear();
                }
                break;
            case VideoId:
                return readVideo(Reader, Child, FrameRate, Track);
            default:
                break;
            }
            return sizedEnd(Child);
        });
    if (!End)
        return std::nullopt;

    const std::optional<TSourceTrack::TKind> Kind = streamKind(Type, Track.CodecId);
    if (Kind) {
        Track.Kind = *Kind;
        // FFmpeg turns a stored frame rate into a frame duration when none is stored.
        const double RateDuration = FrameRate > 0 ? 1e9 / FrameRate : 0;
        Track.HasFrameDuration = DefaultDuration > 0
                                 || (Track.Kind == TSourceTrack::TKind::Video && RateDuration >= 1
                                     && RateDuration <= 18446744073709551615.0);
        Header.Tracks << Track;
    }
    return End;
}

TEnd readTracks(TReader &Reader, const TElement &Tracks, quint64 OuterEnd, TSourceHeader &Header)
{
    return walkChildren(Reader, Tracks, OuterEnd, IsTopLevelId, [&](const TElement &Child, quint64 End) -> TEnd {
        if (Child.Id == TrackEntryId)
            return readTrackEntry(Reader, Child, End, Header);
        return sizedEnd(Child);
    });
}

struct TSeekTarget {
    quint64 Id = 0;
    quint64 Position = UnknownSize; // from the segment's payload; UnknownSize when not given
};

TEnd readSeekHead(TReader &Reader, const TElement &SeekHead, quint64 OuterEnd,
                  QList<TSeekTarget> &Targets)
{
    return walkChildren(Reader, SeekHead, OuterEnd, IsTopLevelId, [&](const TElement &Seek, quint64) -> TEnd {
        if (Seek.Id != SeekId || !Seek.isSized())
            return sizedEnd(Seek);
        TSeekTarget Target;
        const TEnd End =
            walkChildren(Reader, Seek, Seek.end(), IsTopLevelId, [&](const TElement &Child, quint64) -> TEnd {
                if (Child.Id == SeekIdId || Child.Id == SeekPositionId) {
                    const std::optional<quint64> Value = unsignedValue(Reader, Child);
                    if (!Value)
                        return std::nullopt;
                    (Child.Id == SeekIdId ? Target.Id : Target.Position) = *Value;
                }
                return sizedEnd(Child);
            });
        if (End && Targets.size() < MaxSeekEntries)
            Targets << Target;
        return End;
    });
}

// True when the file ends before the first block of the track numbered Track (of any track for
// 0) is whole, read block by block from the first cluster at At: into each Cluster and
// BlockGroup, over everything else. False once that block is whole, and on damage or a spent
// bound.
bool endsBeforeFirstFrame(TReader &Reader, qint64 At, quint64 Track)
{
    qint64 Pos = At;
    for (int Count = 0; Count < MaxFrameSearchElements; ++Count) {
        if (headCutShort(Reader, Pos))
            return true;
        const std::optional<TElement> Element = readElement(Reader, Pos);
        if (!Element)
            return false;
        if (Element->Id == ClusterId || Element->Id == BlockGroupId) {
            Pos = Element->DataAt;
            continue;
        }
        if (!Element->isSized() || Element->Id == EbmlId || Element->Id == SegmentId)
            return false;
        if (Element->end() > quint64(Reader.size()))
            return true;
        if (Element->Id == SimpleBlockId || Element->Id == BlockId) {
            const auto Number = readVint(Reader, Element->DataAt, false, 8);
            if (Number && (Track == 0 || Number->first == Track))
                return false;
        }
        Pos = qint64(Element->end());
    }
    return false;
}

// The reading of one segment's top-level elements: in order up to the first cluster, then where
// the SeekHead points.
class TSegmentReader final
{
public:
    TSegmentReader(TReader &Reader, const TElement &Segment, TSourceHeader &Header)
        : m_reader(Reader), m_segment(Segment), m_header(Header),
          m_segmentEnd(Segment.isSized() ? qMin(Segment.end(), quint64(Reader.size())) : quint64(Reader.size()))
    {
    }

    void read()
    {
        walkInOrder();
        followSeekHeads();
        m_header.HasTracks = m_tracksFound && m_tracksWhole;
        m_header.EndsBeforeFirstFrame =
            m_endsInHead || (m_header.FirstClusterAt >= 0
                                && endsBeforeFirstFrame(m_reader, m_header.FirstClusterAt, firstFrameTrack()));
    }

private:
    // Reads one top-level element; gives where it ends, nothing when it cannot be read to its end.
    // Repeated Info and Tracks elements count each, as in FFmpeg (a second Tracks element adds
    // its tracks).
    TEnd readTopLevel(const TElement &Element)
    {
        switch (Element.Id) {
        case InfoId:
            m_infoSought = true;
            return readInfo(m_reader, Element, m_segmentEnd, m_header);
        case TracksId: {
            m_tracksSought = true;
            m_tracksFound = true;
            const TEnd End = readTracks(m_reader, Element, m_segmentEnd, m_header);
            m_tracksWhole = m_tracksWhole && End.has_value();
            return End;
        }
        case SeekHeadId:
            m_seekHeadsRead << Element.At;
            return readSeekHead(m_reader, Element, m_segmentEnd, m_targets);
        default:
            return skip(m_reader, Element, m_segmentEnd);
        }
    }

    // The segment's top-level elements in order, up to the first cluster: the info and the tracks
    // come before it in real files; anything else (padding, tags, attachments) is skipped unread.
    // Notes where the first cluster starts, or whether the file ends before it.
    void walkInOrder()
    {
        qint64 Pos = m_segment.DataAt;
        const quint64 WalkEnd = qMin(m_segmentEnd, quint64(m_segment.DataAt) + MaxWalkDistance);
        for (int Count = 0; Count < MaxTopLevelElements && quint64(Pos) < WalkEnd; ++Count) {
            const std::optional<TElement> Element = readElement(m_reader, Pos);
            if (!Element) {
                m_endsInHead = headCutShort(m_reader, Pos);
                return;
            }
            if (Element->Id == ClusterId)
                m_header.FirstClusterAt = Pos;
            if (Element->Id == ClusterId || Element->Id == EbmlId || Element->Id == SegmentId)
                return;
            const TEnd End = readTopLevel(*Element);
            if (!End) {
                m_endsInHead = Element->isSized() && Element->end() > quint64(m_reader.size());
                return;
            }
            Pos = *End;
        }
        // A skipped element may end past the end of the file.
        m_endsInHead = Pos >= m_reader.size();
    }

    // The number of the track whose first frame the file must hold whole to give anything to
    // convert: the first video track's, else the first track's; 0 (any track's) when none is known.
    quint64 firstFrameTrack() const
    {
        for (const TSourceTrack &Track : m_header.Tracks) {
            if (Track.Kind == TSourceTrack::TKind::Video)
                return Track.Number;
        }
        return m_header.Tracks.isEmpty() ? 0 : m_header.Tracks.front().Number;
    }

    // Then what the SeekHead names and the walk did not find (tracks after the first cluster, or
    // behind damage or too many elements), as FFmpeg's matroska_execute_seekhead does: each of
    // Info and Tracks once, a further SeekHead's entries joining the list, and a failed read ends
    // the search.
    void followSeekHeads()
    {
        int Followed = 0;
        for (qsizetype I = 0; I < m_targets.size() && Followed < MaxSeekTargets; ++I) {
            const TSeekTarget Target = m_targets[I];
            if (Target.Id == InfoId ? m_infoSought : Target.Id == TracksId ? m_tracksSought : Target.Id != SeekHeadId)
                continue;
            if (Target.Position == UnknownSize || Target.Position >= m_segmentEnd - quint64(m_segment.DataAt))
                continue;
            const qint64 At = m_segment.DataAt + qint64(Target.Position);
            if (Target.Id == SeekHeadId && m_seekHeadsRead.contains(At))
                continue;
            ++Followed;
            m_infoSought = m_infoSought || Target.Id == InfoId;
            m_tracksSought = m_tracksSought || Target.Id == TracksId;
            const std::optional<TElement> Element = readElement(m_reader, At);
            if (!Element)
                break;
            if (Element->Id != InfoId && Element->Id != TracksId && Element->Id != SeekHeadId)
                continue; // something else stands there: nothing to read
            if (!readTopLevel(*Element))
                break;
        }
    }

    TReader &m_reader;
    const TElement &m_segment;
    TSourceHeader &m_header;
    const quint64 m_segmentEnd;
    bool m_infoSought = false;   // an Info element was read, or looked for where the SeekHead says
    bool m_tracksSought = false; // the same for Tracks
    bool m_tracksFound = false;  // a Tracks element was read, whole or not
    bool m_tracksWhole = true;   // every Tracks element read was read to its end
    bool m_endsInHead = false;    // the walk in order met the end of the file before any cluster
    QList<TSeekTarget> m_targets;
    QList<qint64> m_seekHeadsRead;
};

// The file's first bytes are the ID of an EBML header, as a Matroska file's.
bool startsAsMatroska(TReader &Reader)
{
    const std::optional<QByteArray> Id = Reader.bytes(0, 4);
    return Id && *Id == QByteArrayView("\x1A\x45\xDF\xA3", 4);
}

TSourceHeader readHeader(const TByteSource &Source)
{
    TReader Reader(Source);
    TSourceHeader Header;
    const std::optional<TElement> Ebml = readElement(Reader, 0);
    if (!Ebml || Ebml->Id != EbmlId || !Ebml->isSized() || Ebml->Size > MaxEbmlHeader) {
        Header.EndsBeforeFirstFrame = !Ebml && startsAsMatroska(Reader) && headCutShort(Reader, 0);
        return Header;
    }
    const std::optional<TElement> Segment = readElement(Reader, qint64(Ebml->end()));
    if (!Segment || Segment->Id != SegmentId) {
        Header.EndsBeforeFirstFrame = !Segment && headCutShort(Reader, qint64(Ebml->end()));
        return Header;
    }
    Header.IsMatroska = true;
    TSegmentReader(Reader, *Segment, Header).read();
    return Header;
}
} // namespace

TSourceHeader ReadSourceHeader(const QString &Path)
{
    try {
        // Only a regular file, opened so that nothing can keep the opening waiting.
        const TReadOnlyFile File(Path);
        TSourceHeader Header = readHeader(TFileSource(File));
        const TReadAt ReadAt = [&File](qint64 Offset, char *Buffer, qint64 Length) {
            return File.readAt(Offset, Buffer, Length);
        };
        const QByteArray Clusters = ReadFirstClusters(Header, ReadAt);
        AddStreamRecords(Header, Clusters);
        AddSteadyRates(Header, Clusters);
        return Header;
    } catch (const EAppError &) {
        return {};
    }
}

TSourceHeader ReadSourceHeaderFromBytes(QByteArrayView Bytes)
{
    TSourceHeader Header = readHeader(TMemorySource(Bytes));
    const TReadAt ReadAt = [&Bytes](qint64 Offset, char *Buffer, qint64 Length) {
        return TMemorySource(Bytes).readAt(Offset, Buffer, Length);
    };
    const QByteArray Clusters = ReadFirstClusters(Header, ReadAt);
    AddStreamRecords(Header, Clusters);
    AddSteadyRates(Header, Clusters);
    return Header;
}

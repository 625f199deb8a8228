// Walks the clusters of a source, reading element heads and frame heads only.
#include "engine/source/blockwalk.h"

#include <array>
#include <cstring>
#include <optional>

#include "engine/source/ebml.h"
#include "engine/source/sourceheader.h"
#include "platform/apperror.h"
#include "platform/fileaccess.h"

namespace {
using namespace Ebml;

constexpr qint64 PageSize = 4 * 1024;
constexpr int CachedPages = 8;
constexpr quint8 LacingFlags = 0x06;
constexpr qint64 MinRateSpanNs = 1000000000; // a rate needs a second of blocks

// The file's bytes through a few cached pages: element heads lie close together, and a block's
// head and its frame's head share a page.
class TPagedBytes final
{
public:
    TPagedBytes(qint64 Size, const TBlockReadAt &ReadAt) : m_size(Size), m_readAt(ReadAt) {}

    qint64 size() const { return m_size; }
    qint64 bytesRead() const { return m_bytesRead; }
    bool failed() const { return m_failed; }

    std::optional<quint8> at(qint64 Pos)
    {
        if (Pos < 0 || Pos >= m_size || m_failed)
            return std::nullopt;
        const qint64 Index = Pos / PageSize;
        for (TPage &Page : m_pages) {
            if (Page.Index == Index)
                return Page.byteAt(Pos - Index * PageSize);
        }
        TPage &Page = m_pages[m_next];
        m_next = (m_next + 1) % CachedPages;
        const qint64 Length = qMin(PageSize, m_size - Index * PageSize);
        if (m_bytesRead + Length > MaxBlockWalkBytes) {
            m_failed = true;
            return std::nullopt;
        }
        Page.Bytes.resize(Length);
        const qint64 Read = m_readAt(Index * PageSize, Page.Bytes.data(), Length);
        m_bytesRead += Length;
        if (Read != Length) {
            // A read error or a file that shrank: the walk stops where it is.
            m_failed = true;
            Page.Index = -1;
            return std::nullopt;
        }
        Page.Index = Index;
        return Page.byteAt(Pos - Index * PageSize);
    }

    // ReadVint's and ReadElementHead's view of the bytes from Pos on.
    auto from(qint64 Pos)
    {
        return [this, Pos](int Offset) { return at(Pos + Offset); };
    }

private:
    struct TPage {
        qint64 Index = -1;
        QByteArray Bytes;
        std::optional<quint8> byteAt(qint64 Offset) const
        {
            return Offset < Bytes.size() ? std::optional<quint8>(quint8(Bytes[Offset])) : std::nullopt;
        }
    };

    qint64 m_size;
    const TBlockReadAt &m_readAt;
    std::array<TPage, CachedPages> m_pages;
    int m_next = 0;
    qint64 m_bytesRead = 0;
    bool m_failed = false;
};

// Reads bits from the front of a frame, most significant first, as VP9's uncompressed header
// is written.
class TBitReader final
{
public:
    explicit TBitReader(QByteArrayView Bytes) : m_bytes(Bytes) {}
    bool ok() const { return m_ok; }
    quint32 bits(int Count)
    {
        quint32 Value = 0;
        for (int I = 0; I < Count; ++I) {
            const qsizetype Byte = m_pos / 8;
            if (Byte >= m_bytes.size()) {
                m_ok = false;
                return 0;
            }
            Value = (Value << 1) | ((quint8(m_bytes[Byte]) >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return Value;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// The size a frame's head states. Stated: the frame says its size (key frames, VP9's intra-only
// frames and inter frames that give one); otherwise it takes that of a frame before it (VP8's
// inter frames, VP9's frames sized from a reference or showing one). Nothing when the head
// cannot be read.
struct TFrameSize {
    bool Stated = false;
    int Width = 0;
    int Height = 0;
};

std::optional<TFrameSize> vp8FrameSize(QByteArrayView Frame)
{
    if (Frame.size() < 3)
        return std::nullopt;
    if (quint8(Frame[0]) & 1)
        return TFrameSize{}; // an inter frame keeps the key frame's size
    if (Frame.size() < 10 || quint8(Frame[3]) != 0x9D || quint8(Frame[4]) != 0x01 || quint8(Frame[5]) != 0x2A)
        return std::nullopt;
    const int Width = (quint8(Frame[6]) | (quint8(Frame[7]) << 8)) & 0x3FFF;
    const int Height = (quint8(Frame[8]) | (quint8(Frame[9]) << 8)) & 0x3FFF;
    return TFrameSize{true, Width, Height};
}

std::optional<TFrameSize> vp9FrameSize(QByteArrayView Frame)
{
    TBitReader Bits(Frame);
    if (Bits.bits(2) != 2)
        return std::nullopt;
    const quint32 Low = Bits.bits(1);
    const quint32 Profile = (Bits.bits(1) << 1) | Low;
    if (Profile == 3)
        Bits.bits(1);
    if (Bits.bits(1)) // shows a frame decoded before
        return Bits.ok() ? std::optional(TFrameSize{}) : std::nullopt;
    const bool Key = Bits.bits(1) == 0;
    const bool Shown = Bits.bits(1);
    const bool ErrorResilient = Bits.bits(1);
    const auto SyncCode = [&Bits] { return Bits.bits(8) == 0x49 && Bits.bits(8) == 0x83 && Bits.bits(8) == 0x42; };
    const auto ColourConfig = [&Bits, Profile] {
        if (Profile >= 2)
            Bits.bits(1);
        if (Bits.bits(3) != 7) { // not RGB
            Bits.bits(1);
            if (Profile == 1 || Profile == 3)
                Bits.bits(3);
        } else if (Profile == 1 || Profile == 3) {
            Bits.bits(1);
        }
    };
    const auto StatedSize = [&Bits]() -> std::optional<TFrameSize> {
        const int Width = int(Bits.bits(16)) + 1;
        const int Height = int(Bits.bits(16)) + 1;
        if (!Bits.ok())
            return std::nullopt;
        return TFrameSize{true, Width, Height};
    };
    if (Key) {
        if (!SyncCode())
            return std::nullopt;
        ColourConfig();
        return StatedSize();
    }
    const bool IntraOnly = Shown ? false : Bits.bits(1);
    if (!ErrorResilient)
        Bits.bits(2);
    if (IntraOnly) {
        if (!SyncCode())
            return std::nullopt;
        if (Profile > 0)
            ColourConfig();
        Bits.bits(8);
        return StatedSize();
    }
    Bits.bits(8);      // the references it refreshes
    Bits.bits(3 * 4);  // the three references and their sign bias
    for (int I = 0; I < 3; ++I) {
        if (Bits.bits(1))
            return Bits.ok() ? std::optional(TFrameSize{}) : std::nullopt;
    }
    return StatedSize();
}

// Walks the clusters, keeping the figures of each track.
class TWalk final
{
public:
    TWalk(const TSourceHeader &Header, TPagedBytes &Bytes) : m_header(Header), m_bytes(Bytes)
    {
        for (const TSourceTrack &Track : Header.Tracks) {
            if (Track.Number == 0)
                continue;
            TTrackWalk Blocks;
            Blocks.Number = Track.Number;
            if (Track.Kind == TSourceTrack::TKind::Video) {
                const bool Vp8 = Track.CodecId == u"V_VP8";
                const bool Vp9 = Track.CodecId == u"V_VP9";
                Blocks.SizesRead = Vp8 || Vp9;
                Blocks.DeclaredSize = Blocks.SizesRead && Track.Width > 0 && Track.Height > 0;
                m_video << TVideo{Track.Number, Vp9, Track.Width, Track.Height};
            }
            m_result.Tracks << Blocks;
        }
    }

    TSourceBlocks run()
    {
        qint64 Pos = m_header.FirstClusterAt;
        if (Pos < 0)
            return finish(false);
        while (Pos < m_bytes.size()) {
            const std::optional<TElementHead> Head = head(Pos);
            if (!Head)
                return finish(false);
            // Another file joined on, or the head's elements again: not this segment's blocks.
            if (Head->Id == EbmlId || Head->Id == SegmentId)
                return finish(false);
            if (Head->Id == ClusterId) {
                const std::optional<qint64> End = cluster(Pos + Head->Length, Head->Size);
                if (!End)
                    return finish(false);
                Pos = *End;
            } else {
                if (Head->Size == UnknownSize || !IsTopLevelId(Head->Id))
                    return finish(false);
                Pos += Head->Length + qint64(Head->Size);
            }
        }
        return finish(Pos == m_bytes.size());
    }

private:
    struct TVideo {
        quint64 Number = 0;
        bool Vp9 = false;
        int Width = 0;
        int Height = 0;
    };

    TSourceBlocks finish(bool Complete)
    {
        m_result.Complete = Complete && !m_bytes.failed();
        m_result.BytesRead = m_bytes.bytesRead();
        return m_result;
    }

    std::optional<TElementHead> head(qint64 Pos)
    {
        if (++m_elements > MaxBlockWalkElements)
            return std::nullopt;
        return ReadElementHead(m_bytes.from(Pos));
    }

    // Walks one cluster's children; gives where it ends (one of unknown size: where the next
    // top-level element or the file begins).
    std::optional<qint64> cluster(qint64 DataAt, quint64 Size)
    {
        const bool Sized = Size != UnknownSize;
        if (Sized && Size > quint64(m_bytes.size() - DataAt))
            return std::nullopt; // cut: the walk cannot vouch for what is missing
        const qint64 End = Sized ? DataAt + qint64(Size) : m_bytes.size();
        qint64 ClusterNs = 0;
        qint64 Pos = DataAt;
        while (Pos < End) {
            const std::optional<TElementHead> Child = head(Pos);
            if (!Child)
                return std::nullopt;
            if (!Sized && IsTopLevelId(Child->Id))
                return Pos;
            if (Child->Size == UnknownSize || Child->Size > quint64(End - Pos - Child->Length))
                return std::nullopt;
            const qint64 ChildAt = Pos + Child->Length;
            const qint64 ChildSize = qint64(Child->Size);
            if (Child->Id == TimestampId) {
                const std::optional<quint64> Value = unsignedAt(ChildAt, ChildSize);
                if (!Value)
                    return std::nullopt;
                ClusterNs = qint64(qMin<quint64>(*Value * m_header.TimestampScale, quint64(1) << 62));
            } else if (Child->Id == SimpleBlockId) {
                if (!block(ChildAt, ChildSize, ClusterNs))
                    return std::nullopt;
            } else if (Child->Id == BlockGroupId) {
                if (!blockGroup(ChildAt, ChildSize, ClusterNs))
                    return std::nullopt;
            }
            Pos = ChildAt + ChildSize;
        }
        return Pos;
    }

    bool blockGroup(qint64 DataAt, qint64 Size, qint64 ClusterNs)
    {
        qint64 Pos = DataAt;
        const qint64 End = DataAt + Size;
        while (Pos < End) {
            const std::optional<TElementHead> Child = head(Pos);
            if (!Child || Child->Size == UnknownSize || Child->Size > quint64(End - Pos - Child->Length))
                return false;
            if (Child->Id == BlockId && !block(Pos + Child->Length, qint64(Child->Size), ClusterNs))
                return false;
            Pos += Child->Length + qint64(Child->Size);
        }
        return true;
    }

    std::optional<quint64> unsignedAt(qint64 Pos, qint64 Size)
    {
        if (Size > 8)
            return std::nullopt;
        quint64 Value = 0;
        for (qint64 I = 0; I < Size; ++I) {
            const std::optional<quint8> Byte = m_bytes.at(Pos + I);
            if (!Byte)
                return std::nullopt;
            Value = (Value << 8) | *Byte;
        }
        return Value;
    }

    QByteArray bytesAt(qint64 Pos, qint64 Length)
    {
        QByteArray Bytes;
        for (qint64 I = 0; I < Length; ++I) {
            const std::optional<quint8> Byte = m_bytes.at(Pos + I);
            if (!Byte)
                break;
            Bytes += char(*Byte);
        }
        return Bytes;
    }

    // One block: its track, its time, its frame's bytes and, for a VP8 or VP9 track, its
    // pictures' sizes. False when its head cannot be read.
    bool block(qint64 DataAt, qint64 Size, qint64 ClusterNs)
    {
        const auto Track = ReadVint(m_bytes.from(DataAt), false, 8);
        if (!Track || Size < Track->second + 3)
            return false;
        const qint64 HeadLength = Track->second + 3;
        const std::optional<quint8> High = m_bytes.at(DataAt + Track->second);
        const std::optional<quint8> Low = m_bytes.at(DataAt + Track->second + 1);
        const std::optional<quint8> Flags = m_bytes.at(DataAt + Track->second + 2);
        if (!High || !Low || !Flags)
            return false;
        const qint64 Relative = qint16(quint16((*High << 8) | *Low));
        const qint64 Ns = ClusterNs + Relative * qint64(m_header.TimestampScale);
        for (TTrackWalk &Blocks : m_result.Tracks) {
            if (Blocks.Number != Track->first)
                continue;
            Blocks.Bytes += Size - HeadLength;
            ++Blocks.Blocks;
            Blocks.FirstNs = Blocks.FirstNs < 0 ? Ns : qMin(Blocks.FirstNs, Ns);
            Blocks.LastNs = qMax(Blocks.LastNs, Ns);
            if (Blocks.SizesRead) {
                if (*Flags & LacingFlags)
                    Blocks.SizesRead = Blocks.DeclaredSize = false;
                else
                    pictureSizes(Blocks, DataAt + HeadLength, Size - HeadLength);
            }
        }
        return true;
    }

    // Checks the size each picture of one frame states against the declared size. A VP9 frame
    // may hold several (a superframe, its index at its end). A picture that takes its size from
    // one before it has that size: every size stated in the track was checked.
    void pictureSizes(TTrackWalk &Blocks, qint64 FrameAt, qint64 FrameSize)
    {
        const TVideo *Video = nullptr;
        for (const TVideo &V : m_video) {
            if (V.Number == Blocks.Number)
                Video = &V;
        }
        if (!Video)
            return;
        QList<std::pair<qint64, qint64>> Pictures{{FrameAt, FrameSize}};
        if (Video->Vp9 && FrameSize > 0) {
            const std::optional<quint8> Last = m_bytes.at(FrameAt + FrameSize - 1);
            if (!Last) {
                Blocks.SizesRead = Blocks.DeclaredSize = false;
                return;
            }
            if ((*Last & 0xE0) == 0xC0) {
                const int Count = (*Last & 7) + 1;
                const int Magnitude = ((*Last >> 3) & 3) + 1;
                const qint64 IndexSize = 2 + qint64(Magnitude) * Count;
                if (IndexSize <= FrameSize && m_bytes.at(FrameAt + FrameSize - IndexSize) == Last) {
                    Pictures.clear();
                    const QByteArray Index = bytesAt(FrameAt + FrameSize - IndexSize + 1, IndexSize - 2);
                    qint64 At = FrameAt;
                    for (int I = 0; I < Count && Index.size() == IndexSize - 2; ++I) {
                        qint64 Length = 0;
                        for (int B = Magnitude - 1; B >= 0; --B)
                            Length = (Length << 8) | quint8(Index[I * Magnitude + B]);
                        Pictures << std::pair(At, Length);
                        At += Length;
                    }
                    if (Pictures.isEmpty() || At > FrameAt + FrameSize - IndexSize) {
                        Blocks.SizesRead = Blocks.DeclaredSize = false;
                        return;
                    }
                }
            }
        }
        for (const auto &[At, Length] : Pictures) {
            const QByteArray Head = bytesAt(At, qMin<qint64>(Length, 16));
            const std::optional<TFrameSize> Picture = Video->Vp9 ? vp9FrameSize(Head) : vp8FrameSize(Head);
            if (!Picture) {
                Blocks.SizesRead = Blocks.DeclaredSize = false;
                return;
            }
            if (Picture->Stated && (Picture->Width != Video->Width || Picture->Height != Video->Height))
                Blocks.DeclaredSize = false;
        }
    }

    const TSourceHeader &m_header;
    TPagedBytes &m_bytes;
    QList<TVideo> m_video;
    TSourceBlocks m_result;
    qint64 m_elements = 0;
};
} // namespace

const TTrackWalk *TSourceBlocks::track(quint64 Number) const
{
    for (const TTrackWalk &Blocks : Tracks) {
        if (Blocks.Number == Number)
            return &Blocks;
    }
    return nullptr;
}

bool TSourceBlocks::OneSize(quint64 Number) const
{
    const TTrackWalk *Blocks = track(Number);
    return Complete && Blocks && Blocks->Blocks > 0 && Blocks->SizesRead && Blocks->DeclaredSize;
}

qint64 TSourceBlocks::BitsPerSecond(quint64 Number) const
{
    const TTrackWalk *Blocks = track(Number);
    qint64 First = -1;
    qint64 Last = -1;
    for (const TTrackWalk &Each : Tracks) {
        if (Each.Blocks == 0)
            continue;
        First = First < 0 ? Each.FirstNs : qMin(First, Each.FirstNs);
        Last = qMax(Last, Each.LastNs);
    }
    if (!Blocks || Blocks->Blocks < 2 || Last - First < MinRateSpanNs)
        return 0;
    // The last frame is on screen too: the span gains one average frame time.
    const double Span = double(Last - First) * double(Blocks->Blocks) / double(Blocks->Blocks - 1);
    return qint64(double(Blocks->Bytes) * 8.0 * 1e9 / Span);
}

TSourceBlocks WalkSourceBlocks(const TSourceHeader &Header, qint64 FileSize, const TBlockReadAt &ReadAt)
{
    if (!Header.IsMatroska || Header.FirstClusterAt < 0)
        return {};
    TPagedBytes Bytes(FileSize, ReadAt);
    return TWalk(Header, Bytes).run();
}

TSourceBlocks WalkSourceBlocks(const TSourceHeader &Header, const QString &Path)
{
    if (!Header.IsMatroska || Header.FirstClusterAt < 0)
        return {};
    try {
        const TReadOnlyFile File(Path);
        return WalkSourceBlocks(Header, File.size(), [&File](qint64 Offset, char *Buffer, qint64 Length) {
            return File.readAt(Offset, Buffer, Length);
        });
    } catch (const EAppError &) {
        return {};
    }
}

TSourceBlocks WalkSourceBlocksFromBytes(const TSourceHeader &Header, QByteArrayView Bytes)
{
    return WalkSourceBlocks(Header, Bytes.size(), [Bytes](qint64 Offset, char *Buffer, qint64 Length) {
        const qint64 Count = qBound<qint64>(0, qint64(Bytes.size()) - Offset, Length);
        if (Count > 0)
            memcpy(Buffer, Bytes.data() + Offset, size_t(Count));
        return Count;
    });
}

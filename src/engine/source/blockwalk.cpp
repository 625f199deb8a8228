// Walks the clusters of a source, reading element heads and frame heads only.
#include "engine/source/blockwalk.h"

#include <cstring>
#include <optional>

#include "engine/source/clusterwalk.h"
#include "engine/source/ebml.h"
#include "engine/source/sourceheader.h"
#include "platform/apperror.h"
#include "platform/fileaccess.h"

namespace {
using namespace Ebml;

constexpr quint8 LacingFlags = 0x06;
constexpr qint64 MinRateSpanNs = 1000000000; // a rate needs a second of blocks

// The span of Blocks blocks from FirstNs to LastNs, the last one's time on screen included: one
// average block time more.
double SpanWithLastFrameNs(qint64 FirstNs, qint64 LastNs, qint64 Blocks)
{
    return double(LastNs - FirstNs) * double(Blocks) / double(Blocks - 1);
}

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

// Keeps the figures of each track as the walk of the clusters hands it their blocks.
class TWalk final : public TClusterVisitor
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
        TClusterWalkRules Rules;
        Rules.Damage = TClusterDamage::Stop;
        Rules.From = m_header.FirstClusterAt;
        Rules.MaxElements = MaxBlockWalkElements;
        m_result.Complete = WalkClusters(m_bytes, Rules, *this).Complete;
        m_result.BytesRead = m_bytes.bytesRead();
        return m_result;
    }

private:
    struct TVideo {
        quint64 Number = 0;
        bool Vp9 = false;
        int Width = 0;
        int Height = 0;
    };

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

    // One block: its track's bytes and time span and, for a VP8 or VP9 track, its pictures'
    // sizes.
    void block(const TClusterBlock &Block) override
    {
        const qint64 ClusterNs = qint64(qMin<quint64>(Block.ClusterTime * m_header.TimestampScale, quint64(1) << 62));
        const qint64 Ns = ClusterNs + qint64(Block.Relative) * qint64(m_header.TimestampScale);
        for (TTrackWalk &Blocks : m_result.Tracks) {
            if (Blocks.Number != Block.Track)
                continue;
            Blocks.Bytes += Block.FrameSize;
            ++Blocks.Blocks;
            Blocks.FirstNs = Blocks.FirstNs < 0 ? Ns : qMin(Blocks.FirstNs, Ns);
            Blocks.LastNs = qMax(Blocks.LastNs, Ns);
            if (Blocks.SizesRead) {
                if (Block.Flags & LacingFlags)
                    Blocks.SizesRead = Blocks.DeclaredSize = false;
                else
                    pictureSizes(Blocks, Block.FrameAt, Block.FrameSize);
            }
        }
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
    return qint64(double(Blocks->Bytes) * 8.0 * 1e9 / SpanWithLastFrameNs(First, Last, Blocks->Blocks));
}

double TSourceBlocks::FramesPerSecond(quint64 Number) const
{
    const TTrackWalk *Blocks = track(Number);
    if (!Blocks || Blocks->Blocks < 2 || Blocks->LastNs - Blocks->FirstNs < MinRateSpanNs)
        return 0;
    return double(Blocks->Blocks) * 1e9 / SpanWithLastFrameNs(Blocks->FirstNs, Blocks->LastNs, Blocks->Blocks);
}

TSourceBlocks WalkSourceBlocks(const TSourceHeader &Header, qint64 FileSize, const TBlockReadAt &ReadAt)
{
    if (!Header.IsMatroska || Header.FirstClusterAt < 0)
        return {};
    TPagedBytes Bytes(FileSize, ReadAt, MaxBlockWalkBytes);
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

// The one walk of a Matroska source's clusters: finds each cluster, reads the heads of its
// SimpleBlocks and BlockGroups and hands each block to a visitor. The block map (the verdict's
// runs and damage) and the block walk (the option words' bytes, spans and picture sizes) are its
// two readers.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <functional>
#include <optional>

class QFile;

// The bytes a walk reads, front to back, a few at a time.
class TClusterBytes
{
public:
    virtual ~TClusterBytes() = default;

    qint64 size() const { return m_size; }
    virtual qint64 bytesRead() const = 0;
    // Reading failed (an error, a file that shrank, a budget spent): what follows is unknown.
    virtual bool failed() const { return false; }
    virtual std::optional<quint8> at(qint64 Pos) = 0;
    // Where Needle next starts at or after From; -1 when nowhere.
    virtual qint64 find(qint64 From, QByteArrayView Needle);

protected:
    explicit TClusterBytes(qint64 Size) : m_size(Size) {}

private:
    qint64 m_size;
};

// Bytes in memory, or a file read through one window of 1 MiB at a time: few large reads, for a
// walk that goes through the whole file.
class TWindowBytes final : public TClusterBytes
{
public:
    explicit TWindowBytes(QByteArrayView Bytes) : TClusterBytes(Bytes.size()), m_bytes(Bytes) {}
    explicit TWindowBytes(QFile *File);

    qint64 bytesRead() const override { return m_read; }
    std::optional<quint8> at(qint64 Pos) override
    {
        if (Pos < 0 || Pos >= size())
            return std::nullopt;
        if (!m_file)
            return quint8(m_bytes[Pos]);
        if ((Pos < m_windowAt || Pos >= m_windowAt + m_window.size()) && !fill(Pos))
            return std::nullopt;
        return quint8(m_window[Pos - m_windowAt]);
    }
    qint64 find(qint64 From, QByteArrayView Needle) override;

    static constexpr qint64 WindowSize = 1024 * 1024;

private:
    bool fill(qint64 Pos);

    QByteArrayView m_bytes;
    QFile *m_file = nullptr;
    QByteArray m_window;
    qint64 m_windowAt = 0;
    qint64 m_read = 0;
};

// Up to Length bytes at Offset into Buffer: the count read, -1 on a read error.
using TClusterReadAt = std::function<qint64(qint64 Offset, char *Buffer, qint64 Length)>;

// A file read through a few cached pages of 4 KiB, at most MaxBytes in all: element heads lie
// close together, a block's head and its frame's head share a page, and a large block's middle
// is never read.
class TPagedBytes final : public TClusterBytes
{
public:
    TPagedBytes(qint64 Size, const TClusterReadAt &ReadAt, qint64 MaxBytes)
        : TClusterBytes(Size), m_readAt(ReadAt), m_maxBytes(MaxBytes)
    {
    }

    qint64 bytesRead() const override { return m_bytesRead; }
    bool failed() const override { return m_failed; }
    std::optional<quint8> at(qint64 Pos) override;

    static constexpr qint64 PageSize = 4 * 1024;
    static constexpr int CachedPages = 8;

private:
    struct TPage {
        qint64 Index = -1;
        QByteArray Bytes;
        std::optional<quint8> byteAt(qint64 Offset) const
        {
            return Offset < Bytes.size() ? std::optional<quint8>(quint8(Bytes[Offset])) : std::nullopt;
        }
    };

    const TClusterReadAt &m_readAt;
    qint64 m_maxBytes;
    std::array<TPage, CachedPages> m_pages;
    int m_next = 0;
    qint64 m_bytesRead = 0;
    bool m_failed = false;
};

// One block as its head gives it.
struct TClusterBlock {
    quint64 Track = 0;       // as the block names it
    quint64 ClusterTime = 0; // the cluster's Timestamp, in ticks of the segment's scale
    qint16 Relative = 0;     // the block's time from the cluster's, in ticks
    quint8 Flags = 0;        // the block head's flags (lacing, key frame)
    qint64 FrameAt = 0;      // where the frame's bytes start, after the block head
    qint64 FrameSize = 0;    // the frame's bytes (laces not told apart)
};

class TClusterVisitor
{
public:
    virtual void block(const TClusterBlock &Block) = 0;
    // Bytes from about At on could not be read as clusters (only when the walk resyncs).
    virtual void damage(qint64 At) { Q_UNUSED(At); }

protected:
    ~TClusterVisitor() = default;
};

// How a walk meets bytes it cannot read.
enum class TClusterDamage {
    // Reads what it can, as the verdict needs: from the file's start into each segment, stepping
    // over Void and CRC-32 between clusters; only clusters that check out (a Timestamp first) and
    // only their known children; a cut cluster read as far as the file goes; a block whose head
    // cannot be read, or one before its cluster's Timestamp, skipped; a BlockGroup's first Block.
    // Bytes that are no element are reported to the visitor and the walk goes on at the next
    // cluster that checks out.
    Resync,
    // Stops where it cannot vouch for the rest, as the option words need: from a cluster on,
    // ending at anything that is not a sized top-level element of this segment (another EBML
    // head or Segment too), a cut cluster, an unreadable element, Timestamp or block head. Other
    // children of a cluster are stepped over; blocks before a Timestamp have time 0; every Block
    // of a BlockGroup is read.
    Stop,
};

struct TClusterWalkRules {
    TClusterDamage Damage = TClusterDamage::Stop;
    qint64 From = 0;         // where the walk starts; below 0: nowhere to start
    qint64 MaxElements = 0;  // element heads read at most (then the walk stops); 0: no bound
};

struct TClusterWalkEnd {
    bool Found = false;    // a cluster was read
    // The walk reached the end of the file: not stopped, nor out of its bounds, nor (Stop) at
    // bytes it could not read.
    bool Complete = false;
};

// Walks Bytes by Rules, handing Visitor each block. Stops early, not complete, when Stop becomes
// true. A pure function of the bytes.
TClusterWalkEnd WalkClusters(TWindowBytes &Bytes, const TClusterWalkRules &Rules, TClusterVisitor &Visitor,
                             const std::atomic_bool *Stop = nullptr);
TClusterWalkEnd WalkClusters(TPagedBytes &Bytes, const TClusterWalkRules &Rules, TClusterVisitor &Visitor,
                             const std::atomic_bool *Stop = nullptr);

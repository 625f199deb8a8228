// Reads the heads of an MP4 file's boxes for its movie header.
#include "engine/output/mp4duration.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <limits>

namespace {
// A finished MP4 has a handful of top-level boxes (ftyp, moov, free, mdat) and its movie
// header first in the movie box; anything beyond these counts is not worth reading.
constexpr int MaxTopLevelBoxes = 64;
constexpr int MaxMovieChildren = 64;

struct TBox {
    quint32 Type = 0;
    qint64 Start = 0;   // of the payload
    qint64 End = 0;     // of the box
};

constexpr quint32 fourCC(const char (&Name)[5])
{
    return quint32(quint8(Name[0])) << 24 | quint32(quint8(Name[1])) << 16 | quint32(quint8(Name[2])) << 8 |
           quint32(quint8(Name[3]));
}

// The box whose head is at At, within [At, Limit); empty when it is damaged.
std::optional<TBox> readBox(QFile &File, qint64 At, qint64 Limit)
{
    if (Limit - At < 8 || !File.seek(At))
        return std::nullopt;
    uchar Head[16];
    if (File.read(reinterpret_cast<char *>(Head), 8) != 8)
        return std::nullopt;
    quint64 Size = qFromBigEndian<quint32>(Head);
    TBox Box{qFromBigEndian<quint32>(Head + 4), At + 8, 0};
    if (Size == 1) { // a 64-bit size follows the type
        if (Limit - At < 16 || File.read(reinterpret_cast<char *>(Head + 8), 8) != 8)
            return std::nullopt;
        Size = qFromBigEndian<quint64>(Head + 8);
        Box.Start = At + 16;
    } else if (Size == 0) { // runs to the end of the file
        Size = quint64(Limit - At);
    }
    if (Size < quint64(Box.Start - At) || Size > quint64(Limit - At))
        return std::nullopt;
    Box.End = At + qint64(Size);
    return Box;
}

// The duration of a movie header ("mvhd") box, in milliseconds.
std::optional<quint32> movieHeaderDuration(QFile &File, const TBox &Box)
{
    // version and flags (4 bytes), creation and modification times (4 or 8 bytes each), then
    // the time scale (4 bytes) and the duration (4 or 8 bytes).
    uchar Fields[32];
    const qint64 Length = qMin<qint64>(Box.End - Box.Start, sizeof Fields);
    if (!File.seek(Box.Start) || File.read(reinterpret_cast<char *>(Fields), Length) != Length || Length < 20)
        return std::nullopt;
    quint32 TimeScale = 0;
    quint64 Duration = 0;
    if (Fields[0] == 1) {
        if (Length < 32)
            return std::nullopt;
        TimeScale = qFromBigEndian<quint32>(Fields + 20);
        Duration = qFromBigEndian<quint64>(Fields + 24);
    } else {
        TimeScale = qFromBigEndian<quint32>(Fields + 12);
        Duration = qFromBigEndian<quint32>(Fields + 16);
    }
    // All ones: the duration is unknown (a fragmented file).
    if (TimeScale == 0 || Duration == std::numeric_limits<quint64>::max() ||
        (Fields[0] != 1 && Duration == std::numeric_limits<quint32>::max()))
        return std::nullopt;
    const long double Milliseconds = static_cast<long double>(Duration) * 1000 / TimeScale;
    if (Milliseconds >= std::numeric_limits<quint32>::max())
        return std::numeric_limits<quint32>::max();
    return quint32(Milliseconds + 0.5L);
}
} // namespace

std::optional<quint32> Mp4Duration(const QString &Path)
{
    QFile File(Path);
    if (!QFileInfo(File).isFile() || !File.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 FileSize = File.size();
    qint64 At = 0;
    for (int Box = 0; Box < MaxTopLevelBoxes && At < FileSize; ++Box) {
        const std::optional<TBox> Top = readBox(File, At, FileSize);
        if (!Top)
            return std::nullopt;
        if (Top->Type == fourCC("moov")) {
            qint64 ChildAt = Top->Start;
            for (int Child = 0; Child < MaxMovieChildren && ChildAt < Top->End; ++Child) {
                const std::optional<TBox> Inner = readBox(File, ChildAt, Top->End);
                if (!Inner)
                    return std::nullopt;
                if (Inner->Type == fourCC("mvhd"))
                    return movieHeaderDuration(File, *Inner);
                ChildAt = Inner->End;
            }
            return std::nullopt;
        }
        At = Top->End;
    }
    return std::nullopt;
}

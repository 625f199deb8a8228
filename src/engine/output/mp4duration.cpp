// Reads the heads of an MP4 file's boxes for its movie header.
#include "engine/output/mp4duration.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>
#include <QtNumeric>

#include <limits>
#include <tuple>
#include <utility>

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

constexpr int MaxTrackChildren = 64;

std::optional<quint32> milliseconds(quint64 Duration, quint32 TimeScale)
{
    if (TimeScale == 0 || Duration == std::numeric_limits<quint64>::max())
        return std::nullopt;
    const long double Value = static_cast<long double>(Duration) * 1000 / TimeScale;
    return Value >= std::numeric_limits<quint32>::max() ? std::numeric_limits<quint32>::max() : quint32(Value + 0.5L);
}

// Up to Length bytes of a box's payload; nothing when fewer than Needed are there.
std::optional<QByteArray> payload(QFile &File, const TBox &Box, qint64 Length, qint64 Needed)
{
    Length = qMin(Length, Box.End - Box.Start);
    if (Length < Needed || !File.seek(Box.Start))
        return std::nullopt;
    QByteArray Bytes = File.read(Length);
    if (Bytes.size() < Needed)
        return std::nullopt;
    return Bytes;
}

// The movie box: the first "moov" among the top-level boxes.
std::optional<TBox> movieBox(QFile &File)
{
    const qint64 FileSize = File.size();
    qint64 At = 0;
    for (int Box = 0; Box < MaxTopLevelBoxes && At < FileSize; ++Box) {
        const std::optional<TBox> Top = readBox(File, At, FileSize);
        if (!Top)
            return std::nullopt;
        if (Top->Type == fourCC("moov"))
            return Top;
        At = Top->End;
    }
    return std::nullopt;
}

// The children of Parent, at most Max of them; false when one of them is damaged.
template <typename Visitor>
bool forEachChild(QFile &File, const TBox &Parent, int Max, Visitor Visit)
{
    qint64 At = Parent.Start;
    for (int Child = 0; Child < Max && At < Parent.End; ++Child) {
        const std::optional<TBox> Inner = readBox(File, At, Parent.End);
        if (!Inner)
            return false;
        Visit(*Inner);
        At = Inner->End;
    }
    return true;
}

// A full box's 32- or 64-bit field: Offset0 in version 0, Offset1 in version 1.
quint64 versionedField(const QByteArray &Bytes, int Offset0, int Offset1)
{
    const auto *Data = reinterpret_cast<const uchar *>(Bytes.constData());
    if (Bytes[0] == 1)
        return qFromBigEndian<quint64>(Data + Offset1);
    const quint32 Value = qFromBigEndian<quint32>(Data + Offset0);
    return Value == std::numeric_limits<quint32>::max() ? std::numeric_limits<quint64>::max() : Value;
}

// What an edit list says: its span, in the movie's time scale (the sum of its entries'
// durations), and how its media lies on the movie's time line: after Lead (empty edits, in the
// movie's time scale), from MediaStart (in the media's time scale).
struct TEdits {
    quint64 Span = 0;
    quint64 Lead = 0;
    quint64 MediaStart = 0;
};

// Reads the Count entries of EntrySize bytes that follow a full box's 8-byte head, a chunk at a
// time: a table of any length costs a bounded buffer. False when the box ends before them.
template <typename Visitor>
bool forEachEntry(QFile &File, const TBox &Box, quint32 Count, qint64 EntrySize, Visitor Visit)
{
    constexpr qint64 ChunkEntries = 4096;
    if (Box.End - Box.Start - 8 < qint64(Count) * EntrySize)
        return false;
    qint64 At = Box.Start + 8;
    for (quint32 Done = 0; Done < Count;) {
        const qint64 Entries = qMin<qint64>(ChunkEntries, Count - Done);
        if (!File.seek(At))
            return false;
        const QByteArray Bytes = File.read(Entries * EntrySize);
        if (Bytes.size() != Entries * EntrySize)
            return false;
        for (qint64 I = 0; I < Entries; ++I)
            Visit(reinterpret_cast<const uchar *>(Bytes.constData()) + I * EntrySize);
        Done += quint32(Entries);
        At += Entries * EntrySize;
    }
    return true;
}

std::optional<TEdits> readEdits(QFile &File, const TBox &EditList)
{
    const std::optional<QByteArray> Head = payload(File, EditList, 8, 8);
    if (!Head)
        return std::nullopt;
    const bool Long = (*Head)[0] == 1;
    const quint32 Count = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(Head->constData()) + 4);
    if (Count == 0)
        return std::nullopt;
    TEdits Edits;
    bool MediaFound = false;
    const bool Whole = forEachEntry(File, EditList, Count, Long ? 20 : 12, [&](const uchar *Entry) {
        const quint64 Duration = Long ? qFromBigEndian<quint64>(Entry) : qFromBigEndian<quint32>(Entry);
        const qint64 MediaTime = Long ? qFromBigEndian<qint64>(Entry + 8) : qFromBigEndian<qint32>(Entry + 4);
        if (qAddOverflow(Edits.Span, Duration, &Edits.Span))
            Edits.Span = std::numeric_limits<quint64>::max() - 1;
        if (MediaFound)
            return;
        if (MediaTime < 0) {
            Edits.Lead += Duration;
        } else {
            MediaFound = true;
            Edits.MediaStart = quint64(MediaTime);
        }
    });
    if (!Whole)
        return std::nullopt;
    return Edits;
}

// A stretch of the media's own time line, in its time scale.
struct TMediaSpan {
    quint64 From = 0;
    quint64 To = 0;
};

// The holes in a track's sample times ("stts"), in its media's time scale: a run of samples
// that each last longer than two usual ones (those of the entry with the most samples) is one
// hole, from the end of a usual sample on. Every entry counts, however many there are.
std::optional<QList<TMediaSpan>> holesIn(QFile &File, const TBox &Times)
{
    const std::optional<QByteArray> Head = payload(File, Times, 8, 8);
    if (!Head)
        return std::nullopt;
    const quint32 Count = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(Head->constData()) + 4);
    const auto entry = [](const uchar *At) {
        return std::pair{quint64(qFromBigEndian<quint32>(At)), quint64(qFromBigEndian<quint32>(At + 4))};
    };
    // The usual sample: the step most samples have, summed over all entries of that step (a
    // recording with irregular steps writes one entry for each change).
    QHash<quint64, quint64> SamplesOfStep;
    quint64 Usual = 0, UsualCount = 0;
    constexpr qsizetype MaxSteps = 1 << 16;
    if (!forEachEntry(File, Times, Count, 8, [&](const uchar *At) {
            const auto [Samples, Delta] = entry(At);
            if (SamplesOfStep.size() >= MaxSteps && !SamplesOfStep.contains(Delta))
                return; // steps past this many are damage; the common ones are in by then
            const quint64 Total = SamplesOfStep[Delta] += Samples;
            if (Total > UsualCount)
                std::tie(UsualCount, Usual) = std::pair{Total, Delta};
        }))
        return std::nullopt;
    QList<TMediaSpan> Holes;
    quint64 At = 0;
    bool Ended = false;
    forEachEntry(File, Times, Count, 8, [&](const uchar *Entry) {
        const auto [Samples, Delta] = entry(Entry);
        quint64 Next = 0, Lasting = 0;
        if (Ended || qMulOverflow(Samples, Delta, &Lasting) || qAddOverflow(At, Lasting, &Next)) {
            Ended = true; // times past any real file's
            return;
        }
        if (Delta > 2 * Usual && Samples > 0) {
            // Neighbouring entries of long samples make one hole.
            if (!Holes.isEmpty() && Holes.last().To == At)
                Holes.last().To = Next;
            else
                Holes.append({At + Usual, Next});
        }
        At = Next;
    });
    return Holes;
}

// The sample table's holes, in its media's time scale.
std::optional<QList<TMediaSpan>> holesInMedia(QFile &File, const TBox &MediaInformation)
{
    std::optional<QList<TMediaSpan>> Holes;
    forEachChild(File, MediaInformation, MaxTrackChildren, [&](const TBox &Box) {
        if (Box.Type == fourCC("stbl"))
            forEachChild(File, Box, MaxTrackChildren, [&](const TBox &Table) {
                if (Table.Type == fourCC("stts"))
                    Holes = holesIn(File, Table);
            });
    });
    return Holes;
}

// What a media box says: its kind (from its handler), its own duration and time scale, and the
// holes in its samples' times.
struct TMedia {
    std::optional<quint32> End;
    quint32 Scale = 0;
    QList<TMediaSpan> Holes;
};

void readMedia(QFile &File, const TBox &Media, TMp4Track &Track, TMedia &Read)
{
    forEachChild(File, Media, MaxTrackChildren, [&](const TBox &Box) {
        if (Box.Type == fourCC("minf")) {
            Read.Holes = holesInMedia(File, Box).value_or(QList<TMediaSpan>{});
        } else if (Box.Type == fourCC("hdlr")) {
            if (const std::optional<QByteArray> Bytes = payload(File, Box, 12, 12)) {
                const quint32 Handler = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(Bytes->constData()) + 8);
                Track.Kind = Handler == fourCC("vide")   ? TMp4Track::TKind::Video
                             : Handler == fourCC("soun") ? TMp4Track::TKind::Audio
                                                         : TMp4Track::TKind::Other;
            }
        } else if (Box.Type == fourCC("mdhd")) {
            const std::optional<QByteArray> Bytes = payload(File, Box, 32, 20);
            if (Bytes && (Bytes->size() >= 32 || (*Bytes)[0] != 1)) {
                const int ScaleAt = (*Bytes)[0] == 1 ? 20 : 12;
                Read.Scale = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(Bytes->constData()) + ScaleAt);
                Read.End = milliseconds(versionedField(*Bytes, 16, 24), Read.Scale);
            }
        }
    });
}

// The media's holes on the movie's time line, in milliseconds.
QList<TMp4Span> holesOnMovieLine(const TMedia &Media, const TEdits &Edits, quint32 MovieScale)
{
    QList<TMp4Span> Holes;
    const quint32 Lead = milliseconds(Edits.Lead, MovieScale).value_or(0);
    const auto onMovie = [&](quint64 MediaTime) {
        const quint64 Shown = MediaTime > Edits.MediaStart ? MediaTime - Edits.MediaStart : 0;
        return quint32(qMin<quint64>(quint64(Lead) + milliseconds(Shown, Media.Scale).value_or(0),
                                     std::numeric_limits<quint32>::max()));
    };
    for (const TMediaSpan &Hole : Media.Holes) {
        if (Hole.To > Edits.MediaStart)
            Holes.append({onMovie(Hole.From), onMovie(Hole.To)});
    }
    return Holes;
}

// One track: its edit list's span, else its track header's duration, else its media's.
std::optional<TMp4Track> readTrack(QFile &File, const TBox &TrackBox, quint32 MovieScale)
{
    TMp4Track Track;
    std::optional<quint32> EditEnd, HeaderEnd;
    TEdits Edits;
    TMedia Media;
    const bool Whole = forEachChild(File, TrackBox, MaxTrackChildren, [&](const TBox &Box) {
        if (Box.Type == fourCC("tkhd")) {
            const std::optional<QByteArray> Bytes = payload(File, Box, 36, 24);
            if (Bytes && (Bytes->size() >= 36 || (*Bytes)[0] != 1))
                HeaderEnd = milliseconds(versionedField(*Bytes, 20, 28), MovieScale);
        } else if (Box.Type == fourCC("edts")) {
            forEachChild(File, Box, MaxTrackChildren, [&](const TBox &Edit) {
                if (Edit.Type != fourCC("elst"))
                    return;
                if (const std::optional<TEdits> Read = readEdits(File, Edit)) {
                    Edits = *Read;
                    EditEnd = milliseconds(Read->Span, MovieScale);
                }
            });
        } else if (Box.Type == fourCC("mdia")) {
            readMedia(File, Box, Track, Media);
        }
    });
    if (!Whole)
        return std::nullopt;
    const std::optional<quint32> End =
        (EditEnd && *EditEnd > 0) ? EditEnd : (HeaderEnd && *HeaderEnd > 0) ? HeaderEnd : Media.End;
    Track.End = End.value_or(0);
    Track.Start = milliseconds(Edits.Lead, MovieScale).value_or(0);
    Track.Holes = holesOnMovieLine(Media, Edits, MovieScale);
    return Track;
}
// Opens File, a regular file, and finds its movie box.
std::optional<TBox> openMovie(QFile &File)
{
    if (!QFileInfo(File).isFile() || !File.open(QIODevice::ReadOnly))
        return std::nullopt;
    return movieBox(File);
}
} // namespace

std::optional<quint32> Mp4Duration(const QString &Path)
{
    QFile File(Path);
    const std::optional<TBox> Movie = openMovie(File);
    if (!Movie)
        return std::nullopt;
    std::optional<quint32> Duration;
    bool Found = false;
    forEachChild(File, *Movie, MaxMovieChildren, [&](const TBox &Box) {
        if (Box.Type == fourCC("mvhd") && !Found) {
            Found = true;
            Duration = movieHeaderDuration(File, Box);
        }
    });
    return Found ? Duration : std::nullopt;
}

std::optional<QList<TMp4Track>> Mp4Tracks(const QString &Path)
{
    QFile File(Path);
    const std::optional<TBox> Movie = openMovie(File);
    if (!Movie)
        return std::nullopt;
    // The movie's time scale first: track headers and edit lists count in it.
    quint32 MovieScale = 0;
    forEachChild(File, *Movie, MaxMovieChildren, [&](const TBox &Box) {
        if (Box.Type == fourCC("mvhd") && MovieScale == 0)
            if (const std::optional<QByteArray> Bytes = payload(File, Box, 24, 24))
                MovieScale = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(Bytes->constData()) + ((*Bytes)[0] == 1 ? 20 : 12));
    });
    if (MovieScale == 0)
        return std::nullopt;
    QList<TMp4Track> Tracks;
    bool Damaged = false;
    const bool Whole = forEachChild(File, *Movie, MaxMovieChildren, [&](const TBox &Box) {
        if (Box.Type != fourCC("trak"))
            return;
        const std::optional<TMp4Track> Track = readTrack(File, Box, MovieScale);
        Damaged = Damaged || !Track;
        if (Track)
            Tracks << *Track;
    });
    if (!Whole || Damaged)
        return std::nullopt;
    return Tracks;
}


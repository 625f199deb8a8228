// The tail reader on whatever bytes libFuzzer makes up: it must neither crash nor give ends its
// callers cannot use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/source/sourceheader.h"
#include "engine/source/sourcetail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // The first byte chooses the time scale (1 ns to 25.5 ms a tick), the rest is the file's end.
    if (Size == 0)
        return 0;
    const quint64 Scale = quint64(Data[0]) * 100000 + 1;
    const QByteArrayView Bytes(reinterpret_cast<const char *>(Data + 1), qsizetype(Size - 1));
    const TSourceTail Tail = ReadSourceTailFromBytes(Bytes, Scale);
    if (!Tail.Found && !Tail.Tracks.isEmpty())
        std::abort();
    if (Tail.BytesRead < 0 || Tail.BytesRead > Bytes.size())
        std::abort();
    for (qsizetype I = 0; I < Tail.Tracks.size(); ++I) {
        if (Tail.Tracks[I].End < 0 || Tail.Tracks[I].End > (qint64(1) << 62))
            std::abort();
        for (qsizetype J = I + 1; J < Tail.Tracks.size(); ++J) {
            if (Tail.Tracks[I].Number == Tail.Tracks[J].Number)
                std::abort(); // one end per track
        }
    }
    TSourceHeader Header;
    Header.Tracks = {TSourceTrack{TSourceTrack::TKind::Video, 1}, TSourceTrack{TSourceTrack::TKind::Audio, 2}};
    const TSourceEnds Ends = SourceEndsOf(Header, Tail);
    if (Ends.Any < qMax(Ends.Picture, Ends.Sound) || (Tail.Tracks.isEmpty() && Ends.Any != -1))
        std::abort();
    return 0;
}

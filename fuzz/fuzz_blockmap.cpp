// The walk of block heads on whatever bytes libFuzzer makes up: it must neither crash, nor loop,
// nor give runs its callers cannot use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/source/blockmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // The first byte chooses the time scale (1 ns to 25.5 ms a tick), the rest is the file.
    if (Size == 0)
        return 0;
    const quint64 Scale = quint64(Data[0]) * 100000 + 1;
    const QByteArrayView Bytes(reinterpret_cast<const char *>(Data + 1), qsizetype(Size - 1));
    const TBlockMap Map = ReadBlockMapFromBytes(Bytes, Scale);
    if (!Map.Found && !Map.Tracks.isEmpty())
        std::abort();
    for (qsizetype I = 0; I < Map.Tracks.size(); ++I) {
        const TTrackBlocks &Track = Map.Tracks[I];
        if (Track.Blocks == 0 || Track.Step < 0 || Track.Runs.isEmpty() || Track.Runs.size() > qsizetype(Track.Blocks))
            std::abort();
        for (qsizetype R = 0; R < Track.Runs.size(); ++R) {
            const TBlockRun &Run = Track.Runs[R];
            if (Run.From < 0 || Run.To < Run.From)
                std::abort();
            if (R > 0 && Run.From <= Track.Runs[R - 1].To)
                std::abort(); // in time order, none overlapping
        }
        for (qsizetype J = I + 1; J < Map.Tracks.size(); ++J) {
            if (Track.Number == Map.Tracks[J].Number)
                std::abort(); // one entry per track
        }
    }
    for (const TBlockRun &Damage : Map.Damage) {
        if (Damage.From < 0 || Damage.To < Damage.From)
            std::abort();
    }
    return 0;
}

// The walk of a source's blocks on whatever bytes libFuzzer makes up: it must neither crash nor
// vouch for pictures it did not read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // The first byte chooses the video codec (VP8 or VP9) and the time scale, the rest is the
    // clusters; track 1 is the 640x360 picture, track 2 the sound.
    if (Size == 0)
        return 0;
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.FirstClusterAt = 0;
    Header.TimestampScale = quint64(Data[0] >> 1) * 100000 + 1;
    TSourceTrack Video{TSourceTrack::TKind::Video, 1};
    Video.CodecId = Data[0] & 1 ? QStringLiteral("V_VP9") : QStringLiteral("V_VP8");
    Video.Width = 640;
    Video.Height = 360;
    Header.Tracks = {Video, TSourceTrack{TSourceTrack::TKind::Audio, 2}};
    const QByteArrayView Bytes(reinterpret_cast<const char *>(Data + 1), qsizetype(Size - 1));
    const TSourceBlocks Blocks = WalkSourceBlocksFromBytes(Header, Bytes);
    if (Blocks.BytesRead < 0 || Blocks.BytesRead > MaxBlockWalkBytes)
        std::abort();
    for (const TTrackWalk &Track : Blocks.Tracks) {
        if (Track.Bytes < 0 || Track.Blocks < 0 || (Track.Blocks > 0 && Track.FirstNs > Track.LastNs))
            std::abort();
        if (Blocks.OneSize(Track.Number) && (!Blocks.Complete || Track.Blocks == 0))
            std::abort();
        if (Blocks.BitsPerSecond(Track.Number) < 0)
            std::abort();
    }
    return 0;
}

// The head reader on whatever bytes libFuzzer makes up: it must neither crash nor break what its
// callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/tool/optionwords.h"
#include "engine/source/sourceheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const TSourceHeader Header =
        ReadSourceHeaderFromBytes(QByteArrayView(reinterpret_cast<const char *>(Data), qsizetype(Size)));
    if (!Header.IsMatroska && (Header.HasTracks || !Header.Tracks.isEmpty() || !Header.MuxingApp.isEmpty()))
        std::abort();
    for (const TSourceTrack &Track : Header.Tracks) {
        // A track without a codec makes no stream; titles travel on the command line.
        if (Track.CodecId.isEmpty() || Track.Name.size() > MaxTrackNameLength || Track.CodecPrivate.size() > 64 * 1024)
            std::abort();
        (void)IsSubtitleLeftOut(Track);
    }
    return 0;
}

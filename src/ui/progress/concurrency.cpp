// The rule for how many files convert at once. Measured on a 15-core machine with FFmpeg 5.1.9
// (bench/batch): a 640x360 VP8 encode keeps about 4 cores busy, a 1080p one about 7, a 4K one all
// of them; a copied H.264 picture (only the sound encoded) less than 2, bound by the disk.
#include "ui/progress/concurrency.h"

#include <algorithm>

#include "engine/source/h264copy.h"
#include "engine/source/sourceheader.h"
#include "platform/childprocess.h"

namespace {
constexpr double FullHdPixels = 1920.0 * 1080.0;
// An encode's cores: a base for decoding, muxing and the sound, and the rest growing with the
// picture's area.
constexpr double BaseCores = 3.0;
constexpr double CoresPerFullHd = 4.0;
constexpr double CopyCores = 1.5;
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 BaseMemory = 150 * MiB;
constexpr qint64 MemoryPerFullHd = 400 * MiB;
// Cores may be a little over-booked: no tool keeps its share busy all the time (its start, its
// end and the sound's encoding run on one core).
constexpr double CoreOverbooking = 1.25;

std::optional<TMachine> ChosenMachine;
} // namespace

TMachine ThisMachine()
{
    if (ChosenMachine)
        return *ChosenMachine;
    return {UsableCores(), PhysicalMemory()};
}

void SetBatchMachine(std::optional<TMachine> Machine)
{
    ChosenMachine = Machine;
}

TConversionCost CostOf(const TSourceHeader &Header)
{
    const auto Video = std::find_if(Header.Tracks.cbegin(), Header.Tracks.cend(),
                                    [](const TSourceTrack &Track) { return Track.Kind == TSourceTrack::TKind::Video; });
    if (Header.HasTracks && Video == Header.Tracks.cend())
        return {1, BaseMemory}; // sound only
    if (Video != Header.Tracks.cend() && IsVideoCopied(*Video))
        return {CopyCores, BaseMemory};
    // A size the head does not declare counts as full HD: neither the cheapest nor the dearest.
    const double Pixels = Video != Header.Tracks.cend() && Video->Width > 0 && Video->Height > 0
                              ? double(Video->Width) * Video->Height
                              : FullHdPixels;
    const double Share = Pixels / FullHdPixels;
    return {BaseCores + CoresPerFullHd * Share, BaseMemory + qint64(MemoryPerFullHd * Share)};
}

bool HasRoomFor(const TMachine &Machine, const TConversionCost &Running, int Count, const TConversionCost &Next)
{
    if (Count == 0)
        return true;
    if (Running.Cores + Next.Cores > Machine.Cores * CoreOverbooking)
        return false;
    return Machine.Memory <= 0 || Running.Memory + Next.Memory <= Machine.Memory / 2;
}

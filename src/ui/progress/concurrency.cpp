// The rule for how many files convert at once. Measured on a 15-core machine with FFmpeg 5.1.9
// (bench/batch): a 640x360 VP8 encode keeps about 4 cores busy, a 1080p one about 7, a 4K one all
// of them; a copied H.264 picture (only the sound encoded) less than 2, bound by the disk.
#include "ui/progress/concurrency.h"

#include <algorithm>

#include "engine/source/blockwalk.h"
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
// The figures above are for a recorder's usual 30 frames a second; an encode's work follows its
// frames, so a screencast that writes a frame only when the screen changes (one a second) keeps
// about one core busy, and 60 frames a second twice the cores (up to MostRateShare times).
constexpr double MeasuredFramesPerSecond = 30.0;
constexpr double MostRateShare = 2.0;
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 BaseMemory = 150 * MiB;
constexpr qint64 MemoryPerFullHd = 400 * MiB;
// Cores may be over-booked where there are many: no tool keeps its share busy all the time (its
// start, its end and the sound's encoding run on one core), and the more cores, the more of them
// such moments leave idle. The running tools may book twice the cores less four: on 2 to 4 cores
// one encode at a time, on 8 twelve cores' worth, on 15 twenty-six. Measured on 15 cores
// (bench/batch: the recordings and four 1080p files, one-at-a-time wall time 7.3-7.9 s): 1.25
// times the cores gave 0.60-0.68 of the one-at-a-time wall time, 1.6 times 0.60-0.64, 2 times
// 0.55-0.58.
double BookableCores(int Cores)
{
    return 2.0 * Cores - 4.0;
}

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

namespace {
// The walked blocks' frame rate as a share of MeasuredFramesPerSecond; 1 without a walk or with
// too little of one.
double RateShare(const TSourceTrack &Track, const TSourceBlocks *Blocks)
{
    const double FramesPerSecond = Blocks ? Blocks->FramesPerSecond(Track.Number) : 0;
    return FramesPerSecond > 0 ? qMin(MostRateShare, FramesPerSecond / MeasuredFramesPerSecond) : 1;
}
} // namespace

TConversionCost CostOf(const TSourceHeader &Header, const TSourceBlocks *Blocks)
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
    const double Rate = Video != Header.Tracks.cend() ? RateShare(*Video, Blocks) : 1;
    return {qMax(1.0, (BaseCores + CoresPerFullHd * Share) * Rate), BaseMemory + qint64(MemoryPerFullHd * Share)};
}

bool HasRoomFor(const TMachine &Machine, const TConversionCost &Running, int Count, const TConversionCost &Next)
{
    if (Count == 0)
        return true;
    if (Running.Cores + Next.Cores > BookableCores(Machine.Cores))
        return false;
    return Machine.Memory <= 0 || Running.Memory + Next.Memory <= Machine.Memory / 2;
}

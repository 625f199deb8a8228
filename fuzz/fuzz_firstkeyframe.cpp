// The reader of an H.264 track's first key frame on whatever bytes libFuzzer makes up: it must
// neither crash nor give what its callers could not use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/source/firstkeyframe.h"
#include "engine/source/h264copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // The first byte names the track looked for (the seeds' H.264 tracks are 1 or 2), the rest
    // are the clusters.
    if (Size == 0)
        return 0;
    const QByteArrayView Clusters(reinterpret_cast<const char *>(Data) + 1, qsizetype(Size) - 1);
    const std::optional<TKeyFrameSets> Sets = FirstKeyFrameSets(Clusters, Data[0] % 4);
    if (!Sets)
        return 0;
    qsizetype Held = 0;
    for (const QList<QByteArray> *List : {&Sets->Sequence, &Sets->Picture}) {
        for (const QByteArray &Unit : *List) {
            // Each unit is a piece of the clusters, with its header byte.
            if (Unit.isEmpty() || !Clusters.contains(Unit))
                std::abort();
            Held += Unit.size();
        }
    }
    if (Held > Clusters.size())
        std::abort();
    const QByteArray Record = RecordOfSets(*Sets);
    if (!Record.isEmpty() && (Record[0] != 1 || Sets->Sequence.isEmpty() || Sets->Picture.isEmpty()))
        std::abort();
    (void)IsPlayableH264(Record);
    return 0;
}

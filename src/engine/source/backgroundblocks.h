// Walks a source's blocks on a worker thread while the tool converts it: the tool reads the whole
// file then anyway, and the verdict needs the walk only when the tool is done.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "engine/progressproc.h"
#include "engine/source/blockmap.h"

class TBackgroundBlockWalk final
{
public:
    // Starts the walk of the source at Path (see ReadBlockMap) at once.
    TBackgroundBlockWalk(const QString &Path, quint64 TimestampScale);
    // Asks a walk still under way to stop; it ends on its own and cleans up after itself.
    ~TBackgroundBlockWalk();
    Q_DISABLE_COPY_MOVE(TBackgroundBlockWalk)

    // The walk's result, waiting for its end if need be with the progress callback called every
    // 100 ms (no position, no length), so the window answers and its Cancel is heard. Empty
    // when the callback asked to stop.
    std::optional<TBlockMap> result(TProgressProc ProgressProc);

private:
    struct TShared;
    std::shared_ptr<TShared> m_shared;
};

// Walks a source's blocks on a worker thread while the tool converts it: the tool reads the whole
// file then anyway, and the verdict needs the walk only when the tool is done.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "engine/source/blockmap.h"

class TBackgroundBlockWalk final
{
public:
    // Starts the walk of the source at Path (see ReadBlockMap) at once; Done is called on
    // Context's thread when it has ended (never once Context is gone).
    TBackgroundBlockWalk(const QString &Path, quint64 TimestampScale, QObject *Context, std::function<void()> Done);
    // Asks a walk still under way to stop; it ends on its own and cleans up after itself.
    ~TBackgroundBlockWalk();
    Q_DISABLE_COPY_MOVE(TBackgroundBlockWalk)

    bool isDone() const;
    // The walk's result: only once it is done.
    const TBlockMap &map() const;

private:
    struct TShared;
    std::shared_ptr<TShared> m_shared;
};

// Runs the walk of a source's blocks on a worker thread beside the tool.
#include "engine/source/backgroundblocks.h"

#include <QThread>

#include <atomic>

// Shared with the worker, which may outlive the walk's owner after a cancel.
struct TBackgroundBlockWalk::TShared {
    std::atomic_bool Stop = false;
    std::atomic_bool Done = false;
    TBlockMap Map;
};

TBackgroundBlockWalk::TBackgroundBlockWalk(const QString &Path, quint64 TimestampScale, QObject *Context,
                                           std::function<void()> Done)
    : m_shared(std::make_shared<TShared>())
{
    QThread *const Worker = QThread::create([Shared = m_shared, Path, TimestampScale] {
        Shared->Map = ReadBlockMap(Path, TimestampScale, &Shared->Stop);
        Shared->Done.store(true, std::memory_order_release);
    });
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    // Connected before the start, so the end is never missed; dropped with Context.
    QObject::connect(Worker, &QThread::finished, Context, std::move(Done));
    Worker->start(QThread::LowPriority);
}

TBackgroundBlockWalk::~TBackgroundBlockWalk()
{
    m_shared->Stop = true;
}

bool TBackgroundBlockWalk::isDone() const
{
    return m_shared->Done.load(std::memory_order_acquire);
}

const TBlockMap &TBackgroundBlockWalk::map() const
{
    return m_shared->Map;
}

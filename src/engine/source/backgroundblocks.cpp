// Runs the walk of a source's blocks on a worker thread beside the tool.
#include "engine/source/backgroundblocks.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {
constexpr int AnswerIntervalMs = 100;
constexpr int LookIntervalMs = 10;
} // namespace

// Shared with the worker, which may outlive the walk's owner after a cancel.
struct TBackgroundBlockWalk::TShared {
    std::atomic_bool Stop = false;
    std::atomic_bool Done = false;
    TBlockMap Map;
};

TBackgroundBlockWalk::TBackgroundBlockWalk(const QString &Path, quint64 TimestampScale)
    : m_shared(std::make_shared<TShared>())
{
    QThread *const Worker = QThread::create([Shared = m_shared, Path, TimestampScale] {
        Shared->Map = ReadBlockMap(Path, TimestampScale, &Shared->Stop);
        Shared->Done.store(true, std::memory_order_release);
    });
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    Worker->start(QThread::LowPriority);
}

TBackgroundBlockWalk::~TBackgroundBlockWalk()
{
    m_shared->Stop = true;
}

std::optional<TBlockMap> TBackgroundBlockWalk::result(TProgressProc ProgressProc)
{
    if (!m_shared->Done.load(std::memory_order_acquire)) {
        // Looked at often, so a walk that ends soon after the tool costs no wait.
        QEventLoop Loop;
        bool Cancel = false;
        QElapsedTimer SinceAnswer;
        SinceAnswer.start();
        QTimer Look;
        Look.setInterval(LookIntervalMs);
        QObject::connect(&Look, &QTimer::timeout, &Loop, [&] {
            if (m_shared->Done.load(std::memory_order_acquire)) {
                Loop.quit();
                return;
            }
            if (SinceAnswer.elapsed() < AnswerIntervalMs)
                return;
            SinceAnswer.restart();
            if (ProgressProc)
                ProgressProc(0, 0, Cancel);
            if (Cancel)
                Loop.quit();
        });
        Look.start();
        Loop.exec();
        if (Cancel) {
            m_shared->Stop = true;
            return std::nullopt;
        }
    }
    return m_shared->Map;
}

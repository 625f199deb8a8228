// Runs the head's reading on a worker thread while the window stays serviced.
#include "engine/source/backgroundheader.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {
constexpr int AnswerIntervalMs = 100;
} // namespace

std::optional<TSourceHeader> ReadSourceHeaderAnswering(const QString &Path, TProgressProc ProgressProc)
{
    // Shared with the worker, which may outlive this call after a cancel.
    const auto Header = std::make_shared<TSourceHeader>();
    QThread *const Worker = QThread::create([Header, Path] { *Header = ReadSourceHeader(Path); });
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);

    QEventLoop Loop;
    QObject::connect(Worker, &QThread::finished, &Loop, &QEventLoop::quit);
    bool Cancel = false;
    QTimer Answer;
    Answer.setInterval(AnswerIntervalMs);
    QObject::connect(&Answer, &QTimer::timeout, &Loop, [&] {
        if (ProgressProc)
            ProgressProc(0, 0, Cancel);
        if (Cancel)
            Loop.quit();
    });
    Worker->start();
    Answer.start();
    // The worker may be done before the loop runs: its finished signal is queued for the loop.
    Loop.exec();
    if (Cancel)
        return std::nullopt;
    return *Header;
}

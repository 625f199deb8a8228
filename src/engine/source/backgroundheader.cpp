// Runs the reading of a source's head and tail on a worker thread while the window stays serviced.
#include "engine/source/backgroundheader.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
constexpr int AnswerIntervalMs = 100;

// Runs Read on a worker thread, calling the progress callback meanwhile; false when it asked to
// stop. Read must hold its results in shared state: it may outlive this call after a cancel.
bool RunAnswering(std::function<void()> Read, TProgressProc ProgressProc)
{
    QThread *const Worker = QThread::create(std::move(Read));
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
    return !Cancel;
}
} // namespace

std::optional<TSourceHeader> ReadSourceHeaderAnswering(const QString &Path, TProgressProc ProgressProc)
{
    // Shared with the worker, which may outlive this call after a cancel.
    const auto Header = std::make_shared<TSourceHeader>();
    if (!RunAnswering([Header, Path] { *Header = ReadSourceHeader(Path); }, ProgressProc))
        return std::nullopt;
    return *Header;
}

TSourceFacts ReadSourceFacts(const QString &Path)
{
    TSourceFacts Facts;
    Facts.Header = ReadSourceHeader(Path);
    if (Facts.Header.IsMatroska) {
        Facts.Tail = ReadSourceTail(Path, Facts.Header.TimestampScale);
        Facts.Blocks = WalkSourceBlocks(Facts.Header, Path);
    }
    return Facts;
}

std::optional<TSourceFacts> ReadSourceAnswering(const QString &Path, TProgressProc ProgressProc)
{
    const auto Facts = std::make_shared<TSourceFacts>();
    if (!RunAnswering([Facts, Path] { *Facts = ReadSourceFacts(Path); }, ProgressProc))
        return std::nullopt;
    return *Facts;
}

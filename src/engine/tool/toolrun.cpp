// Starts the converter tool, reads and reports what it prints, and ends it on Cancel.
#include "engine/tool/toolrun.h"

#include <QScopeGuard>

#include "engine/tool/progressparser.h"
#include "platform/childprocess.h"

namespace {
constexpr qint64 ChunkSize = 4096;
constexpr int SilentCallbackMs = 100;

// The run in progress, if any: one tool runs at a time.
TToolRun *Active = nullptr;
} // namespace

TToolRun::TToolRun(QString &Output, TProgressProc ProgressProc, TLengthOf LengthOf)
    : m_output(Output), m_progressProc(ProgressProc), m_lengthOf(std::move(LengthOf)),
      m_decoder(ToolOutputEncoding())
{
}

TToolRun::~TToolRun()
{
    if (Active == this)
        Active = nullptr;
    // The program ends while the tool runs: whatever the tool started ends with it.
    EndChildProcess(m_process);
}

TToolRun::TEnd TToolRun::run(const QString &Program, const QStringList &Arguments)
{
    start(Program, Arguments);
    if (!m_process.waitForStarted())
        return TEnd::NotStarted;
    m_output.clear();
    m_cancel = false;

    Active = this;
    const auto Inactive = qScopeGuard([] { Active = nullptr; });
    waitForEnd();
    readChunks(); // a tail that no signal announced; its callback may still hand back Cancel
    parse();      // also when no callback asked for progress: the verdict reads it
    if (m_cancel)
        return TEnd::Cancelled;
    return ChildCrashed(m_process) ? TEnd::Crashed : TEnd::Exited;
}

void TToolRun::start(const QString &Program, const QStringList &Arguments)
{
    m_process.setProgram(Program);
    m_process.setArguments(Arguments);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);
    PrepareChildProcess(m_process);
    m_process.start(QIODevice::ReadOnly);
}

void TToolRun::waitForEnd()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_loop, [this] { readChunks(); });
    QObject::connect(&m_process, &QProcess::finished, &m_loop, &QEventLoop::quit);
    if (m_progressProc) {
        // Keeps the window and its Cancel button alive while the tool prints nothing.
        m_silenceTimer.setInterval(SilentCallbackMs);
        QObject::connect(&m_silenceTimer, &QTimer::timeout, &m_loop, [this] {
            report();
            readChunks(); // what arrived while the callback ran the event loop
        });
        m_silenceTimer.start();
    }
    // Runs until the tool has ended, also after a cancel killed it.
    if (m_process.state() != QProcess::NotRunning)
        m_loop.exec();
    m_silenceTimer.stop();
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(-1); // not reached in practice: the loop ends with the tool
}

void TToolRun::readChunks()
{
    // The callback may run the event loop; a nested signal leaves the reading to this loop,
    // which checks for more after every callback.
    if (m_inCallback)
        return;
    while (!m_cancel && m_process.bytesAvailable() > 0) {
        const QByteArray Chunk = m_process.read(ChunkSize);
        if (Chunk.isEmpty())
            break;
        // One stateful decoder for the run: a character split between two chunks survives.
        m_output.append(m_decoder.decode(Chunk));
        if (m_progressProc) {
            parse();
            report();
        }
    }
    if (m_silenceTimer.isActive())
        m_silenceTimer.start(); // the next silent call comes a full interval after this read
}

void TToolRun::parse()
{
    // A stamp the tool cannot give yet ("time=N/A") never moves the bar back.
    quint32 Position = 0;
    quint32 Duration = 0;
    ParseProgress(m_output, Position, Duration);
    m_position = qMax(m_position, Position);
    m_length = m_lengthOf ? m_lengthOf(m_output, Duration) : Duration;
}

void TToolRun::report()
{
    if (m_inCallback || m_cancel || !m_progressProc)
        return;
    m_inCallback = true;
    m_progressProc(qint64(m_position), qint64(m_length), m_cancel);
    m_inCallback = false;
    if (m_cancel)
        cancel();
}

void TToolRun::reportComplete()
{
    if (m_length == 0 || m_cancel)
        return;
    m_position = m_length;
    report();
}

void TToolRun::RequestReport()
{
    if (!Active)
        return;
    // Queued, so that it never runs inside the callback that may have asked for it.
    TToolRun *const Run = Active;
    QTimer::singleShot(0, &Run->m_loop, [Run] {
        Run->report();
        Run->readChunks();
    });
}

void TToolRun::cancel()
{
    // No further reads; the loop ends when the killed tool's end is reported. Whatever the tool
    // started (a wrapper's FFmpeg) ends with it, so nothing goes on writing the output.
    m_silenceTimer.stop();
    EndChildProcess(m_process);
}

// Starts the converter tool, reads and reports what it prints, and ends it on Cancel.
#include "engine/tool/toolrun.h"

#include <QTimer>

#include "engine/tool/progressparser.h"
#include "platform/childprocess.h"

namespace {
constexpr qint64 ChunkSize = 4096;
} // namespace

TToolRun::TToolRun(TLengthOf LengthOf, QObject *Parent)
    : QObject(Parent), m_lengthOf(std::move(LengthOf)), m_decoder(ToolOutputEncoding())
{
}

TToolRun::~TToolRun()
{
    // The program ends while the tool runs: whatever the tool started ends with it.
    m_process.disconnect(this);
    EndChildProcess(m_process);
}

void TToolRun::start(const QString &Program, const QStringList &Arguments)
{
    m_process.setProgram(Program);
    m_process.setArguments(Arguments);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);
    PrepareChildProcess(m_process);
    connect(&m_process, &QProcess::readyReadStandardError, this, &TToolRun::readChunks);
    connect(&m_process, &QProcess::finished, this, [this] {
        if (m_reading)
            m_finishPending = true; // the read under way sees the rest first
        else
            finish();
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart && m_running)
            startFailed();
    });
    m_running = true;
    m_startAttempts = 1;
    m_process.start(QIODevice::ReadOnly);
}

void TToolRun::startFailed()
{
    if (m_cancel || m_startAttempts >= ChildStartAttempts) {
        m_running = false;
        m_end = m_cancel ? TEnd::Cancelled : TEnd::NotStarted;
        emit ended();
        return;
    }
    emit retrying();
    // Not from inside the failed start, which is still under way.
    QTimer::singleShot(ChildStartRetryMs, this, [this] {
        if (!m_running)
            return;
        if (m_cancel) {
            startFailed();
            return;
        }
        ++m_startAttempts;
        m_process.start(QIODevice::ReadOnly);
    });
}

void TToolRun::readChunks()
{
    // A progress receiver may run the event loop; a nested signal leaves the reading to this
    // call, which checks for more after every report.
    if (m_reading)
        return;
    m_reading = true;
    while (!m_cancel && m_process.bytesAvailable() > 0) {
        const QByteArray Chunk = m_process.read(ChunkSize);
        if (Chunk.isEmpty())
            break;
        // One stateful decoder for the run: a character split between two chunks survives.
        m_output.append(m_decoder.decode(Chunk));
        parse();
        emit progressed();
    }
    m_reading = false;
    if (m_finishPending) {
        m_finishPending = false;
        finish();
    }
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

void TToolRun::finish()
{
    if (!m_running)
        return;
    readChunks(); // a tail that no signal announced; a receiver may still cancel on it
    if (m_reading) {
        m_finishPending = true;
        return;
    }
    parse(); // also when nobody asked for progress: the verdict reads it
    m_running = false;
    if (m_cancel)
        m_end = TEnd::Cancelled;
    else
        m_end = ChildCrashed(m_process) ? TEnd::Crashed : TEnd::Exited;
    emit ended();
}

void TToolRun::reportComplete()
{
    if (m_length == 0 || m_cancel)
        return;
    m_position = m_length;
    emit progressed();
}

void TToolRun::cancel()
{
    if (m_cancel || !m_running)
        return;
    // No further reads; the run ends when the killed tool's end is reported. Whatever the tool
    // started (a wrapper's FFmpeg) ends with it, so nothing goes on writing the output.
    m_cancel = true;
    EndChildProcess(m_process);
}

// One run of the converter tool: it is started, its error stream is read as it comes, the
// progress it prints is reported, and Cancel ends it. What the run means for the file is judged
// elsewhere. The run never waits: it reports by signals, so several may run side by side.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>

class TToolRun final : public QObject
{
    Q_OBJECT

public:
    // How a run ended.
    enum class TEnd { NotStarted, Cancelled, Crashed, Exited };

    // The length of the media in milliseconds, given the tool's output so far and the duration its
    // report states: what a stored duration means depends on the source.
    using TLengthOf = std::function<quint32(QStringView Output, quint32 StatedDuration)>;

    explicit TToolRun(TLengthOf LengthOf, QObject *Parent = nullptr);
    Q_DISABLE_COPY_MOVE(TToolRun)
    ~TToolRun() override;

    // Starts Program (a full path) with Arguments; ended() follows, also when it cannot start.
    void start(const QString &Program, const QStringList &Arguments);
    // Ends the tool and whatever it started; ended() follows with Cancelled.
    void cancel();

    bool isRunning() const { return m_running; }
    TEnd end() const { return m_end; }
    int exitCode() const { return m_process.exitCode(); }
    // The tool's whole error output so far.
    const QString &output() const { return m_output; }
    // The last time stamp the tool printed and the media's length, in milliseconds.
    quint32 position() const { return m_position; }
    quint32 length() const { return m_length; }

    // Reports the whole length as done: some releases' last status line stops at the end of the
    // stream that ended first, though all of the file arrived.
    void reportComplete();

signals:
    // New output was read (position() and length() may have moved).
    void progressed();
    // The run is over: end() says how. Emitted once, never from inside start().
    void ended();
    // The system would not start the tool; it is tried again in a moment.
    void retrying();

private:
    void readChunks();
    void parse();
    void finish();
    void startFailed();

    const TLengthOf m_lengthOf;
    QProcess m_process;
    QStringDecoder m_decoder;
    QString m_output;
    TEnd m_end = TEnd::NotStarted;
    quint32 m_position = 0;
    quint32 m_length = 0;
    int m_startAttempts = 0;
    bool m_running = false;
    bool m_cancel = false;
    bool m_reading = false;       // inside readChunks: a nested call leaves the reading to it
    bool m_finishPending = false; // the tool ended while a read was under way
};

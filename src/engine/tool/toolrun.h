// One run of the converter tool: it is started, its error stream is read as it comes, the
// progress it prints is reported, and Cancel ends it. What the run means for the file is judged
// elsewhere.
#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "engine/progressproc.h"

class TToolRun final
{
public:
    // How a run ended.
    enum class TEnd { NotStarted, Cancelled, Crashed, Exited };

    // The length of the media in milliseconds, given the tool's output so far and the duration its
    // report states: what a stored duration means depends on the source.
    using TLengthOf = std::function<quint32(QStringView Output, quint32 StatedDuration)>;

    // Output receives the tool's whole error output (left untouched when the tool cannot be started).
    TToolRun(QString &Output, TProgressProc ProgressProc, TLengthOf LengthOf);
    Q_DISABLE_COPY_MOVE(TToolRun)
    ~TToolRun();

    // Runs Program (a full path) with Arguments until it ends; the window stays serviced meanwhile.
    TEnd run(const QString &Program, const QStringList &Arguments);

    int exitCode() const { return m_process.exitCode(); }
    // The last time stamp the tool printed and the media's length, in milliseconds.
    quint32 position() const { return m_position; }
    quint32 length() const { return m_length; }

    // Reports the whole length as done: some releases' last status line stops at the end of the
    // stream that ended first, though all of the file arrived.
    void reportComplete();

    // Asks the run in progress, if any, to call its progress callback at once.
    static void RequestReport();

private:
    void start(const QString &Program, const QStringList &Arguments);
    void waitForEnd();
    void readChunks();
    void parse();
    void report();
    void cancel();

    QString &m_output;
    const TProgressProc m_progressProc;
    const TLengthOf m_lengthOf;
    QProcess m_process;
    QEventLoop m_loop;
    QTimer m_silenceTimer;
    QStringDecoder m_decoder;
    quint32 m_position = 0;
    quint32 m_length = 0;
    bool m_cancel = false;
    bool m_inCallback = false;
};

// Converts one source file: reads its head, fits the option words, runs the tool and judges
// what it wrote.
#include "engine/conversion.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <QEventLoop>
#include <QTimer>

#include "engine/conversionjob.h"
#include "engine/tool/toolversion.h"
#include "engine/verdict.h"
#include "platform/fileaccess.h"

namespace {
// The containers the tool may read a source as. Without a list FFmpeg takes any file for some
// raw stream (a text file for AMR speech, random bytes for MP3) and "converts" its noise; a real
// container under the wrong name (an MP4, an Ogg or an AVI named .webm) still converts.
const QString SourceFormats = QStringLiteral(
    "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,avi,flv,asf,mpegts,mpeg,nut,ivf,mxf");

constexpr int SilentCallbackMs = 100;

// Runs one job to its end in a local event loop, the way the one-at-a-time callers expect: the
// progress callback hears of every report and, while nothing comes, every 100 ms with the last
// values, so the window repaints and its Cancel is heard.
class TWaitingRun final
{
public:
    TWaitingRun(TConversionJob &Job, TProgressProc ProgressProc) : m_job(Job), m_progressProc(ProgressProc) {}

    void run()
    {
        QObject::connect(&m_job, &TConversionJob::progress, &m_loop, [this] { report(); });
        QObject::connect(&m_job, &TConversionJob::finished, &m_loop, &QEventLoop::quit);
        if (m_progressProc) {
            m_silence.setInterval(SilentCallbackMs);
            QObject::connect(&m_silence, &QTimer::timeout, &m_loop, [this] { report(); });
            m_silence.start();
        }
        TWaitingRun *const Outer = Active;
        Active = this;
        m_job.run();
        if (!m_job.isFinished())
            m_loop.exec();
        Active = Outer;
        m_silence.stop();
    }

    static void requestReport()
    {
        if (!Active)
            return;
        // Queued, so that it never runs inside the callback that may have asked for it.
        TWaitingRun *const Run = Active;
        QTimer::singleShot(0, &Run->m_loop, [Run] { Run->report(); });
    }

private:
    void report()
    {
        if (m_inCallback || m_cancel || !m_progressProc || m_job.isFinished())
            return;
        m_inCallback = true;
        m_progressProc(m_job.position(), m_job.length(), m_cancel);
        m_inCallback = false;
        if (m_silence.isActive())
            m_silence.start(); // the next silent call comes a full interval after this one
        if (m_cancel)
            m_job.cancel();
    }

    static inline TWaitingRun *Active = nullptr;
    TConversionJob &m_job;
    const TProgressProc m_progressProc;
    QEventLoop m_loop;
    QTimer m_silence;
    bool m_cancel = false;
    bool m_inCallback = false;
};

// Runs the job and hands back what the one-at-a-time callers receive.
bool runWaiting(TConversionJob &Job, TProgressProc ProgressProc, QString *Output, QString &FailureReason)
{
    TWaitingRun(Job, ProgressProc).run();
    // Left untouched when the tool could not be started.
    if (Output && Job.toolStarted() && Job.failureReason() != ReasonToolNotStarted())
        *Output = Job.output();
    FailureReason = Job.failureReason();
    return Job.converted();
}
} // namespace

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason)
{
    TConversionJob Job(ToolPath, Source);
    Job.setOptionWords(OptionWords);
    Job.setDestination(Destination);
    return runWaiting(Job, ProgressProc, &Output, FailureReason);
}

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason)
{
    return ExecuteConverter(ToolPath, Source, Destination, Options.split(u' ', Qt::SkipEmptyParts), Output,
                            ProgressProc, FailureReason);
}

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QString &Options, QString &Output, TProgressProc ProgressProc)
{
    QString FailureReason;
    return ExecuteConverter(ToolPath, Source, Destination, Options, Output, ProgressProc, FailureReason);
}

bool ConvertSource(const QString &ToolPath, const QString &Source, const QString &Destination,
                   TProgressProc ProgressProc, QString &FailureReason)
{
    // The name given, or none: a name taken meanwhile fails the file, as "-n" made it fail.
    const auto Picker = [Destination](const QString &Taken) { return Taken.isEmpty() ? Destination : QString(); };
    QString Placed;
    return ConvertSource(ToolPath, Source, Picker, ProgressProc, FailureReason, Placed);
}

bool ConvertSource(const QString &ToolPath, const QString &Source, const TConversionJob::TNamePicker &PickName,
                   TProgressProc ProgressProc, QString &FailureReason, QString &Destination)
{
    if (ToolPath.isEmpty()) {
        FailureReason = ReasonToolNotFound();
        return false;
    }
    // Learnt before the batch, as a rule; the first file of a batch clicked before the tool
    // answered waits here for the answer, with the window answering.
    const std::optional<TToolVersion> Version = ConverterToolVersionAnswering(ToolPath, ProgressProc);
    if (!Version) {
        FailureReason = ReasonCancelled();
        return false;
    }
    TConversionJob Job(ToolPath, Source);
    Job.setToolVersion(*Version);
    Job.setNamePicker(PickName);
    const bool Converted = runWaiting(Job, ProgressProc, nullptr, FailureReason);
    Destination = Job.destination();
    return Converted;
}

void RequestProgressReport()
{
    TWaitingRun::requestReport();
}

QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QStringList &OptionWords)
{
    // "file:" keeps a name that starts with "-" or holds "xyz:" a file, never an option or a
    // protocol. "-n": a file that appeared under the destination's name is never overwritten.
    QStringList Arguments{QStringLiteral("-nostdin"),        QStringLiteral("-n"),
                          QStringLiteral("-format_whitelist"), SourceFormats,
                          QStringLiteral("-i"),              QStringLiteral("file:") + Source};
    Arguments << OptionWords;
    Arguments << QStringLiteral("file:") + Destination;
    return Arguments;
}

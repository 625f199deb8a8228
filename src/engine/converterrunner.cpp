#include "engine/converterrunner.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

#include "engine/backgroundheader.h"
#include "engine/convertertool.h"
#include "engine/mp4duration.h"
#include "engine/progressparser.h"
#include "engine/sourceheader.h"
#include "engine/sourcetimeline.h"
#include "engine/toolversion.h"
#include "platform/childprocess.h"

namespace {
constexpr qint64 ChunkSize = 4096;

// A line break in a name would split its reason in two: the user reads it on one line.
QString onOneLine(QString Name)
{
    return Name.replace(u'\r', u' ').replace(u'\n', u' ');
}
constexpr int SilentCallbackMs = 100;

QString secondsText(quint32 Milliseconds)
{
    return QString::number(double(Milliseconds) / 1000.0, 'f', 1);
}

// The containers the tool may read a source as. Without a list FFmpeg takes any file for some
// raw stream (a text file for AMR speech, random bytes for MP3) and "converts" its noise; a real
// container under the wrong name (an MP4, an Ogg or an AVI named .webm) still converts.
const QString SourceFormats = QStringLiteral(
    "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,avi,flv,asf,mpegts,mpeg,nut,ivf,mxf");

// True when the tool could not take the source for any of the containers it may read as.
bool sourceIsNoContainer(QStringView Output)
{
    if (Output.contains(u"Format not on whitelist"))
        return true;
    // Releases from 7.0 on probe only the listed formats and find none.
    return !Output.contains(u"Input #0") && Output.contains(u"Invalid data found when processing input");
}

// One run of the tool: owns the process and the state the reads, the timer and the callback share.
class ConverterRun final
{
public:
    ConverterRun(QString &Output, TProgressProc ProgressProc, QString Source, QString Destination,
                 const TSourceHeader &Header)
        : m_output(Output), m_progressProc(ProgressProc), m_source(std::move(Source)),
          m_destination(std::move(Destination)), m_header(Header)
    {
    }
    Q_DISABLE_COPY_MOVE(ConverterRun)

    bool run(const QString &ToolPath, const QStringList &Arguments, QString &FailureReason);
    void requestReport();

    // The run in progress, if any: one tool runs at a time.
    static ConverterRun *Active;

private:
    void readChunks();
    void parse();
    void report();
    void cancel();
    QString reasonLine() const;
    QString verdictAfterNormalExit();

    QString &m_output;
    const TProgressProc m_progressProc;
    const QString m_source;
    const QString m_destination;
    const TSourceHeader &m_header;
    QProcess m_process;
    QEventLoop m_loop;
    QTimer m_silenceTimer;
    QStringDecoder m_decoder{ToolOutputEncoding()};
    quint32 m_position = 0;
    quint32 m_duration = 0; // the length of the media, measured from the source's first time stamp
    bool m_cancel = false;
    bool m_inCallback = false;
};

bool ConverterRun::run(const QString &ToolPath, const QStringList &Arguments, QString &FailureReason)
{
    FailureReason.clear();
    const QFileInfo Tool(ToolPath);
    if (ToolPath.isEmpty() || !Tool.exists()) {
        FailureReason = ReasonToolNotFound();
        return false;
    }

    // The full path only: a bare name must never be looked up on PATH.
    m_process.setProgram(Tool.absoluteFilePath());
    m_process.setArguments(Arguments);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);
    PrepareChildProcess(m_process);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted()) {
        FailureReason = ReasonToolNotStarted();
        return false;
    }

    m_output.clear();
    m_cancel = false;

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
    Active = this;
    const auto Inactive = qScopeGuard([] { Active = nullptr; });

    // Runs until the tool has ended, also after a cancel killed it; the window stays serviced.
    if (m_process.state() != QProcess::NotRunning)
        m_loop.exec();
    m_silenceTimer.stop();
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(-1); // not reached in practice: the loop ends with the tool
    readChunks(); // a tail that no signal announced; its callback may still hand back Cancel
    if (m_cancel) {
        FailureReason = ReasonCancelled();
        return false;
    }

    if (ChildCrashed(m_process)) {
        // A crash is the news; the tool's last words only hint at what it was doing.
        const QString Line = reasonLine();
        FailureReason = Line.isEmpty() ? ReasonToolCrashed() : ReasonToolCrashed() + QStringLiteral(": ") + Line;
        return false;
    }
    // Any exit code but 0 is a failure: releases from 6.1 on exit with the negated error code.
    if (m_process.exitCode() != 0) {
        if (sourceIsNoContainer(m_output)) {
            FailureReason = ReasonNotVideo(m_source);
            return false;
        }
        const QString Line = reasonLine();
        FailureReason = Line.isEmpty() ? ReasonExitCode(m_process.exitCode()) : Line;
        return false;
    }
    FailureReason = verdictAfterNormalExit();
    if (!FailureReason.isEmpty())
        return false;
    // The last status line of some releases (7.x) stops at the end of the stream that ended
    // first: the whole file has arrived, so its bar ends full.
    if (m_duration > 0 && m_progressProc && !m_cancel) {
        m_position = m_duration;
        report();
    }
    return true;
}

QString ConverterRun::verdictAfterNormalExit()
{
    // Releases from 6.1 on exit with 0 when "-n" found the destination taken: nothing was written.
    if (m_output.contains(u"already exists. Exiting."))
        return ReasonDestinationExists(m_destination);
    // FFmpeg also exits with 0 when it could not finish the output file (the disk filled while
    // it wrote the index): that file is damaged, whatever the exit code says.
    if (m_output.contains(u"Error writing trailer"))
        return reasonLine();
    // FFmpeg exits with 0 after converting only the readable part of a damaged file. The movie
    // header of what it wrote says how much that was; the last status line does not on every
    // release (7.x gives the end of the stream that ended first). Parsed once more here so the
    // verdict holds when no callback asked for progress.
    parse();
    quint32 Written = m_position;
    if (const std::optional<quint32> Movie = Mp4Duration(m_destination))
        Written = qMax(Written, *Movie);
    if (StoppedShortOfDuration(Written, m_duration, InputFrameInterval(m_output)))
        return ReasonTruncated(Written, m_duration);
    return {};
}

void ConverterRun::readChunks()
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

void ConverterRun::parse()
{
    // The tool's "time=" counts from the source's first time stamp; its "Duration" may count from zero.
    // A stamp the tool cannot give yet ("time=N/A") never moves the bar back.
    quint32 Position = 0;
    quint32 Duration = 0;
    ParseProgress(m_output, Position, Duration);
    m_position = qMax(m_position, Position);
    m_duration = MediaLength(Duration, InputStart(m_output), DurationMeaningOf(m_header, m_output));
}

ConverterRun *ConverterRun::Active = nullptr;

void ConverterRun::requestReport()
{
    // Queued, so that it never runs inside the callback that may have asked for it.
    QTimer::singleShot(0, &m_loop, [this] {
        report();
        readChunks();
    });
}

void ConverterRun::report()
{
    if (m_inCallback || m_cancel || !m_progressProc)
        return;
    m_inCallback = true;
    m_progressProc(qint64(m_position), qint64(m_duration), m_cancel);
    m_inCallback = false;
    if (m_cancel)
        cancel();
}

QString ConverterRun::reasonLine() const
{
    // The tool names the files as it was given them, "file:" and all, and a line break in a
    // name would split its message in two: the user reads the plain path on one line.
    QString Output = m_output;
    for (const QString &Path : {m_source, m_destination})
        Output.replace(QStringLiteral("file:") + Path, onOneLine(Path));
    return FailureReasonLine(Output, onOneLine(m_source), onOneLine(m_destination));
}

void ConverterRun::cancel()
{
    // No further reads; the loop ends when the killed tool's end is reported.
    m_silenceTimer.stop();
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
}
} // namespace

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, const TSourceHeader &Header, QString &Output,
                      TProgressProc ProgressProc, QString &FailureReason)
{
    ConverterRun Run(Output, ProgressProc, Source, Destination, Header);
    return Run.run(ToolPath, ConverterArguments(Source, Destination, OptionWords), FailureReason);
}

bool ExecuteConverter(const QString &ToolPath, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, QString &Output, TProgressProc ProgressProc,
                      QString &FailureReason)
{
    const std::optional<TSourceHeader> Header = ReadSourceHeaderAnswering(Source, ProgressProc);
    if (!Header) {
        FailureReason = ReasonCancelled();
        return false;
    }
    return ExecuteConverter(ToolPath, Source, Destination, OptionWords, *Header, Output, ProgressProc,
                            FailureReason);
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
    return ExecuteConverter(ToolPath, Source, Destination, Options, Output, ProgressProc,
                            FailureReason);
}

bool ConvertSource(const QString &ToolPath, const QString &Source, const QString &Destination,
                   TProgressProc ProgressProc, QString &FailureReason)
{
    if (ToolPath.isEmpty()) {
        FailureReason = ReasonToolNotFound();
        return false;
    }
    // The head chooses the option words and says what the stored duration means.
    const std::optional<TSourceHeader> Header = ReadSourceHeaderAnswering(Source, ProgressProc);
    if (!Header) {
        FailureReason = ReasonCancelled();
        return false;
    }
    const QStringList OptionWords = ConverterOptionWords(*Header, ConverterToolVersion(ToolPath));
    QString Output;
    if (!ExecuteConverter(ToolPath, Source, Destination, OptionWords, *Header, Output, ProgressProc, FailureReason))
        return false;
    // FFmpeg ends with 0 also when the file it wrote lost its name on the way (its folder was
    // removed or renamed meanwhile): without the file there, the source was not converted.
    if (!QFileInfo(Destination).isFile()) {
        FailureReason = QStringLiteral("The converted file was not found at %1").arg(Destination);
        return false;
    }
    return true;
}

void RequestProgressReport()
{
    if (ConverterRun::Active)
        ConverterRun::Active->requestReport();
}

QStringList ConverterArguments(const QString &Source, const QString &Destination,
                               const QString &Options)
{
    return ConverterArguments(Source, Destination, Options.split(u' ', Qt::SkipEmptyParts));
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

bool StoppedShortOfDuration(quint32 Position, quint32 Duration, quint32 FrameInterval)
{
    if (Duration == 0 || Position >= Duration)
        return false;
    // A complete file ends within a few frames of its length; allow for stream and container
    // lengths that differ slightly, but not for a second or more of missing media. The last
    // stamp of a video without sound is that of the last frame written in decoding order, up to
    // three frames before the end: at one frame a second, three seconds.
    const quint32 Frames = quint32(qMin<quint64>(quint64(FrameInterval) * 4, Duration));
    const quint32 Tolerance = std::max({quint32(1000), quint32(quint64(Duration) * 3 / 100), Frames});
    return Duration - Position > Tolerance;
}

quint32 InputFrameInterval(QStringView Output)
{
    // Only the input's description, which ends where the stream mapping begins.
    const qsizetype Mapping = Output.indexOf(u"Stream mapping:");
    const QStringView Head = Mapping < 0 ? Output : Output.left(Mapping);
    static const QRegularExpression VideoRate(
        QStringLiteral(R"(Stream #0:\d+[^\r\n]*: Video: [^\r\n]*?, (\d+(?:\.\d+)?)(k?) fps\b)"));
    const QRegularExpressionMatch Match = VideoRate.match(Head);
    if (!Match.hasMatch())
        return 0;
    const double Rate = Match.capturedView(1).toDouble() * (Match.capturedView(2).isEmpty() ? 1 : 1000);
    if (!(Rate > 0))
        return 0;
    return quint32(qMin(1000.0 / Rate, 3600.0 * 1000));
}

QString ReasonToolNotFound()
{
    return QStringLiteral("FFmpeg was not found");
}

QString ReasonToolNotStarted()
{
    return QStringLiteral("FFmpeg could not be started");
}

QString ReasonCancelled()
{
    return QStringLiteral("The conversion was cancelled");
}

QString ReasonToolCrashed()
{
    return QStringLiteral("FFmpeg stopped unexpectedly");
}

QString ReasonExitCode(int ExitCode)
{
    return QStringLiteral("FFmpeg ended with exit code %1").arg(ExitCode);
}

QString ReasonNotVideo(const QString &Source)
{
    return QStringLiteral("%1 is not a video file").arg(onOneLine(QFileInfo(Source).fileName()));
}

QString ReasonDestinationExists(const QString &Destination)
{
    return QStringLiteral("%1 already exists").arg(onOneLine(Destination));
}

QString ReasonTruncated(quint32 Position, quint32 Duration)
{
    return QStringLiteral("Only %1 s of %2 s could be converted; the source file is damaged or incomplete")
        .arg(secondsText(Position), secondsText(Duration));
}

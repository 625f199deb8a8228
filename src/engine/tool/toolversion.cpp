// Asks the tool which release it is, on a worker thread, until it has said so, and reads the answer.
#include "engine/tool/toolversion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "platform/childprocess.h"

namespace {
// For both questions together: a tool that takes longer is taken as one that named no release.
constexpr int AnswerTimeoutMs = 10000;
constexpr int AnswerIntervalMs = 100;
// The tool's answers are a few kilobytes; more is not FFmpeg.
constexpr qint64 MaxAnswer = 64 * 1024;

// libavformat's major and minor version of each FFmpeg release: 59.27 is 5.1; from 60 on
// (6.x) each major release raises it by one.
bool releaseFromLibavformat(int LavfMajor, int LavfMinor, int &Major, int &Minor)
{
    if (LavfMajor >= 60) {
        Major = LavfMajor - 54;
        Minor = 0;
        return true;
    }
    if (LavfMajor == 59) {
        Major = 5;
        Minor = LavfMinor >= 27 ? 1 : 0;
        return true;
    }
    if (LavfMajor >= 52) { // 4.x and older: old enough to be named as such
        Major = LavfMajor >= 58 ? 4 : 3;
        Minor = 0;
        return true;
    }
    return false;
}

// What is known of one tool file, on the window's thread only.
struct TToolEntry {
    qint64 Size = -1;
    QDateTime Modified;
    std::optional<TToolVersion> Answer; // the last answer; final when it names the release
    QPointer<QThread> Query;            // the question under way, if any
};

QHash<QString, TToolEntry> &toolEntries()
{
    static QHash<QString, TToolEntry> Entries;
    return Entries;
}

// The entry of the tool file; what was known of it is forgotten when the file changed.
TToolEntry &entryOf(const QFileInfo &Tool)
{
    TToolEntry &Entry = toolEntries()[Tool.absoluteFilePath()];
    if (Entry.Size != Tool.size() || Entry.Modified != Tool.lastModified()) {
        Entry.Size = Tool.size();
        Entry.Modified = Tool.lastModified();
        Entry.Answer.reset();
    }
    return Entry;
}
} // namespace

bool TToolVersion::AtLeast(int WantedMajor, int WantedMinor) const
{
    if (!Known)
        return true;
    return Major > WantedMajor || (Major == WantedMajor && Minor >= WantedMinor);
}

TToolVersion ParseToolVersion(QStringView VersionOutput)
{
    TToolVersion Version;
    static const QRegularExpression FirstLine(QStringLiteral(R"(^ffmpeg version (\S+))"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch Named = FirstLine.match(VersionOutput);
    if (!Named.hasMatch())
        return Version;
    Version.Text = Named.captured(1);

    static const QRegularExpression Release(QStringLiteral(R"(^n?(\d+)\.(\d+))"));
    const QRegularExpressionMatch Numbers = Release.match(Version.Text);
    if (Numbers.hasMatch()) {
        Version.Major = Numbers.captured(1).toInt();
        Version.Minor = Numbers.captured(2).toInt();
        Version.Known = true;
        return Version;
    }
    static const QRegularExpression Library(QStringLiteral(R"(^\s*libavformat\s+(\d+)\.\s*(\d+)\.)"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch Lavf = Library.match(VersionOutput);
    if (Lavf.hasMatch())
        Version.Known = releaseFromLibavformat(Lavf.captured(1).toInt(), Lavf.captured(2).toInt(),
                                               Version.Major, Version.Minor);
    return Version;
}

namespace {
// Runs the tool with Arguments and gives what it writes to its standard output, or nothing when
// it fails or does not answer before Deadline. Blocks: runs on the worker thread.
QByteArray askTool(const QString &Tool, const QStringList &Arguments, const QDeadlineTimer &Deadline)
{
    QProcess Process;
    Process.setProgram(Tool);
    Process.setArguments(Arguments);
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.setStandardErrorFile(QProcess::nullDevice());
    PrepareChildProcess(Process);
    Process.start(QIODevice::ReadOnly);
    QByteArray Answer;
    // Read as it comes, so that a tool that prints without end is stopped at the limit.
    while (Process.state() != QProcess::NotRunning && Answer.size() < MaxAnswer && !Deadline.hasExpired()) {
        Process.waitForReadyRead(int(qBound(qint64(1), Deadline.remainingTime(), qint64(AnswerIntervalMs))));
        Answer += Process.read(MaxAnswer - Answer.size());
    }
    if (Process.state() != QProcess::NotRunning) {
        EndChildProcess(Process);
        Process.waitForFinished(1000);
        return {};
    }
    Answer += Process.read(MaxAnswer - Answer.size());
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0)
        return {};
    return Answer;
}

// Both questions, on the worker thread. A tool that named no release is not asked the second.
TToolVersion askVersion(const QString &Tool)
{
    const QDeadlineTimer Deadline(AnswerTimeoutMs);
    const QByteArray Named = askTool(Tool, {QStringLiteral("-hide_banner"), QStringLiteral("-version")}, Deadline);
    TToolVersion Version = ParseToolVersion(QString::fromLocal8Bit(Named));
    if (!Version.Known)
        return Version;
    // One filter name a line, after a heading.
    const QList<QByteArray> Filters =
        askTool(Tool, {QStringLiteral("-hide_banner"), QStringLiteral("-bsfs")}, Deadline).split('\n');
    Version.HasSetts = std::any_of(Filters.cbegin(), Filters.cend(),
                                   [](const QByteArray &Line) { return Line.trimmed() == "setts"; });
    return Version;
}

// Asks the tool on a worker thread; the answer is kept, on the window's thread, for the file as it
// was when asked.
void startQuery(const QFileInfo &Tool)
{
    const QString Key = Tool.absoluteFilePath();
    TToolEntry &Entry = entryOf(Tool);
    const auto Answer = std::make_shared<TToolVersion>();
    QThread *const Worker = QThread::create([Answer, Key] { *Answer = askVersion(Key); });
    const qint64 Size = Entry.Size;
    const QDateTime Modified = Entry.Modified;
    QObject::connect(Worker, &QThread::finished, QCoreApplication::instance(), [Worker, Answer, Key, Size, Modified] {
        TToolEntry &Asked = toolEntries()[Key];
        if (Asked.Query == Worker)
            Asked.Query = nullptr;
        if (Asked.Size == Size && Asked.Modified == Modified)
            Asked.Answer = *Answer;
    });
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    Entry.Query = Worker;
    Worker->start();
}

bool isTool(const QString &ToolPath, const QFileInfo &Tool)
{
    return !ToolPath.isEmpty() && Tool.isFile();
}
} // namespace

void LearnToolVersion(const QString &ToolPath)
{
    const QFileInfo Tool(ToolPath);
    // Answers come back through the application's event loop.
    if (!isTool(ToolPath, Tool) || !QCoreApplication::instance())
        return;
    const TToolEntry &Entry = entryOf(Tool);
    if (Entry.Query || (Entry.Answer && Entry.Answer->Known))
        return;
    startQuery(Tool);
}

std::optional<TToolVersion> KnownToolVersion(const QString &ToolPath)
{
    const QFileInfo Tool(ToolPath);
    if (!isTool(ToolPath, Tool))
        return TToolVersion{};
    const TToolEntry &Entry = entryOf(Tool);
    return Entry.Query ? std::nullopt : Entry.Answer;
}

std::optional<TToolVersion> ConverterToolVersionAnswering(const QString &ToolPath, TProgressProc ProgressProc)
{
    const QFileInfo Tool(ToolPath);
    if (!isTool(ToolPath, Tool) || !QCoreApplication::instance())
        return TToolVersion{};
    // True once the answer is at hand; asks anew when the file changed while it was asked.
    const auto Answered = [&] {
        if (KnownToolVersion(ToolPath))
            return true;
        if (!entryOf(Tool).Query)
            startQuery(Tool);
        return false;
    };
    if (Answered())
        return KnownToolVersion(ToolPath);

    QEventLoop Loop;
    bool Cancel = false;
    // The answer is kept by a call queued when the worker ends; this one is queued after it.
    QObject::connect(entryOf(Tool).Query.data(), &QThread::finished, &Loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer Answer;
    Answer.setInterval(AnswerIntervalMs);
    QObject::connect(&Answer, &QTimer::timeout, &Loop, [&] {
        if (ProgressProc)
            ProgressProc(0, 0, Cancel);
        Loop.quit();
    });
    Answer.start();
    while (!Cancel && !Answered())
        Loop.exec();
    if (Cancel)
        return std::nullopt;
    return KnownToolVersion(ToolPath);
}

TToolVersion ConverterToolVersion(const QString &ToolPath)
{
    return ConverterToolVersionAnswering(ToolPath, nullptr).value_or(TToolVersion{});
}

QString ToolTooOldMessage(const QString &ToolPath, const TToolVersion &Version)
{
    if (Version.AtLeast(OldestToolMajor, OldestToolMinor))
        return {};
    // The path as the file manager writes it (with backslashes on Windows).
    return QStringLiteral("The FFmpeg found at %1 is version %2. Kestrova needs FFmpeg %3.%4 or later.")
        .arg(QDir::toNativeSeparators(ToolPath), Version.Text, QString::number(OldestToolMajor), QString::number(OldestToolMinor));
}

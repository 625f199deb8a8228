// Asks the tool which release it is, on a worker thread, until it has said so, and reads the answer.
#include "engine/tool/toolversion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "platform/childprocess.h"

namespace {
// How long one question may go unanswered. The answers choose the option words, so a slow answer
// is waited for (the first file waits in the progress window, where Cancel works) rather than
// replaced by words that would change the picture; only a tool silent for this long counts as one
// that does not answer. Generous: a large static build on a cold disk, or one an antivirus scans
// first, may take many seconds to start.
constexpr int DefaultAnswerLimitMs = 60000;
int AnswerLimitMs = DefaultAnswerLimitMs;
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
    QPointer<QObject> Query;            // the question under way, if any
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
// The three questions to one tool file, asked in turn without blocking: the tool runs beside the
// window's event loop, which brings its answers. Each question is asked whatever the one before
// it brought (a build that names no release may still list its filters). A tool that fails or
// prints garbage answers with nothing (no release, no "setts", no "pad"); a tool silent past the
// limit is marked as such. The object keeps the answer for the file as it was when asked, then
// deletes itself.
class TVersionQuery final : public QObject
{
public:
    TVersionQuery(QString Key, qint64 Size, QDateTime Modified)
        : QObject(QCoreApplication::instance()), m_key(std::move(Key)), m_size(Size), m_modified(std::move(Modified))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { giveUp(); });
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { readAnswer(); });
        connect(&m_process, &QProcess::finished, this,
                [this](int Code, QProcess::ExitStatus Status) { answered(Status == QProcess::NormalExit && Code == 0); });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
            if (Error == QProcess::FailedToStart)
                startFailed();
        });
        PrepareChildProcess(m_process);
    }

    ~TVersionQuery() override
    {
        // The program may end while the tool still answers: nothing of this object hears of its end.
        QObject::disconnect(&m_process, nullptr, this, nullptr);
        if (m_process.state() != QProcess::NotRunning)
            EndChildProcess(m_process);
    }

    void start()
    {
        ask({QStringLiteral("-hide_banner"), QStringLiteral("-version")});
    }

private:
    enum class TQuestion { Version, BitstreamFilters, Filters };

    void ask(const QStringList &Arguments)
    {
        m_answer.clear();
        m_tooLong = false;
        m_process.setProgram(m_key);
        m_process.setArguments(Arguments);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_deadline.start(AnswerLimitMs);
        m_startAttempts = 1;
        m_process.start(QIODevice::ReadOnly);
    }

    // The system would not start the tool: tried again in a moment, a few times, within the limit.
    void startFailed()
    {
        if (m_given)
            return;
        if (m_startAttempts >= ChildStartAttempts) {
            notStarted();
            return;
        }
        QTimer::singleShot(ChildStartRetryMs, this, [this] {
            if (m_given)
                return;
            ++m_startAttempts;
            m_process.start(QIODevice::ReadOnly);
        });
    }

    void readAnswer()
    {
        if (m_tooLong) {
            m_process.readAll();
            return;
        }
        m_answer += m_process.read(MaxAnswer - m_answer.size());
        if (m_answer.size() >= MaxAnswer) {
            // More is not FFmpeg: the answer counts as none, and the next question follows its end.
            m_tooLong = true;
            EndChildProcess(m_process);
        }
    }

    // The tool could not be started (removed or made unrunnable since it was found): no more questions.
    void notStarted()
    {
        if (m_given)
            return;
        m_given = true;
        keep();
        deleteLater();
    }

    void answered(bool Normal)
    {
        if (m_given) {
            deleteLater(); // the tool given up on has ended
            return;
        }
        if (!m_tooLong) // the rest of the answer; the tool has ended
            m_answer += m_process.read(MaxAnswer - m_answer.size());
        m_deadline.stop();
        const QByteArray Answer = Normal && !m_tooLong && m_answer.size() < MaxAnswer ? m_answer : QByteArray();
        switch (m_question) {
        case TQuestion::Version:
            m_version = ParseToolVersion(QString::fromLocal8Bit(Answer));
            m_question = TQuestion::BitstreamFilters;
            askNext({QStringLiteral("-hide_banner"), QStringLiteral("-bsfs")});
            return;
        case TQuestion::BitstreamFilters: {
            // One filter name a line, after a heading.
            const QList<QByteArray> Filters = Answer.split('\n');
            m_version.HasSetts = std::any_of(Filters.cbegin(), Filters.cend(),
                                             [](const QByteArray &Line) { return Line.trimmed() == "setts"; });
            m_question = TQuestion::Filters;
            askNext({QStringLiteral("-hide_banner"), QStringLiteral("-filters")});
            return;
        }
        case TQuestion::Filters: {
            // " .. pad               V->V       Pad the input video.": the name is the second word.
            const QList<QByteArray> Lines = Answer.split('\n');
            const auto HasFilter = [&Lines](const QByteArray &Name) {
                return std::any_of(Lines.cbegin(), Lines.cend(), [&Name](const QByteArray &Line) {
                    const QList<QByteArray> Words = Line.simplified().split(' ');
                    return Words.size() > 2 && Words[1] == Name;
                });
            };
            m_version.HasPad = HasFilter("pad");
            m_version.HasSetParams = HasFilter("setparams");
            m_version.HasToneMapping = HasFilter("zscale") && HasFilter("tonemap") && HasFilter("sidedata");
            m_version.HasSilentStart = HasFilter("asplit") && HasFilter("atrim") && HasFilter("volume")
                                       && HasFilter("apad") && HasFilter("concat");
            keep();
            deleteLater();
            return;
        }
        }
    }

    // The next question, once this process's end has been delivered everywhere.
    void askNext(const QStringList &Arguments)
    {
        QTimer::singleShot(0, this, [this, Arguments] {
            if (!m_given)
                ask(Arguments);
        });
    }

    // A question went unanswered past the limit: the tool is silent, and stopped.
    void giveUp()
    {
        if (m_given)
            return;
        m_given = true;
        m_version.Silent = true;
        keep();
        if (m_process.state() == QProcess::NotRunning) {
            deleteLater();
            return;
        }
        EndChildProcess(m_process); // deleted once its end is reported
    }

    void keep()
    {
        m_deadline.stop();
        TToolEntry &Asked = toolEntries()[m_key];
        if (Asked.Query == this)
            Asked.Query = nullptr;
        if (Asked.Size == m_size && Asked.Modified == m_modified)
            Asked.Answer = m_version;
    }

    const QString m_key;
    const qint64 m_size;
    const QDateTime m_modified;
    QProcess m_process{this};
    QTimer m_deadline{this};
    QByteArray m_answer;
    TToolVersion m_version;
    TQuestion m_question = TQuestion::Version;
    int m_startAttempts = 0;
    bool m_tooLong = false; // the answer under way outgrew what FFmpeg prints
    bool m_given = false;   // the questions are over: given up on, or the tool would not start
};

void startQuery(const QFileInfo &Tool)
{
    TToolEntry &Entry = entryOf(Tool);
    auto *const Query = new TVersionQuery(Tool.absoluteFilePath(), Entry.Size, Entry.Modified);
    Entry.Query = Query;
    Query->start();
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
    if (Entry.Query || (Entry.Answer && Entry.Answer->Known && !Entry.Answer->Silent))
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
    // The question's end quits the loop; the answer was kept before it.
    QObject::connect(entryOf(Tool).Query.data(), &QObject::destroyed, &Loop, &QEventLoop::quit, Qt::QueuedConnection);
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

void SetToolAnswerLimit(int Milliseconds)
{
    AnswerLimitMs = Milliseconds > 0 ? Milliseconds : DefaultAnswerLimitMs;
}

QString ToolAnswerMessage(const QString &ToolPath, const TToolVersion &Version)
{
    if (Version.Silent)
        return QStringLiteral("The FFmpeg found at %1 did not answer when asked which release it is.")
            .arg(QDir::toNativeSeparators(ToolPath));
    return ToolTooOldMessage(ToolPath, Version);
}

QString ToolTooOldMessage(const QString &ToolPath, const TToolVersion &Version)
{
    if (Version.AtLeast(OldestToolMajor, OldestToolMinor))
        return {};
    // The path as the file manager writes it (with backslashes on Windows).
    return QStringLiteral("The FFmpeg found at %1 is version %2. Kestrova needs FFmpeg %3.%4 or later.")
        .arg(QDir::toNativeSeparators(ToolPath), Version.Text, QString::number(OldestToolMajor), QString::number(OldestToolMinor));
}

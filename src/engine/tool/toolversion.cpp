// Asks the tool which release it is, once per tool file, and reads the answer.
#include "engine/tool/toolversion.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

#include "platform/childprocess.h"

namespace {
constexpr int AnswerTimeoutMs = 10000;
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

struct TCachedVersion {
    qint64 Size = -1;
    QDateTime Modified;
    TToolVersion Version;
};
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
// it fails or does not answer in time.
QByteArray askTool(const QString &Tool, const QStringList &Arguments)
{
    QProcess Process;
    Process.setProgram(Tool);
    Process.setArguments(Arguments);
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.setStandardErrorFile(QProcess::nullDevice());
    PrepareChildProcess(Process);
    QEventLoop Loop;
    QTimer Timeout;
    Timeout.setSingleShot(true);
    QObject::connect(&Timeout, &QTimer::timeout, &Loop, &QEventLoop::quit);
    QObject::connect(&Process, &QProcess::finished, &Loop, &QEventLoop::quit);
    QObject::connect(&Process, &QProcess::errorOccurred, &Loop, &QEventLoop::quit);
    QByteArray Answer;
    QObject::connect(&Process, &QProcess::readyReadStandardOutput, &Loop, [&] {
        Answer += Process.read(MaxAnswer - Answer.size());
        if (Answer.size() >= MaxAnswer)
            Loop.quit();
    });
    Process.start(QIODevice::ReadOnly);
    Timeout.start(AnswerTimeoutMs);
    if (Process.state() != QProcess::NotRunning)
        Loop.exec();
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(1000);
        return {};
    }
    Answer += Process.read(MaxAnswer - Answer.size());
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0)
        return {};
    return Answer;
}
} // namespace

TToolVersion ConverterToolVersion(const QString &ToolPath)
{
    static QHash<QString, TCachedVersion> Cache;
    const QFileInfo Tool(ToolPath);
    if (ToolPath.isEmpty() || !Tool.isFile())
        return {};
    const QString Key = Tool.absoluteFilePath();
    const auto Found = Cache.constFind(Key);
    if (Found != Cache.cend() && Found->Size == Tool.size() && Found->Modified == Tool.lastModified())
        return Found->Version;

    const QByteArray Named = askTool(Key, {QStringLiteral("-hide_banner"), QStringLiteral("-version")});
    TToolVersion Version = ParseToolVersion(QString::fromLocal8Bit(Named));
    // One filter name a line, after a heading.
    const QList<QByteArray> Filters = askTool(Key, {QStringLiteral("-hide_banner"), QStringLiteral("-bsfs")}).split('\n');
    Version.HasSetts = std::any_of(Filters.cbegin(), Filters.cend(),
                                   [](const QByteArray &Line) { return Line.trimmed() == "setts"; });
    Cache.insert(Key, TCachedVersion{Tool.size(), Tool.lastModified(), Version});
    return Version;
}

QString ToolTooOldMessage(const QString &ToolPath, const TToolVersion &Version)
{
    if (Version.AtLeast(OldestToolMajor, OldestToolMinor))
        return {};
    return QStringLiteral("The FFmpeg found at %1 is version %2. Kestrova needs FFmpeg %3.%4 or later.")
        .arg(ToolPath, Version.Text, QString::number(OldestToolMajor), QString::number(OldestToolMinor));
}

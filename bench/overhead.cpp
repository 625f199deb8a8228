// What the program adds to FFmpeg's own work when it converts a batch.
//
// Makes five WebM samples, then converts them in several rounds, each round both ways and in
// alternating order: through the real main window (its files added, the convert button's handler
// run, the progress window doing the batch, one file at a time) and with the fixed FFmpeg words
// (and the program's rates for each file) run one after another from a shell script. Both run the tool at the
// same lowered priority, so only the wrapper and the words that fit pictures and time stamps
// differ.
//
// Usage: overhead [rounds]
//
// Prints overhead_ratio (median over the rounds of window time / script time), the same of the
// tools' CPU time (overhead_tool_cpu_ratio: what the words cost, less noisy on a busy machine) and
// own_cpu_percent: the program's own CPU time during its batches (its start-up excluded) as a
// percentage of the CPU time of the tools it ran. Details go to the error stream.
#include "benchsupport.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include "engine/conversion.h"
#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"
#include "engine/tool/toolpath.h"
#include "platform/shell.h"
#include "ui/main/mainform.h"
#include "ui/progress/concurrency.h"
#include "ui/main/messages.h"

namespace {
constexpr int Files = 5;
constexpr int Seconds = 12;
constexpr int DefaultRounds = 3;
constexpr int ToolNiceness = 10; // what the program gives the tool

double cpuMs(int Who)
{
    rusage Usage{};
    getrusage(Who, &Usage);
    return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1000.0
           + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1000.0;
}

bool makeSample(const QString &Path, int Index)
{
    const QString Size = QStringLiteral("960x540");
    const QStringList Arguments{
        QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(Size).arg(Seconds),
        QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(220 * Index).arg(Seconds),
        QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"), QStringLiteral("realtime"),
        QStringLiteral("-cpu-used"), QStringLiteral("8"), QStringLiteral("-row-mt"), QStringLiteral("1"),
        QStringLiteral("-b:v"), QStringLiteral("1500k"),
        // Tagged BT.709 limited range in the head and the bitstream, as a browser's VP9 recording
        // is: the program then keeps the pictures' colour as they are. (An untagged one is
        // converted from the decoder's BT.601 into BT.709, a colour conversion of its own.)
        QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_primaries"), QStringLiteral("bt709"),
        QStringLiteral("-color_trc"), QStringLiteral("bt709"), QStringLiteral("-color_range"), QStringLiteral("tv"),
        QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("96k"),
        QStringLiteral("file:") + Path};
    return QProcess::execute(QStringLiteral("ffmpeg"), Arguments) == 0 && QFileInfo(Path).size() > 0;
}

QString shellQuoted(const QString &Word)
{
    QString Quoted = Word;
    Quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + Quoted + u'\'';
}

// The fixed words, and the rate caps the program gives this source's picture and sound (so that
// both ways encode at the same rates, and only the words that fit pictures and time stamps differ).
QStringList fixedWordsFor(const QString &Tool, const QString &Source)
{
    QStringList Words = ConverterOptions.split(u' ', Qt::SkipEmptyParts);
    const TSourceHeader Header = ReadSourceHeader(Source);
    const QStringList Program = ConverterOptionWords(Header, WalkSourceBlocks(Header, Source), ConverterToolVersion(Tool));
    for (qsizetype I = 0; I + 1 < Program.size(); ++I) {
        if (Program[I].startsWith(QLatin1String("-maxrate")) || Program[I].startsWith(QLatin1String("-bufsize"))
            || Program[I].startsWith(QLatin1String("-b:a:")))
            Words << Program[I] << Program[I + 1];
    }
    return Words;
}

// The commands the program runs for these files, one after another, started as the runner starts
// them: no input, the output and the error stream discarded.
QString scriptFor(const QString &Tool, const QStringList &Sources, const QString &OutputFolder)
{
    QString Script = QStringLiteral("set -e\n");
    for (const QString &Source : Sources) {
        const QString Destination = QDir(OutputFolder).filePath(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"));
        QString Line = QStringLiteral("nice -n %1 %2").arg(ToolNiceness).arg(shellQuoted(Tool));
        for (const QString &Argument : ConverterArguments(Source, Destination, fixedWordsFor(Tool, Source)))
            Line += u' ' + shellQuoted(Argument);
        Script += Line + QStringLiteral(" </dev/null >/dev/null 2>&1\n");
    }
    return Script;
}

} // namespace

int main(int argc, char *argv[])
{
    const QTemporaryDir Work;
    if (!Work.isValid())
        return 1;
    // Settings (the run count) go to the work folder, never the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Work.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication Application(argc, argv);
    // overhead [rounds]
    const int Rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : DefaultRounds;
    SetShellHook([](const QString &, const QString &) {});
    QString LastMessage;
    SetMessageHook([&](TMessageKind, const QString &, const QString &Text) { LastMessage = Text; });

    // One file at a time, as the script runs them: what the program adds to each file's conversion,
    // not what running several at once gains (bench/batch measures that).
    SetBatchMachine(TMachine{1, 0});
    TMainForm Form;
    Form.show();
    const QString Tool = FindConverterTool(Form.AppPath);
    if (Tool.isEmpty()) {
        std::fprintf(stderr, "FFmpeg was not found\n");
        return 1;
    }

    QStringList Sources;
    for (int I = 1; I <= Files; ++I) {
        const QString Path = Work.filePath(QStringLiteral("sample%1.webm").arg(I));
        if (!makeSample(Path, I)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(Path));
            return 1;
        }
        Sources << Path;
    }

    std::vector<double> Ratios;
    std::vector<double> CpuRatios; // the tool's CPU time through the window ÷ by the script
    double OwnMs = 0;
    double ToolMs = 0;
    for (int Round = 1; Round <= Rounds; ++Round) {
        double ScriptMs = 0;
        double WindowMs = 0;
        double ScriptCpuMs = 0;
        double WindowCpuMs = 0;
        const auto runScript = [&] {
            const QString Folder = Work.filePath(QStringLiteral("script%1").arg(Round));
            QDir().mkpath(Folder);
            const QString Script = scriptFor(Tool, Sources, Folder); // written before the clock starts
            const double ChildrenBefore = cpuMs(RUSAGE_CHILDREN);
            QElapsedTimer Clock;
            Clock.start();
            const int Code = QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Script});
            ScriptMs = double(Clock.nsecsElapsed()) / 1e6;
            ScriptCpuMs = cpuMs(RUSAGE_CHILDREN) - ChildrenBefore;
            QDir(Folder).removeRecursively();
            return Code == 0;
        };
        const auto runWindow = [&] {
            const QString Folder = Work.filePath(QStringLiteral("window%1").arg(Round));
            QDir().mkpath(Folder);
            Form.rbOtherFolder->click();
            Form.edOutputFolder->setText(Folder);
            for (const QString &Source : Sources)
                Form.AddFile(Source);
            LastMessage.clear();
            const double SelfBefore = cpuMs(RUSAGE_SELF);
            const double ChildrenBefore = cpuMs(RUSAGE_CHILDREN);
            QElapsedTimer Clock;
            Clock.start();
            Form.btnConvertClick();
            WindowMs = double(Clock.nsecsElapsed()) / 1e6;
            OwnMs += cpuMs(RUSAGE_SELF) - SelfBefore;
            WindowCpuMs = cpuMs(RUSAGE_CHILDREN) - ChildrenBefore;
            ToolMs += WindowCpuMs;
            QDir(Folder).removeRecursively();
            return Form.FileCount() == 0 && LastMessage == QStringLiteral("The conversion is finished.");
        };
        const bool Ok = Round % 2 ? (runScript() && runWindow()) : (runWindow() && runScript());
        if (!Ok) {
            std::fprintf(stderr, "round %d: a conversion failed (%s)\n", Round, qPrintable(LastMessage));
            return 1;
        }
        std::fprintf(stderr, "overhead round %d: script %.0f ms, window %.0f ms, ratio %.4f; tool cpu %.0f / %.0f ms, ratio %.4f\n",
                     Round, ScriptMs, WindowMs, WindowMs / ScriptMs, WindowCpuMs, ScriptCpuMs, WindowCpuMs / ScriptCpuMs);
        Ratios.push_back(WindowMs / ScriptMs);
        CpuRatios.push_back(WindowCpuMs / ScriptCpuMs);
    }

    const double MediaMinutes = Rounds * Files * Seconds / 60.0;
    std::fprintf(stderr, "own cpu: %.0f ms for %.0f ms of the tool's, %.1f ms per minute of media\n", OwnMs,
                 ToolMs, OwnMs / MediaMinutes);
    std::printf("overhead_ratio=%.3f\n", median(Ratios));
    std::printf("overhead_tool_cpu_ratio=%.3f\n", median(CpuRatios));
    std::printf("own_cpu_percent=%.2f\n", ToolMs > 0 ? OwnMs / ToolMs * 100 : -1.0);
    return 0;
}

// The same batch converted one file at a time and as the program now runs it (several at once
// where the machine has room), on 2, 4, 8 and all cores: wall time, the tools' CPU time and the
// cores they kept busy (CPU time / wall time). The batch: the real recordings beside the project
// plus four generated 1080p files (made once with the system's FFmpeg).
//
// Usage: batch [CORES...]   (default: 2 4 8 all). Each figure comes from a run of this program
// under "taskset -c 0-(CORES-1)", so the batch sees only those cores, as a user's machine would.
// KESTROVA_BENCH_FFMPEG names the FFmpeg to convert with (default: the system's).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

#include "engine/tool/toolversion.h"
#include "ui/progress/batchdriver.h"
#include "ui/progress/concurrency.h"

namespace {
const QString SystemFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

QString tool()
{
    const QString Chosen = qEnvironmentVariable("KESTROVA_BENCH_FFMPEG");
    return Chosen.isEmpty() ? SystemFfmpeg : Chosen;
}

double childCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// The batch's sources: the recordings and the generated files, made when missing.
QStringList sources()
{
    QStringList Files;
    const QDir Recordings(QStringLiteral(KESTROVA_SOURCE_DIR "/../shared/recordings"));
    for (const QString &Name : Recordings.entryList({QStringLiteral("*.webm")}, QDir::Files, QDir::Name))
        Files << Recordings.filePath(Name);
    const QString Cache = QStringLiteral(KESTROVA_SOURCE_DIR "/build/bench-batch");
    QDir().mkpath(Cache);
    for (int I = 1; I <= 4; ++I) {
        const QString Path = QStringLiteral("%1/fullhd%2.webm").arg(Cache).arg(I);
        if (!QFileInfo::exists(Path)) {
            const QStringList Arguments{"-v", "error", "-y", "-f", "lavfi", "-i",
                                        QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=6,noise=alls=%1:allf=t").arg(8 * I),
                                        "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                                        "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4M",
                                        "-c:a", "libopus", Path};
            if (QProcess::execute(SystemFfmpeg, Arguments) != 0)
                qFatal("could not make %s", qPrintable(Path));
        }
        Files << Path;
    }
    return Files;
}

// One batch in this process: "one" one file at a time, "batch" as the program plans it.
int runOnce(const QString &Mode)
{
    const QStringList Sources = sources();
    QTemporaryDir Out;
    QList<TBatchDriver::TFile> Files;
    for (const QString &Source : Sources)
        Files.append({Source, Out.filePath(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"))});
    const TMachine Machine = Mode == u"one" ? TMachine{1, 0} : ThisMachine();
    const QString Tool = tool();
    TBatchDriver Driver(Tool, ConverterToolVersion(Tool), Files, Machine);
    int Converted = 0;
    QElapsedTimer Clock;
    // Each file's start and end on the batch's clock, to the error stream: where the batch waits.
    QObject::connect(&Driver, &TBatchDriver::fileStarted, [&](int File) {
        std::fprintf(stderr, "%s %7.2f s start %s\n", qPrintable(Mode), Clock.elapsed() / 1000.0,
                     qPrintable(QFileInfo(Sources[File]).fileName()));
    });
    QObject::connect(&Driver, &TBatchDriver::fileFinished, [&](int File, bool Ok, const QString &Reason) {
        std::fprintf(stderr, "%s %7.2f s end   %s\n", qPrintable(Mode), Clock.elapsed() / 1000.0,
                     qPrintable(QFileInfo(Sources[File]).fileName()));
        if (Ok)
            ++Converted;
        else
            std::fprintf(stderr, "%s: %s\n", qPrintable(Sources[File]), qPrintable(Reason));
    });
    QObject::connect(&Driver, &TBatchDriver::allFinished, qApp, &QCoreApplication::quit);
    const double CpuBefore = childCpuSeconds();
    Clock.start();
    Driver.start();
    QCoreApplication::exec();
    const double Wall = Clock.elapsed() / 1000.0;
    const double Cpu = childCpuSeconds() - CpuBefore;
    std::printf("wall=%.2f cpu=%.2f files=%lld converted=%d atonce=%d cores=%d\n", Wall, Cpu,
                qlonglong(Sources.size()), Converted, Driver.mostAtOnce(), ThisMachine().Cores);
    return Converted == Sources.size() ? 0 : 1;
}

// Runs this program under taskset on the first Cores cores and reads its figures.
QMap<QString, double> measure(int Cores, const QString &Mode)
{
    QProcess Run;
    Run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Run.start(QStringLiteral("taskset"), {QStringLiteral("-c"), QStringLiteral("0-%1").arg(Cores - 1),
                                          QCoreApplication::applicationFilePath(), QStringLiteral("--run"), Mode});
    Run.waitForFinished(-1);
    QMap<QString, double> Figures;
    for (const QString &Word : QString::fromLocal8Bit(Run.readAllStandardOutput()).simplified().split(u' '))
        Figures[Word.section(u'=', 0, 0)] = Word.section(u'=', 1).toDouble();
    return Figures;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    const QStringList Arguments = App.arguments().mid(1);
    if (Arguments.size() == 2 && Arguments[0] == u"--run")
        return runOnce(Arguments[1]);

    const int All = QThread::idealThreadCount();
    QList<int> CoreCounts;
    for (const QString &Word : Arguments.isEmpty() ? QStringList{"2", "4", "8", "all"} : Arguments)
        CoreCounts << (Word == u"all" ? All : qBound(1, Word.toInt(), All));
    sources(); // made before any clock runs
    std::printf("tool=%s files=%lld\n", qPrintable(tool()), qlonglong(sources().size()));
    for (const int Cores : CoreCounts) {
        QFile Load(QStringLiteral("/proc/loadavg"));
        Load.open(QIODevice::ReadOnly);
        const QByteArray LoadBefore = Load.readAll().split(' ').value(0);
        const QMap<QString, double> One = measure(Cores, QStringLiteral("one"));
        const QMap<QString, double> Batch = measure(Cores, QStringLiteral("batch"));
        std::printf("cores=%d load=%s one_wall=%.2f one_cpu=%.2f one_busy=%.2f batch_wall=%.2f batch_cpu=%.2f "
                    "batch_busy=%.2f batch_atonce=%d wall_ratio=%.3f converted=%d/%d\n",
                    Cores, LoadBefore.constData(), One["wall"], One["cpu"], One["cpu"] / One["wall"], Batch["wall"],
                    Batch["cpu"], Batch["cpu"] / Batch["wall"], int(Batch["atonce"]), Batch["wall"] / One["wall"],
                    int(Batch["converted"]), int(Batch["files"]));
        std::fflush(stdout);
    }
    return 0;
}

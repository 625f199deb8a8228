// What fitting every picture into the declared size costs a recording whose size never changes.
//
// Makes a 20 s 1280x720 VP9 WebM of one size, in full range as browsers record (the range whose
// words have the most steps on FFmpeg before 7.0). Converts it in turns with the program's words
// and with the same words carrying the even-size filter of before instead of the fitting, three
// times each, and prints the median CPU time (user + system of FFmpeg) of each and their ratio
// (the goal: 1.02 or less), and whether the two MP4 files are the same bytes.
//
// Usage: picturesize [work-folder [ffmpeg]]   (a temporary folder and the FFmpeg the program
// finds by default; a given folder keeps the sample)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include "benchsupport.h"
#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"

namespace {
bool makeSample(const QString &Path)
{
    if (QFile::exists(Path))
        return true;
    const QStringList Arguments{
        "-nostdin", "-y", "-v", "error",
        "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20",
        "-vf", "scale=out_range=full,format=yuv420p", "-color_range", "pc",
        "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "2000k",
        "-c:a", "libopus", "file:" + Path + ".part.webm"};
    QProcess Ffmpeg;
    Ffmpeg.start(QStringLiteral("ffmpeg"), Arguments);
    if (!Ffmpeg.waitForFinished(-1) || Ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", Ffmpeg.readAllStandardError().constData());
        return false;
    }
    return QFile::rename(Path + ".part.webm", Path);
}

double childCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of one conversion; negative when it failed.
double convert(const QString &Tool, const QString &Source, const QString &Destination, const QStringList &Words)
{
    QFile::remove(Destination);
    QString Output;
    QString Reason;
    const double CpuBefore = childCpuSeconds();
    if (!ExecuteConverter(Tool, Source, Destination, Words, Output, nullptr, Reason)) {
        std::fprintf(stderr, "%s\n", qPrintable(Reason));
        return -1;
    }
    return childCpuSeconds() - CpuBefore;
}

QByteArray contents(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Temporary;
    const QString Work = App.arguments().size() > 1 ? App.arguments().at(1) : Temporary.path();
    QDir().mkpath(Work);
    const QString Tool = App.arguments().size() > 2 ? App.arguments().at(2) : FindConverterTool(QString());
    const QString Source = Work + QStringLiteral("/one size.webm");
    if (Tool.isEmpty() || !makeSample(Source)) {
        std::fprintf(stderr, "FFmpeg is missing or the sample could not be made\n");
        return 1;
    }
    const QStringList After = ConverterOptionWords(Source, Tool);
    QStringList Before = After;
    const qsizetype At = Before.indexOf(QStringLiteral("-filter:v:0"));
    if (At < 0) {
        std::fprintf(stderr, "no picture filter in the words: %s\n", qPrintable(After.join(u' ')));
        return 1;
    }
    Before[At] = QStringLiteral("-vf");
    Before[At + 1] = QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    std::fprintf(stderr, "words: %s\n", qPrintable(After.join(u' ')));

    const QString BeforeFile = Work + QStringLiteral("/before.mp4");
    const QString AfterFile = Work + QStringLiteral("/after.mp4");
    std::vector<double> BeforeCpu, AfterCpu;
    for (int Run = 0; Run < 3; ++Run) {
        BeforeCpu.push_back(convert(Tool, Source, BeforeFile, Before));
        AfterCpu.push_back(convert(Tool, Source, AfterFile, After));
        if (BeforeCpu.back() < 0 || AfterCpu.back() < 0)
            return 1;
        std::fprintf(stderr, "run %d: before %.2f s, after %.2f s\n", Run + 1, BeforeCpu.back(), AfterCpu.back());
    }
    const double BeforeMedian = median(BeforeCpu);
    const double AfterMedian = median(AfterCpu);
    std::printf("picturesize_before_cpu_s=%.2f\n", BeforeMedian);
    std::printf("picturesize_after_cpu_s=%.2f\n", AfterMedian);
    std::printf("picturesize_cpu_ratio=%.3f\n", AfterMedian / BeforeMedian);
    std::printf("picturesize_same_bytes=%s\n", contents(BeforeFile) == contents(AfterFile) ? "yes" : "no");
    QFile::remove(BeforeFile);
    QFile::remove(AfterFile);
    return 0;
}

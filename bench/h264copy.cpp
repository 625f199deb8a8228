// What copying H.264 video saves over encoding it again.
//
// Makes a 60 s 1280x720 WebM with H.264 video (High, 30 fps, as x264 writes it) and Opus sound,
// then converts it twice: with the program's words for it, which copy the video, and with the
// fixed words, which encode every video stream as the program did before. Prints for each the
// tool's CPU time (user + system of FFmpeg) and the wall time, and the ratios encode / copy.
// On a shared machine the wall time mostly measures the other load; the CPU time is the figure.
//
// Usage: h264copy [work-folder]   (a temporary folder by default; a given one keeps the sample)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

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
        "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-c:a", "libopus", "-b:a", "96k",
        "-f", "matroska", "file:" + Path + ".part"};
    QProcess Ffmpeg;
    Ffmpeg.start(QStringLiteral("ffmpeg"), Arguments);
    if (!Ffmpeg.waitForFinished(-1) || Ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", Ffmpeg.readAllStandardError().constData());
        return false;
    }
    return QFile::rename(Path + ".part", Path);
}

double childCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

struct TCost {
    double Cpu = -1;
    double Wall = -1;
};

TCost convert(const char *Name, const QString &Tool, const QString &Source, const QString &Destination,
              const QStringList &OptionWords)
{
    QFile::remove(Destination);
    std::fprintf(stderr, "%s: %s\n", Name, qPrintable(OptionWords.join(u' ')));
    QString Output;
    QString Reason;
    const double CpuBefore = childCpuSeconds();
    QElapsedTimer Wall;
    Wall.start();
    const bool Converted = ExecuteConverter(Tool, Source, Destination, OptionWords, Output, nullptr, Reason);
    TCost Cost{childCpuSeconds() - CpuBefore, double(Wall.nsecsElapsed()) / 1e9};
    QFile::remove(Destination);
    if (!Converted) {
        std::fprintf(stderr, "%s: %s\n", Name, qPrintable(Reason));
        return {};
    }
    std::printf("h264_%s_cpu_s=%.2f\n", Name, Cost.Cpu);
    std::printf("h264_%s_wall_s=%.2f\n", Name, Cost.Wall);
    std::fflush(stdout);
    return Cost;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Temporary;
    const QString Work = App.arguments().size() > 1 ? App.arguments().at(1) : Temporary.path();
    QDir().mkpath(Work);
    const QString Tool = FindConverterTool(QString());
    const QString Source = Work + QStringLiteral("/h264 720p.webm");
    const QString Destination = Work + QStringLiteral("/h264 720p.mp4");
    if (Tool.isEmpty() || !makeSample(Source)) {
        std::fprintf(stderr, "FFmpeg is missing or the sample could not be made\n");
        return 1;
    }
    const QStringList CopyWords = ConverterOptionWords(Source, Tool);
    if (!CopyWords.contains(QStringLiteral("copy"))) {
        std::fprintf(stderr, "the sample's video is not copied\n");
        return 1;
    }
    const TCost Copy = convert("copy", Tool, Source, Destination, CopyWords);
    const TCost Encode = convert("encode", Tool, Source, Destination,
                                 ConverterOptions.split(u' ', Qt::SkipEmptyParts));
    if (Copy.Cpu <= 0 || Copy.Wall <= 0 || Encode.Cpu <= 0)
        return 1;
    std::printf("h264_cpu_encode_per_copy=%.1f\n", Encode.Cpu / Copy.Cpu);
    std::printf("h264_wall_encode_per_copy=%.1f\n", Encode.Wall / Copy.Wall);
    return 0;
}

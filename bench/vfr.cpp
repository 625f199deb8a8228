// What a browser's screen recording costs to convert, and whether its frames come through once.
//
// Makes a 60 s 1280x720 WebM shaped like a screen recording made in a browser: a 1 ms clock with
// no stored frame duration, frames a little irregular, long stretches where the screen stands
// still (one frame a second, as recorders keep the stream alive) and a few bursts of motion at
// 30 fps. Converts it with the options the program used before it kept variable frame rates (a
// constant rate, which FFmpeg guesses as 1000 fps from the clock) and with today's, and counts
// the frames with ffprobe.
//
// Usage: vfr [work-folder]   (a temporary folder by default; a given one keeps the sample)
//
// Prints vfr_frames_in, then for "before" and "after": vfr_frames_out_per_in (the goal is 1.00),
// cpu_s (the conversion's CPU time, user + system, of FFmpeg) and h264_level. Details go to the
// error stream.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"

namespace {
// The fixed options before this program kept every frame at its own time.
const QString OptionsBefore = QStringLiteral(
    "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p "
    "-c:a aac -b:a 160k -movflags +faststart");

bool makeSample(const QString &Path)
{
    if (QFile::exists(Path))
        return true;
    // Motion in the first 3 s of every 15 s; a still screen (a grey frame) in between, thinned by
    // mpdecimate to one frame a second.
    const QStringList Arguments{
        "-nostdin", "-y", "-v", "error",
        "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60",
        "-f", "lavfi", "-i", "color=c=0x3050a0:size=1280x720:rate=30:duration=60",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
        "-filter_complex",
        "[0:v][1:v]overlay=enable='gte(mod(t,15),3)',mpdecimate=max=30,settb=1/1000,"
        "setpts='trunc(T*1000+random(0)*17)'",
        "-map", "2:a", "-fps_mode", "vfr", "-r", "1000",
        "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "1500k",
        "-c:a", "libopus", "file:" + Path + ".part.webm"};
    QProcess Ffmpeg;
    Ffmpeg.start(QStringLiteral("ffmpeg"), Arguments);
    if (!Ffmpeg.waitForFinished(-1) || Ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", Ffmpeg.readAllStandardError().constData());
        return false;
    }
    return QFile::rename(Path + ".part.webm", Path);
}

QString probe(const QString &Path, const QStringList &Arguments)
{
    QProcess Ffprobe;
    Ffprobe.start(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-select_streams", "v:0"} + Arguments +
                                                 QStringList{"-of", "default=nw=1:nk=1", "file:" + Path});
    Ffprobe.waitForFinished(-1);
    return QString::fromUtf8(Ffprobe.readAllStandardOutput()).trimmed();
}

int frames(const QString &Path)
{
    return probe(Path, {"-count_frames", "-show_entries", "stream=nb_read_frames"}).toInt();
}

double childCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

bool convertAndReport(const char *Name, const QString &Tool, const QString &Source, const QString &Destination,
                      const QStringList &OptionWords, int FramesIn)
{
    QFile::remove(Destination);
    QString Output;
    QString Reason;
    const double CpuBefore = childCpuSeconds();
    const bool Converted = ExecuteConverter(Tool, Source, Destination, OptionWords, Output, nullptr, Reason);
    const double Cpu = childCpuSeconds() - CpuBefore;
    if (!Converted) {
        std::fprintf(stderr, "%s: %s\n", Name, qPrintable(Reason));
        return false;
    }
    const int FramesOut = frames(Destination);
    std::printf("%s_vfr_frames_out_per_in=%.2f\n", Name, double(FramesOut) / FramesIn);
    std::printf("%s_cpu_s=%.1f\n", Name, Cpu);
    std::printf("%s_h264_level=%s\n", Name, qPrintable(probe(Destination, {"-show_entries", "stream=level"})));
    std::fprintf(stderr, "%s: %d frames out\n", Name, FramesOut);
    QFile::remove(Destination);
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Temporary;
    const QString Work = App.arguments().size() > 1 ? App.arguments().at(1) : Temporary.path();
    QDir().mkpath(Work);
    const QString Tool = FindConverterTool(QString());
    const QString Source = Work + QStringLiteral("/screen recording.webm");
    const QString Destination = Work + QStringLiteral("/screen recording.mp4");
    if (Tool.isEmpty() || !makeSample(Source)) {
        std::fprintf(stderr, "FFmpeg is missing or the sample could not be made\n");
        return 1;
    }
    const int FramesIn = frames(Source);
    std::printf("vfr_frames_in=%d\n", FramesIn);
    std::fflush(stdout);
    const bool Ok = convertAndReport("before", Tool, Source, Destination, OptionsBefore.split(u' '), FramesIn) &&
                    convertAndReport("after", Tool, Source, Destination, ConverterOptionWords(Source, Tool), FramesIn);
    return Ok ? 0 : 1;
}

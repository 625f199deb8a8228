// How large the outputs are next to their sources, and how close to them: the words before the
// rate cap and the program's words, per source.
//
// Each source is converted twice with the tool found as the program finds it: with the words of
// a source whose blocks were not walked (every picture fitted, no cap: the words before the cap)
// and with the program's words. Each output is compared with the decoded source by SSIM (the
// pictures of both fitted into the output's first size as the words fit them, a copied stream's
// later sizes included; frames matched by their order: a steady source's 1 ms times lie up to
// half a millisecond off the output's exact rate grid, and matched by time every other frame would
// meet its neighbour).
//
// Usage: size [source.webm ...]   (the real recordings in ../shared/recordings by default)
//
// Prints per source size_<name>_source_bytes, _before_ratio / _ratio (output ÷ source bytes),
// _before_ssim / _ssim, _before_cpu_s / _cpu_s (the tool's CPU time), and over all sources
// size_worst_ratio, size_worst_ssim and size_cpu_ratio (program ÷ before). Details go to the
// error stream.
#include "benchsupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

#include "engine/conversion.h"
#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"

namespace {
double childCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec)
           + double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

struct TResult {
    qint64 Bytes = -1;
    double Ssim = -1;
    double CpuSeconds = -1;
};

QString run(const QString &Program, const QStringList &Arguments)
{
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Program, Arguments);
    Process.waitForFinished(-1);
    return Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0
               ? QString::fromLocal8Bit(Process.readAll())
               : QString();
}

double ssimOf(const QString &Tool, const QString &Output, const QString &Source)
{
    const QString Probe = QFileInfo(Tool).dir().filePath(QStringLiteral("ffprobe"));
    const QString Size = run(QFileInfo::exists(Probe) ? Probe : QStringLiteral("ffprobe"),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                              QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"),
                              QStringLiteral("-of"), QStringLiteral("csv=p=0:s=x"), QStringLiteral("file:") + Output})
                             .trimmed()
                             .replace(u'x', u':');
    if (Size.isEmpty())
        return -1;
    const QString Graph =
        QStringLiteral("[0:v]scale=%1:force_original_aspect_ratio=decrease,pad=%1:(ow-iw)/2:(oh-ih)/2,"
                       "format=yuv420p,setpts=N/30/TB[o];"
                       "[1:v]scale=%1:force_original_aspect_ratio=decrease,pad=%1:(ow-iw)/2:(oh-ih)/2,"
                       "format=yuv420p,setpts=N/30/TB[s];[o][s]ssim")
            .arg(Size);
    const QString Text = run(Tool, {QStringLiteral("-nostdin"), QStringLiteral("-i"), QStringLiteral("file:") + Output,
                                    QStringLiteral("-i"), QStringLiteral("file:") + Source, QStringLiteral("-lavfi"), Graph,
                                    QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const QRegularExpressionMatch Match = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(Text);
    return Match.hasMatch() ? Match.captured(1).toDouble() : -1;
}

TResult convert(const QString &Tool, const QString &Source, const QString &Destination, const QStringList &Words)
{
    QFile::remove(Destination);
    const double Before = childCpuSeconds();
    QProcess Process;
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process.start(Tool, QStringList{QStringLiteral("-v"), QStringLiteral("error")}
                            + ConverterArguments(Source, Destination, Words));
    Process.waitForFinished(-1);
    TResult Result;
    Result.CpuSeconds = childCpuSeconds() - Before;
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0)
        return Result;
    Result.Bytes = QFileInfo(Destination).size();
    Result.Ssim = ssimOf(Tool, Destination, Source);
    return Result;
}

QString figureName(const QString &Path)
{
    QString Name = QFileInfo(Path).completeBaseName();
    Name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    return Name;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    const QTemporaryDir Work;
    if (!Work.isValid())
        return 1;
    const QString Tool = FindConverterTool(QString());
    if (Tool.isEmpty()) {
        std::fprintf(stderr, "FFmpeg was not found\n");
        return 1;
    }
    QStringList Sources;
    for (int I = 1; I < argc; ++I)
        Sources << QString::fromLocal8Bit(argv[I]);
    if (Sources.isEmpty()) {
        const QDir Recordings(QStringLiteral(KESTROVA_SOURCE_DIR "/../shared/recordings"));
        for (const QString &Name : Recordings.entryList({QStringLiteral("*.webm")}, QDir::Files, QDir::Name))
            Sources << Recordings.filePath(Name);
    }
    if (Sources.isEmpty()) {
        std::fprintf(stderr, "no sources: name them\n");
        return 1;
    }
    const TToolVersion Version = ConverterToolVersion(Tool);
    std::fprintf(stderr, "tool %s (%d.%d)\n", qPrintable(Tool), Version.Major, Version.Minor);

    double WorstRatio = 0;
    double WorstSsim = 1;
    double CpuBefore = 0;
    double CpuNow = 0;
    for (const QString &Source : Sources) {
        const TSourceHeader Header = ReadSourceHeader(Source);
        const TSourceBlocks Blocks = WalkSourceBlocks(Header, Source);
        const QStringList BeforeWords = ConverterOptionWords(Header, Version);
        const QStringList Words = ConverterOptionWords(Header, Blocks, Version);
        const QString Destination = Work.filePath(QStringLiteral("out.mp4"));
        const TResult Before = convert(Tool, Source, Destination, BeforeWords);
        const TResult Now = convert(Tool, Source, Destination, Words);
        const qint64 SourceBytes = QFileInfo(Source).size();
        if (Before.Bytes < 0 || Now.Bytes < 0 || SourceBytes <= 0) {
            std::fprintf(stderr, "%s: a conversion failed\n", qPrintable(Source));
            return 1;
        }
        const QString Name = QStringLiteral("size_") + figureName(Source);
        std::fprintf(stderr, "%s: walk %s, %lld bytes read; words %s\n", qPrintable(Source),
                     Blocks.Complete ? "complete" : "incomplete", static_cast<long long>(Blocks.BytesRead),
                     qPrintable(Words.join(u' ')));
        const double BeforeRatio = double(Before.Bytes) / double(SourceBytes);
        const double Ratio = double(Now.Bytes) / double(SourceBytes);
        std::printf("%s_source_bytes=%lld\n", qPrintable(Name), static_cast<long long>(SourceBytes));
        std::printf("%s_before_ratio=%.3f\n%s_ratio=%.3f\n", qPrintable(Name), BeforeRatio, qPrintable(Name), Ratio);
        std::printf("%s_before_ssim=%.4f\n%s_ssim=%.4f\n", qPrintable(Name), Before.Ssim, qPrintable(Name), Now.Ssim);
        std::printf("%s_before_cpu_s=%.2f\n%s_cpu_s=%.2f\n", qPrintable(Name), Before.CpuSeconds, qPrintable(Name),
                    Now.CpuSeconds);
        std::fflush(stdout);
        WorstRatio = std::max(WorstRatio, Ratio);
        WorstSsim = std::min(WorstSsim, Now.Ssim);
        CpuBefore += Before.CpuSeconds;
        CpuNow += Now.CpuSeconds;
    }
    std::printf("size_worst_ratio=%.3f\n", WorstRatio);
    std::printf("size_worst_ssim=%.4f\n", WorstSsim);
    std::printf("size_cpu_ratio=%.3f\n", CpuBefore > 0 ? CpuNow / CpuBefore : -1.0);
    return 0;
}

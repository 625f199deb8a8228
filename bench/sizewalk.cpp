// What the walk of a source's blocks costs before the tool starts, on recordings of 1 to 30
// minutes: its time (the file in the page cache, as right after a recording or a copy), the bytes
// it read and whether it reached the end within its bounds.
//
// Each source is one part (720p VP8 at 2 Mbit/s with Opus, or 1080p VP9 at 8 Mbit/s) joined to
// itself, packets copied, so that long files are cheap to make.
//
// Usage: sizewalk
// Prints sizewalk_<part>_<minutes>min_ms (median of 5 walks), _read_mib and _complete.
#include "benchsupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/toolpath.h"

namespace {
constexpr int PartSeconds = 10;

bool make(const QString &Ffmpeg, const QStringList &Words, const QString &Path)
{
    return QProcess::execute(Ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-y")}
                                         + Words + QStringList{QStringLiteral("file:") + Path})
           == 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    const QTemporaryDir Work;
    if (!Work.isValid())
        return 1;
    const QString Ffmpeg = FindConverterTool(QString());
    if (Ffmpeg.isEmpty()) {
        std::fprintf(stderr, "FFmpeg was not found\n");
        return 1;
    }
    const QString Duration = QString::number(PartSeconds);
    const struct {
        const char *Name;
        QStringList Words;
    } Parts[] = {
        {"vp8_720p",
         {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + Duration, "-f", "lavfi", "-i",
          "sine=frequency=330:sample_rate=48000:duration=" + Duration, "-c:v", "libvpx", "-deadline", "realtime",
          "-cpu-used", "16", "-b:v", "2M", "-c:a", "libopus"}},
        {"vp9_1080p",
         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + Duration, "-c:v", "libvpx-vp9", "-deadline",
          "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "8M"}},
    };
    for (const auto &Part : Parts) {
        const QString PartPath = Work.filePath(QStringLiteral("part.webm"));
        if (!make(Ffmpeg, Part.Words, PartPath)) {
            std::fprintf(stderr, "cannot make %s\n", Part.Name);
            return 1;
        }
        for (const int Minutes : {1, 10, 30}) {
            const QString List = Work.filePath(QStringLiteral("list.txt"));
            QFile ListFile(List);
            if (!ListFile.open(QIODevice::WriteOnly))
                return 1;
            for (int I = 0; I < Minutes * 60 / PartSeconds; ++I)
                ListFile.write("file '" + QFile::encodeName(PartPath) + "'\n");
            ListFile.close();
            const QString Long = Work.filePath(QStringLiteral("long.webm"));
            if (!make(Ffmpeg, {"-f", "concat", "-safe", "0", "-i", List, "-c", "copy"}, Long)) {
                std::fprintf(stderr, "cannot join %s\n", Part.Name);
                return 1;
            }
            const TSourceHeader Header = ReadSourceHeader(Long);
            std::vector<double> Times;
            TSourceBlocks Blocks;
            for (int Run = 0; Run < 5; ++Run) {
                QElapsedTimer Clock;
                Clock.start();
                Blocks = WalkSourceBlocks(Header, Long);
                Times.push_back(double(Clock.nsecsElapsed()) / 1e6);
            }
            const QString Name = QStringLiteral("sizewalk_%1_%2min").arg(QLatin1String(Part.Name)).arg(Minutes);
            std::fprintf(stderr, "%s: %lld bytes, %lld read\n", qPrintable(Name),
                         static_cast<long long>(QFileInfo(Long).size()), static_cast<long long>(Blocks.BytesRead));
            std::printf("%s_ms=%.1f\n", qPrintable(Name), median(Times));
            std::printf("%s_read_mib=%.1f\n", qPrintable(Name), double(Blocks.BytesRead) / (1024.0 * 1024.0));
            std::printf("%s_complete=%d\n", qPrintable(Name), Blocks.Complete ? 1 : 0);
            std::fflush(stdout);
            QFile::remove(Long);
        }
    }
    return 0;
}

// What reading a source's end costs, for files of 64 MiB, 512 MiB and 2 GiB.
//
// Each file is sparse but for its last 8 MiB: the clusters of a real recording (the browser's
// timeslice recording from ../shared/recordings, or a WebM made here with FFmpeg when there is
// none) laid end to end. The tail reader runs 20 times on each; prints for each size the median
// time and the bytes it read. Both must stay flat as the file grows: only the window at the end
// is read. The file is in the page cache after the first read: the time is the reader's own
// work, not the disk's.
//
// Usage: tailreader [work-folder]   (a temporary folder by default)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "engine/source/sourcetail.h"

namespace {
constexpr qint64 FilledEnd = 8 * 1024 * 1024;

// The clusters of a recording: from its first Cluster ID to its end.
QByteArray clustersOf(const QString &Work)
{
    QString Source = QStringLiteral(KESTROVA_SOURCE_DIR "/../shared/recordings/chromium-vp8-timeslice.webm");
    if (!QFile::exists(Source)) {
        Source = Work + QStringLiteral("/made.webm");
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=8",
                           "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "file:" + Source});
    }
    QFile File(Source);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    const QByteArray Bytes = File.readAll();
    const qsizetype First = Bytes.indexOf(QByteArray("\x1F\x43\xB6\x75", 4));
    return First < 0 ? QByteArray() : Bytes.mid(First);
}

bool makeFile(const QString &Path, qint64 Size, const QByteArray &Clusters)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || !File.resize(Size))
        return false;
    QByteArray End;
    while (End.size() < FilledEnd)
        End += Clusters;
    End = End.right(FilledEnd);
    return File.seek(Size - End.size()) && File.write(End) == End.size();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Temporary;
    const QString Work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : Temporary.path();
    const QByteArray Clusters = clustersOf(Work);
    if (Clusters.isEmpty()) {
        std::fprintf(stderr, "no recording to take clusters from\n");
        return 1;
    }
    for (const qint64 MiB : {64, 512, 2048}) {
        const QString Path = Work + QStringLiteral("/tail-%1.webm").arg(MiB);
        if (!makeFile(Path, MiB * 1024 * 1024, Clusters)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(Path));
            return 1;
        }
        std::vector<double> Times;
        TSourceTail Tail;
        for (int Run = 0; Run < 20; ++Run) {
            QElapsedTimer Timer;
            Timer.start();
            Tail = ReadSourceTail(Path, 1000000);
            Times.push_back(double(Timer.nsecsElapsed()) / 1e6);
        }
        std::printf("tail_%lldmib_ms=%.2f tail_%lldmib_bytes_read=%lld tail_%lldmib_found=%d\n", MiB, median(Times), MiB,
                    Tail.BytesRead, MiB, int(Tail.Found));
        QFile::remove(Path);
    }
    return 0;
}

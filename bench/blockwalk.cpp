// What the walk of a source's block heads costs on a 2 GiB recording: an hour of picture (100
// frames a second, 5.3 KB each) and sound (50 blocks a second), in clusters of a second, with a
// still screen for 200 ms every 10 s. The walk runs 5 times; prints the file's size, the median
// and slowest time, the bytes read, the rate, and what the map holds (blocks, runs). The file is
// in the page cache after it is written: the time is the walk's own work, not the disk's (on a
// cold disk it is bound by the disk's reading speed, as the tool's own reading of the file is,
// beside which it runs).
//
// Usage: blockwalk [work-folder]   (a temporary folder by default)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "engine/source/blockmap.h"

namespace {
QByteArray sizeBytes(quint64 Size)
{
    QByteArray Bytes(1, '\x01');
    for (int Shift = 48; Shift >= 0; Shift -= 8)
        Bytes += char(Size >> Shift & 0xFF);
    return Bytes;
}

QByteArray element(const QByteArray &Id, const QByteArray &Payload)
{
    return Id + sizeBytes(quint64(Payload.size())) + Payload;
}

QByteArray simpleBlock(int Track, int Relative, int Length)
{
    QByteArray Payload(1, char(0x80 | Track));
    Payload += char(quint16(Relative) >> 8);
    Payload += char(quint16(Relative) & 0xFF);
    Payload += '\x80';
    Payload += QByteArray(Length, '\x5A');
    return element(QByteArray("\xA3", 1), Payload);
}

// The cluster of the second that starts at Time (milliseconds).
QByteArray cluster(quint32 Time)
{
    QByteArray Stamp;
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Stamp += char(Time >> Shift & 0xFF);
    QByteArray Payload = element(QByteArray("\xE7", 1), Stamp);
    const bool Still = Time / 1000 % 10 == 9;
    for (int Ms = 0; Ms < 1000; Ms += 10) {
        if (!(Still && Ms >= 800))
            Payload += simpleBlock(1, Ms, 5300);
        if (Ms % 20 == 0)
            Payload += simpleBlock(2, Ms, 120);
    }
    return element(QByteArray("\x1F\x43\xB6\x75", 4), Payload);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QTemporaryDir Temporary;
    const QString Work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : Temporary.path();
    const QString Path = Work + QStringLiteral("/hour.webm");
    constexpr qint64 Target = qint64(2) * 1024 * 1024 * 1024;
    {
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
            return 1;
        }
        File.write(element(QByteArray("\x1A\x45\xDF\xA3", 4), element(QByteArray("\x42\x82", 2), "webm")));
        File.write(QByteArray("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12));
        for (int Second = 0; File.size() < Target; ++Second)
            File.write(cluster(quint32(Second) * 1000));
    }
    const qint64 Size = QFile(Path).size();
    std::vector<double> Times;
    TBlockMap Map;
    for (int Run = 0; Run < 5; ++Run) {
        QElapsedTimer Timer;
        Timer.start();
        Map = ReadBlockMap(Path, 1000000);
        Times.push_back(double(Timer.nsecsElapsed()) / 1e6);
    }
    quint64 Blocks = 0;
    qsizetype Runs = 0;
    for (const TTrackBlocks &Track : Map.Tracks) {
        Blocks += Track.Blocks;
        Runs += Track.Runs.size();
    }
    const double Median = median(Times);
    std::printf("file_bytes=%lld\n", static_cast<long long>(Size));
    std::printf("walk_ms_median=%.0f\n", Median);
    std::printf("walk_ms_slowest=%.0f\n", *std::max_element(Times.begin(), Times.end()));
    std::printf("bytes_read=%lld\n", static_cast<long long>(Map.BytesRead));
    std::printf("rate_mib_per_s=%.0f\n", double(Map.BytesRead) / (1024.0 * 1024.0) / (Median / 1000.0));
    std::printf("complete=%d blocks=%llu runs=%lld damage=%lld\n", Map.Complete ? 1 : 0,
                static_cast<unsigned long long>(Blocks), static_cast<long long>(Runs),
                static_cast<long long>(Map.Damage.size()));
    for (const TTrackBlocks &Track : Map.Tracks)
        std::printf("track_%llu blocks=%llu step_ms=%lld runs=%lld\n", static_cast<unsigned long long>(Track.Number),
                    static_cast<unsigned long long>(Track.Blocks), static_cast<long long>(Track.Step),
                    static_cast<long long>(Track.Runs.size()));
    QFile::remove(Path);
    return Map.Complete ? 0 : 1;
}

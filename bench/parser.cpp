// Feeds a long FFmpeg error stream to ParseProgress the way the runner does: 4096-byte chunks,
// each appended to the text so far, then the whole text parsed. The parse must cost the same
// late in a long conversion as early on.
#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/tool/progressparser.h"

namespace {
// At 50 ms a line these end at 5,000,000 ms, which is the 01:23:20.00 that makeStream writes as
// Duration; change one and the other must follow.
constexpr int StatusLines = 100000;
constexpr qsizetype ChunkSize = 4096;
constexpr int Window = 1000;
constexpr int Repeats = 5;

// Hours, minutes, seconds and hundredths, the rest cut off: 5,000,000 gives 01:23:20.00. The 50 ms
// steps lose nothing to the cut.
QByteArray clock(qint64 Ms)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%02lld:%02lld:%02lld.%02lld", Ms / 3600000, Ms / 60000 % 60,
                  Ms / 1000 % 60, Ms % 1000 / 10);
    return Buffer;
}

QByteArray makeStream()
{
    QByteArray Stream =
        "ffmpeg version 5.1 Copyright (c) 2000-2024 the FFmpeg developers\n"
        "Input #0, matroska,webm, from 'file:/home/user/Videos/lecture.webm':\n"
        "  Metadata:\n    encoder         : Chrome\n"
        "  Duration: 01:23:20.00, start: 0.000000, bitrate: 2046 kb/s\n"
        "  Stream #0:0(eng): Video: vp9 (Profile 0), yuv420p(tv), 1280x720, 30 fps, 30 tbr, 1k tbn\n"
        "  Stream #0:1(eng): Audio: opus, 48000 Hz, stereo, fltp\n"
        "Stream mapping:\n  Stream #0:0 -> #0:0 (vp9 (native) -> h264 (libx264))\n"
        "  Stream #0:1 -> #0:1 (opus (native) -> aac (native))\n"
        "Output #0, mp4, to 'file:/home/user/Videos/lecture.mp4':\n";
    // A status line is 93 or 94 bytes long, so 110 each leaves room to append them all without
    // reallocating.
    Stream.reserve(Stream.size() + qsizetype(StatusLines) * 110);
    char Line[160];
    for (int I = 1; I <= StatusLines; ++I) {
        const qint64 Ms = qint64(I) * 50;
        // Each line ends in a carriage return alone, so the whole run of status lines holds no
        // newline until the closing summary.
        std::snprintf(Line, sizeof Line,
                      "frame=%5d fps= 30 q=28.0 size=%8lldkB time=%s bitrate=2046.0kbits/s speed=1.2x\r", I,
                      Ms / 8, clock(Ms).constData());
        Stream += Line;
    }
    Stream += "\nvideo:1020000kB audio:78000kB subtitle:0kB other streams:0kB global headers:0kB\n";
    return Stream;
}

// From + Count must not exceed the vector's size; nothing here checks it.
double sumMs(const std::vector<qint64> &Nanoseconds, size_t From, size_t Count)
{
    qint64 Sum = 0;
    for (size_t I = From; I < From + Count; ++I)
        Sum += Nanoseconds[I];
    return double(Sum) / 1e6;
}
} // namespace

int main()
{
    const QByteArray Stream = makeStream();
    QStringDecoder Decoder(QStringDecoder::System);
    QString Output;
    // Both live outside the loop, so each call starts from what the previous one left, repeats
    // included.
    quint32 Position = 0;
    quint32 Duration = 0;
    std::vector<qint64> ParseNs;
    ParseNs.reserve(size_t(Stream.size() / ChunkSize + 1));

    for (qsizetype At = 0; At < Stream.size(); At += ChunkSize) {
        const qsizetype Length = std::min(ChunkSize, Stream.size() - At);
        // Chunks cut status lines at arbitrary places, so the text often ends mid-line. Decoding
        // stays outside the timed part.
        Output.append(Decoder.decode(QByteArrayView(Stream).sliced(At, Length)));
        // A call takes microseconds on a shared machine: the fastest of a few runs of the same
        // call is its cost, free of the odd preemption.
        qint64 Fastest = std::numeric_limits<qint64>::max();
        for (int Run = 0; Run < Repeats; ++Run) {
            QElapsedTimer Call;
            Call.start();
            ParseProgress(Output, Position, Duration);
            Fastest = std::min(Fastest, Call.nsecsElapsed());
        }
        ParseNs.push_back(Fastest);
    }

    const size_t Calls = ParseNs.size();
    // Half the calls at most, so that the early and late windows never overlap. This stream makes
    // about 2,270 calls, so the full 1000 apply.
    const size_t Early = std::min<size_t>(Window, Calls / 2);
    const double EarlyMs = sumMs(ParseNs, 0, Early);
    const double LateMs = sumMs(ParseNs, Calls - Early, Early);

    QTextStream Out(stdout);
    Out << "parser_stream_bytes=" << Stream.size() << '\n';
    Out << "parser_calls=" << Calls << '\n';
    Out << "parser_total_ms=" << QString::number(sumMs(ParseNs, 0, Calls), 'f', 3) << '\n';
    // Near 1 when the cost does not depend on the text's length. A parse that walked the whole
    // text would give about 3.5, since the late calls see that much more text on average.
    Out << "parser_late_vs_early=" << QString::number(LateMs / EarlyMs, 'f', 3) << '\n';
    Out << "parser_last_position_ms=" << Position << '\n';
    Out << "parser_duration_ms=" << Duration << '\n';
    // The exit code judges only the parsed values, not the timings: the last status line must give
    // 100000 * 50 = 5,000,000 ms, equal to the header's duration.
    return Position == StatusLines * 50u && Duration == 5000000u ? 0 : 1;
}

// How long Cancel takes: from the click to the tool's exit.
//
// The click is a timer that fires in the runner's event loop, as a real click on Cancel would,
// sets the flag that the progress callback hands back and, as the Cancel button does, asks the
// running conversion for an immediate report. The time runs from the click to the
// return of ExecuteConverter, which comes after the tool has exited. Two tools: FFmpeg busy
// converting a long input, and a tool that prints nothing at all (a script that execs sleep).
// The clicks land at spread-out moments, so that every phase of the tool's output and of the
// runner's timing is met.
//
// Prints cancel_busy_ms and cancel_silent_ms (medians); each run's figures, and the part from the
// callback's answer to the tool's exit, go to the error stream.
#include "benchsupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"

namespace {
constexpr int Runs = 10;
// A part made once and joined to itself (packets copied, cheap): long enough that even a 16-core
// machine is still encoding when the last click comes (at most 1.5 s in), whatever its speed.
constexpr int PartSeconds = 20;
constexpr int Parts = 30;

QElapsedTimer Clock;
bool Clicked = false;
qint64 ClickNs = -1;
qint64 AnsweredNs = -1; // when the callback first handed back Cancel

void progress(qint64, qint64, bool &Cancel)
{
    if (Clicked && AnsweredNs < 0)
        AnsweredNs = Clock.nsecsElapsed();
    Cancel = Clicked;
}

struct Latency
{
    double ClickMs = -1;
    double AnswerMs = -1;
};

Latency cancelOnce(const QString &Tool, const QString &Source, const QString &Destination, int ClickAfterMs)
{
    Clicked = false;
    ClickNs = -1;
    AnsweredNs = -1;
    QTimer::singleShot(ClickAfterMs, Qt::PreciseTimer, [] {
        Clicked = true;
        ClickNs = Clock.nsecsElapsed();
        RequestProgressReport(); // as the Cancel button does
    });
    QString Output;
    QString Reason;
    const bool Converted = ExecuteConverter(Tool, Source, Destination, ConverterOptions, Output, progress, Reason);
    const qint64 ReturnedNs = Clock.nsecsElapsed();
    QFile::remove(Destination);
    if (Converted || ClickNs < 0 || AnsweredNs < 0) {
        std::fprintf(stderr, "the tool ended before the click (%s)\n", qPrintable(Reason));
        return {};
    }
    return {double(ReturnedNs - ClickNs) / 1e6, double(ReturnedNs - AnsweredNs) / 1e6};
}


// Runs one tool Runs times; false when a run did not end by the cancel.
bool measure(const char *Name, const QString &Tool, const QString &Source, const QString &Destination,
             double &Median)
{
    std::vector<double> Clicks;
    double WorstClick = 0;
    double WorstAnswer = 0;
    for (int Run = 0; Run < Runs; ++Run) {
        // Spread over a second, out of step with the runner's 100 ms rhythm.
        const int ClickAfterMs = 500 + (Run * 137) % 1000;
        const Latency L = cancelOnce(Tool, Source, Destination, ClickAfterMs);
        if (L.ClickMs < 0)
            return false;
        std::fprintf(stderr, "cancel %s run %d: click at %d ms, %.1f ms to the tool's exit (%.1f ms after the answer)\n",
                     Name, Run + 1, ClickAfterMs, L.ClickMs, L.AnswerMs);
        Clicks.push_back(L.ClickMs);
        WorstClick = std::max(WorstClick, L.ClickMs);
        WorstAnswer = std::max(WorstAnswer, L.AnswerMs);
    }
    Median = median(Clicks);
    std::fprintf(stderr, "cancel %s: median %.1f ms, worst %.1f ms; from the answer at worst %.1f ms\n", Name, Median,
                 WorstClick, WorstAnswer);
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    Clock.start();
    const QTemporaryDir Work;
    if (!Work.isValid())
        return 1;

    const QString Ffmpeg = FindConverterTool(QString());
    if (Ffmpeg.isEmpty()) {
        std::fprintf(stderr, "FFmpeg was not found\n");
        return 1;
    }
    // Long enough that every run is cancelled mid-way, cheap to make.
    const QString Part = Work.filePath(QStringLiteral("part.webm"));
    const QString Long = Work.filePath(QStringLiteral("long.webm"));
    const QString List = Work.filePath(QStringLiteral("parts.txt"));
    QFile ListFile(List);
    if (!ListFile.open(QIODevice::WriteOnly))
        return 1;
    for (int I = 0; I < Parts; ++I)
        ListFile.write("file '" + QFile::encodeName(Part) + "'\n");
    ListFile.close();
    const QStringList Hushed{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    const bool Made =
        QProcess::execute(Ffmpeg, Hushed + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                      QStringLiteral("testsrc2=size=1280x720:rate=30:duration=%1").arg(PartSeconds),
                                                      QStringLiteral("-c:v"), QStringLiteral("libvpx"), QStringLiteral("-deadline"),
                                                      QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("16"),
                                                      QStringLiteral("-b:v"), QStringLiteral("2M"), QStringLiteral("file:") + Part})
            == 0
        && QProcess::execute(Ffmpeg, Hushed + QStringList{QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                                         QStringLiteral("0"), QStringLiteral("-i"), List, QStringLiteral("-c"),
                                                         QStringLiteral("copy"), QStringLiteral("file:") + Long})
               == 0;
    if (!Made) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(Long));
        return 1;
    }

    const QString Silent = Work.filePath(QStringLiteral("silent"));
    QFile Script(Silent);
    if (!Script.open(QIODevice::WriteOnly) || Script.write("#!/bin/sh\nexec sleep 1000\n") < 0)
        return 1;
    Script.close();
    Script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString Destination = Work.filePath(QStringLiteral("out.mp4"));
    double Busy = -1;
    double Quiet = -1;
    if (!measure("busy", Ffmpeg, Long, Destination, Busy) || !measure("silent", Silent, Long, Destination, Quiet))
        return 1;
    std::printf("cancel_busy_ms=%.1f\n", Busy);
    std::printf("cancel_silent_ms=%.1f\n", Quiet);
    return 0;
}

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/conversionjob.h"
#include "engine/output/mp4duration.h"
#include "engine/tool/toolpath.h"
#include "engine/tool/toolrun.h"
#include "engine/tool/toolversion.h"
#include "ui/progress/outputnames.h"
#include "engine/verdict.h"
#include "engine/tool/failurereason.h"
#include "engine/tool/progressparser.h"
#include "testsupport.h"

namespace {
using TPair = QPair<qint64, qint64>;

// The callback is a plain routine, so what it sees is kept here.
struct TCallbackLog {
    QList<TPair> Calls;
    int CancelOnCall = 0; // 0: never cancel
    qint64 CancelAtPosition = -1; // cancel on the CancelAtRepeat-th call that reports this position
    int CancelAtRepeat = 1;
    QString CueOnCancel; // a file made when the callback cancels: the tool's cue to go on
    // Set when the callback is entered with Cancel already true. The flag must come in cleared on
    // each call, which outcome() checks.
    bool SawCancelSet = false;
};
// Being global, it outlives a run. init() clears it for each test and data row, and outcome()
// clears it again between its two passes.
TCallbackLog Log;

void RecordProgress(qint64 Position, qint64 Size, bool &Cancel)
{
    if (Cancel)
        Log.SawCancelSet = true;
    Log.Calls.append({Position, Size});
    if (Log.CancelOnCall > 0 && Log.Calls.size() >= Log.CancelOnCall)
        Cancel = true;
    if (Log.CancelAtPosition >= 0 && Position == Log.CancelAtPosition
        && std::count_if(Log.Calls.cbegin(), Log.Calls.cend(), [](const TPair &Call) { return Call.first == Log.CancelAtPosition; })
               >= Log.CancelAtRepeat)
        Cancel = true;
    if (Cancel && !Log.CueOnCancel.isEmpty())
        QFile(Log.CueOnCancel).open(QIODevice::WriteOnly);
}

// Drops adjacent repeats, because the number of calls made while the tool is silent depends on
// timing. {0,0}, {0,0}, {0,2000}, {0,2000} becomes {0,0}, {0,2000}. A value that comes back after
// a different one is kept, so a position that moved backwards still shows.
QList<TPair> withoutRepeats(const QList<TPair> &Calls)
{
    QList<TPair> Result;
    for (const TPair &Call : Calls) {
        // The empty check has to stand first, since last() may not be called on an empty list.
        if (Result.isEmpty() || Result.last() != Call)
            Result << Call;
    }
    return Result;
}

// The containers the tool may read a source as (never a raw stream).
const QString SourceFormats = QStringLiteral("matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,avi,flv,asf,mpegts,mpeg,nut,ivf,mxf");

// FAKE_CONVERTER_PATH has to expand to a string literal, as QStringLiteral accepts nothing else.
QString fakeTool()
{
    return QStringLiteral(FAKE_CONVERTER_PATH);
}

// What the callback was told must match the text the tool wrote: the last call describes the
// whole output, and a tool that wrote nothing gets only the calls made while it is silent, which
// have nothing to report. A file converted whole ends with its bar full, whatever the last
// status line said.
void checkCallsDescribe(const QString &Output, bool Converted)
{
    quint32 Position = 0;
    quint32 Duration = 0;
    // The expected pair comes from parsing the whole text in one go, so a runner that lost track
    // of something between two chunks would differ from it.
    ParseProgress(Output, Position, Duration);
    if (Output.isEmpty()) {
        for (const TPair &Call : std::as_const(Log.Calls))
            QCOMPARE(Call, TPair(0, 0));
        return;
    }
    // One call at least for every chunk read, and the last one saw the whole text.
    QVERIFY(!Log.Calls.isEmpty());
    // A copy, because takeLast() below removes an entry and Log should keep the full record.
    QList<TPair> Calls = Log.Calls;
    // With a last stamp of 2.80 s, a duration of 4.50 s and a good verdict, the calls must end
    // {2800, 4500}, {4500, 4500}. The full bar is taken off first and the call before it is
    // compared with the parsed text. Without a known duration there is no full bar to expect.
    if (Converted && Duration > 0) {
        QCOMPARE(Calls.takeLast(), TPair(Duration, Duration));
        QVERIFY(!Calls.isEmpty());
    }
    QCOMPARE(Calls.last(), TPair(Position, Duration));
}

// Returns a whole script command, "err " included, so text appended to the result belongs to the
// same write. The doubled backslash leaves the escape for the fake tool to turn into a carriage
// return. No newline follows, which is why several scripts send an extra "err \\n" after it.
QString statusLine(const char *Time)
{
    return QStringLiteral("err frame=   25 fps= 25 q=28.0 size=      12kB time=%1 bitrate= 100.0kbits/s speed=1.0x\\r")
        .arg(QLatin1String(Time));
}
} // namespace

class tst_ConverterRunner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void outcome_data();
    void outcome();
    void toolCannotStart_data();
    void toolCannotStart();
    void toolRefusedAtFirstStartsOnRetry();
    void cancelOnFirstCallback();
    void cancelWhileToolIsSilent();
    void cancelWithTheToolsLastWords();
    void whatARunLeavesBehind_data();
    void whatARunLeavesBehind();
    void cancelEndsWhatTheToolStarted();
    void noPositionBeforeDuration();
    void argumentList();
    void pathArrivesAsOneArgument_data();
    void pathArrivesAsOneArgument();
    void characterSplitBetweenChunks();
    void lastMeaningfulLine_data();
    void lastMeaningfulLine();
    void someoneElsesFileUnderTheName_data();
    void someoneElsesFileUnderTheName();

private:
    // Writes the commands to a file in the test's folder and returns its full path, ready to be
    // passed as the source.
    QString makeScript(const QString &Name, const QStringList &Commands);

    // Replacing the folder deletes the previous one with its contents, so files from an earlier
    // row cannot decide a later one.
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_ConverterRunner::init()
{
    // Restores the member defaults, so CancelAtPosition goes back to -1 and not to 0, which would
    // cancel on the first call that reports position 0.
    Log = {};
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

QString tst_ConverterRunner::makeScript(const QString &Name, const QStringList &Commands)
{
    const QString Path = m_dir->filePath(Name);
    WriteFakeScript(Path, Commands);
    return Path;
}

// Each script entry is one command for the fake tool. The reason is compared as exact text and is
// empty for a conversion that succeeds. "{destination}" is filled in by outcome(), as the path is
// not known until the folder exists.
void tst_ConverterRunner::outcome_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("reason");

    QTest::newRow("converts") << QStringList{"progress 2 4 10", "output", "exit 0"} << true << QString();
    // This tool writes no output file either, and the run still counts as converted: exit code 0
    // without a complaint is enough.
    QTest::newRow("silent tool that exits with 0") << QStringList{"exit 0"} << true << QString();
    // The tool's line takes precedence over the exit code and is reworded, so "Unknown encoder
    // 'libnothing'" is not passed on as it stands.
    QTest::newRow("exit 1 gives the cause the tool's last line names")
        << QStringList{"progress 2 2 0", "err Unknown encoder 'libnothing'\\n", "exit 1"} << false
        << "FFmpeg has no libnothing encoder";
    // Since 6.1 FFmpeg exits with the negated error code (234, 254 ... on Linux).
    QTest::newRow("any other non-zero exit is a failure too")
        << QStringList{"progress 2 2 0", "err [aost#0:1/aac @ 0x55cff5feb3c0] Unknown encoder 'libnothing'\\n",
                       "err Conversion failed!\\n", "exit 234"}
        << false << "FFmpeg has no libnothing encoder";
    // "Conversion failed!" names no cause, so it is passed over, and with nothing else to quote
    // the reason falls back to the code 254.
    QTest::newRow("exit code when FFmpeg's closing words are all it said")
        << QStringList{"progress 2 2 0", "err Conversion failed!\\n", "exit 254"} << false << ReasonExitCode(254);
    QTest::newRow("exit code when only status lines were written")
        << QStringList{statusLine("00:00:01.00"), "err \\n", "exit 3"} << false << ReasonExitCode(3);
    QTest::newRow("crash without output") << QStringList{"crash"} << false << ReasonToolCrashed();
    // The "[vp9 @ 0x5581]" prefix is dropped and the status line after it is skipped, which leaves
    // "corrupt frame" to follow the crash text.
    QTest::newRow("crash says so, with the tool's last line")
        << QStringList{"err [vp9 @ 0x5581] corrupt frame\\n", statusLine("00:00:00.40"), "crash"}
        << false << ReasonToolCrashed() + ": corrupt frame";
    // The reason is put together from two lines. The "Error initializing" line gives stream 0:1
    // but only a general guess at the cause, while the earlier aac line has the real one. The
    // "Qavg: nan" line between them must not be taken for the cause.
    QTest::newRow("a stream's encoder that would not open gives the encoder's reason")
        << QStringList{"err [aac @ 0x5570dfef24c0] Unsupported channel layout \"16 channels\"\\n",
                       "err [aac @ 0x5570dfef24c0] Qavg: nan\\n",
                       "err Error initializing output stream 0:1 -- Error while opening encoder for output "
                       "stream #0:1 - maybe incorrect parameters such as bit_rate, rate, width or height\\n",
                       "err Conversion failed!\\n", "exit 1"}
        << false << "Output stream 0:1 (aac): Unsupported channel layout \"16 channels\"";
    // A known error in the text outweighs exit code 0, and the harmless Qavg line after it must
    // not hide it.
    QTest::newRow("exit 0 after the output file could not be finished")
        << QStringList{"progress 2 2 0",
                       "err Error writing trailer of clip.mp4: No space left on device\\n",
                       "err [aac @ 0x55] Qavg: 1.0\\n", "exit 0"}
        << false << "Error writing trailer of clip.mp4: No space left on device";
    QTest::newRow("exit 0 halfway through the media")
        << QStringList{"err   Duration: 00:00:10.00, start: 0.000000, bitrate: 9 kb/s\\n",
                       statusLine("00:00:05.00"), "err \\n", "exit 0"}
        << false << "Only 5.0 s of 10.0 s could be converted; the source file is damaged or incomplete";
    // Half a second missing out of ten is tolerated, while the row above fails at five out of ten.
    // No row pins down where between them the limit lies.
    QTest::newRow("exit 0 a little short of the end")
        << QStringList{"err   Duration: 00:00:10.00, start: 0.000000\\n", statusLine("00:00:09.50"),
                       "exit 0"}
        << true << QString();
    // From 7.0 the last status line gives the end of the stream that ended first; the movie
    // header of the MP4 written says how much arrived.
    QTest::newRow("exit 0, last stamp short of the end, the MP4 whole")
        << QStringList{"err   Duration: 00:00:04.50, start: 0.007000\\n", statusLine("00:00:02.80"),
                       "mp4 4493", "exit 0"}
        << true << QString();
    // The header's 5000 ms agrees with the 5.00 s stamp, so nothing speaks for a complete file. In
    // the row before, 4493 of 4500 ms in the header outweighs a stamp of 2.80 s.
    QTest::newRow("exit 0, last stamp and the MP4 both halfway")
        << QStringList{"err   Duration: 00:00:10.00, start: 0.000000\\n", statusLine("00:00:05.00"),
                       "mp4 5000", "exit 0"}
        << false << "Only 5.0 s of 10.0 s could be converted; the source file is damaged or incomplete";
    // The closing "N/A" stamp must leave the position at 3960 ms, since a reset to 0 would look
    // like a conversion that got nowhere.
    QTest::newRow("stamps that are not known yet move nothing back")
        << QStringList{"err   Duration: 00:00:04.00, start: 0.000000\\n", statusLine("00:00:03.96"),
                       statusLine("N/A"), "mp4 4000", "exit 0"}
        << true << QString();
    // Releases from 6.1 on exit with the negated error code, and with 0 when "-n" refused.
    // -0x41444E49 ("Invalid data found"), which Qt on Windows would take for a crash.
    QTest::newRow("a negated error code is no crash")
        << QStringList{"err Input #0, matroska,webm, from 'clip.webm':\\n",
                       "err [vist#0:0/vp9 @ 0x55] Decoding error: Invalid data found when processing input\\n",
                       "exit -1094995529"}
        << false << "Error while decoding stream #0:0: Invalid data found when processing input";
    // A refusal to overwrite is a failure despite exit code 0. The tool's message says file:x.mp4,
    // but the reason has to name the destination that was passed in.
    QTest::newRow("exit 0 with the destination taken")
        << QStringList{"err File 'file:x.mp4' already exists. Exiting.\\n", "exit 0"} << false
        << "{destination} already exists";
    // The tool may read the source only as a container; what it finds none in is no video.
    QTest::newRow("no container, as 5.1 says it")
        << QStringList{"err [amrnb @ 0x56] Format not on whitelist 'matroska,webm'\\n",
                       "err file:clip.webm: Invalid argument\\n", "exit 1"}
        << false << "clip.webm is not a video file";
    // The tool's lines do not name the file here, so "clip.webm" in the reason can come only from
    // the source path.
    QTest::newRow("no container, as 7.0 and later say it")
        << QStringList{"err [in#0 @ 0x55] Error opening input: Invalid data found when processing input\\n",
                       "err Error opening input files: Invalid data found when processing input\\n",
                       "exit 183"}
        << false << "clip.webm is not a video file";
    // With the duration unknown, a stamp of 5 s has nothing to be measured against, so the exit
    // code decides.
    QTest::newRow("no duration, no length check")
        << QStringList{"err   Duration: N/A, start: 0.000000\\n", statusLine("00:00:05.00"), "exit 0"}
        << true << QString();
}

// Each case runs with a callback and without one: the verdict must not depend on it.
void tst_ConverterRunner::outcome()
{
    QFETCH(QStringList, script);
    QFETCH(bool, result);
    QFETCH(QString, reason);

    const QString Source = makeScript(QStringLiteral("clip.webm"), script);
    for (const bool WithCallback : {true, false}) {
        // init() does not run between the two passes, so calls of the first would otherwise be
        // judged as calls of the second.
        Log = {};
        // Each pass needs its own name: the tool is run with -n, so a file left by the first pass
        // would make the second one fail.
        const QString Destination = m_dir->filePath(WithCallback ? "with.mp4" : "without.mp4");
        // The old texts show that a run replaces Output instead of appending to it, and that a
        // success clears Reason.
        QString Output = QStringLiteral("left from an earlier run\n");
        QString Reason = QStringLiteral("stale");
        const bool Result = ExecuteConverter(fakeTool(), Source, Destination, QString(), Output,
                                             WithCallback ? RecordProgress : nullptr, Reason);
        QCOMPARE(Result, result);
        // replace() changes the string it is called on, so it works on a copy. Otherwise the
        // second pass would look for the first pass's destination.
        QCOMPARE(Reason, QString(reason).replace(QStringLiteral("{destination}"), Destination));
        QVERIFY(!Output.contains(QStringLiteral("earlier run")));
        QVERIFY(!Log.SawCancelSet);
        if (WithCallback)
            checkCallsDescribe(Output, Result);
        // A failed QCOMPARE inside checkCallsDescribe() returns from that helper alone, so the
        // loop has to stop itself here.
        if (QTest::currentTestFailed())
            return;
        // The tool's text is collected either way.
        if (script.contains(QStringLiteral("progress 2 4 10")))
            QVERIFY(Output.contains(QStringLiteral("Duration: 00:00:02.00")));
    }
}

void tst_ConverterRunner::toolCannotStart_data()
{
    QTest::addColumn<QString>("toolName"); // inside the test's folder; empty: no path at all
    QTest::addColumn<QString>("reason");

    QTest::newRow("no tool path") << QString() << ReasonToolNotFound();
    QTest::newRow("no such file") << "missing/ffmpeg" << ReasonToolNotFound();
    QTest::newRow("a file that is no program") << "notes.txt" << ReasonToolNotStarted();
    // The path exists, so the reason is that the tool could not be started and not that it was not
    // found.
    QTest::newRow("a folder") << "folder" << ReasonToolNotStarted();
}

void tst_ConverterRunner::toolCannotStart()
{
    QFETCH(QString, toolName);
    QFETCH(QString, reason);

    QFile Notes(m_dir->filePath(QStringLiteral("notes.txt")));
    QVERIFY(Notes.open(QIODevice::WriteOnly));
    Notes.write("not a program\n");
    Notes.close();
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    const QString Source = makeScript(QStringLiteral("clip.webm"), {"output", "exit 0"});

    const QString Tool = toolName.isEmpty() ? QString() : m_dir->filePath(toolName);
    QString Output = QStringLiteral("kept");
    QString Reason;
    QVERIFY(!ExecuteConverter(Tool, Source, m_dir->filePath("clip.mp4"), QString(), Output,
                              RecordProgress, Reason));
    QCOMPARE(Reason, reason);
    QCOMPARE(Output, QStringLiteral("kept"));
    // While a refused start is tried again the window hears from the run (so Cancel works), but
    // of no progress.
    QVERIFY(std::all_of(Log.Calls.cbegin(), Log.Calls.cend(), [](const TPair &Call) { return Call == TPair{0, 0}; }));
    QVERIFY(!QFile::exists(m_dir->filePath("clip.mp4")));
}

void tst_ConverterRunner::toolRefusedAtFirstStartsOnRetry()
{
    // A program file that the system will not start yet (here: it is no program until the
    // first start failed) is tried again; the run converts as any other.
    const QString Tool = m_dir->filePath(ConverterToolName());
    QFile Placeholder(Tool);
    QVERIFY(Placeholder.open(QIODevice::WriteOnly));
    Placeholder.write("being written\n");
    Placeholder.close();
    const QString Source = makeScript(QStringLiteral("clip.webm"), {"progress 2 4 10", "output", "exit 0"});
    const QString Destination = m_dir->filePath(QStringLiteral("clip.mp4"));

    TToolRun Run(nullptr);
    int Retries = 0;
    connect(&Run, &TToolRun::retrying, this, [&] {
        if (++Retries == 1) {
            QVERIFY(QFile::remove(Tool));
            InstallFakeConverter(*m_dir);
        }
    });
    QSignalSpy Ended(&Run, &TToolRun::ended);
    Run.start(Tool, ConverterArguments(Source, Destination, {}));
    QVERIFY(Ended.wait(20000));
    QCOMPARE(Retries, 1);
    QCOMPARE(Run.end(), TToolRun::TEnd::Exited);
    QCOMPARE(Run.exitCode(), 0);
    QCOMPARE(Run.position(), 2000u);
    QVERIFY(QFile::exists(Destination));
}

void tst_ConverterRunner::cancelOnFirstCallback()
{
    // The first call may carry the tool's first words or come while it starts; either way the
    // tool says more and writes its output only once the Cancel is given, and neither is heard
    // or kept: were the tool not killed, the runner would wait for it and it would write the output.
    const QString Cue = m_dir->filePath(QStringLiteral("cancelled"));
    const QString Source = makeScript(QStringLiteral("clip.webm"),
                                      {"err started\\n", "waitfor " + Cue, "err later\\n", "sleep 60000",
                                       "output", "exit 0"});
    const QString Destination = m_dir->filePath(QStringLiteral("clip.mp4"));
    Log.CancelOnCall = 1;
    Log.CueOnCancel = Cue;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, Destination, QString(), Output, RecordProgress, Reason));
    QCOMPARE(Reason, ReasonCancelled());
    QCOMPARE(Log.Calls.size(), 1); // no call after the cancel
    QVERIFY2(!Output.contains(u"later"), qPrintable(Output)); // no read after the cancel
    QVERIFY(!QFile::exists(Destination));
}

void tst_ConverterRunner::cancelWhileToolIsSilent()
{
    // The tool goes quiet for a minute; only the runner's own calls can carry the cancel.
    const QString Source = makeScript(QStringLiteral("clip.webm"),
                                      {"err   Duration: 00:00:10.00, start: 0.000000\\n",
                                       statusLine("00:00:01.00"), "sleep 60000", "output", "exit 0"});
    const QString Destination = m_dir->filePath(QStringLiteral("clip.mp4"));
    // Cancelled on the fifth call at the status line's position: at least four of them came
    // while the tool said nothing, however soon it started.
    Log.CancelAtPosition = 1000;
    Log.CancelAtRepeat = 5;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, Destination, QString(), Output, RecordProgress, Reason));
    QCOMPARE(Reason, ReasonCancelled());
    QCOMPARE(Log.Calls.count(TPair(1000, 10000)), 5); // silent calls repeat the last values
    QCOMPARE(Log.Calls.last(), TPair(1000, 10000)); // and none came after the cancel
    QVERIFY(!QFile::exists(Destination));
}

void tst_ConverterRunner::cancelWithTheToolsLastWords()
{
    // The last stamp and the closing lines come in one write, and the tool exits at once: the
    // callback that hears of them is the last one, and its Cancel still counts.
    const QString Source = makeScript(
        QStringLiteral("clip.webm"),
        {"err   Duration: 00:00:02.00, start: 0.000000\\n", "output", "sleep 300",
         statusLine("00:00:02.00") + "\\n[aac @ 0x55] Qavg: 1.0\\n", "exit 0"});
    // 00:00:02.00 is position 2000, which first appears in the closing write. The tool then exits
    // with 0, so a runner that looked at the exit code alone would report success.
    Log.CancelAtPosition = 2000;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, m_dir->filePath(QStringLiteral("clip.mp4")),
                              QString(), Output, RecordProgress, Reason));
    QCOMPARE(Reason, ReasonCancelled());
    QCOMPARE(Log.Calls.last(), TPair(2000, 2000));
}

void tst_ConverterRunner::whatARunLeavesBehind_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QByteArray>("before"); // what stood under the destination's name; empty: nothing
    QTest::addColumn<bool>("cancel");       // Cancel once the tool reports 2 of 2 s
    QTest::addColumn<bool>("kept");         // something is left under the name afterwards

    const QString Duration10 = QStringLiteral("err   Duration: 00:00:10.00, start: 0.000000\\n");
    // An MP4 name on disk means a file that plays: what has no movie header goes.
    QTest::newRow("cancelled after writing part") << QStringList{"output", "progress 2 2 10", "hang"}
                                                  << QByteArray() << true << false;
    QTest::newRow("crashed after writing part") << QStringList{"output", "crash"} << QByteArray() << false << false;
    QTest::newRow("failed after writing part (the disk filled)")
        << QStringList{"output", "err Error submitting a packet to the muxer: No space left on device\\n", "exit 1"}
        << QByteArray() << false << false;
    QTest::newRow("exit 0 without the index (the disk filled at the end)")
        << QStringList{"output", "err Error writing trailer of file:x.mp4: No space left on device\\n", "exit 0"}
        << QByteArray() << false << false;
    // The finished output of a damaged source plays up to the damage: it stays.
    QTest::newRow("a damaged source's finished output")
        << QStringList{Duration10, statusLine("00:00:05.00"), "mp4 5000", "exit 0"} << QByteArray() << false << true;
    // Verdict and file are judged separately: exit code 1 fails the run, while the movie header
    // keeps the file.
    QTest::newRow("a failure that wrote a movie header")
        << QStringList{"mp4 2000", "err Conversion failed!\\n", "exit 1"} << QByteArray() << false << true;
    // Only a file this run created is ever removed.
    QTest::newRow("a file there before, the tool refuses it") << QStringList{"output", "exit 0"}
                                                            << QByteArray("somebody's\n") << false << true;
    QTest::newRow("a file there before, then a cancel") << QStringList{"progress 2 2 10", "hang"}
                                                      << QByteArray("somebody's\n") << true << true;
    // The file did not exist before the run, yet it stays: after the tool's message it counts as
    // somebody else's.
    QTest::newRow("the tool says the name was taken meanwhile")
        << QStringList{"output", "err File 'file:x.mp4' already exists. Exiting.\\n", "exit 1"} << QByteArray()
        << false << true;
}

// All rows fail, so what differs is whether the reason is the cancel and whether the file stays. A
// file that stood there before must also keep its content byte for byte.
void tst_ConverterRunner::whatARunLeavesBehind()
{
    QFETCH(QStringList, script);
    QFETCH(QByteArray, before);
    QFETCH(bool, cancel);
    QFETCH(bool, kept);

    const QString Source = makeScript(QStringLiteral("clip.webm"), script);
    const QString Destination = m_dir->filePath(QStringLiteral("clip.mp4"));
    if (!before.isEmpty()) {
        QFile Existing(Destination);
        QVERIFY(Existing.open(QIODevice::WriteOnly));
        Existing.write(before);
    }
    // The script's "progress 2 2 10" reaches 2 s, hence 2000. The -1 leaves cancelling off for the
    // other rows.
    Log.CancelAtPosition = cancel ? 2000 : -1;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, Destination, QString(), Output, RecordProgress, Reason));
    QCOMPARE(Reason == ReasonCancelled(), cancel);
    QCOMPARE(QFileInfo::exists(Destination), kept);
    if (!before.isEmpty()) {
        QFile Existing(Destination);
        QVERIFY(Existing.open(QIODevice::ReadOnly));
        QCOMPARE(Existing.readAll(), before);
    }
}

void tst_ConverterRunner::cancelEndsWhatTheToolStarted()
{
    // A wrapper that starts the real tool: after the Cancel neither may run on and write.
    const QString ToolPid = m_dir->filePath(QStringLiteral("tool.pid"));
    const QString ChildPid = m_dir->filePath(QStringLiteral("child.pid"));
    // The child is started and both process ids are written before any progress is reported, so a
    // cancel at position 2000 cannot come before the id files exist.
    const QString Source = makeScript(QStringLiteral("clip.webm"),
                                      {"child " + ChildPid, "pid " + ToolPid, "sleep 300", "output",
                                       "progress 2 2 10", "hang"});
    Log.CancelAtPosition = 2000;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, m_dir->filePath(QStringLiteral("clip.mp4")), QString(), Output,
                              RecordProgress, Reason));
    QCOMPARE(Reason, ReasonCancelled());
    // Gives 0 when the file cannot be opened or holds no number. The check for ids above 0 then
    // fails, where a missing id might otherwise pass for a process that has ended.
    const auto PidIn = [](const QString &Path) {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? File.readAll().trimmed().toLongLong() : 0;
    };
    const qint64 Tool = PidIn(ToolPid);
    const qint64 Child = PidIn(ChildPid);
    QVERIFY(Tool > 0 && Child > 0);
    // The child's end may show a little later than the runner's return, so this polls, by default
    // for up to five seconds. The tool itself is then checked once.
    QTRY_VERIFY(!IsRunning(Child));
    QVERIFY(!IsRunning(Tool));
}

// The sleeps split the script into separate reads, so each state is reported on its own: nothing
// known, duration known, then 1 s and 2 s. The final full-bar call equals {2000, 2000} and
// vanishes among the repeats.
void tst_ConverterRunner::noPositionBeforeDuration()
{
    const QString Source = makeScript(
        QStringLiteral("clip.webm"),
        {"err Input #0, matroska,webm, from 'clip.webm':\\n", "sleep 300",
         "err   Duration: 00:00:02.00, start: 0.000000, bitrate: 9 kb/s\\n", "sleep 300",
         statusLine("00:00:01.00"), "sleep 300", statusLine("00:00:02.00"), "err \\n", "exit 0"});
    QString Output;
    QString Reason;
    QVERIFY(ExecuteConverter(fakeTool(), Source, m_dir->filePath("clip.mp4"), QString(), Output,
                             RecordProgress, Reason));
    QCOMPARE(withoutRepeats(Log.Calls),
             (QList<TPair>{{0, 0}, {0, 2000}, {1000, 2000}, {2000, 2000}}));
}

void tst_ConverterRunner::argumentList()
{
    const QString LogPath = m_dir->filePath(QStringLiteral("arguments.log"));
    // The fake tool writes its arguments to the file this variable names. The variable is removed
    // right after the run, before a failing check can return and leave it set for later tests.
    qputenv("FAKE_CONVERTER_LOG", QFile::encodeName(LogPath));
    const QString Source = makeScript(QStringLiteral("clip.webm"), {"exit 0"});
    const QString Destination = m_dir->filePath(QStringLiteral("clip.mp4"));
    // The leading, doubled and trailing spaces must not turn into empty arguments.
    const QString Options = QStringLiteral("  -c:v libx264  -crf 22 -movflags +faststart ");
    QString Output;
    const bool Result =
        ExecuteConverter(fakeTool(), Source, Destination, Options, Output, nullptr);
    qunsetenv("FAKE_CONVERTER_LOG");
    QVERIFY(Result);

    // The list is compared twice, once as ConverterArguments() builds it and once as the started
    // process received it. The format whitelist stands before -i because FFmpeg applies options to
    // the file that follows them, and the caller's options go before the output for the same
    // reason.
    const QStringList Expected{"-nostdin", "-n", "-format_whitelist", SourceFormats, "-i", "file:" + Source,
                               "-c:v", "libx264", "-crf", "22", "-movflags", "+faststart", "file:" + Destination};
    QCOMPARE(ConverterArguments(Source, Destination, Options.split(u' ', Qt::SkipEmptyParts)), Expected);
    QFile Logged(LogPath);
    QVERIFY(Logged.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(Logged.readAll()), Expected.join(u'\n') + "\n---\n");
}

void tst_ConverterRunner::pathArrivesAsOneArgument_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("destinationName");
    QTest::addColumn<bool>("relative"); // given relative to the current folder

    QTest::newRow("spaces") << "my holiday clip.webm" << "my holiday clip.mp4" << false;
    QTest::newRow("quotes") << "it's \"quoted\".webm" << "it's \"quoted\".mp4" << false;
    QTest::newRow("non-ASCII letters") << QStringLiteral("Grüße Ωμέγα 東京.webm")
                                       << QStringLiteral("Grüße Ωμέγα 東京.mp4") << false;
    // These last two names are given relative to the current folder, since an absolute path would
    // hide the leading dash or the protocol look. The "file:" prefix keeps them from being read as
    // an option or as a protocol.
    QTest::newRow("leading dash") << "-y.webm" << "-i.mp4" << true;
    QTest::newRow("looks like a protocol") << "http:clip.webm" << "pipe:1.mp4" << true;
}

void tst_ConverterRunner::pathArrivesAsOneArgument()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, destinationName);
    QFETCH(bool, relative);
#ifdef Q_OS_WIN
    if (sourceName.contains(u'"'))
        QSKIP("Windows file names cannot hold double quotes");
#endif

    // An absolute path, so the log can be found again after the current folder is switched back.
    const QString LogPath = m_dir->filePath(QStringLiteral("arguments.log"));
    // The returned full path is not used, because the relative rows pass the bare name.
    makeScript(sourceName, {"output", "exit 0"});
    const QString Source = relative ? sourceName : m_dir->filePath(sourceName);
    const QString Destination = relative ? destinationName : m_dir->filePath(destinationName);

    const QString Previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    qputenv("FAKE_CONVERTER_LOG", QFile::encodeName(LogPath));
    QString Output;
    QString Reason;
    const bool Result = ExecuteConverter(fakeTool(), Source, Destination, QString(), Output,
                                         RecordProgress, Reason);
    qunsetenv("FAKE_CONVERTER_LOG");
    // Restored before the checks, as a failing one returns at once and would leave later tests in
    // a folder that gets deleted.
    QDir::setCurrent(Previous);

    QVERIFY2(Result, qPrintable(Reason));
    QFile Logged(LogPath);
    QVERIFY(Logged.open(QIODevice::ReadOnly));
    const QStringList Arguments = QString::fromUtf8(Logged.readAll()).split(u'\n');
    // The log ends in a newline, so splitting it yields one empty string after "---".
    QCOMPARE(Arguments, (QStringList{"-nostdin", "-n", "-format_whitelist", SourceFormats, "-i", "file:" + Source,
                                     "file:" + Destination, "---", ""}));
    QVERIFY(QFile::exists(m_dir->filePath(destinationName)));
}

// The pause makes the first read end in the middle of the character. Decoding each chunk by itself
// would put replacement characters in place of "é", so the decoder has to carry the C3 over to the
// next read.
void tst_ConverterRunner::characterSplitBetweenChunks()
{
    // "é" is C3 A9 in UTF-8; its two bytes arrive in separate reads.
    const QString Source = makeScript(QStringLiteral("clip.webm"),
                                      {"err caf\\xC3", "sleep 300", "err \\xA9 au lait\\n", "exit 1"});
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(fakeTool(), Source, m_dir->filePath("clip.mp4"), QString(), Output,
                              RecordProgress, Reason));
    QCOMPARE(Output, QStringLiteral("café au lait\n"));
    QCOMPARE(Reason, QStringLiteral("café au lait"));
}

void tst_ConverterRunner::lastMeaningfulLine_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blank lines only") << "\n \r\n\t\n" << QString();
    QTest::newRow("last line, trimmed") << "first\n  second line  \n" << "second line";
    // The status lines are parted by carriage returns alone, so splitting at newlines only would
    // join them into one line.
    QTest::newRow("status lines after the reason")
        << "Error while decoding stream #0:0\nframe=  10 fps=0.0 q=0.0 size=0kB time=00:00:00.40 "
           "bitrate=N/A speed=1x\rframe=  20 fps=0.0 q=0.0 size=0kB time=00:00:00.80 bitrate=N/A speed=1x\r"
        << "Error while decoding stream #0:0";
    QTest::newRow("audio-only status line")
        << "reason\nsize=     256kB time=00:00:16.40 bitrate= 127.9kbits/s speed=32x\r" << "reason";
    QTest::newRow("status line without frame or size")
        << "reason\r    time=00:00:01.00 bitrate=1.0kbits/s\r" << "reason";
    QTest::newRow("carriage return ends a line") << "one\rtwo\r" << "two";
    // FFmpeg lists the stream mapping after the error that stopped it.
    QTest::newRow("stream mapping after the reason")
        << "Error initializing output stream 0:2 -- Subtitle encoding currently only possible from text to "
           "text or bitmap to bitmap\nStream mapping:\n  Stream #0:0 -> #0:0 (vp9 (native) -> h264 (libx264))\n"
           "  Stream #0:2 -> #0:2 (hdmv_pgs_subtitle (pgssub) -> mov_text (native))\n    Last message repeated 1 "
           "times\n"
        << "Error initializing output stream 0:2 -- Subtitle encoding currently only possible from text to text "
           "or bitmap to bitmap";
    // The counterpart of the row with neither frame nor size: there "time=" is followed by
    // "bitrate=" and the line is skipped, while "time=" by itself does not make a status line.
    QTest::newRow("a line that mentions time= alone counts")
        << "Invalid value time=abc\n" << "Invalid value time=abc";
}

void tst_ConverterRunner::lastMeaningfulLine()
{
    QFETCH(QString, output);
    QFETCH(QString, line);
    QCOMPARE(LastMeaningfulLine(output), line);
}

// A file another program writes under the output's name the moment the tool starts stays with
// its contents, whether the run then fails or converts (the output then takes the next number),
// with the fake tool, the real one and a real one that is slow to start.
void tst_ConverterRunner::someoneElsesFileUnderTheName_data()
{
    QTest::addColumn<QString>("tool"); // "fake", "real" or "slow"
    QTest::addColumn<bool>("converts");

    for (const char *Tool : {"fake", "real", "slow"}) {
        QTest::addRow("%s tool, a failing run", Tool) << QString::fromLatin1(Tool) << false;
        QTest::addRow("%s tool, a run that converts", Tool) << QString::fromLatin1(Tool) << true;
    }
}

void tst_ConverterRunner::someoneElsesFileUnderTheName()
{
    QFETCH(QString, tool);
    QFETCH(bool, converts);

    QString Tool = fakeTool();
    const QString Source = m_dir->filePath(QStringLiteral("clip.webm"));
    if (tool == u"fake") {
        WriteFakeScript(Source, converts ? QStringList{"progress 2 2 10", "mp4 2000", "exit 0"}
                                         : QStringList{"progress 2 2 10", "output", "err Conversion failed!\\n", "exit 1"});
    } else {
        if (!HaveRealFfmpeg())
            QSKIP("no FFmpeg here");
        Tool = ToolUnderTest();
        if (tool == u"slow") {
#ifdef Q_OS_WIN
            QSKIP("the slow starter is a shell script");
#endif
            // The tool's process is there at once; FFmpeg itself opens its files a second later.
            Tool = m_dir->filePath(QStringLiteral("slow-ffmpeg"));
            QFile Script(Tool);
            QVERIFY(Script.open(QIODevice::WriteOnly));
            Script.write("#!/bin/sh\nsleep 1\nexec '" + QFile::encodeName(ToolUnderTest()) + "' \"$@\"\n");
            Script.close();
            QVERIFY(Script.setPermissions(Script.permissions() | QFileDevice::ExeOwner));
        }
        if (converts) {
            QVERIFY(MakeWebmSample(Source, 1));
        } else {
            // Half a recording: FFmpeg converts what it can read and the verdict says it is short.
            QVERIFY(MakeWebmSample(m_dir->filePath(QStringLiteral("whole.webm")), 4));
            QFile Whole(m_dir->filePath(QStringLiteral("whole.webm")));
            QVERIFY(Whole.open(QIODevice::ReadOnly));
            QFile Cut(Source);
            QVERIFY(Cut.open(QIODevice::WriteOnly));
            Cut.write(Whole.read(Whole.size() / 2));
        }
    }
    const QString Name = m_dir->filePath(QStringLiteral("clip.mp4"));
    const QByteArray Theirs("somebody else's\n");

    TConversionJob Job(Tool, Source);
    Job.setToolVersion(ConverterToolVersion(Tool));
    Job.setNamePicker([&Name](const QString &Taken) {
        return Taken.isEmpty() ? Name : UniqueFileName(Name);
    });
    bool Written = false;
    connect(&Job, &TConversionJob::started, this, [&] {
        QFile File(Name);
        Written = File.open(QIODevice::NewOnly) && File.write(Theirs) == Theirs.size();
    });
    QSignalSpy Finished(&Job, &TConversionJob::finished);
    Job.run();
    QVERIFY(Finished.wait(60000));

    QVERIFY(Written);
    QCOMPARE(Job.converted(), converts);
    QFile Kept(Name);
    QVERIFY(Kept.open(QIODevice::ReadOnly));
    QCOMPARE(Kept.readAll(), Theirs);
    const QString Next = m_dir->filePath(QStringLiteral("clip(2).mp4"));
    if (converts) {
        QCOMPARE(Job.destination(), Next);
        QVERIFY(Mp4Duration(Next).has_value());
    } else {
        QVERIFY2(!Job.failureReason().isEmpty(), "a reason");
        // The partial output of a damaged source that plays is kept, under the next free name.
        if (QFile::exists(Next))
            QVERIFY(Mp4Duration(Next).has_value());
    }
    QVERIFY(!TemporaryLeft(m_dir->path()));
}

// Creates a QCoreApplication, so the tests run without a display. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(tst_ConverterRunner)
#include "tst_converterrunner.moc"

// One window for files opened one after another: a copy of the program started with files hands
// them to the copy that runs (also while it converts, and from the desktop entry's command), and
// a name left behind by a copy that is gone or does not answer never stops a new copy.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "app/startup.h"
#include "testsupport.h"
#include "ui/main/mainform.h"
#include "ui/progress/progressform.h"

namespace {
// A copy of the program (or of its driver) in the test's runtime folder, on the offscreen platform.
void startCopy(QProcess &Process, const QString &Program, const QStringList &Arguments, const QString &Config)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Config);
    Process.setProcessEnvironment(Environment);
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process.start(Program, Arguments);
}

// What a copy printed, its lines ended as on Linux (Windows ends them with CR LF).
QString printed(QProcess &Process)
{
    return QString::fromUtf8(Process.readAllStandardOutput()).remove(u'\r');
}

// Reads the driver's standard output until it has said End (or twenty seconds have passed).
QString readUntil(QProcess &Process, QStringView End, QString &Said)
{
    QDeadlineTimer Deadline(20000);
    while (!Said.contains(End) && !Deadline.hasExpired()) {
        if (Process.bytesAvailable() == 0 && !Process.waitForReadyRead(int(Deadline.remainingTime())))
            break;
        Said += printed(Process);
    }
    return Said;
}

// A socket file under Path that nobody listens on: what a copy that was killed leaves behind
// (Windows removes a pipe with the last copy that held it).
bool leaveStaleSocket(const QString &Path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(Path);
    return false;
#else
    const QByteArray Native = QFile::encodeName(Path);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    if (size_t(Native.size()) >= sizeof(Address.sun_path))
        return false;
    qstrcpy(Address.sun_path, Native.constData());
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool Bound = Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0;
    if (Fd >= 0)
        ::close(Fd);
    return Bound && QFile::exists(Path);
#endif
}
} // namespace

class TestHandOver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondCopyHandsItsFilesOver();
    void desktopEntryCommandHandsTheFilesOver();
    void filesHandedOverDuringABatchJoinTheListAtItsEnd();
    void copyWithoutFilesOpensItsOwnWindow();
    void nameLeftBehindNeverStopsANewCopy_data();
    void nameLeftBehindNeverStopsANewCopy();
    void copiesStartedAtOnceFillOneWindow();

private:
    void startFirstCopy();
    QString makeFile(const QString &Name, const QStringList &Script = {});
    QStringList listed() const;

    QTemporaryDir m_runtime;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<TMainForm> m_form;
    std::unique_ptr<THandOverServer> m_server;
};

void TestHandOver::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
    // The copies started here meet in a runtime folder of their own, never in the user's.
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void TestHandOver::init()
{
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    RecordedMessages().clear();
}

void TestHandOver::cleanup()
{
    m_form.reset();
    m_server.reset();
    m_files.reset();
    QFile::remove(QDir(m_runtime.path()).filePath(HandOverName));
}

// This test program is the copy that runs, started as the program starts, without files.
void TestHandOver::startFirstCopy()
{
    m_form = std::make_unique<TMainForm>();
    m_server = std::make_unique<THandOverServer>();
    QVERIFY(!StartWindow(*m_form, *m_server, TCommandLine{}, THandOverResult::NobodyListens));
    QVERIFY(m_server->isListening());
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

QString TestHandOver::makeFile(const QString &Name, const QStringList &Script)
{
    const QString Path = m_files->filePath(Name);
    QDir().mkpath(QFileInfo(Path).path());
    if (Script.isEmpty()) {
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly))
            qFatal("cannot make %s", qPrintable(Path));
    } else {
        WriteFakeScript(Path, Script);
    }
    return QDir::toNativeSeparators(Path);
}

QStringList TestHandOver::listed() const
{
    QStringList Rows;
    for (int Row = 0; Row < m_form->FileCount(); ++Row)
        Rows << m_form->GetItemPath(Row);
    return Rows;
}

void TestHandOver::secondCopyHandsItsFilesOver()
{
    startFirstCopy();
    const QString Before = makeFile(QStringLiteral("before.webm"));
    m_form->AddFiles({Before});
    const QString One = makeFile(QStringLiteral("one.webm"));
    const QString Two = makeFile(QStringLiteral("folder/two.webm"));
    const QString Three = makeFile(QStringLiteral("folder/three.webm"));

    QProcess Second;
    startCopy(Second, QStringLiteral(KESTROVA_PROGRAM_PATH), {One, m_files->filePath(QStringLiteral("folder")), Before},
              m_files->filePath(QStringLiteral("config")));
    QSignalSpy Ended(&Second, &QProcess::finished);
    QVERIFY(Ended.wait(20000));
    QCOMPARE(Second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Second.exitCode(), 0);
    // The folder's files come in a file manager's order; the file already listed stays once.
    QTRY_COMPARE(listed(), (QStringList{Before, One, Three, Two}));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestHandOver::desktopEntryCommandHandsTheFilesOver()
{
#ifdef Q_OS_WIN
    QSKIP("desktop entries are for Linux file managers");
#endif
    QFile Entry(QStringLiteral(KESTROVA_DESKTOP_ENTRY));
    QVERIFY(Entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString Text = QString::fromUtf8(Entry.readAll());
    // What makes file managers offer the program for WebM files.
    QVERIFY(Text.contains(QRegularExpression(QStringLiteral("^MimeType=(.*;)?video/webm;"),
                                             QRegularExpression::MultilineOption)));
    const QRegularExpressionMatch Exec =
        QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption).match(Text);
    QVERIFY(Exec.hasMatch());

    startFirstCopy();
    const QString One = makeFile(QStringLiteral("one.webm"));
    const QString Two = makeFile(QStringLiteral("with space.webm"));
    // The command as a file manager runs it: the program found on PATH, %F the files chosen.
    QStringList Words = Exec.captured(1).split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(Words.value(0), QStringLiteral("kestrova"));
    Words[0] = QStringLiteral(KESTROVA_PROGRAM_PATH);
    const qsizetype Files = Words.indexOf(QStringLiteral("%F"));
    QVERIFY(Files > 0);
    Words.replace(Files, One);
    Words.insert(Files + 1, Two);

    QProcess Second;
    startCopy(Second, Words.takeFirst(), Words, m_files->filePath(QStringLiteral("config")));
    QSignalSpy Ended(&Second, &QProcess::finished);
    QVERIFY(Ended.wait(20000));
    QCOMPARE(Second.exitCode(), 0);
    QTRY_COMPARE(listed(), (QStringList{One, Two}));
}

void TestHandOver::filesHandedOverDuringABatchJoinTheListAtItsEnd()
{
    startFirstCopy();
    QTemporaryDir Tool;
    m_form->AppPath = InstallFakeConverter(Tool);
    const QString Busy = makeFile(QStringLiteral("busy.webm"), {QStringLiteral("progress 2 2 10"), QStringLiteral("hang")});
    m_form->AddFiles({Busy});
    const QString One = makeFile(QStringLiteral("one.webm"));
    const QString Two = makeFile(QStringLiteral("two.webm"));

    QProcess Second;
    bool Started = false;
    QStringList ListedWhenItEnded;
    TWatcher Watcher([&] {
        if (!ProgressForm || !ProgressForm->isVisible())
            return;
        if (!Started) {
            Started = true;
            startCopy(Second, QStringLiteral(KESTROVA_PROGRAM_PATH), {One, Two}, m_files->filePath(QStringLiteral("config")));
        } else if (Second.state() == QProcess::NotRunning && ListedWhenItEnded.isEmpty()) {
            // The second copy has ended while the batch still runs; its files wait.
            ListedWhenItEnded = listed();
            ProgressForm->btnCancel->click();
        }
    });
    m_form->btnConvertClick();

    QCOMPARE(Second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Second.exitCode(), 0);
    QCOMPARE(ListedWhenItEnded, QStringList{Busy});
    QCOMPARE(listed(), (QStringList{Busy, One, Two}));
    QVERIFY(RecordedMessages().isEmpty()); // a cancelled batch ends without a message
}

void TestHandOver::copyWithoutFilesOpensItsOwnWindow()
{
    startFirstCopy();
    QProcess Second;
    startCopy(Second, QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open")},
              m_files->filePath(QStringLiteral("config")));
    const auto Stop = qScopeGuard([&Second] {
        Second.kill();
        Second.waitForFinished();
    });
    QString Said;
    QVERIFY2(readUntil(Second, u"window\n", Said).endsWith(u"window\n"), qPrintable(Said));

    // The name stays with the first copy: the next files go there.
    const QString One = makeFile(QStringLiteral("one.webm"));
    QProcess Third;
    startCopy(Third, QStringLiteral(KESTROVA_PROGRAM_PATH), {One}, m_files->filePath(QStringLiteral("config")));
    QSignalSpy Ended(&Third, &QProcess::finished);
    QVERIFY(Ended.wait(20000));
    QCOMPARE(Third.exitCode(), 0);
    QTRY_COMPARE(listed(), QStringList{One});
    QCOMPARE(Second.state(), QProcess::Running);
    Said += printed(Second);
    QVERIFY2(!Said.contains(u"listed"), qPrintable(Said));
}

void TestHandOver::nameLeftBehindNeverStopsANewCopy_data()
{
    QTest::addColumn<bool>("copyStillListens");
#ifndef Q_OS_WIN
    QTest::newRow("socket of a copy that is gone") << false;
#endif
    QTest::newRow("copy that does not answer") << true;
}

void TestHandOver::nameLeftBehindNeverStopsANewCopy()
{
    QFETCH(bool, copyStillListens);
    // A copy that does not answer: this test program listens, and reads nothing while it waits
    // for the new copy below (the system takes the connection and the message).
    THandOverServer Silent;
    QStringList SilentGot;
    connect(&Silent, &THandOverServer::PathsReceived, this, [&SilentGot](const QStringList &Paths) { SilentGot += Paths; });
    if (copyStillListens)
        QVERIFY(Silent.Listen(HandOverName, false));
    else
        QVERIFY(leaveStaleSocket(QDir(m_runtime.path()).filePath(HandOverName)));

    const QString One = makeFile(QStringLiteral("one.webm"));
    const QString Two = makeFile(QStringLiteral("two.webm"));
    QProcess Copy;
    startCopy(Copy, QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open"), One, Two},
              m_files->filePath(QStringLiteral("config")));
    const auto Stop = qScopeGuard([&Copy] {
        Copy.kill();
        Copy.waitForFinished();
    });
    // It opens its own window with its files...
    QString Said;
    readUntil(Copy, u"window\n", Said);
    QCOMPARE(Said, QStringLiteral("listed %1\nlisted %2\nwindow\n").arg(One, Two));

#ifdef Q_OS_WIN
    // ...while the silent copy keeps the pipe's name, and never lists what it did not answer for.
    QTest::qWait(500);
    QVERIFY(SilentGot.isEmpty());
    QVERIFY(Silent.isListening());
#else
    // ...and has taken the name over: the next copy's files go to it.
    const QString Three = makeFile(QStringLiteral("three.webm"));
    QCOMPARE(HandOverToRunningCopy(HandOverName, {Three}), THandOverResult::Taken);
    readUntil(Copy, QString(QStringLiteral("listed ") + Three), Said);
    QVERIFY2(Said.endsWith(QStringLiteral("listed %1\n").arg(Three)), qPrintable(Said));

    Copy.write("close\n");
    readUntil(Copy, u"ended\n", Said);
    QVERIFY2(Said.endsWith(u"ended\n"), qPrintable(Said));
#endif
}

void TestHandOver::copiesStartedAtOnceFillOneWindow()
{
    // What Explorer does for "Open with" on several files: one copy per file, all at once. One
    // of them opens the window; the others hand their file to it, also while it is starting.
    constexpr int Count = 4;
    QStringList Files;
    std::vector<std::unique_ptr<QProcess>> Copies;
    for (int Index = 0; Index < Count; ++Index) {
        Files << makeFile(QStringLiteral("clip %1.webm").arg(Index));
        Copies.push_back(std::make_unique<QProcess>());
    }
    const auto Stop = qScopeGuard([&Copies] {
        for (const auto &Copy : Copies) {
            Copy->kill();
            Copy->waitForFinished();
        }
    });
    for (int Index = 0; Index < Count; ++Index)
        startCopy(*Copies[Index], QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open"), Files[Index]},
                  m_files->filePath(QStringLiteral("config")));

    QStringList Said(Count);
    const auto Windows = [&] {
        int Shown = 0;
        for (int Index = 0; Index < Count; ++Index) {
            Said[Index] += printed(*Copies[Index]);
            Shown += Said[Index].contains(u"window\n") ? 1 : 0;
        }
        return Shown;
    };
    const auto Ended = [&] {
        return int(std::count_if(Copies.begin(), Copies.end(),
                                 [](const auto &Copy) { return Copy->state() == QProcess::NotRunning; }));
    };
    QTRY_VERIFY_WITH_TIMEOUT(Windows() + Ended() == Count, 30000);
    QCOMPARE(Windows(), 1);
    for (const auto &Copy : Copies) {
        if (Copy->state() == QProcess::NotRunning)
            QCOMPARE(Copy->exitCode(), 0);
    }
    const auto Shown = std::find_if(Said.begin(), Said.end(), [](const QString &Text) { return Text.contains(u"window\n"); }) - Said.begin();
    const auto ListsAll = [&] {
        Windows();
        return std::all_of(Files.begin(), Files.end(),
                           [&](const QString &File) { return Said[Shown].contains(QStringLiteral("listed %1\n").arg(File)); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ListsAll(), qPrintable(Said.join(u"|")), 10000);
}

QTEST_MAIN(TestHandOver)
#include "tst_handover.moc"

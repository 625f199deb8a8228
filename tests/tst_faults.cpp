// Faults around a batch and around the program's process: a missing, crashing or hanging
// converter, output folders that cannot take the outputs, a settings store that cannot be
// written, two copies of the program at once, and the program killed mid-conversion. In every
// case the program stays up, marks what it could not convert with a reason, keeps every source
// file, and leaves no converter running.
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "testsupport.h"
#include "ui/progress/concurrency.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"
#include "ui/progress/progressform.h"

namespace {
const QString FinishedWithFailures =
    QStringLiteral("The conversion is finished. Some files were not converted.");
const QStringList Succeeds{QStringLiteral("progress 2 4 10"), QStringLiteral("output"),
                           QStringLiteral("exit 0")};

#ifdef Q_OS_WIN
// Ends the process at once, as an outside hand would. The exit code is the one Qt's own kill
// gives, which QProcess reads as a crash, as it does a SIGKILL elsewhere.
bool KillHard(qint64 Pid)
{
    const HANDLE Process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(Pid));
    if (!Process)
        return false;
    const bool Killed = TerminateProcess(Process, 0xf291) != FALSE;
    CloseHandle(Process);
    return Killed;
}
#else
bool KillHard(qint64 Pid)
{
    return ::kill(pid_t(Pid), SIGKILL) == 0;
}
#endif

#ifdef Q_OS_WIN
// The program's hidden window that hears the session's end, found by its class and process.
HWND SessionWindowOf(qint64 Pid)
{
    struct TSearch {
        DWORD Pid;
        HWND Found;
    } Search{DWORD(Pid), nullptr};
    EnumWindows(
        [](HWND Window, LPARAM Param) -> BOOL {
            auto *const Wanted = reinterpret_cast<TSearch *>(Param);
            wchar_t Class[64] = {};
            DWORD Owner = 0;
            GetWindowThreadProcessId(Window, &Owner);
            if (Owner == Wanted->Pid && GetClassNameW(Window, Class, 64) && wcscmp(Class, L"KestrovaSessionEnd") == 0) {
                Wanted->Found = Window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&Search));
    return Search.Found;
}

// Logout as Windows tells a program of it mid-batch: the question, which the program answers
// "not yet" while its Cancel finishes, then the news that the session goes on for now (the
// program ends by itself, and the session would then go on to its end). Empty when both went as
// they should, otherwise what went wrong.
QString EndSession(qint64 Pid, const QString &)
{
    const HWND Window = SessionWindowOf(Pid);
    if (!Window)
        return QStringLiteral("no session window");
    DWORD_PTR Answer = 0;
    if (!SendMessageTimeoutW(Window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &Answer))
        return QStringLiteral("WM_QUERYENDSESSION: error %1").arg(GetLastError());
    if (Answer != FALSE)
        return QStringLiteral("the session was let end while the batch still had its Cancel to finish");
    if (!SendMessageTimeoutW(Window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &Answer))
        return QStringLiteral("WM_ENDSESSION: error %1").arg(GetLastError());
    return {};
}
#else
// What logout, shutdown, a closed terminal and Ctrl+C send. Empty when sent.
QString EndSession(qint64 Pid, const QString &How)
{
    const int Signal = How == u"SIGINT" ? SIGINT : How == u"SIGHUP" ? SIGHUP : SIGTERM;
    return ::kill(pid_t(Pid), Signal) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}
#endif

qint64 ReadPid(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll().trimmed().toLongLong() : 0;
}

QByteArray Digest(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(File.readAll(), QCryptographicHash::Sha256);
}

#ifndef Q_OS_WIN
// The pids that hold a shared flock on the file, from /proc/locks.
QList<qint64> SharedLockHolders(const QString &Path)
{
    struct stat Info;
    if (::stat(QFile::encodeName(Path).constData(), &Info) != 0)
        return {};
    const QByteArray Inode = ':' + QByteArray::number(qulonglong(Info.st_ino));
    QFile Locks(QStringLiteral("/proc/locks"));
    QList<qint64> Holders;
    if (!Locks.open(QIODevice::ReadOnly))
        return Holders;
    // "1: FLOCK  ADVISORY  READ 1234 00:2f:5678 0 EOF"
    for (const QByteArray &Line : Locks.readAll().split('\n')) {
        const QList<QByteArray> Fields = Line.simplified().split(' ');
        if (Fields.size() >= 6 && Fields.at(1) == "FLOCK" && Fields.at(3) == "READ"
            && Fields.at(5).endsWith(Inode))
            Holders << Fields.at(4).toLongLong();
    }
    return Holders;
}
#endif

// A copy of the program (or of its driver) with its own runtime and settings folders.
QProcessEnvironment ProgramEnvironment(const QString &Runtime, const QString &Config)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime);
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Config);
    return Environment;
}

QString MakeRuntimeFolder(const QTemporaryDir &Home)
{
    const QString Runtime = Home.filePath(QStringLiteral("run"));
    QDir().mkpath(Runtime);
    QFile::setPermissions(Runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return Runtime;
}

// One copy of the program's window in a process of its own (the driver's "run" mode).
class TCopy
{
public:
    TCopy(const QString &Runtime, const QString &Config)
    {
        m_process.setProcessEnvironment(ProgramEnvironment(Runtime, Config));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("run")});
    }
    ~TCopy()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    Q_DISABLE_COPY_MOVE(TCopy)

    // The run count of the copy once its window is up, or -1 when it never came up.
    int WaitUntilRunning()
    {
        const QString Said = ReadUntil(u"\n");
        return Said.startsWith(u"running ") ? Said.sliced(8).trimmed().toInt() : -1;
    }
    // Closes the window and waits for the end. Returns the messages the copy showed, one a line
    // (the first-run page it opens is left out), or a note when it did not end normally.
    QString Close()
    {
        m_process.write("close\n");
        const QString Said = ReadUntil(u"ended\n");
        if (!m_process.waitForFinished(20000) || m_process.exitStatus() != QProcess::NormalExit
            || m_process.exitCode() != 0 || !Said.endsWith(u"ended\n"))
            return QStringLiteral("did not end normally: ") + Said;
        QStringList Messages;
        for (const QString &Line : Said.split(u'\n')) {
            if (Line.startsWith(u"message "))
                Messages << Line;
        }
        return Messages.join(u'\n');
    }

private:
    QString ReadUntil(QStringView End)
    {
        QString Said;
        QDeadlineTimer Deadline(20000);
        while (!Said.contains(End) && !Deadline.hasExpired()) {
            if (m_process.bytesAvailable() == 0 && !m_process.waitForReadyRead(int(Deadline.remainingTime())))
                break;
            Said += QString::fromUtf8(m_process.readAll());
        }
        return Said;
    }

    QProcess m_process;
};
} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void converterMissing();
    void converterDiesOrHangs_data();
    void converterDiesOrHangs();
    void outputFolderUnusable_data();
    void outputFolderUnusable();
    void outputFolderRemovedDuringBatch();
    void settingsStoreUnwritable_data();
    void settingsStoreUnwritable();
    void twoCopiesOfTheProgramBothStart();
    void copiesCloseInTurn_data();
    void copiesCloseInTurn();
    void settingsFileNotARegularFile_data();
    void settingsFileNotARegularFile();
    void programKilledMidConversion_data();
    void programKilledMidConversion();
    void sessionEndsMidConversion_data();
    void sessionEndsMidConversion();

private:
    QString AddSource(const QString &Name, const QStringList &Script);
    QString AddSample(const QString &Name, const QString &Sample = QString());
    void Convert();
    QStringList ListedNames() const;
    // Every source of the test is still there, unchanged.
    void VerifySourcesKept() const;

    QTemporaryDir m_samples;
    QString m_shortSample; // real WebM samples, made once (empty without FFmpeg)
    QString m_minuteSample;
    QString m_longSample;
    std::unique_ptr<QTemporaryDir> m_tools;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<TMainForm> m_form;
    QHash<QString, QByteArray> m_sources; // path -> digest when added
};

void TestFaults::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
    if (HaveRealFfmpeg()) {
        qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
        m_shortSample = m_samples.filePath(QStringLiteral("short.webm"));
        QVERIFY(MakeWebmSample(m_shortSample, 1));
        // A minute, whose conversion lasts many of the runner's 100 ms ticks on the fastest
        // machine, and an hour, which is never converted to its end.
        m_minuteSample = m_samples.filePath(QStringLiteral("minute.webm"));
        QVERIFY(MakeLongWebmSample(m_minuteSample, 1));
        m_longSample = m_samples.filePath(QStringLiteral("long.webm"));
        QVERIFY(MakeLongWebmSample(m_longSample));
    }
}

void TestFaults::init()
{
    // One file at a time: the faults of one file among others it runs beside are tried in
    // tst_batchprogress.
    SetBatchMachine(TMachine{1, 0});
    RecordedMessages().clear();
    RecordedShellCalls().clear();
    m_sources.clear();
    m_tools = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    m_form = std::make_unique<TMainForm>();
    m_form->AppPath = InstallFakeConverter(*m_tools);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestFaults::cleanup()
{
    m_form.reset();
    QVERIFY(!ProgressForm);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

QString TestFaults::AddSource(const QString &Name, const QStringList &Script)
{
    const QString Path = m_files->filePath(Name);
    WriteFakeScript(Path, Script);
    m_form->AddFile(Path);
    m_sources.insert(Path, Digest(Path));
    return Path;
}

QString TestFaults::AddSample(const QString &Name, const QString &Sample)
{
    // The FFmpeg under test converts the samples.
    m_form->AppPath = ToolUnderTestFolder();
    const QString Path = m_files->filePath(Name);
    if (!QFile::copy(Sample.isEmpty() ? m_shortSample : Sample, Path))
        qFatal("cannot copy the sample to %s", qPrintable(Path));
    m_form->AddFile(Path);
    m_sources.insert(Path, Digest(Path));
    return Path;
}

void TestFaults::Convert()
{
    QVERIFY(m_form->btnConvert->isEnabled());
    QTest::mouseClick(m_form->btnConvert, Qt::LeftButton);
}

QStringList TestFaults::ListedNames() const
{
    QStringList Names;
    for (int I = 0; I < m_form->FileCount(); ++I)
        Names << m_form->ItemName(I);
    return Names;
}

void TestFaults::VerifySourcesKept() const
{
    for (auto It = m_sources.cbegin(); It != m_sources.cend(); ++It)
        QVERIFY2(Digest(It.key()) == It.value(), qPrintable(It.key()));
}

void TestFaults::converterMissing()
{
    // None beside the program and none on PATH.
    QTemporaryDir EmptyFolder;
    m_form->AppPath = EmptyFolder.path() + u'/';
    const QByteArray SavedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(EmptyFolder.path()));
    const auto RestorePath = qScopeGuard([&] { qputenv("PATH", SavedPath); });

    AddSource(QStringLiteral("a.webm"), Succeeds);
    AddSource(QStringLiteral("b.webm"), Succeeds);
    Convert();

    QCOMPARE(ListedNames(), (QStringList{"a.webm", "b.webm"}));
    for (int I = 0; I < 2; ++I) {
        QCOMPARE(m_form->ItemImageIndex(I), int(iiFailedFile));
        QCOMPARE(m_form->ItemFailureReason(I), QStringLiteral("FFmpeg was not found"));
    }
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, FinishedWithFailures);
    VerifySourcesKept();
}

void TestFaults::converterDiesOrHangs_data()
{
    // The middle one of three files misbehaves; "PID" in its script becomes its pid file.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("action"); // what the test does once the tool runs
    QTest::addColumn<QString>("reason"); // how the row's reason starts

    const QString Crashed = QStringLiteral("FFmpeg stopped unexpectedly");
    QTest::newRow("crashes mid-file") << QStringList{"pid PID", "progress 4 2 10", "crash"} << "none"
                                      << Crashed;
    QTest::newRow("killed from outside mid-file") << QStringList{"progress 4 2 10", "pid PID", "hang"}
                                                  << "kill" << Crashed;
    QTest::newRow("hangs silently, cancelled") << QStringList{"pid PID", "hang"} << "cancel"
                                               << QStringLiteral("The conversion was cancelled");
    QTest::newRow("hangs after progress, cancelled") << QStringList{"progress 4 2 10", "pid PID", "hang"}
                                                     << "cancel"
                                                     << QStringLiteral("The conversion was cancelled");
}

void TestFaults::converterDiesOrHangs()
{
    QFETCH(QStringList, script);
    QFETCH(QString, action);
    QFETCH(QString, reason);

    const QString PidFile = m_files->filePath(QStringLiteral("tool.pid"));
    script.replaceInStrings(QStringLiteral("PID"), PidFile);
    AddSource(QStringLiteral("a.webm"), Succeeds);
    AddSource(QStringLiteral("b.webm"), script);
    AddSource(QStringLiteral("c.webm"), Succeeds);

    qint64 Pid = 0;
    TWatcher Watcher([&] {
        if (Pid != 0 || !ProgressForm || !QFile::exists(PidFile))
            return;
        Pid = ReadPid(PidFile);
        if (action == u"cancel")
            ProgressForm->btnCancel->click();
        else if (action == u"kill")
            KillHard(Pid);
    });
    Convert();

    QVERIFY(Pid > 0);
    QVERIFY(!IsRunning(Pid));
    QVERIFY(!ProgressForm);
    const bool Cancelled = action == u"cancel";
    const QStringList Left = Cancelled ? QStringList{"b.webm", "c.webm"} : QStringList{"b.webm"};
    QCOMPARE(ListedNames(), Left);
    QCOMPARE(m_form->ItemImageIndex(0), int(iiFailedFile));
    QVERIFY2(m_form->ItemFailureReason(0).startsWith(reason), qPrintable(m_form->ItemFailureReason(0)));
    if (Cancelled) {
        QCOMPARE(m_form->ItemImageIndex(1), int(iiVideoFile)); // never reached
        QVERIFY(RecordedMessages().isEmpty());
    } else {
        QCOMPARE(RecordedMessages().size(), 1);
        QCOMPARE(RecordedMessages().front().Text, FinishedWithFailures);
    }
    VerifySourcesKept();
}

void TestFaults::outputFolderUnusable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // what the reason must name

    QTest::newRow("missing") << "missing" << "No such file or directory";
    QTest::newRow("path runs through a file") << "through a file" << "Not a directory";
    QTest::newRow("read-only file system") << "read-only" << "Read-only file system";
    QTest::newRow("disk full") << "full" << "No space left on device";
}

void TestFaults::outputFolderUnusable()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    if (m_shortSample.isEmpty())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");

    QTemporaryDir Outside;
    QString Folder = Outside.filePath(QStringLiteral("out"));
    std::unique_ptr<TTmpfs> Mount;
    if (kind == u"through a file") {
        QFile Blocker(Outside.filePath(QStringLiteral("file")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Folder = Blocker.fileName() + QStringLiteral("/out");
    } else if (kind != u"missing") {
        // Root writes through permission bits, not through a read-only or a full file system.
        QVERIFY(QDir().mkpath(Folder));
        Mount = std::make_unique<TTmpfs>(Folder, kind == u"read-only", "64k");
        if (!Mount->mounted())
            QSKIP("cannot mount a tmpfs here (needs root)");
        if (kind == u"full") {
            QFile Filler(Folder + QStringLiteral("/filler"));
            QVERIFY(Filler.open(QIODevice::WriteOnly));
            const QByteArray Block(4096, 'x');
            while (Filler.write(Block) == Block.size() && Filler.flush()) {
            }
        }
    }

    AddSample(QStringLiteral("a.webm"));
    AddSample(QStringLiteral("b.webm"));
    m_form->rbOtherFolder->click();
    m_form->edOutputFolder->setText(Folder);
    Convert();

    QCOMPARE(ListedNames(), (QStringList{"a.webm", "b.webm"}));
    for (int I = 0; I < 2; ++I) {
        QCOMPARE(m_form->ItemImageIndex(I), int(iiFailedFile));
        QVERIFY2(m_form->ItemFailureReason(I).contains(cause), qPrintable(m_form->ItemFailureReason(I)));
    }
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, FinishedWithFailures);
    VerifySourcesKept();
}

void TestFaults::outputFolderRemovedDuringBatch()
{
    if (m_shortSample.isEmpty())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");
    QTemporaryDir Outside;
    const QString Folder = Outside.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(Folder));
    AddSample(QStringLiteral("a.webm"));
    AddSample(QStringLiteral("b.webm"), m_minuteSample);
    AddSample(QStringLiteral("c.webm"));
    m_form->rbOtherFolder->click();
    m_form->edOutputFolder->setText(Folder);

    // Removed once FFmpeg has created the second output: it goes on writing a file that has no
    // name any more. The second is a minute long, so the removal comes while it converts (the
    // runner looks at least every 100 ms), not once it is done.
    bool Removed = false;
    TWatcher Watcher([&] {
        if (!Removed && ProgressForm && ProgressForm->lblCurFile->text().contains(u"(2 of 3)")
            && PartWritten(Folder))
            Removed = QDir(Folder).removeRecursively();
    });
    Convert();

    QVERIFY(Removed);
    // The first was converted before; the other two have no output to show for.
    QCOMPARE(ListedNames(), (QStringList{"b.webm", "c.webm"}));
    for (int I = 0; I < 2; ++I) {
        QCOMPARE(m_form->ItemImageIndex(I), int(iiFailedFile));
        QVERIFY(!m_form->ItemFailureReason(I).isEmpty());
    }
    QVERIFY2(m_form->ItemFailureReason(0).contains(u"b.mp4"), qPrintable(m_form->ItemFailureReason(0)));
    QVERIFY2(m_form->ItemFailureReason(1).contains(u"No such file or directory"),
             qPrintable(m_form->ItemFailureReason(1)));
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, FinishedWithFailures);
    VerifySourcesKept();
}

void TestFaults::settingsStoreUnwritable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("store on a read-only file system") << "read-only";
    QTest::newRow("store's folder path runs through a file") << "through a file";
}

void TestFaults::settingsStoreUnwritable()
{
#ifdef Q_OS_WIN
    QSKIP("the store is the registry there, not a file");
#endif
    QFETCH(QString, kind);
    m_form.reset(); // this test makes its own windows, on its own store

    QTemporaryDir Outside;
    QString Folder = Outside.filePath(QStringLiteral("config"));
    std::unique_ptr<TTmpfs> Mount;
    if (kind == u"read-only") {
        QVERIFY(QDir().mkpath(Folder));
        Mount = std::make_unique<TTmpfs>(Folder, true, "64k");
        if (!Mount->mounted())
            QSKIP("cannot mount a tmpfs here (needs root)");
    } else {
        QFile Blocker(Outside.filePath(QStringLiteral("file")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Folder = Blocker.fileName() + QStringLiteral("/config");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder);
    const auto Restore = qScopeGuard([] { IsolateSettings(); });

    for (int Run = 0; Run < 2; ++Run) {
        RecordedMessages().clear();
        {
            TMainForm Form;
            Form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&Form));
            QCOMPARE(Form.UseCount, 1); // nothing was ever stored
        }
        QCOMPARE(RecordedMessages().size(), 1);
        QCOMPARE(RecordedMessages().front().Caption, QStringLiteral("Kestrova"));
        QCOMPARE(RecordedMessages().front().Text, QStringLiteral("Failed to set data for 'UseCount'"));
    }
    QVERIFY(RecordedShellCalls().isEmpty()); // the first-run page waits for a run that counts
}

void TestFaults::twoCopiesOfTheProgramBothStart()
{
#ifndef Q_OS_LINUX
    QSKIP("reads /proc/locks");
#else
    m_form.reset();
    QTemporaryDir Home;
    const QString Runtime = MakeRuntimeFolder(Home);

    QProcess Copies[2];
    const auto Stop = qScopeGuard([&] {
        for (QProcess &Copy : Copies) {
            Copy.kill();
            Copy.waitForFinished();
        }
    });
    for (QProcess &Copy : Copies) {
        Copy.setProcessEnvironment(ProgramEnvironment(Runtime, Home.filePath(QStringLiteral("config"))));
        Copy.start(QStringLiteral(KESTROVA_PROGRAM_PATH), {});
        QVERIFY(Copy.waitForStarted());
    }
    // Both hold the named lock at once: the second copy was not turned away.
    const QString Lock = Runtime + QStringLiteral("/KestrovaMutexName");
    QTRY_VERIFY_WITH_TIMEOUT(SharedLockHolders(Lock).contains(Copies[0].processId())
                                 && SharedLockHolders(Lock).contains(Copies[1].processId()),
                             20000);
    for (QProcess &Copy : Copies)
        QCOMPARE(Copy.state(), QProcess::Running);
#endif
}

void TestFaults::copiesCloseInTurn_data()
{
    // Copies A and B start on a fresh store (both count 1); B closes, which stores 1; C starts
    // (count 2); then A and C close in the given order. The copy that closes last decides.
    QTest::addColumn<QString>("lastToClose");
    QTest::addColumn<bool>("foreignLock"); // another process holds the lock file exclusively
    QTest::addColumn<int>("stored");

    QTest::newRow("first copy closes last") << "A" << false << 1;
    QTest::newRow("third copy closes last") << "C" << false << 2;
    QTest::newRow("lock file held exclusively by another process") << "C" << true << 2;
}

void TestFaults::copiesCloseInTurn()
{
#ifdef Q_OS_WIN
    QSKIP("the copies would share the user's registry key; tst_windows covers the Windows store and lock");
#else
    QFETCH(QString, lastToClose);
    QFETCH(bool, foreignLock);
    QFETCH(int, stored);
    m_form.reset();

    QTemporaryDir Home;
    const QString Runtime = MakeRuntimeFolder(Home);
    const QString Config = Home.filePath(QStringLiteral("config"));
    int Foreign = -1;
    if (foreignLock) {
        Foreign = ::open(QFile::encodeName(Runtime + QStringLiteral("/KestrovaMutexName")).constData(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(Foreign >= 0);
        QCOMPARE(::flock(Foreign, LOCK_EX | LOCK_NB), 0);
    }
    const auto Unlock = qScopeGuard([Foreign] {
        if (Foreign >= 0)
            ::close(Foreign);
    });

    std::map<QString, std::unique_ptr<TCopy>> Copies;
    for (const QString &Name : {QStringLiteral("A"), QStringLiteral("B")}) {
        Copies[Name] = std::make_unique<TCopy>(Runtime, Config);
        QCOMPARE(Copies[Name]->WaitUntilRunning(), 1);
    }
    QCOMPARE(Copies["B"]->Close(), QString());
    Copies["C"] = std::make_unique<TCopy>(Runtime, Config);
    QCOMPARE(Copies["C"]->WaitUntilRunning(), 2);
    const QString FirstToClose = lastToClose == u"A" ? QStringLiteral("C") : QStringLiteral("A");
    QCOMPARE(Copies[FirstToClose]->Close(), QString());
    QCOMPARE(Copies[lastToClose]->Close(), QString());

    QSettings Store(Config + QStringLiteral("/Dunmarrow/Kestrova.conf"), QSettings::IniFormat);
    QCOMPARE(Store.value(QStringLiteral("UseCount")).toInt(), stored);
#endif
}

void TestFaults::settingsFileNotARegularFile_data()
{
    QTest::addColumn<QString>("target"); // what the store's name leads to
    QTest::newRow("a named pipe nobody writes to") << "fifo";
    QTest::newRow("a link to an endless device") << "/dev/zero";
}

void TestFaults::settingsFileNotARegularFile()
{
#ifdef Q_OS_WIN
    QSKIP("the store is the registry there, not a file");
#endif
    QFETCH(QString, target);
    m_form.reset();

    QTemporaryDir Home;
    const QString Runtime = MakeRuntimeFolder(Home);
    const QString Config = Home.filePath(QStringLiteral("config"));
    const QString Store = Config + QStringLiteral("/Dunmarrow/Kestrova.conf");
    QVERIFY(QDir().mkpath(QFileInfo(Store).path()));
    if (target == u"fifo")
        QVERIFY(MakeFifo(Store));
    else
        QVERIFY(QFile::link(target, Store));

    // The window comes up as on a first run; the count cannot be kept, which the error box says.
    TCopy Copy(Runtime, Config);
    QCOMPARE(Copy.WaitUntilRunning(), 1);
    QCOMPARE(Copy.Close(), QStringLiteral("message Failed to set data for 'UseCount'"));
    QCOMPARE(QFileInfo(Store).isFile(), false); // left as it was
}

void TestFaults::programKilledMidConversion_data()
{
    QTest::addColumn<bool>("realFfmpeg");
    QTest::newRow("fake converter") << false;
    QTest::newRow("real FFmpeg") << true;
}

void TestFaults::programKilledMidConversion()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("reads /proc");
#endif
    QFETCH(bool, realFfmpeg);
    m_form.reset();
    if (realFfmpeg && m_longSample.isEmpty())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");

    QTemporaryDir Home;
    QTemporaryDir Tools;
    const QString Runtime = MakeRuntimeFolder(Home);
    const QString PidFile = Home.filePath(QStringLiteral("tool.pid"));
    QString AppPath = ToolUnderTestFolder();
    QString Source = Home.filePath(QStringLiteral("clip.webm"));
    if (realFfmpeg) {
        QVERIFY(QFile::copy(m_longSample, Source));
    } else {
        // A folder of its own: the window closed above may still be asking the first copy for its
        // release, and Windows does not replace a program that runs.
        AppPath = InstallFakeConverter(Tools);
        WriteFakeScript(Source, {"progress 10 2 10", "pid " + PidFile, "hang"});
    }

    QProcess Driver;
    Driver.setProcessEnvironment(ProgramEnvironment(Runtime, Home.filePath(QStringLiteral("config"))));
    Driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Driver.start(QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("convert"), AppPath, Source});
    QVERIFY(Driver.waitForStarted());
    const auto Stop = qScopeGuard([&] {
        Driver.kill();
        Driver.waitForFinished();
    });

    qint64 Tool = 0;
    if (realFfmpeg) {
        // The tool is asked for its release first, by short runs of its own: the one looked for is
        // the one that has begun writing the output.
        QTRY_VERIFY_WITH_TIMEOUT(PartWritten(Home.path()), 20000);
        QTRY_VERIFY((Tool = ChildNamed(Driver.processId(), "ffmpeg")) != 0);
    } else
        QTRY_VERIFY_WITH_TIMEOUT((Tool = ReadPid(PidFile)) != 0, 20000);
    QVERIFY(IsRunning(Tool));

    QVERIFY(KillHard(Driver.processId()));
    QVERIFY(Driver.waitForFinished());
    QCOMPARE(Driver.exitStatus(), QProcess::CrashExit);
    QTRY_VERIFY(!IsRunning(Tool));
}

void TestFaults::sessionEndsMidConversion_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("realFfmpeg");
#ifdef Q_OS_WIN
    QTest::newRow("logout, fake converter") << "logout" << false;
    QTest::newRow("logout, real FFmpeg") << "logout" << true;
#else
    QTest::newRow("SIGTERM, real FFmpeg") << "SIGTERM" << true;
    QTest::newRow("SIGTERM, fake converter") << "SIGTERM" << false;
    QTest::newRow("SIGINT, fake converter") << "SIGINT" << false;
    QTest::newRow("SIGHUP, fake converter") << "SIGHUP" << false;
#endif
}

// Logout and shutdown are a Cancel: the tool is stopped, its unfinished output removed, and the
// program ends normally. The next run then writes the same name again, not a numbered one.
void TestFaults::sessionEndsMidConversion()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("reads /proc");
#endif
    QFETCH(QString, how);
    QFETCH(bool, realFfmpeg);
    m_form.reset();
    if (realFfmpeg && m_longSample.isEmpty())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");

    QTemporaryDir Home;
    QTemporaryDir Tools;
    const QString Runtime = MakeRuntimeFolder(Home);
    const QString PidFile = Home.filePath(QStringLiteral("tool.pid"));
    const QString Source = Home.filePath(QStringLiteral("nr900.webm"));
    const QString Output = Home.filePath(QStringLiteral("nr900.mp4"));
    QString AppPath = ToolUnderTestFolder();
    if (realFfmpeg) {
        QVERIFY(QFile::copy(m_longSample, Source));
    } else {
        AppPath = InstallFakeConverter(Tools);
        // An output without a movie header, as a stopped FFmpeg leaves one.
        WriteFakeScript(Source, {"progress 10 2 10", "output", "pid " + PidFile, "hang"});
    }

    for (int Run = 1; Run <= 2; ++Run) {
        QFile::remove(PidFile);
        QProcess Driver;
        Driver.setProcessEnvironment(ProgramEnvironment(Runtime, Home.filePath(QStringLiteral("config"))));
        Driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Driver.start(QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("convert"), AppPath, Source});
        QVERIFY(Driver.waitForStarted());
        const auto Stop = qScopeGuard([&] {
            Driver.kill();
            Driver.waitForFinished();
        });

        // The tool runs and has begun the output (in the program's hidden folder), both times.
        qint64 Tool = 0;
        if (realFfmpeg) {
            QTRY_VERIFY_WITH_TIMEOUT(PartWritten(Home.path()), 20000);
            QTRY_VERIFY((Tool = ChildNamed(Driver.processId(), "ffmpeg")) != 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((Tool = ReadPid(PidFile)) != 0, 20000);
            QVERIFY(PartWritten(Home.path()));
        }
        QVERIFY(IsRunning(Tool));
        QVERIFY(!QFileInfo::exists(Home.filePath(QStringLiteral("nr900(2).mp4"))));

#ifdef Q_OS_WIN
        if (RunningUnderWine() && !SessionWindowOf(Driver.processId()))
            QSKIP("Wine without a display makes no windows, so none hears of the session's end "
                  "(on Windows, and under Wine with an X display, this row runs)");
#endif
        const QString NotEnded = EndSession(Driver.processId(), how);
        QVERIFY2(NotEnded.isEmpty(), qPrintable(NotEnded));
        QVERIFY(Driver.waitForFinished(30000));
        QCOMPARE(Driver.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Driver.exitCode(), 0);
        const QString Said = QString::fromUtf8(Driver.readAllStandardOutput());
        QVERIFY(Said.contains(u"ended"));
        // The first run's web page is not opened on a desktop that is going away.
        QVERIFY2(!Said.startsWith(u"open ") && !Said.contains(u"\nopen "), qPrintable(Said));
        QTRY_VERIFY(!IsRunning(Tool));
        QVERIFY2(!QFileInfo::exists(Output), qPrintable(QStringLiteral("run %1").arg(Run)));
        QCOMPARE(QDir(Home.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files), QStringList());
        QVERIFY(!TemporaryLeft(Home.path()));
        QVERIFY(QFileInfo::exists(Source));
    }
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"

// One window for files opened one after another: a copy of the program started with files hands
// them to the copy that runs (also while it converts, and from the desktop entry's command), and
// a name left behind by a copy that is gone or does not answer never stops a new copy.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

#ifndef Q_OS_WIN
// The user the tests play "another user" with (tests that need it run as root).
constexpr uid_t Nobody = 65534;

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

sockaddr_un socketAddress(const QByteArray &Path)
{
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    qstrncpy(Address.sun_path, Path.constData(), sizeof(Address.sun_path));
    return Address;
}

// Becomes the other user for good (a forked child only).
void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        ::_exit(99);
}

// A socket under Path that belongs to another user, listening in a forked child that counts
// every byte that reaches it. Either its file is another user's, or it is served by a process
// of another user (its file made by this user before the child gave up its rights).
class TStrangerSocket final
{
public:
    enum class TKind { FileOfAnotherUser, ServedByAnotherUser };

    TStrangerSocket(const QString &Path, TKind Kind)
    {
        const QByteArray Native = QFile::encodeName(Path);
        if (::pipe2(m_control, O_CLOEXEC) != 0 || ::pipe2(m_report, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0)
            serve(Native, Kind);
        ::close(m_control[0]);
        ::close(m_report[1]);
        char Ready = 0;
        m_ready = m_child > 0 && ::read(m_report[0], &Ready, 1) == 1 && Ready == 'r';
        if (m_ready && Kind == TKind::FileOfAnotherUser)
            m_ready = ::chown(Native.constData(), Nobody, Nobody) == 0;
    }

    ~TStrangerSocket()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_control[1]);
        ::close(m_report[0]);
    }

    Q_DISABLE_COPY_MOVE(TStrangerSocket)

    bool ready() const { return m_ready; }

    // The bytes that reached the stranger; it stops listening.
    long long received()
    {
        ::close(m_control[1]);
        m_control[1] = -1;
        long long Total = -1;
        if (::read(m_report[0], &Total, sizeof(Total)) != sizeof(Total))
            Total = -1;
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
        return Total;
    }

private:
    [[noreturn]] void serve(const QByteArray &Path, TKind Kind)
    {
        ::close(m_control[1]);
        ::close(m_report[0]);
        const int Listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un Address = socketAddress(Path);
        if (Listener < 0 || ::bind(Listener, reinterpret_cast<const sockaddr *>(&Address), sizeof(Address)) != 0)
            ::_exit(98);
        if (Kind == TKind::ServedByAnotherUser)
            becomeNobody(); // the socket's peer is who listens
        if (::listen(Listener, 8) != 0 || ::write(m_report[1], "r", 1) != 1)
            ::_exit(97);
        long long Total = 0;
        for (;;) {
            pollfd Watch[2] = {{Listener, POLLIN, 0}, {m_control[0], POLLIN, 0}};
            if (::poll(Watch, 2, -1) < 0)
                break;
            if (Watch[0].revents & POLLIN) {
                const int Connection = ::accept(Listener, nullptr, nullptr);
                char Buffer[4096];
                pollfd Data{Connection, POLLIN, 0};
                // Until the other end closes; a client that keeps waiting is given 5 s.
                while (Connection >= 0 && ::poll(&Data, 1, 5000) > 0) {
                    const ssize_t Got = ::read(Connection, Buffer, sizeof(Buffer));
                    if (Got <= 0)
                        break;
                    Total += Got;
                }
                if (Connection >= 0)
                    ::close(Connection);
            }
            if (Watch[1].revents)
                break;
        }
        (void)!::write(m_report[1], &Total, sizeof(Total));
        ::_exit(0);
    }

    pid_t m_child = -1;
    int m_control[2] = {-1, -1};
    int m_report[2] = {-1, -1};
    bool m_ready = false;
};

// Makes a folder as a recipe says: "own" (0700), "open to all" (0777), "open to the group"
// (0770), "another user's" (0700, owned by nobody), "link to own" (a link to an own folder),
// "unset". Returns the path to use (empty for "unset").
QString prepareFolder(const QString &Base, const QString &Recipe)
{
    if (Recipe == u"unset")
        return {};
    const QString Path = QDir(Base).filePath(QStringLiteral("folder"));
    const QByteArray Native = QFile::encodeName(Path);
    if (Recipe == u"link to own") {
        const QString Target = QDir(Base).filePath(QStringLiteral("target"));
        QDir().mkpath(Target);
        ::chmod(QFile::encodeName(Target).constData(), 0700);
        QFile::link(Target, Path);
        return Path;
    }
    QDir().mkpath(Path);
    const mode_t Mode = Recipe == u"open to all" ? 0777 : Recipe == u"open to the group" ? 0770 : 0700;
    ::chmod(Native.constData(), Mode);
    if (Recipe == u"another user's" && ::chown(Native.constData(), Nobody, Nobody) != 0)
        qFatal("cannot give %s away", Native.constData());
    return Path;
}

// Sets an environment variable for a scope (unset when Value is empty), and puts it back.
class TEnvironmentValue final
{
public:
    TEnvironmentValue(const char *Name, const QString &Value)
        : m_name(Name), m_was(qgetenv(Name)), m_wasSet(qEnvironmentVariableIsSet(Name))
    {
        if (Value.isEmpty())
            qunsetenv(Name);
        else
            qputenv(Name, QFile::encodeName(Value));
    }
    ~TEnvironmentValue()
    {
        if (m_wasSet)
            qputenv(m_name, m_was);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(TEnvironmentValue)

private:
    const char *m_name;
    QByteArray m_was;
    bool m_wasSet;
};
#endif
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
    void handOverMeetsOnlyInAFolderOfTheUsersOwn_data();
    void handOverMeetsOnlyInAFolderOfTheUsersOwn();
    void aSocketOfAnotherUserNeverReceivesAPath_data();
    void aSocketOfAnotherUserNeverReceivesAPath();
    void theRunningCopyHearsOnlyItsOwnUser();
    void strangersAreNeitherToldNorHeard_data();
    void strangersAreNeitherToldNorHeard();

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

void TestHandOver::handOverMeetsOnlyInAFolderOfTheUsersOwn_data()
{
    QTest::addColumn<QString>("runtimeFolder"); // a recipe of prepareFolder
    QTest::addColumn<QString>("cacheFolder");   // the same, for the program's folder in the cache
    QTest::addColumn<QString>("meetsIn");       // "runtime", "cache" or "nowhere"
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("the user's own runtime folder") << "own" << "unset" << "runtime" << false;
    QTest::newRow("runtime folder open to all: the cache") << "open to all" << "unset" << "cache" << false;
    QTest::newRow("runtime folder open to the group: the cache") << "open to the group" << "unset" << "cache" << false;
    QTest::newRow("runtime folder of another user (kept after su): the cache") << "another user's" << "unset" << "cache" << true;
    QTest::newRow("runtime folder a link: the cache") << "link to own" << "unset" << "cache" << false;
    QTest::newRow("no runtime folder: the cache") << "unset" << "unset" << "cache" << false;
    QTest::newRow("the program's cache folder already the user's") << "unset" << "own" << "cache" << false;
    QTest::newRow("the program's cache folder open to all: nowhere") << "open to all" << "open to all" << "nowhere" << false;
    QTest::newRow("the program's cache folder another user's: nowhere") << "unset" << "another user's" << "nowhere" << true;
}

void TestHandOver::handOverMeetsOnlyInAFolderOfTheUsersOwn()
{
#ifdef Q_OS_WIN
    QSKIP("Windows meets in a pipe whose rules admit the user alone");
#else
    QFETCH(QString, runtimeFolder);
    QFETCH(QString, cacheFolder);
    QFETCH(QString, meetsIn);
    QFETCH(bool, needsRoot);
    if (needsRoot && !runsAsRoot())
        QSKIP("giving a folder to another user takes root");
    QTemporaryDir Runtime;
    QTemporaryDir Cache;
    const QString RuntimePath = prepareFolder(Runtime.path(), runtimeFolder);
    const QString ProgramCache = QDir(Cache.path()).filePath(QStringLiteral("Kestrova"));
    if (cacheFolder != u"unset") {
        // The program's own folder in the cache is what the recipe makes.
        prepareFolder(Cache.path(), cacheFolder);
        QVERIFY(QFile::rename(QDir(Cache.path()).filePath(QStringLiteral("folder")), ProgramCache));
    }
    const TEnvironmentValue RuntimeValue("XDG_RUNTIME_DIR", RuntimePath);
    const TEnvironmentValue CacheValue("XDG_CACHE_HOME", Cache.path());

    const QString Address = HandOverAddress(HandOverName);
    if (meetsIn == u"runtime") {
        QCOMPARE(Address, QDir(RuntimePath).filePath(HandOverName));
    } else if (meetsIn == u"cache") {
        QCOMPARE(Address, QDir(ProgramCache).filePath(HandOverName));
        struct stat Info {};
        QCOMPARE(::lstat(QFile::encodeName(ProgramCache).constData(), &Info), 0);
        QCOMPARE(Info.st_mode & 07777, mode_t(0700));
        QCOMPARE(Info.st_uid, ::geteuid());
    } else {
        QCOMPARE(Address, QString());
    }

    // The running copy's socket is there, and nowhere else; with no folder of the user's own,
    // there is no hand-over at all and a copy with files opens its own window.
    THandOverServer Server;
    QCOMPARE(Server.Listen(HandOverName, false), meetsIn != u"nowhere");
    if (!RuntimePath.isEmpty() && meetsIn != u"runtime")
        QVERIFY(QDir(RuntimePath).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    if (meetsIn == u"nowhere") {
        QCOMPARE(HandOverToRunningCopy(HandOverName, {QStringLiteral("/a/clip.webm")}), THandOverResult::NobodyListens);
        const QString Clip = makeFile(QStringLiteral("clip.webm"));
        TCommandLine CommandLine;
        CommandLine.Paths = QStringList{Clip};
        m_form = std::make_unique<TMainForm>();
        m_server = std::make_unique<THandOverServer>();
        QVERIFY(!StartWindow(*m_form, *m_server, CommandLine, THandOverResult::NobodyListens));
        QVERIFY(m_form->isVisible());
        QCOMPARE(listed(), QStringList{Clip});
    }
    // The other user's folder goes back to this one, so the temporary folders can be removed.
    for (const QString &Path : {RuntimePath, ProgramCache}) {
        if (!Path.isEmpty())
            (void)!::lchown(QFile::encodeName(Path).constData(), ::geteuid(), ::getegid());
    }
#endif
}

void TestHandOver::aSocketOfAnotherUserNeverReceivesAPath_data()
{
    QTest::addColumn<int>("kind"); // a TStrangerSocket::TKind
#ifndef Q_OS_WIN
    QTest::newRow("socket file of another user") << int(TStrangerSocket::TKind::FileOfAnotherUser);
    QTest::newRow("socket served by another user") << int(TStrangerSocket::TKind::ServedByAnotherUser);
#endif
}

void TestHandOver::aSocketOfAnotherUserNeverReceivesAPath()
{
#ifdef Q_OS_WIN
    QSKIP("another user's pipe cannot be made under Wine");
#else
    QFETCH(int, kind);
    if (!runsAsRoot())
        QSKIP("playing another user takes root");
    const QString Address = HandOverAddress(HandOverName);
    QCOMPARE(Address, QDir(m_runtime.path()).filePath(HandOverName));
    TStrangerSocket Stranger(Address, TStrangerSocket::TKind(kind));
    QVERIFY(Stranger.ready());

    const QString Secret = makeFile(QStringLiteral("secret plans.webm"));
    QCOMPARE(HandOverToRunningCopy(HandOverName, {Secret}), THandOverResult::Untrusted);

    // The copy the user starts opens its own window with the file...
    QProcess Copy;
    startCopy(Copy, QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open"), Secret},
              m_files->filePath(QStringLiteral("config")));
    const auto Stop = qScopeGuard([&Copy] {
        Copy.kill();
        Copy.waitForFinished();
    });
    QString Said;
    readUntil(Copy, u"window\n", Said);
    QCOMPARE(Said, QStringLiteral("listed %1\nwindow\n").arg(Secret));
    // ...and listens in the stranger's place, so the next files come to the user's window.
    const QString Next = makeFile(QStringLiteral("next.webm"));
    QCOMPARE(HandOverToRunningCopy(HandOverName, {Next}), THandOverResult::Taken);
    readUntil(Copy, QString(QStringLiteral("listed ") + Next), Said);
    QVERIFY2(Said.endsWith(QStringLiteral("listed %1\n").arg(Next)), qPrintable(Said));

    QCOMPARE(Stranger.received(), 0LL);
    Copy.write("close\n");
    readUntil(Copy, u"ended\n", Said);
#endif
}

void TestHandOver::theRunningCopyHearsOnlyItsOwnUser()
{
#ifdef Q_OS_WIN
    QSKIP("another user's process cannot be made under Wine");
#else
    if (!runsAsRoot())
        QSKIP("playing another user takes root");
    startFirstCopy();
    const QString Address = HandOverAddress(HandOverName);
    // The folder opened up after the copy started listening: another user reaches the socket.
    const QByteArray Folder = QFile::encodeName(m_runtime.path());
    const QByteArray Socket = QFile::encodeName(Address);
    QCOMPARE(::chmod(Folder.constData(), 0711), 0);
    const auto Close = qScopeGuard([&Folder] { ::chmod(Folder.constData(), 0700); });
    QCOMPARE(::chmod(Socket.constData(), 0777), 0);

    const QString Secret = makeFile(QStringLiteral("not yours.webm"));
    QByteArray Message;
    {
        QDataStream Stream(&Message, QIODevice::WriteOnly);
        Stream.setVersion(QDataStream::Qt_6_4);
        Stream << QStringList{Secret};
    }
    int Report[2] = {-1, -1};
    QCOMPARE(::pipe2(Report, O_NONBLOCK | O_CLOEXEC), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
        // As the other user: connect, say the paths, and wait for an answer until the end closes.
        ::close(Report[0]);
        becomeNobody();
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un To = socketAddress(Socket);
        char Result[2] = {'0', '0'};
        if (Fd >= 0 && ::connect(Fd, reinterpret_cast<const sockaddr *>(&To), sizeof(To)) == 0) {
            Result[0] = 'c';
            (void)!::write(Fd, Message.constData(), size_t(Message.size()));
            pollfd Answer{Fd, POLLIN, 0};
            char Byte = 0;
            if (::poll(&Answer, 1, 10000) > 0 && ::read(Fd, &Byte, 1) == 1)
                Result[1] = 'a';
        }
        (void)!::write(Report[1], Result, 2);
        ::_exit(0);
    }
    ::close(Report[1]);
    char Result[2] = {0, 0};
    bool Reported = false;
    const auto HasReported = [&] { return Reported || (Reported = ::read(Report[0], Result, 2) == 2); };
    QTRY_VERIFY_WITH_TIMEOUT(HasReported(), 20000); // the event loop runs the copy meanwhile
    ::close(Report[0]);
    ::waitpid(Child, nullptr, 0);
    QCOMPARE(Result[0], 'c'); // it did reach the socket...
    QCOMPARE(Result[1], '0'); // ...and got no answer
    QCoreApplication::processEvents();
    QCOMPARE(listed(), QStringList{});
#endif
}

void TestHandOver::strangersAreNeitherToldNorHeard_data()
{
    // Another user played through the test seam, on every platform (Wine has one user only).
    QTest::addColumn<bool>("strangerRuns"); // else: the stranger starts, and this copy runs
    QTest::newRow("the copy that runs is not the user's") << true;
    QTest::newRow("the copy that starts is not the user's") << false;
}

void TestHandOver::strangersAreNeitherToldNorHeard()
{
    QFETCH(bool, strangerRuns);
    const auto Trust = qScopeGuard([] { TreatHandOverPeersAsStrangersForTests(false); });
    const QString Secret = makeFile(QStringLiteral("secret plans.webm"));
    QProcess Copy;
    const auto Stop = qScopeGuard([&Copy] {
        Copy.kill();
        Copy.waitForFinished();
    });
    QString Said;
    if (strangerRuns) {
        startCopy(Copy, QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open")},
                  m_files->filePath(QStringLiteral("config")));
        QVERIFY2(readUntil(Copy, u"window\n", Said).endsWith(u"window\n"), qPrintable(Said));
        TreatHandOverPeersAsStrangersForTests(true);
        QCOMPARE(HandOverToRunningCopy(HandOverName, {Secret}), THandOverResult::Untrusted);
        // The next files, handed over by the user's own copy, are the first it hears of.
        TreatHandOverPeersAsStrangersForTests(false);
        const QString Next = makeFile(QStringLiteral("next.webm"));
        QCOMPARE(HandOverToRunningCopy(HandOverName, {Next}), THandOverResult::Taken);
        readUntil(Copy, QString(QStringLiteral("listed ") + Next), Said);
        QCOMPARE(Said, QStringLiteral("window\nlisted %1\n").arg(Next));
    } else {
        startFirstCopy();
        TreatHandOverPeersAsStrangersForTests(true);
        startCopy(Copy, QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("open"), Secret},
                  m_files->filePath(QStringLiteral("config")));
        // Not heard, the copy opens its own window with its files...
        readUntil(Copy, u"window\n", Said);
        QCOMPARE(Said, QStringLiteral("listed %1\nwindow\n").arg(Secret));
        // ...and this one lists nothing of them.
        QCoreApplication::processEvents();
        QCOMPARE(listed(), QStringList{});
    }
}

QTEST_MAIN(TestHandOver)
#include "tst_handover.moc"

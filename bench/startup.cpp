// Start-up time and idle memory of the program.
//
// Run without arguments, this program is its own launcher: for each of several runs it reads the
// monotonic clock, starts itself as a child with that reading, and collects what the child
// reports. The child starts up exactly as the program does (the named lock, the application
// object, the main window, show) and, once the main window's first exposure has been painted,
// computes the time since the parent's reading; it then idles for a second, reads its resident
// memory and exits. Needs a display (bench/run uses Xvfb).
//
// Prints startup_ms (median) and idle_rss_mb (median); each run's figures go to the error stream.
#include "benchsupport.h"
#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/namedlock.h"
#include "platform/shell.h"
#include "ui/main/appconstants.h"
#include "ui/main/mainform.h"

extern char **environ;

namespace {
constexpr int Runs = 10;
constexpr int IdleMs = 1000;
const char ChildSwitch[] = "--startup-child";

qint64 monotonicNs()
{
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return qint64(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

long residentKb()
{
    FILE *Status = std::fopen("/proc/self/status", "r");
    if (!Status)
        return -1;
    char Line[256];
    long Kb = -1;
    while (std::fgets(Line, sizeof Line, Status)) {
        if (std::strncmp(Line, "VmRSS:", 6) == 0) {
            Kb = std::strtol(Line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(Status);
    return Kb;
}

// Takes the time once the window's first exposure has been handled, that is painted and flushed.
class FirstExposure final : public QObject
{
public:
    explicit FirstExposure(qint64 StartNs) : m_startNs(StartNs) {}

    qint64 elapsedNs() const { return m_elapsedNs; }
    qint64 cpuNs() const { return m_cpuNs; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() != QEvent::Expose || !static_cast<QWindow *>(Watched)->isExposed())
            return false;
        Watched->removeEventFilter(this);
        QCoreApplication::sendEvent(Watched, Event); // the window paints itself now
        m_elapsedNs = monotonicNs() - m_startNs;
        rusage Usage{};
        getrusage(RUSAGE_SELF, &Usage);
        m_cpuNs = (qint64(Usage.ru_utime.tv_sec) + Usage.ru_stime.tv_sec) * 1000000000
                  + (qint64(Usage.ru_utime.tv_usec) + Usage.ru_stime.tv_usec) * 1000;
        return true;
    }

private:
    const qint64 m_startNs;
    qint64 m_elapsedNs = -1;
    qint64 m_cpuNs = -1;
};

int runChild(int argc, char *argv[], qint64 StartNs)
{
    // Where the time goes: loading and linking up to main(), the application object (display
    // connection, plugins), the main window, its show, and the wait for the first exposure.
    const qint64 MainNs = monotonicNs();
    AcquireNamedLock(MutexName);

    QApplication Application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    QApplication::setApplicationVersion(ApplicationVersion);
    QApplication::setDesktopFileName(QStringLiteral("example.dunmarrow.Kestrova"));
    // The first run ends by opening the web site; a benchmark opens nothing.
    SetShellHook([](const QString &, const QString &) {});
    const qint64 ApplicationNs = monotonicNs();

    TMainForm Form;
    const qint64 WindowNs = monotonicNs();
    Form.show();
    const qint64 ShownNs = monotonicNs();
    FirstExposure Exposure(StartNs);
    Form.windowHandle()->installEventFilter(&Exposure);

    QTimer Idle;
    Idle.setSingleShot(true);
    QObject::connect(&Idle, &QTimer::timeout, &Form, [&] {
        std::fprintf(stderr, "  to main %.1f, application %.1f, window %.1f, show %.1f, first paint %.1f ms\n",
                     double(MainNs - StartNs) / 1e6, double(ApplicationNs - MainNs) / 1e6,
                     double(WindowNs - ApplicationNs) / 1e6, double(ShownNs - WindowNs) / 1e6,
                     double(StartNs + Exposure.elapsedNs() - ShownNs) / 1e6);
        std::printf("%lld %lld %ld\n", static_cast<long long>(Exposure.elapsedNs()),
                    static_cast<long long>(Exposure.cpuNs()), residentKb());
        std::fflush(stdout);
        Form.close();
    });
    // The idle second starts when the window is up, whenever that is.
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, &Form, [&] {
        if (Exposure.elapsedNs() >= 0) {
            Poll.stop();
            Idle.start(IdleMs);
        }
    });
    Poll.start(10);
    return QApplication::exec();
}

struct Reading
{
    double Ms = -1;
    double CpuMs = -1; // the child's own CPU time up to the window's first exposure
    double RssMb = -1;
};

// Starts this program as a child with the clock reading taken just before the start.
Reading runOnce(const std::string &Self, const std::vector<std::string> &Environment)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);

    std::vector<char *> Env;
    for (const std::string &Entry : Environment)
        Env.push_back(const_cast<char *>(Entry.c_str()));
    Env.push_back(nullptr);

    const qint64 StartNs = monotonicNs();
    std::string StartText = std::to_string(StartNs);
    char *Argv[] = {const_cast<char *>(Self.c_str()), const_cast<char *>(ChildSwitch), StartText.data(), nullptr};
    pid_t Child = 0;
    const int Error = posix_spawn(&Child, Self.c_str(), &Actions, nullptr, Argv, Env.data());
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Error != 0) {
        close(Pipe[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", Self.c_str(), std::strerror(Error));
        return {};
    }

    std::string Text;
    char Buffer[256];
    ssize_t Got = 0;
    while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0 || (Got < 0 && errno == EINTR)) {
        if (Got > 0)
            Text.append(Buffer, size_t(Got));
    }
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);

    long long ElapsedNs = -1;
    long long CpuNs = -1;
    long RssKb = -1;
    if (std::sscanf(Text.c_str(), "%lld %lld %ld", &ElapsedNs, &CpuNs, &RssKb) != 3 || ElapsedNs < 0)
        return {};
    return {double(ElapsedNs) / 1e6, double(CpuNs) / 1e6, double(RssKb) / 1024.0};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], ChildSwitch) == 0)
        return runChild(argc, argv, std::atoll(argv[2]));

    // Settings (the run count) go to a folder of their own, never the user's.
    const QTemporaryDir Config;
    if (!Config.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::vector<std::string> Environment;
    for (char **Entry = environ; *Entry; ++Entry) {
        if (std::strncmp(*Entry, "XDG_CONFIG_HOME=", 16) != 0 && std::strcmp(*Entry, "XDG_RUNTIME_DIR=") != 0)
            Environment.emplace_back(*Entry);
    }
    Environment.push_back("XDG_CONFIG_HOME=" + Config.path().toStdString());
    // The named lock lives in the runtime folder; a bare session (Xvfb, ssh) may have none.
    const QTemporaryDir Runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && Runtime.isValid())
        Environment.push_back("XDG_RUNTIME_DIR=" + Runtime.path().toStdString());

    char Self[4096];
    const ssize_t Length = readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (Length <= 0)
        return 1;
    Self[Length] = '\0';

    std::vector<double> Times;
    std::vector<double> Memory;
    for (int Run = 1; Run <= Runs; ++Run) {
        const Reading R = runOnce(Self, Environment);
        if (R.Ms < 0) {
            std::fprintf(stderr, "run %d: the window was never shown\n", Run);
            return 1;
        }
        std::fprintf(stderr, "startup run %d: %.1f ms (%.1f ms of CPU), %.1f MB\n", Run, R.Ms, R.CpuMs, R.RssMb);
        Times.push_back(R.Ms);
        Memory.push_back(R.RssMb);
    }
    std::printf("startup_ms=%.1f\n", median(Times));
    std::printf("idle_rss_mb=%.1f\n", median(Memory));
    return 0;
}

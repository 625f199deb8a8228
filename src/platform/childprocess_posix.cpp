// The converter's process on POSIX: its own process group, lowered priority, ended with the program.
#include "platform/childprocess.h"

#include <QProcess>

#include <csignal>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void PrepareChildProcess(QProcess &Process)
{
#ifdef __linux__
    const pid_t Parent = ::getpid();
#endif
    Process.setChildProcessModifier([=] {
        // Runs in the child between fork and exec: only async-signal-safe calls. A group of its
        // own, so that a Cancel also reaches whatever the tool starts (a wrapper's FFmpeg).
        ::setpgid(0, 0);
        ::setpriority(PRIO_PROCESS, 0, 10);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent) // the program died before the line above took effect
            ::_exit(127);
#endif
    });
}

void EndChildProcess(QProcess &Process)
{
    if (Process.state() == QProcess::NotRunning)
        return;
    // The tool is not reaped yet, so its id still names its group. A tool that could not make
    // its own group (a failed setpgid) has none of that number: only the tool is ended then.
    const pid_t Tool = pid_t(Process.processId());
    if (Tool > 0)
        ::kill(-Tool, SIGKILL);
    Process.kill();
}

bool ChildCrashed(const QProcess &Process)
{
    return Process.exitStatus() == QProcess::CrashExit;
}

QStringConverter::Encoding ToolOutputEncoding()
{
    return QStringConverter::System;
}

int UsableCores()
{
#ifdef __linux__
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0)
        return qMax(1, CPU_COUNT(&Set));
#endif
    return qMax(1, int(::sysconf(_SC_NPROCESSORS_ONLN)));
}

qint64 PhysicalMemory()
{
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    return Pages > 0 && PageSize > 0 ? qint64(Pages) * PageSize : 0;
}

#include "platform/childprocess.h"

#include <QProcess>

#include <csignal>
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
        // Runs in the child between fork and exec: only async-signal-safe calls.
        ::setpriority(PRIO_PROCESS, 0, 10);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent) // the program died before the line above took effect
            ::_exit(127);
#endif
    });
}

bool ChildCrashed(const QProcess &Process)
{
    return Process.exitStatus() == QProcess::CrashExit;
}

QStringConverter::Encoding ToolOutputEncoding()
{
    return QStringConverter::System;
}

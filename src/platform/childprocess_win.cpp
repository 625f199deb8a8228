#include "platform/childprocess.h"

#include <QProcess>

#include <windows.h>

namespace {
// One job for every tool the program starts. Its handle is never closed: when the program ends,
// however it ends, Windows closes it, and the job's limit then ends whatever still runs in it.
HANDLE toolJob()
{
    static const HANDLE Job = [] {
        const HANDLE Created = CreateJobObjectW(nullptr, nullptr);
        if (!Created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
        Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(Created, JobObjectExtendedLimitInformation, &Limits, sizeof Limits)) {
            CloseHandle(Created);
            return HANDLE(nullptr);
        }
        return Created;
    }();
    return Job;
}
} // namespace

void PrepareChildProcess(QProcess &Process)
{
    Process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *Arguments) {
        Arguments->flags |= CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
    });
    // The tool joins the job as soon as it runs; it starts no processes of its own before that.
    QObject::connect(&Process, &QProcess::started, &Process, [&Process] {
        const HANDLE Job = toolJob();
        const HANDLE Tool = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_SET_INFORMATION,
                                        FALSE, DWORD(Process.processId()));
        if (!Tool)
            return;
        if (Job)
            AssignProcessToJobObject(Job, Tool);
        // The class once more through the handle: Wine ignores it among the creation flags.
        SetPriorityClass(Tool, BELOW_NORMAL_PRIORITY_CLASS);
        CloseHandle(Tool);
    });
}

QStringConverter::Encoding ToolOutputEncoding()
{
    return QStringConverter::Utf8;
}

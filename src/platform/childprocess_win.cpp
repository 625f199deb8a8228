// The converter's process on Windows: no console, below-normal priority, in a job of its own.
#include "platform/childprocess.h"

#include <QProcess>
#include <QString>
#include <QVariant>

#include <memory>

#include <windows.h>
#include <tlhelp32.h>

namespace {
// The code the tool and everything it started end with on a Cancel: the one Qt's own kill() uses.
constexpr UINT KilledExitCode = 0xF291;
constexpr int JobEndWaitMs = 2000;

// The name of the property of the tool's QProcess that holds its job's handle.
constexpr char JobProperty[] = "kestrovaToolJob";

// A job for one tool, which whatever the tool starts joins as well. Its handle is closed with the
// tool's QProcess, or by Windows when the program ends, however it ends: the job's limit then
// ends whatever still runs in it. Null when the system would not make it; Error then holds the
// system's error code.
HANDLE makeToolJob(DWORD &Error)
{
    const HANDLE Created = CreateJobObjectW(nullptr, nullptr);
    if (!Created) {
        Error = GetLastError();
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
    Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(Created, JobObjectExtendedLimitInformation, &Limits, sizeof Limits)) {
        Error = GetLastError();
        CloseHandle(Created);
        return nullptr;
    }
    return Created;
}

HANDLE jobOf(const QProcess &Process)
{
    return reinterpret_cast<HANDLE>(Process.property(JobProperty).value<quintptr>());
}

// The job of the tool this QProcess runs, made on its first start and closed with it.
HANDLE toolJobFor(QProcess &Process, DWORD &Error)
{
    if (const HANDLE Existing = jobOf(Process))
        return Existing;
    const HANDLE Job = makeToolJob(Error);
    if (!Job)
        return nullptr;
    Process.setProperty(JobProperty, QVariant::fromValue(reinterpret_cast<quintptr>(Job)));
    // Emitted after ~QProcess has ended the tool itself; closing the job ends what it left.
    QObject::connect(&Process, &QObject::destroyed, [Job] { CloseHandle(Job); });
    return Job;
}

// Waits, a bounded time, until no process of the job runs any more.
void waitUntilEmpty(HANDLE Job)
{
    for (int Waited = 0; Waited < JobEndWaitMs; Waited += 10) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Counts{};
        if (!QueryInformationJobObject(Job, JobObjectBasicAccountingInformation, &Counts, sizeof Counts, nullptr)
            || Counts.ActiveProcesses == 0)
            return;
        Sleep(10);
    }
}

// The system's text for an error code, on one line: "Access denied. (5)".
QString systemText(DWORD Code)
{
    wchar_t *Text = nullptr;
    const DWORD Length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, Code, 0, reinterpret_cast<LPWSTR>(&Text), 0, nullptr);
    QString Result = Length ? QString::fromWCharArray(Text, int(Length)).simplified() : QString();
    LocalFree(Text);
    return Result.isEmpty() ? QStringLiteral("error %1").arg(Code) : QStringLiteral("%1 (%2)").arg(Result).arg(Code);
}

// Resumes the threads of a process that was created suspended, which has one: its main thread.
// Qt keeps that thread's handle to itself (in its PROCESS_INFORMATION), so the thread is found in
// the system's thread list by the process's id, which cannot be reused while Qt holds the
// process's handle. Returns 0, or the system's error code.
DWORD resumeThreadsOf(DWORD ProcessId)
{
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD Error = ERROR_NOT_FOUND;
    THREADENTRY32 Entry{};
    Entry.dwSize = sizeof Entry;
    for (BOOL More = Thread32First(Snapshot, &Entry); More; More = Thread32Next(Snapshot, &Entry)) {
        if (Entry.th32OwnerProcessID != ProcessId)
            continue;
        const HANDLE Thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, Entry.th32ThreadID);
        Error = Thread && ResumeThread(Thread) != DWORD(-1) ? 0 : GetLastError();
        if (Thread)
            CloseHandle(Thread);
        if (Error)
            break;
    }
    CloseHandle(Snapshot);
    return Error;
}

// Says why the tool was stopped in the tool's own error stream, where the conversion reads the
// reason of every failure. The tool inherited the stream's handle under the value it had here
// (Qt has closed its own copy by now), so the handle is taken from the tool.
void tellOnErrorStream(HANDLE Tool, HANDLE InheritedStream, const QString &Text)
{
    HANDLE Stream = nullptr;
    if (!InheritedStream
        || !DuplicateHandle(Tool, InheritedStream, GetCurrentProcess(), &Stream, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return;
    const QByteArray Line = (Text + QStringLiteral("\r\n")).toUtf8();
    DWORD Written = 0;
    WriteFile(Stream, Line.constData(), DWORD(Line.size()), &Written, nullptr);
    CloseHandle(Stream);
}

// The tool, still suspended, joins the job and gets its priority class; only then does it run.
// When it cannot join, it never runs: it ends with exit code 1 and the reason on its error stream.
void joinJobThenResume(QProcess &Process, HANDLE InheritedErrorStream)
{
    const DWORD Id = DWORD(Process.processId());
    const HANDLE Tool = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_SET_INFORMATION
                                        | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE,
                                    FALSE, Id);
    if (!Tool) {
        Process.kill(); // not even a handle to it: the conversion fails as a tool that stopped
        return;
    }
    DWORD CreationError = 0;
    const HANDLE Job = toolJobFor(Process, CreationError);
    QString Failure;
    if (!Job)
        Failure = QStringLiteral("FFmpeg was not run: Windows could not make the job that ends it with Kestrova: %1")
                      .arg(systemText(CreationError));
    else if (!AssignProcessToJobObject(Job, Tool))
        Failure = QStringLiteral("FFmpeg was not run: Windows would not put it in the job that ends it with Kestrova: %1")
                      .arg(systemText(GetLastError()));
    if (Failure.isEmpty()) {
        // The class once more through the handle: Wine ignores it among the creation flags.
        SetPriorityClass(Tool, BELOW_NORMAL_PRIORITY_CLASS);
        if (const DWORD Error = resumeThreadsOf(Id))
            Failure = QStringLiteral("FFmpeg could not be started: %1").arg(systemText(Error));
    }
    if (!Failure.isEmpty()) {
        tellOnErrorStream(Tool, InheritedErrorStream, Failure);
        TerminateProcess(Tool, 1);
    }
    CloseHandle(Tool);
}
} // namespace

void PrepareChildProcess(QProcess &Process)
{
    // The value of the error stream's handle that the tool inherits, noted while Qt creates it.
    const auto ErrorStream = std::make_shared<HANDLE>(nullptr);
    // Created suspended: the tool runs none of its instructions before it is in the job, so it
    // can never outlive the program, nor run a moment at normal priority.
    Process.setCreateProcessArgumentsModifier([ErrorStream](QProcess::CreateProcessArguments *Arguments) {
        Arguments->flags |= CREATE_SUSPENDED | CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
        if (Arguments->startupInfo && (Arguments->startupInfo->dwFlags & STARTF_USESTDHANDLES))
            *ErrorStream = Arguments->startupInfo->hStdError;
    });
    // QProcess tells of the start from within start(), right after the tool was created.
    QObject::connect(&Process, &QProcess::started, &Process,
                     [&Process, ErrorStream] { joinJobThenResume(Process, *ErrorStream); });
}

void EndChildProcess(QProcess &Process)
{
    if (const HANDLE Job = jobOf(Process)) {
        TerminateJobObject(Job, KilledExitCode);
        waitUntilEmpty(Job);
    }
    if (Process.state() != QProcess::NotRunning)
        Process.kill();
}

bool ChildCrashed(const QProcess &Process)
{
    if (Process.exitStatus() != QProcess::CrashExit)
        return false;
    // 0xF291 is the code Qt's own kill() ends a process with.
    const DWORD Code = DWORD(Process.exitCode());
    return Code >= 0xC0000000 || Code == KilledExitCode;
}

QStringConverter::Encoding ToolOutputEncoding()
{
    return QStringConverter::Utf8;
}

int UsableCores()
{
    DWORD_PTR Process = 0;
    DWORD_PTR System = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) && Process != 0) {
        int Count = 0;
        for (DWORD_PTR Mask = Process; Mask; Mask &= Mask - 1)
            ++Count;
        return Count;
    }
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    return qMax(1, int(Info.dwNumberOfProcessors));
}

qint64 PhysicalMemory()
{
    MEMORYSTATUSEX Status{};
    Status.dwLength = sizeof Status;
    return GlobalMemoryStatusEx(&Status) ? qint64(Status.ullTotalPhys) : 0;
}

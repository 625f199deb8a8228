// The hand-over of files between copies of the program, over a named pipe of the user's logon
// session. The pipe is driven by overlapped I/O whose completions arrive through the event loop,
// so a copy that connects and then says nothing never holds up the window.
#include "platform/handover.h"

#include <QByteArray>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

namespace {
// The message: the paths as a QDataStream string list; the answer: one byte.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;
constexpr char Accepted = '\1';
constexpr DWORD BufferSize = 64 * 1024;
constexpr qsizetype LargestMessage = 16 * 1024 * 1024; // far beyond any list a shell hands over
constexpr int ConnectionMs = 2000;                   // what a connected copy gets to say its piece

// The security identifier of the user a process runs as, as text, or empty.
QString processUserSid(HANDLE Process)
{
    HANDLE Token = nullptr;
    if (!OpenProcessToken(Process, TOKEN_QUERY, &Token))
        return {};
    QString Text;
    DWORD Size = 0;
    GetTokenInformation(Token, TokenUser, nullptr, 0, &Size);
    QByteArray Buffer(int(Size), '\0');
    if (Size > 0 && GetTokenInformation(Token, TokenUser, Buffer.data(), Size, &Size)) {
        LPWSTR Sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(Buffer.data())->User.Sid, &Sid)) {
            Text = QString::fromWCharArray(Sid);
            LocalFree(Sid);
        }
    }
    CloseHandle(Token);
    return Text;
}

// This program's user.
QString userSid()
{
    return processUserSid(GetCurrentProcess());
}

// The process ProcessId runs as this program's user. A process that cannot be asked (another
// user's, or gone) does not.
bool &peersAreStrangers()
{
    static bool Strangers = false;
    return Strangers;
}

bool runsAsThisUser(ULONG ProcessId)
{
    if (peersAreStrangers())
        return false;
    const HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessId);
    if (!Process)
        return false;
    const QString Sid = processUserSid(Process);
    CloseHandle(Process);
    const QString Own = userSid();
    return !Own.isEmpty() && Sid == Own;
}

// Pipe names are seen by the whole machine: the name carries the user and the logon session, so
// that files opened in one session never go to a window on another session's desktop.
QString pipeName(const QString &Name)
{
    DWORD Session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &Session);
    return QStringLiteral("\\\\.\\pipe\\%1-%2-%3").arg(Name, userSid(), QString::number(Session));
}

LPCWSTR wide(const QString &Text)
{
    return reinterpret_cast<LPCWSTR>(Text.utf16());
}

DWORD remainingMs(const QDeadlineTimer &Deadline)
{
    return DWORD(qMax<qint64>(0, Deadline.remainingTime()));
}

// Waits for an overlapped operation on Pipe until Deadline; an operation still pending then is
// cancelled. True when it completed, with Done bytes moved.
bool finish(HANDLE Pipe, OVERLAPPED &Operation, BOOL Started, const QDeadlineTimer &Deadline, DWORD &Done)
{
    if (!Started && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(Operation.hEvent, remainingMs(Deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(Pipe, &Operation);
        GetOverlappedResult(Pipe, &Operation, &Done, TRUE);
        return false;
    }
    return GetOverlappedResult(Pipe, &Operation, &Done, FALSE);
}
} // namespace

THandOverResult HandOverToRunningCopy(const QString &Name, const QStringList &Paths, int TimeoutMs)
{
    const QDeadlineTimer Deadline(TimeoutMs);
    const QString Pipe = pipeName(Name);
    HANDLE Handle = INVALID_HANDLE_VALUE;
    for (;;) {
        Handle = CreateFileW(wide(Pipe), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (Handle != INVALID_HANDLE_VALUE)
            break;
        const DWORD Error = GetLastError();
        if (Error == ERROR_FILE_NOT_FOUND)
            return THandOverResult::NobodyListens;
        // Busy: the running copy is with another copy's files just now.
        if (Error != ERROR_PIPE_BUSY || Deadline.hasExpired())
            return THandOverResult::NoAnswer;
        if (!WaitNamedPipeW(wide(Pipe), qMax<DWORD>(1, remainingMs(Deadline))) && GetLastError() == ERROR_FILE_NOT_FOUND)
            return THandOverResult::NobodyListens;
    }
    // Pipe names are open to all: anyone could make this one first. Only a pipe served by this
    // very user is told anything.
    ULONG Server = 0;
    if (!GetNamedPipeServerProcessId(Handle, &Server) || !runsAsThisUser(Server)) {
        CloseHandle(Handle);
        return THandOverResult::Untrusted;
    }
    DWORD Mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(Handle, &Mode, nullptr, nullptr);

    QByteArray Message;
    {
        QDataStream Stream(&Message, QIODevice::WriteOnly);
        Stream.setVersion(StreamVersion);
        Stream << Paths;
    }
    OVERLAPPED Operation{};
    Operation.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD Done = 0;
    char Answer = 0;
    const bool Written =
        Operation.hEvent
        && finish(Handle, Operation, WriteFile(Handle, Message.constData(), DWORD(Message.size()), nullptr, &Operation),
                  Deadline, Done)
        && Done == DWORD(Message.size());
    const bool Answered = Written && (ResetEvent(Operation.hEvent), true)
                          && finish(Handle, Operation, ReadFile(Handle, &Answer, 1, nullptr, &Operation), Deadline, Done)
                          && Done == 1;
    if (Operation.hEvent)
        CloseHandle(Operation.hEvent);
    CloseHandle(Handle);
    return Answered && Answer == Accepted ? THandOverResult::Taken : THandOverResult::NoAnswer;
}

// One instance of the pipe, serving one copy at a time: connect, read the paths, answer, wait
// for the other copy to close its end (closing first would throw the answer away), again.
class THandOverServer::TListener final
{
public:
    explicit TListener(THandOverServer *Owner)
        : m_owner(Owner)
    {
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, Owner, [this] { restart(); });
    }

    ~TListener()
    {
        close();
    }

    Q_DISABLE_COPY_MOVE(TListener)

    bool isListening() const
    {
        return m_pipe != INVALID_HANDLE_VALUE;
    }

    bool listen(const QString &Name)
    {
        // Only this user may connect; only the first instance may make the name, so a copy that
        // runs keeps it.
        const QString Rules = QStringLiteral("D:P(A;;GA;;;%1)").arg(userSid());
        PSECURITY_DESCRIPTOR Descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(Rules), SDDL_REVISION_1, &Descriptor, nullptr))
            return false;
        SECURITY_ATTRIBUTES Attributes{sizeof(SECURITY_ATTRIBUTES), Descriptor, FALSE};
        m_pipe = CreateNamedPipeW(wide(pipeName(Name)),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  1, BufferSize, BufferSize, 0, &Attributes);
        LocalFree(Descriptor);
        if (m_pipe == INVALID_HANDLE_VALUE)
            return false;
        m_operation.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!m_operation.hEvent) {
            close();
            return false;
        }
        m_notifier = new QWinEventNotifier(m_operation.hEvent, m_owner);
        QObject::connect(m_notifier, &QWinEventNotifier::activated, m_owner, [this] { completed(); });
        connectNext();
        return true;
    }

private:
    enum class TStep { Connecting, Reading, Answering, Closing };

    void connectNext()
    {
        m_message.clear();
        m_step = TStep::Connecting;
        m_connectedAtOnce = false;
        ResetEvent(m_operation.hEvent);
        if (ConnectNamedPipe(m_pipe, &m_operation))
            return; // completes through the event
        switch (GetLastError()) {
        case ERROR_IO_PENDING:
            return;
        case ERROR_PIPE_CONNECTED: // the other copy came before the call: no operation runs
            m_connectedAtOnce = true;
            SetEvent(m_operation.hEvent);
            return;
        default: // gone bad: the next copy opens its own window
            close();
        }
    }

    void completed()
    {
        if (!isListening())
            return;
        DWORD Done = 0;
        const bool Succeeded =
            (m_step == TStep::Connecting && m_connectedAtOnce) || GetOverlappedResult(m_pipe, &m_operation, &Done, FALSE);
        const DWORD Error = Succeeded ? ERROR_SUCCESS : GetLastError();
        switch (m_step) {
        case TStep::Connecting:
            if (!Succeeded && Error != ERROR_PIPE_CONNECTED)
                return restart();
            // The pipe's rules let only this user in; a client that is not this user's anyway
            // (the rules changed, a process with a borrowed handle) is not heard.
            if (ULONG Client = 0; !GetNamedPipeClientProcessId(m_pipe, &Client) || !runsAsThisUser(Client))
                return restart();
            m_deadline.start(ConnectionMs);
            return read();
        case TStep::Reading:
            m_message.append(m_buffer.constData(), qsizetype(Done));
            if (!Succeeded && Error == ERROR_MORE_DATA && m_message.size() < LargestMessage)
                return read();
            if (!Succeeded)
                return restart();
            return answer();
        case TStep::Answering:
            if (!Succeeded)
                return restart();
            return taken();
        case TStep::Closing: // the other copy closed its end (or wrote more than it should)
            return restart();
        }
    }

    void read()
    {
        m_step = TStep::Reading;
        if (m_buffer.isEmpty())
            m_buffer.resize(BufferSize);
        start(ReadFile(m_pipe, m_buffer.data(), BufferSize, nullptr, &m_operation));
    }

    void answer()
    {
        QDataStream Stream(m_message);
        Stream.setVersion(StreamVersion);
        QStringList Paths;
        Stream >> Paths;
        if (Stream.status() != QDataStream::Ok)
            return restart();
        m_paths = Paths;
        m_step = TStep::Answering;
        start(WriteFile(m_pipe, &Accepted, 1, nullptr, &m_operation));
    }

    // The answer reached the pipe: the other copy ends on it. The paths are listed afterwards, so
    // that an error box they bring up never keeps it waiting. A copy that has given up waiting
    // (this one was busy too long) opened them itself: they are not listed twice.
    void taken()
    {
        QMetaObject::invokeMethod(
            m_owner, [Owner = m_owner, Paths = m_paths] { emit Owner->PathsReceived(Paths); }, Qt::QueuedConnection);
        m_paths.clear();
        drain();
    }

    void drain()
    {
        m_step = TStep::Closing;
        start(ReadFile(m_pipe, m_buffer.data(), BufferSize, nullptr, &m_operation));
    }

    // An operation was started: its completion arrives through the event (also when it completed
    // at once); one that could not start ends this connection.
    void start(BOOL Started)
    {
        if (!Started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
            restart();
    }

    // Ends the connection (a pending operation is cancelled) and waits for the next copy.
    void restart()
    {
        if (!isListening())
            return;
        m_deadline.stop();
        cancel();
        DisconnectNamedPipe(m_pipe);
        connectNext();
    }

    void cancel()
    {
        if (CancelIoEx(m_pipe, &m_operation)) {
            DWORD Done = 0;
            GetOverlappedResult(m_pipe, &m_operation, &Done, TRUE);
        }
    }

    void close()
    {
        m_deadline.stop();
        if (m_notifier) {
            // This may run inside the notifier's own signal.
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_pipe != INVALID_HANDLE_VALUE) {
            cancel();
            CloseHandle(m_pipe);
            m_pipe = INVALID_HANDLE_VALUE;
        }
        if (m_operation.hEvent) {
            CloseHandle(m_operation.hEvent);
            m_operation.hEvent = nullptr;
        }
    }

    THandOverServer *const m_owner;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED m_operation{};
    QWinEventNotifier *m_notifier = nullptr;
    QTimer m_deadline;
    QByteArray m_buffer;
    QByteArray m_message;
    QStringList m_paths;
    TStep m_step = TStep::Connecting;
    bool m_connectedAtOnce = false;
};

THandOverServer::THandOverServer(QObject *Parent)
    : QObject(Parent)
    , m_listener(std::make_unique<TListener>(this))
{
}

THandOverServer::~THandOverServer() = default;

bool THandOverServer::isListening() const
{
    return m_listener->isListening();
}

bool THandOverServer::Listen(const QString &Name, bool)
{
    // A pipe's name stays with the copy that made it, also when that copy does not answer: a
    // copy that finds the name taken opens its own window without listening.
    return isListening() || m_listener->listen(Name);
}

void TreatHandOverPeersAsStrangersForTests(bool Strangers)
{
    peersAreStrangers() = Strangers;
}

QString HandOverAddress(const QString &Name)
{
    return pipeName(Name);
}

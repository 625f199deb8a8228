// The POSIX side of the session's end: the signals reach the event loop through a pipe.
#include "platform/sessionend.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The pipe's write end for the handler: a signal handler may only call what is async-signal-safe,
// so it writes one byte and the event loop does the rest.
volatile sig_atomic_t SignalPipe = -1;

constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onEndSignal(int Signal)
{
    const int SavedErrno = errno;
    const char Byte = char(Signal);
    if (SignalPipe >= 0 && ::write(SignalPipe, &Byte, 1) < 0) {
        // A full pipe already carries the news.
    }
    errno = SavedErrno;
}
} // namespace

struct TSessionEnd::TPlatform {
    int Pipe[2] = {-1, -1};
    QSocketNotifier *Notifier = nullptr;
    struct sigaction Previous[std::size(EndSignals)] = {};
};

TSessionEnd::TSessionEnd(std::function<bool()> Busy, QObject *Parent)
    : QObject(Parent), m_busy(std::move(Busy)), m_platform(new TPlatform)
{
    if (::pipe2(m_platform->Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals then end the program as they would without this
    SignalPipe = m_platform->Pipe[1];
    m_platform->Notifier = new QSocketNotifier(m_platform->Pipe[0], QSocketNotifier::Read, this);
    connect(m_platform->Notifier, &QSocketNotifier::activated, this, [this] {
        char Bytes[64];
        while (::read(m_platform->Pipe[0], Bytes, sizeof Bytes) > 0) {
        }
        heard();
    });
    struct sigaction Action = {};
    Action.sa_handler = onEndSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (size_t I = 0; I < std::size(EndSignals); ++I) {
        ::sigaction(EndSignals[I], nullptr, &m_platform->Previous[I]);
        // A signal the program was started to ignore (SIGHUP under nohup) stays ignored.
        if (m_platform->Previous[I].sa_handler != SIG_IGN)
            ::sigaction(EndSignals[I], &Action, nullptr);
    }
}

TSessionEnd::~TSessionEnd()
{
    if (m_platform->Pipe[0] >= 0) {
        for (size_t I = 0; I < std::size(EndSignals); ++I)
            ::sigaction(EndSignals[I], &m_platform->Previous[I], nullptr);
        SignalPipe = -1;
        delete m_platform->Notifier;
        ::close(m_platform->Pipe[0]);
        ::close(m_platform->Pipe[1]);
    }
    delete m_platform;
}

void TSessionEnd::heard()
{
    // A second signal while the program ends changes nothing.
    if (m_heard)
        return;
    m_heard = true;
    emit Ending();
}

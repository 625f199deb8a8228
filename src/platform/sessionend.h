// Hears that the desktop session ends (logout, shutdown) or that the program is told to stop.
#pragma once

#include <QObject>

#include <functional>

// While one of these lives, the ways the system asks the program to end reach Ending instead of
// ending the process on the spot: SIGTERM, SIGINT and SIGHUP on POSIX (what logout, shutdown, a
// closed terminal and Ctrl+C send); WM_QUERYENDSESSION and WM_ENDSESSION on Windows. Ending is
// emitted once, on the window's thread; the application then cancels what runs and quits.
// Windows ends the process soon after WM_ENDSESSION has been answered, and a Cancel cannot finish
// inside that message (the work it cancels waits further down the same call stack): while Busy
// says the program has work to finish, the session's question is answered "not yet", with the
// reason shown, and the session goes on once the program has ended. Otherwise WM_ENDSESSION waits
// for the application's quit, for a while at most. One at a time in a program.
class TSessionEnd final : public QObject
{
    Q_OBJECT

public:
    // Busy: whether the program has work to finish before the session may end (a batch whose
    // Cancel must still stop its tool and remove its unfinished output); never called on POSIX,
    // where the signal leaves the program the time it needs.
    explicit TSessionEnd(std::function<bool()> Busy, QObject *Parent = nullptr);
    ~TSessionEnd() override;
    Q_DISABLE_COPY_MOVE(TSessionEnd)

signals:
    void Ending();

private:
    void heard(); // the platform side's news, on the window's thread
    std::function<bool()> m_busy;
    bool m_heard = false;
    struct TPlatform;
    TPlatform *m_platform = nullptr;
};

// Hears that the desktop session ends (logout, shutdown) or that the program is told to stop.
#pragma once

#include <QObject>

// While one of these lives, the ways the system asks the program to end reach Ending instead of
// ending the process on the spot: SIGTERM, SIGINT and SIGHUP on POSIX (what logout, shutdown, a
// closed terminal and Ctrl+C send); WM_QUERYENDSESSION and WM_ENDSESSION on Windows. Ending is
// emitted once, on the window's thread, from the event loop; the application then cancels what
// runs and quits. On Windows the session waits in WM_ENDSESSION until the application has quit
// (or a while has passed), since the process ends when that message has been answered.
// One at a time in a program.
class TSessionEnd final : public QObject
{
    Q_OBJECT

public:
    explicit TSessionEnd(QObject *Parent = nullptr);
    ~TSessionEnd() override;
    Q_DISABLE_COPY_MOVE(TSessionEnd)

signals:
    void Ending();

private:
    void heard(); // the platform side's news, on the window's thread
    bool m_heard = false;
    struct TPlatform;
    TPlatform *m_platform = nullptr;
};

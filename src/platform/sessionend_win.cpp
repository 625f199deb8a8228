// The Windows side of the session's end: a hidden top-level window of the program's own hears
// the session's messages, whatever windows Qt has (none on the offscreen platform).
#include "platform/sessionend.h"

#include <QEventLoop>
#include <QTimer>

#include <windows.h>

namespace {
// The class name tests find the window by.
const wchar_t WindowClass[] = L"KestrovaSessionEnd";
// How long the session is kept waiting at most while the program cancels and quits.
constexpr int EndingMs = 20000;

TSessionEnd *Listener = nullptr;
void (*Heard)(TSessionEnd *) = nullptr;

LRESULT CALLBACK sessionWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_QUERYENDSESSION:
        // The session may end; the program begins to cancel now, so that little is left for
        // WM_ENDSESSION.
        if (Listener)
            Heard(Listener);
        return TRUE;
    case WM_ENDSESSION:
        if (WParam && Listener) {
            Heard(Listener);
            // The process ends once this returns: the application's quit (which ends every event
            // loop, this one too) comes first, after the tool was stopped and its output removed.
            QEventLoop Loop;
            QTimer::singleShot(EndingMs, &Loop, &QEventLoop::quit);
            Loop.exec();
        }
        return 0;
    default:
        return DefWindowProcW(Window, Message, WParam, LParam);
    }
}
} // namespace

struct TSessionEnd::TPlatform {
    HWND Window = nullptr;
};

TSessionEnd::TSessionEnd(QObject *Parent)
    : QObject(Parent), m_platform(new TPlatform)
{
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    WNDCLASSW Class = {};
    Class.lpfnWndProc = sessionWindowProc;
    Class.hInstance = Instance;
    Class.lpszClassName = WindowClass;
    RegisterClassW(&Class); // fails harmlessly when a window before this one registered it
    Listener = this;
    Heard = [](TSessionEnd *End) { End->heard(); };
    // Top-level, never shown: message-only windows do not hear the session's broadcasts.
    m_platform->Window = CreateWindowExW(0, WindowClass, L"Kestrova", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                         nullptr, Instance, nullptr);
}

TSessionEnd::~TSessionEnd()
{
    if (m_platform->Window)
        DestroyWindow(m_platform->Window);
    Listener = nullptr;
    delete m_platform;
}

void TSessionEnd::heard()
{
    if (m_heard)
        return;
    m_heard = true;
    emit Ending();
}

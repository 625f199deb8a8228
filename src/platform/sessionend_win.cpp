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
bool (*Busy)(TSessionEnd *) = nullptr;

LRESULT CALLBACK sessionWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_QUERYENDSESSION:
        if (!Listener)
            return TRUE;
        Heard(Listener); // the Cancel runs once this message is answered
        if (Busy(Listener)) {
            // Not yet: the session waits, showing why, and goes on once the program has ended.
            ShutdownBlockReasonCreate(Window, L"Stopping the conversion and removing its unfinished file");
            return FALSE;
        }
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
    case WM_CLOSE:
        // "taskkill" without /f asks every top-level window of the program to close: the program
        // window's own close ends the program, this one stays to the end.
        return 0;
    default:
        return DefWindowProcW(Window, Message, WParam, LParam);
    }
}
} // namespace

struct TSessionEnd::TPlatform {
    HWND Window = nullptr;
};

TSessionEnd::TSessionEnd(std::function<bool()> IsBusy, QObject *Parent)
    : QObject(Parent), m_busy(std::move(IsBusy)), m_platform(new TPlatform)
{
    const HINSTANCE Instance = GetModuleHandleW(nullptr);
    WNDCLASSW Class = {};
    Class.lpfnWndProc = sessionWindowProc;
    Class.hInstance = Instance;
    Class.lpszClassName = WindowClass;
    RegisterClassW(&Class); // fails harmlessly when a window before this one registered it
    Listener = this;
    Heard = [](TSessionEnd *End) { End->heard(); };
    Busy = [](TSessionEnd *End) { return End->m_busy && End->m_busy(); };
    // Top-level, never shown: message-only windows do not hear the session's broadcasts. No
    // title, so that nothing looking for the program's window by its name finds this one.
    m_platform->Window = CreateWindowExW(0, WindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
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

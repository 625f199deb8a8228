// The batch's progress on the taskbar button: ITaskbarList3 on the main window. A shell without
// the interface (older Windows, Wine without it) leaves the button as it is.
#include "platform/taskbarprogress.h"

#include <QGuiApplication>
#include <QWidget>

#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr ULONGLONG Steps = 1000;

// The taskbar's interface, made once; null when the shell has none.
ITaskbarList3 *taskbar()
{
    static ITaskbarList3 *List = [] {
        ITaskbarList3 *Made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void **>(&Made))))
            return static_cast<ITaskbarList3 *>(nullptr);
        if (FAILED(Made->HrInit())) {
            Made->Release();
            return static_cast<ITaskbarList3 *>(nullptr);
        }
        return Made;
    }();
    return List;
}

// Only a window of the native platform has a taskbar button: an offscreen one (the tests) has
// none, and its id is no window handle.
HWND buttonWindow(QWidget *Window)
{
    if (!Window || QGuiApplication::platformName() != QLatin1String("windows"))
        return nullptr;
    return reinterpret_cast<HWND>(Window->window()->winId());
}
} // namespace

void ShowTaskbarProgress(QWidget *Window, double Fraction)
{
    const HWND Handle = buttonWindow(Window);
    ITaskbarList3 *List = Handle ? taskbar() : nullptr;
    if (!List)
        return;
    if (Fraction < 0) {
        List->SetProgressState(Handle, TBPF_INDETERMINATE);
        return;
    }
    // Setting a value also takes the button out of the busy state into the normal one.
    List->SetProgressState(Handle, TBPF_NORMAL);
    List->SetProgressValue(Handle, ULONGLONG(std::llround(std::min(Fraction, 1.0) * Steps)), Steps);
}

void ClearTaskbarProgress(QWidget *Window)
{
    const HWND Handle = buttonWindow(Window);
    ITaskbarList3 *List = Handle ? taskbar() : nullptr;
    if (List)
        List->SetProgressState(Handle, TBPF_NOPROGRESS);
}

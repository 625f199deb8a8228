// The batch's progress on the taskbar button: ITaskbarList3 on the main window. A shell without
// the interface (older Windows, Wine without it) leaves the button as it is.
#include "platform/taskbarprogress.h"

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

HWND buttonWindow(QWidget *Window)
{
    return Window ? reinterpret_cast<HWND>(Window->window()->winId()) : nullptr;
}
} // namespace

void ShowTaskbarProgress(QWidget *Window, double Fraction)
{
    ITaskbarList3 *List = taskbar();
    const HWND Handle = buttonWindow(Window);
    if (!List || !Handle)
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
    ITaskbarList3 *List = taskbar();
    const HWND Handle = buttonWindow(Window);
    if (List && Handle)
        List->SetProgressState(Handle, TBPF_NOPROGRESS);
}

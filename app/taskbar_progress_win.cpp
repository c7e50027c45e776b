// Windows: the taskbar button's progress (ITaskbarList3), green as it grows and
// red once a file has failed.

#include "taskbar_progress_p.h"

#include <QWidget>

#include <windows.h>

#include <shobjidl.h> // after windows.h, which it needs

struct TaskbarProgress::Platform {
    ITaskbarList3 *taskbar = nullptr;
    bool com = false;

    Platform()
    {
        // The window's thread: Qt has COM set up there already, or not at all
        // on a platform without a taskbar of its own.
        com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        void *made = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ITaskbarList3, &made))) {
            taskbar = static_cast<ITaskbarList3 *>(made);
            if (FAILED(taskbar->HrInit())) {
                taskbar->Release();
                taskbar = nullptr;
            }
        }
    }
    ~Platform()
    {
        if (taskbar)
            taskbar->Release();
        if (com)
            CoUninitialize();
    }
};

TaskbarProgress::TaskbarProgress(QWidget *window)
    : window(window), platform(std::make_unique<Platform>())
{
}

TaskbarProgress::~TaskbarProgress()
{
    clear();
}

bool TaskbarProgress::send(double fraction, bool visible, bool failures)
{
    if (!platform->taskbar)
        return false;
    const auto button = reinterpret_cast<HWND>(window->window()->winId());
    const TBPFLAG state = !visible ? TBPF_NOPROGRESS : failures ? TBPF_ERROR : TBPF_NORMAL;
    if (FAILED(platform->taskbar->SetProgressState(button, state)))
        return false;
    if (!visible)
        return true;
    return SUCCEEDED(platform->taskbar->SetProgressValue(
        button, static_cast<ULONGLONG>(fraction * 1000 + 0.5), 1000));
}

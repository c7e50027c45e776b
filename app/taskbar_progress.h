#pragma once

// The batch's progress where the desktop shows it beside the window's own
// bar: the taskbar button on Windows, the launcher entry that docks and task
// managers read on Linux desktops.

#include <memory>

class QWidget;

class TaskbarProgress
{
public:
    explicit TaskbarProgress(QWidget *window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress &) = delete;
    TaskbarProgress &operator=(const TaskbarProgress &) = delete;

    // `finished` of `total` files; `failures` turns it to the error state
    // where the desktop has one.
    void show(int finished, int total, bool failures);
    // The batch is over: no progress is shown any more.
    void clear();
    // Whether the desktop took the last call (false where there is none to
    // tell, as on a system without a session bus).
    bool taken() const { return last_taken; }

private:
    struct Platform;
    QWidget *const window;
    std::unique_ptr<Platform> platform;
    bool last_taken = false;
    int shown_permille = -1;
    bool shown_failures = false;

    bool send(double fraction, bool visible, bool failures);
};

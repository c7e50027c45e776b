// Windows asks a program with windows, not one with signals or a console: the
// log-off or shut-down comes as WM_ENDSESSION, after which the system ends the
// process without running anything else of it. A program of the console hears
// of Ctrl+C, Ctrl+Break and its console closing on a thread the system starts
// for it, and is ended once that thread's handler returns from a close.

#include "termination_signals.h"
#include "termination_signals_p.h"

#include "process_end.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <utility>

#include <windows.h>

namespace termination_signals
{

namespace
{

class SessionEnd : public QAbstractNativeEventFilter
{
public:
    bool installed = false;
    std::function<void()> stop;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (type != "windows_generic_MSG" || !msg || msg->message != WM_ENDSESSION ||
            !msg->wParam || !stop)
            return false;
        stop_everything(stop);
        stop = nullptr;
        *result = 0;
        return true;
    }
};

// What the console's handler hands to the owner's thread.
struct ConsoleEnd {
    QPointer<QObject> owner;
    std::function<void()> stop;
    std::atomic_bool begun{false};
};

ConsoleEnd &console_end()
{
    static ConsoleEnd end;
    return end;
}

BOOL WINAPI on_console_event(DWORD event)
{
    int code = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        code = 130;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        code = 143;
        break;
    default:
        return FALSE;
    }
    ConsoleEnd &end = console_end();
    // Once is enough: a second Ctrl+C meanwhile changes nothing.
    if (end.begun.exchange(true))
        return TRUE;
    QObject *owner = end.owner.data();
    if (!owner || !QMetaObject::invokeMethod(
                      owner,
                      [code] {
                          stop_everything(console_end().stop);
                          process_end::leave(code);
                      },
                      Qt::QueuedConnection)) {
        stop_everything({});
        process_end::leave(code);
    }
    // The system ends the process once this returns from a close: hold it
    // here while the owner's thread stops the batch and ends the process.
    if (code == 143)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

void end_on_termination_signals(QObject *, std::function<void()> stop)
{
    static SessionEnd session_end;
    if (session_end.installed)
        return;
    session_end.installed = true;
    session_end.stop = std::move(stop);
    QCoreApplication::instance()->installNativeEventFilter(&session_end);
}

void end_on_console_events(QObject *owner, std::function<void()> stop)
{
    end_on_termination_signals(owner, stop);
    ConsoleEnd &end = console_end();
    if (end.owner)
        return;
    end.owner = owner;
    end.stop = std::move(stop);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace termination_signals

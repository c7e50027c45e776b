// Windows asks a program with windows, not one with signals or a console: the
// log-off or shut-down comes as WM_ENDSESSION, after which the system ends the
// process without running anything else of it.

#include "termination_signals.h"
#include "termination_signals_p.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace termination_signals
{

namespace
{

class SessionEnd : public QAbstractNativeEventFilter
{
public:
    ConverterApp *window = nullptr;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (type != "windows_generic_MSG" || !msg || msg->message != WM_ENDSESSION ||
            !msg->wParam || !window)
            return false;
        stop_everything(window);
        window = nullptr;
        *result = 0;
        return true;
    }
};

} // namespace

void end_on_termination_signals(ConverterApp *window)
{
    static SessionEnd session_end;
    if (session_end.window)
        return;
    session_end.window = window;
    QCoreApplication::instance()->installNativeEventFilter(&session_end);
}

} // namespace termination_signals

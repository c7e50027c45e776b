#include "converter_app.h"
#include "termination_signals.h"

#include "conversion_thread.h"

#include <QApplication>
#include <QIcon>

#ifdef Q_OS_WIN
#include <cstdio>

#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // One name for the desktop entry, the AppStream data and the icon, so that a
    // taskbar or a compositor matches the window to them.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/org.tarnwick.Tarnwick.png")));
    int code = 0;
    {
        ConverterApp window;
        end_on_termination_signals(&window);
        window.show();
        code = app.exec();
    }
#ifdef Q_OS_WIN
    // The batch is stopped and its files are cleaned up. What is left are the
    // static destructors, which mingw's thread runtime can deadlock in when a
    // thread of the system's pool ends at the same moment: the process would
    // linger with no window. It ends here instead.
    ConversionThread::end_all_runs();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}

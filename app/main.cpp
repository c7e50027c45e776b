#include "converter_app.h"
#include "termination_signals.h"

#include "process_end.h"

#include <QApplication>
#include <QIcon>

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
        termination_signals::end_on_termination_signals(&window,
                                                        [&window] { window.stop_batch(); });
        window.show();
        code = app.exec();
    }
    return process_end::leave(code);
}

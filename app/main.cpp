#include "converter_app.h"
#include "termination_signals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ConverterApp window;
    end_on_termination_signals(&window);
    window.show();
    return app.exec();
}

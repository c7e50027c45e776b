#include "converter_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ConverterApp window;
    window.show();
    return app.exec();
}

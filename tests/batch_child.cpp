// A program that runs one batch and waits to be killed, so that a test can see
// what a killed program leaves behind:
//   batch_child CONVERTER FLAC_FOLDER OUTPUT_FOLDER
#include "conversion_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return 2;
    const QDir in(args.at(2));
    QStringList files;
    for (const QString &name : in.entryList({QStringLiteral("*.flac")}, QDir::Files, QDir::Name))
        files << in.absoluteFilePath(name);
    ConversionThread job(args.at(1), files, args.at(3), 2);
    job.start();
    return app.exec();
}

// A program that runs one batch and waits to be killed, so that a test can see
// what a killed program leaves behind, or what a second program beside it does:
//   batch_child CONVERTER FLAC_FOLDER OUTPUT_FOLDER
// Once the batch has ended it prints "ended N" with the number of files that
// failed, and each failure on a line of its own.
#include "conversion_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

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
    QObject::connect(&job, &ConversionThread::conversion_finished, &app, [&] {
        std::printf("ended %d\n", job.failed_count());
        for (const Outcome &outcome : job.outcomes()) {
            if (!outcome.verdict.converted())
                std::printf("%s: %s\n", qPrintable(QFileInfo(outcome.input).fileName()),
                            qPrintable(outcome.verdict.reason()));
        }
        std::fflush(stdout);
    });
    job.start();
    return app.exec();
}

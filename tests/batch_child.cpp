// A program that runs one batch and waits to be killed, so that a test can see
// what a killed program leaves behind, or what a second program beside it does:
//   batch_child CONVERTER FLAC_FOLDER OUTPUT_FOLDER
// Once the batch has ended it prints "ended N" with the number of files that
// failed, and each failure on a line of its own. With BATCH_CHILD_EXIT_AFTER_MS
// set it calls exit() that long into the batch, as Qt does on losing its display.
#include "conversion_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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
    const int exit_after = qEnvironmentVariableIntValue("BATCH_CHILD_EXIT_AFTER_MS");
    if (exit_after > 0)
        QTimer::singleShot(exit_after, [] { std::exit(1); });
    return app.exec();
}

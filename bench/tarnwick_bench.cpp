// Measurements for bench/run, one per mode; each prints "name: value" lines.
//   tarnwick_bench job FFMPEG OUT_DIR WORKERS LIST_FILE   a batch; LIST_FILE has one input per line
//   tarnwick_bench scan FOLDER                           the FLAC scan, best of 5
//   tarnwick_bench event_gap FFMPEG IN_DIR OUT_DIR       longest event-loop stall during a batch
//   tarnwick_bench startup START_NS                      process start to window shown
#include "conversion_thread.h"
#include "converter_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace
{

long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage()
{
    std::fprintf(stderr, "usage: tarnwick_bench job|scan|event_gap|startup ...\n");
    return 2;
}

int run_job(int argc, char *argv[])
{
    if (argc != 6)
        return usage();
    QCoreApplication app(argc, argv);
    QFile list(QString::fromLocal8Bit(argv[5]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return 1;
    QStringList files;
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty())
            files << line;
    }
    ConversionThread job(QString::fromLocal8Bit(argv[2]), files, QString::fromLocal8Bit(argv[3]),
                         QString::fromLatin1(argv[4]).toInt());
    QObject::connect(&job, &ConversionThread::conversion_finished, &app, &QCoreApplication::quit);
    QElapsedTimer clock;
    clock.start();
    job.start();
    app.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    job.wait();
    std::printf("job_ms: %.1f\nfiles: %lld\nfailed: %d\npeak_rss_kb: %ld\n", ms,
                static_cast<long long>(files.size()), job.failed_count(), peak_rss_kb());
    return 0;
}

int run_scan(int argc, char *argv[])
{
    if (argc != 3)
        return usage();
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    double best = 1e12;
    int found = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        bool readable = false;
        found = ConverterApp::scan_flac_folder(folder, &readable).size();
        best = qMin(best, clock.nsecsElapsed() / 1e6);
    }
    std::printf("scan_ms: %.2f\nscan_found: %d\n", best, found);
    return 0;
}

int run_event_gap(int argc, char *argv[])
{
    if (argc != 5)
        return usage();
    QApplication app(argc, argv);
    ConverterApp window;
    window.show();
    window.ffmpeg_path = QString::fromLocal8Bit(argv[2]);
    window.use_flac_folder(QString::fromLocal8Bit(argv[3]));
    window.output_folder = QString::fromLocal8Bit(argv[4]);

    // A 1 ms timer makes the event loop turn at least every millisecond while it
    // is idle; the longest time between two firings is the longest the window
    // could not respond. (A zero-interval timer would keep the thread busy, and
    // then measure the scheduler taking a busy thread off the processor.) The
    // same is measured first for a few idle seconds: what the machine itself
    // adds, with no batch at all.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    qint64 idle_worst = 0;
    bool batch = false;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        qint64 &record = batch ? worst : idle_worst;
        if (last > 0)
            record = qMax(record, now - last);
        last = now;
        // The report at the end is modal: the batch is over once it shows.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            turns.stop();
            box->accept();
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });
    // Start once the window is up and painted: start-up is measured on its own.
    QTimer::singleShot(300, &app, [&] {
        clock.start();
        turns.start(1);
    });
    QTimer::singleShot(3300, &app, [&] {
        batch = true;
        window.start_conversion();
    });
    app.exec();
    std::printf("batch_files: %lld\nidle_max_event_gap_ms: %.2f\nmax_event_gap_ms: %.2f\n",
                static_cast<long long>(window.flac_files.size()), idle_worst / 1e6, worst / 1e6);
    return 0;
}

int run_startup(int argc, char *argv[])
{
    if (argc != 3)
        return usage();
    const long long start_ns = QByteArray(argv[2]).toLongLong();
    QApplication app(argc, argv);
    ConverterApp window;
    window.show();
    QCoreApplication::processEvents();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::printf("startup_ms: %.1f\n", (now_ns - start_ns) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const QByteArray mode = argv[1];
    if (mode == "job")
        return run_job(argc, argv);
    if (mode == "scan")
        return run_scan(argc, argv);
    if (mode == "event_gap")
        return run_event_gap(argc, argv);
    if (mode == "startup")
        return run_startup(argc, argv);
    return usage();
}

// Measurements for bench/run, one per mode; each prints "name: value" lines.
//   tarnwick_bench job FFMPEG OUT_DIR WORKERS LIST_FILE [unchecked]
//       a batch; LIST_FILE has one input per line; "unchecked" leaves out the
//       checks of sources and outputs, to measure them
//   tarnwick_bench proof FLAC M4A
//       the proof of one output, each way, per audio minute (libav_anchor
//       decodes the same with FFmpeg's libraries)
//   tarnwick_bench reader M4A [plain]
//       the program's reader alone decoding every frame, per audio minute;
//       "plain" keeps its predictor off the vector path
//   tarnwick_bench scan FOLDER
//       the FLAC scan, best of 5
//   tarnwick_bench event_gap FFMPEG IN_DIR OUT_DIR
//       event-loop stalls, idle and during a batch
//   tarnwick_bench window_batch FFMPEG IN_DIR OUT_DIR
//       the window's resident memory at rest, and once a batch has been
//       reported and its threads have ended
//   tarnwick_bench startup START_NS
//       process start to window shown
//   tarnwick_bench qt
//       the Qt version it runs on
//   tarnwick_bench processors
//       the processors the program may use, and how many converters a batch
//       runs at once on them
#include "conversion_thread.h"
#include "converter_app_p.h"
#include "converter_run.h"
#include "heap.h"
#include "output_check.h"
#include "output_decoder.h"
#include "output_follower.h"
#include "processors.h"
#include "source_check.h"
#include "source_folder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// This process's own processor time, its children's not included.
double self_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// This process's resident memory now, in MB, and how many shared libraries it maps.
std::pair<double, int> resident_and_libraries()
{
    double rss_mb = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss_mb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    QSet<QByteArray> libraries;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const int slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so"))
                libraries.insert(line.mid(slash));
        }
    }
    return {rss_mb, int(libraries.size())};
}

// The 99th percentile and the largest of a set of gaps, in ms.
std::pair<double, double> p99_and_max(std::vector<qint64> gaps)
{
    if (gaps.empty())
        return {0, 0};
    std::sort(gaps.begin(), gaps.end());
    const size_t at = std::min(gaps.size() - 1, static_cast<size_t>(gaps.size() * 0.99));
    return {gaps[at] / 1e6, gaps.back() / 1e6};
}

int usage()
{
    std::fprintf(stderr,
                 "usage: tarnwick_bench "
                 "job|proof|reader|scan|event_gap|window_batch|startup|qt|processors ...\n");
    return 2;
}

int run_job(int argc, char *argv[])
{
    if (argc != 6 && !(argc == 7 && qstrcmp(argv[6], "unchecked") == 0))
        return usage();
    converter_run::set_verification(argc == 6);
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
    const double cpu_before = self_cpu_ms();
    clock.start();
    job.start();
    app.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    job.wait();
    const double cpu_ms = self_cpu_ms() - cpu_before;
    std::printf("job_ms: %.1f\nfiles: %lld\nfailed: %d\npeak_rss_kb: %ld\nself_cpu_ms: %.1f\n"
                "followed: %llu\nfollowed_frames: %llu of %llu\n",
                ms, static_cast<long long>(files.size()), job.failed_count(), peak_rss_kb(), cpu_ms,
                static_cast<unsigned long long>(output_follower::outputs_followed()),
                static_cast<unsigned long long>(output_follower::frames_followed_in_all()),
                static_cast<unsigned long long>(output_follower::frames_proven_in_all()));
    return 0;
}

// The proof of one output alone, each way the program proves one, and FFmpeg's
// own libraries decoding the same output beside them. Prints the processor
// time of each per minute of audio.
int run_proof(int argc, char *argv[])
{
    if (argc != 4)
        return usage();
    // The allocator as a batch sets it.
    heap::keep_small();
    QCoreApplication app(argc, argv);
    const QString flac = QString::fromLocal8Bit(argv[2]);
    const QString m4a = QString::fromLocal8Bit(argv[3]);
    double before = self_cpu_ms();
    const Made<std::unique_ptr<SourceCheck>> opened = SourceCheck::open(flac);
    SourceCheck *const source = opened.value.get();
    if (!source)
        return 1;
    while (!source->step()) {
    }
    const double source_ms = self_cpu_ms() - before;
    const double minutes =
        double(source->audio().samples()) / qMax(1u, source->stream().sample_rate) / 60;
    before = self_cpu_ms();
    const Reason differs = output_check::check(m4a, source->stream(), &source->audio()).why;
    const double full_ms = self_cpu_ms() - before;
    before = self_cpu_ms();
    const Reason unsigned_audio = output_check::check(m4a, source->stream(), nullptr).why;
    const double signature_ms = self_cpu_ms() - before;
    if (differs.failed() || unsigned_audio.failed()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(reasons::words(differs)),
                     qPrintable(reasons::words(unsigned_audio)));
        return 1;
    }
    std::printf("source_check_cpu_ms_per_audio_minute: %.1f\n"
                "proof_full_cpu_ms_per_audio_minute: %.1f\n"
                "proof_signature_cpu_ms_per_audio_minute: %.1f\n",
                source_ms / minutes, full_ms / minutes, signature_ms / minutes);
    return 0;
}

int run_reader(int argc, char *argv[])
{
    if (argc != 3 && !(argc == 4 && qstrcmp(argv[3], "plain") == 0))
        return usage();
    alac::use_vector_predictor(argc == 3);
    heap::keep_small();
    QCoreApplication app(argc, argv);
    const double before = self_cpu_ms();
    DecodedOutput file;
    if (file.open(QString::fromLocal8Bit(argv[2])).failed())
        return 1;
    for (int i = 0; i < file.frame_count(); ++i) {
        if (file.decode(i).failed())
            return 1;
    }
    const double minutes = double(file.track().samples) / qMax(1u, file.rate()) / 60;
    std::printf("reader_cpu_ms_per_audio_minute: %.1f\n", (self_cpu_ms() - before) / minutes);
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
        found = source_folder::scan(folder).value_or(QStringList()).size();
        best = qMin(best, clock.nsecsElapsed() / 1e6);
    }
    std::printf("scan_ms: %.2f\nscan_found: %d\n", best, found);
    return 0;
}

// The window shown with the converter and both folders of argv[2..4] chosen.
void show_ready(ConverterApp &window, char *argv[])
{
    window.show();
    ConverterAppSeam seam(window);
    seam.set_converter(QString::fromLocal8Bit(argv[2]));
    seam.use_flac_folder(QString::fromLocal8Bit(argv[3]));
    seam.use_output_folder(QString::fromLocal8Bit(argv[4]));
}

// Presses Convert, as a person does; the bench ends, failed, where the window
// would start no batch.
void press_convert(ConverterApp &window)
{
    auto *convert = window.findChild<QPushButton *>(QStringLiteral("convert_btn"));
    if (convert && convert->isEnabled()) {
        convert->click();
        return;
    }
    std::fprintf(stderr, "Convert is off: the converter cannot be used, or the folder holds no "
                         "FLAC file\n");
    QCoreApplication::exit(1);
}

int run_event_gap(int argc, char *argv[])
{
    if (argc != 5)
        return usage();
    QApplication app(argc, argv);
    ConverterApp window;
    show_ready(window, argv);

    // A 1 ms timer makes the event loop turn at least every millisecond while it
    // is idle; the longest time between two firings is the longest the window
    // could not respond. (A zero-interval timer would keep the thread busy, and
    // then measure the scheduler taking a busy thread off the processor.) The
    // same is measured first for a few idle seconds: what the machine itself
    // adds, with no batch at all.
    QElapsedTimer clock;
    qint64 last = 0;
    std::vector<qint64> gaps;
    std::vector<qint64> idle_gaps;
    gaps.reserve(1 << 16);
    idle_gaps.reserve(1 << 14);
    bool batch = false;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last > 0)
            (batch ? gaps : idle_gaps).push_back(now - last);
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
        press_convert(window);
    });
    if (app.exec() != 0)
        return 1;
    // What the window holds once its batch has been reported.
    const auto [rss_mb, libraries] = resident_and_libraries();
    std::printf("after_batch_rss_mb: %.1f\nafter_batch_libraries: %d\n", rss_mb, libraries);
    const auto [idle_p99, idle_max] = p99_and_max(idle_gaps);
    const auto [p99, max] = p99_and_max(gaps);
    std::printf("batch_files: %lld\nidle_p99_event_gap_ms: %.2f\np99_event_gap_ms: %.2f\n"
                "idle_max_event_gap_ms: %.2f\nmax_event_gap_ms: %.2f\n",
                static_cast<long long>(ConverterAppSeam(window).files().size()), idle_p99, p99,
                idle_max, max);
    return 0;
}

// The real window converting a folder with a real converter: what it holds
// shown and at rest, and once the batch's report is up and the batch's
// threads have had a second to end.
int run_window_batch(int argc, char *argv[])
{
    if (argc != 5)
        return usage();
    QApplication app(argc, argv);
    ConverterApp window;
    show_ready(window, argv);
    double at_rest = 0;
    QTimer::singleShot(1000, &app, [&] {
        at_rest = resident_and_libraries().first;
        press_convert(window);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            watch.stop();
            box->accept();
            QTimer::singleShot(1000, &app, &QCoreApplication::quit);
        }
    });
    watch.start(20);
    if (app.exec() != 0)
        return 1;
    std::printf("window_at_rest_rss_mb: %.1f\nwindow_after_batch_rss_mb: %.1f\n", at_rest,
                resident_and_libraries().first);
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
    if (mode == "proof")
        return run_proof(argc, argv);
    if (mode == "reader")
        return run_reader(argc, argv);
    if (mode == "event_gap")
        return run_event_gap(argc, argv);
    if (mode == "startup")
        return run_startup(argc, argv);
    if (mode == "window_batch")
        return run_window_batch(argc, argv);
    if (mode == "qt") {
        std::printf("qt: %s\n", qVersion());
        return 0;
    }
    if (mode == "processors") {
        const int usable = processors::usable();
        std::printf("cpus: %d\nworkers: %d\n", usable, processors::runs_at_once(usable));
        return 0;
    }
    return usage();
}

// The conversion job: the fake converter for exact vectors, ordering, limits and
// failures; the real converter for what actually lands on disk.

#include "batch_plan.h"
#include "conversion_thread.h"
#include "converter_process.h"
#include "converter_run.h"
#include "mp4_index.h"
#include "output_check.h"
#include "output_follower.h"
#include "source_check.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QPair>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <psapi.h> // after windows.h, which it needs
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace support;

Q_DECLARE_METATYPE(Verdict::Kind)

namespace
{

#ifdef Q_OS_WIN
int make_pipe(int fds[2])
{
    return _pipe(fds, 4096, _O_BINARY);
}
int dup_fd(int fd)
{
    return _dup(fd);
}
void dup2_fd(int from, int to)
{
    _dup2(from, to);
}
void close_fd(int fd)
{
    _close(fd);
}
long peak_memory_mb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<long>(counters.PeakWorkingSetSize / (1024 * 1024));
}
#else
int make_pipe(int fds[2])
{
    return ::pipe(fds);
}
int dup_fd(int fd)
{
    return ::dup(fd);
}
void dup2_fd(int from, int to)
{
    ::dup2(from, to);
}
void close_fd(int fd)
{
    ::close(fd);
}
long peak_memory_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}
int own_nice_value()
{
    return ::getpriority(PRIO_PROCESS, 0);
}
// The signals this thread blocks and this program ignores, as the fake
// converter logs its own: "blocked 1 2", "ignored 13".
QStringList own_signals(int leaving_out)
{
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    QString blocked_line = QStringLiteral("blocked");
    QString ignored_line = QStringLiteral("ignored");
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&blocked, number) == 1)
            blocked_line += QLatin1Char(' ') + QString::number(number);
        struct sigaction action {
        };
        if (number != leaving_out && ::sigaction(number, nullptr, &action) == 0 &&
            action.sa_handler == SIG_IGN)
            ignored_line += QLatin1Char(' ') + QString::number(number);
    }
    return {blocked_line, ignored_line};
}
// This process's children that have ended and not been waited for.
int zombie_children()
{
    int zombies = 0;
    const QString own = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold anything but the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) == "Z" && fields.at(1) == own.toLatin1())
            ++zombies;
    }
    return zombies;
}
#endif

// Records what a job reports, received on the test's own thread as a window would.
// The connections end with the watch, even when a failed test leaves early.
struct JobWatch {
    int finished = 0;
    QVector<QPair<int, int>> progress;
    QObject context;

    explicit JobWatch(ConversionThread *job)
    {
        QObject::connect(job, &ConversionThread::conversion_finished, &context,
                         [this] { ++finished; });
        QObject::connect(job, &ConversionThread::file_finished, &context,
                         [this](int done, int total) {
                             progress.append({done, total});
                         });
    }
};

} // namespace

class TestConversionThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString in;
    QString out;
    QString log;

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!start_case(tmp.path(), &in, &out, &log).isEmpty());
    }

    // A converter that keeps the argument vector but writes other audio of the
    // same shape is caught by the program's own decoding of the output, at a
    // block the converter could not have known would be compared, and the
    // earlier good output stays. The cases, and how each output is made, are
    // the table's.
    void wrong_audio_is_refused_data()
    {
        QTest::addColumn<QString>("source");             // the fixture's base name
        QTest::addColumn<QString>("output");             // what the converter writes
        QTest::addColumn<Reason::What>("reason");        // none: converted
        QTest::addColumn<QVector<unsigned>>("channels"); // that differ
        QTest::addColumn<bool>("from_start");            // whether the first block differs
        QTest::addColumn<QByteArray>("pace");            // the converter's writing, when slow
        QFile table(fixture(QStringLiteral("wrong_audio.tsv")));
        QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
        const QMetaEnum whats = QMetaEnum::fromType<Reason::What>();
        while (!table.atEnd()) {
            const QString line = QString::fromUtf8(table.readLine()).trimmed();
            // name, source, input, filter, reason, channels, from start, output
            const QStringList field = line.split(QLatin1Char('\t'));
            QCOMPARE(field.size(), 8);
            bool known = false;
            const auto reason = Reason::What(whats.keyToValue(qPrintable(field.at(4)), &known));
            QVERIFY2(known, qPrintable(field.at(4)));
            QVector<unsigned> channels;
            if (field.at(5) != QLatin1String("-")) {
                for (const QString &c : field.at(5).split(QLatin1Char(' ')))
                    channels.append(c.toUInt());
            }
            // Each written at once, and a piece at a time so that its frames
            // are proven as they land.
            for (const QByteArray &pace : {QByteArray(), QByteArray("20000 2")})
                QTest::newRow(qPrintable(field.at(0) + (pace.isEmpty() ? "" : ", written slowly")))
                    << field.at(1) << field.at(7) << reason << channels
                    << (field.at(6) == QLatin1String("yes")) << pace;
        }
    }
    void wrong_audio_is_refused()
    {
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(Reason::What, reason);
        QFETCH(QVector<unsigned>, channels);
        QFETCH(bool, from_start);
        QFETCH(QByteArray, pace);
        qputenv("FAKE_FFMPEG_PACE", pace);
        const QString input =
            make_input(in, QStringLiteral("song.flac"), read_file(fixture(source + ".flac")));
        qputenv("FAKE_FFMPEG_OUTPUT", QFile::encodeName(fixture(output)));
        const QString target = out + QStringLiteral("/song.m4a");
        write_file(target, "earlier good output");
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        QVERIFY(temp_files(out).isEmpty());
        const Reason error = reasons_of(job).value(0);
        QCOMPARE(error.what, reason);
        if (reason == Reason::What::none) {
            QCOMPARE(read_file(target), read_file(fixture(output)));
            return;
        }
        QCOMPARE(verdicts_of(job).value(0).kind, Verdict::Kind::output_mismatch);
        QCOMPARE(error.channels, channels);
        if (from_start)
            QCOMPARE(error, differs_at(0, 44100, channels));
        else
            QVERIFY2(error.at % (32 * 4096) != 0,
                     "a block the converter kept was called different");
        QCOMPARE(read_file(target), QByteArray("earlier good output"));
    }

    // A converter that takes its time has its output proven as it writes it:
    // the proof takes its frames from the follow, and the output is kept.
    void slow_output_is_proven_as_it_is_written()
    {
        const QString input =
            make_input(in, QStringLiteral("song.flac"), read_file(fixture("long.flac")));
        const QString model = fixture("long.m4a");
        qputenv("FAKE_FFMPEG_OUTPUT", QFile::encodeName(model));
        qputenv("FAKE_FFMPEG_PACE", "32768 20");
        const quint64 followed_before = output_follower::outputs_followed();
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QCOMPARE(read_file(out + QStringLiteral("/song.m4a")), read_file(model));
        QCOMPARE(output_follower::outputs_followed(), followed_before + 1);
    }

    void runs_converter_with_exact_arguments()
    {
        const QString input = make_input(in, QStringLiteral("Song.flac"));
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));

        const QVector<QStringList> lines = read_log(log);
        QStringList argv;
        for (const QStringList &line : lines) {
            if (line.first() == QLatin1String("argv"))
                argv = line.mid(1);
        }
        QCOMPARE(argv.size(), 10);
        QCOMPARE(argv.mid(0, 9), (QStringList{QDir::toNativeSeparators(fake_ffmpeg()), "-y", "-i",
                                              QDir::toNativeSeparators(input), "-vn", "-c:a",
                                              "alac", "-sample_fmt", "s16p"}));
        // The converter writes into a hidden folder inside the output folder, with
        // the same ending.
        const QFileInfo temp(argv.at(9));
        QCOMPARE(temp.absolutePath(), out + QStringLiteral("/.tarnwick-partial"));
        QVERIFY(temp.fileName().endsWith(QLatin1String(".m4a")));
        QVERIFY(!temp.exists());

        const QString output = out + QStringLiteral("/Song.m4a");
        QCOMPARE(read_file(output), read_file(tiny_m4a()));
        QCOMPARE(entries(out), QStringList{QStringLiteral("Song.m4a")});
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QCOMPARE(watch.progress, (QVector<QPair<int, int>>{{1, 1}}));

#ifdef Q_OS_UNIX
        // The finished file gets ordinary permissions, not the temporary file's.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(output).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
#endif
    }

    // A relative converter path means the file in the working directory, the one
    // the window tested; not whatever a PATH search finds.
    void relative_converter_path_starts_the_tested_file()
    {
        const QString cwd = QFileInfo(in).absolutePath() + QStringLiteral("/cwd");
        const QString decoy = QFileInfo(in).absolutePath() + QStringLiteral("/path");
        QVERIFY(QDir().mkpath(cwd));
        QVERIFY(QDir().mkpath(decoy));
#ifdef Q_OS_WIN
        QVERIFY(QFile::copy(fake_ffmpeg(), cwd + QStringLiteral("/ffmpeg.exe")));
#else
        QVERIFY(QFile::link(fake_ffmpeg(), cwd + QStringLiteral("/ffmpeg.exe")));
#endif
        write_file(decoy + QStringLiteral("/ffmpeg.exe"), "#!/bin/sh\nexit 7\n");
        QVERIFY(QFile::setPermissions(decoy + QStringLiteral("/ffmpeg.exe"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        ScopedEnv path("PATH", QDir::toNativeSeparators(decoy).toLocal8Bit() +
                                   QDir::listSeparator().toLatin1() + qgetenv("PATH"));
        const QString old_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));

        ConversionThread job(QStringLiteral("ffmpeg.exe"),
                             {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        const bool ran = run_to_end(job);
        QDir::setCurrent(old_cwd);
        QVERIFY(ran);
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QVERIFY(QFile::exists(out + QStringLiteral("/a.m4a")));
        const QVector<QStringList> lines = read_log(log);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(QDir::fromNativeSeparators(lines.at(1).at(1)),
                 cwd + QStringLiteral("/ffmpeg.exe"));
    }

    // A converter that cannot start for a moment, because it is still being
    // written or a virus scanner holds it as it reads it, starts once it is let
    // go; one held for good is said to be unstartable. Open for writing, it
    // cannot run: Linux finds the file busy, Windows in use.
    void converter_held_as_it_starts_data()
    {
        QTest::addColumn<int>("held_ms");
        QTest::addColumn<Reason::What>("expected");
        QTest::newRow("for a moment") << 300 << Reason::What::none;
        QTest::newRow("throughout") << -1 << Reason::What::converter_unstartable;
    }

    void converter_held_as_it_starts()
    {
        QFETCH(int, held_ms);
        QFETCH(Reason::What, expected);
        const QString converter = QFileInfo(in).absolutePath() + QStringLiteral("/held/ffmpeg.exe");
        QVERIFY(QDir().mkpath(QFileInfo(converter).absolutePath()));
        QVERIFY(QFile::copy(fake_ffmpeg(), converter));
        QFile writer(converter);
        QVERIFY(writer.open(QIODevice::ReadWrite));
        if (held_ms >= 0)
            QTimer::singleShot(held_ms, &writer, [&writer] { writer.close(); });
        ConversionThread job(converter, {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(verdicts_of(job).at(0).why.what, expected);
    }

    // A converter must never wait on the program's terminal or an inherited pipe.
    void converter_input_is_the_null_device()
    {
        int fds[2];
        QCOMPARE(make_pipe(fds), 0);
        const int saved_stdin = dup_fd(0);
        dup2_fd(fds[0], 0); // an open pipe with nothing written to it

        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        const bool ran = run_to_end(job);

        dup2_fd(saved_stdin, 0);
        close_fd(saved_stdin);
        close_fd(fds[0]);
        close_fd(fds[1]);
        QVERIFY(ran);
        bool seen = false;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("stdin")) {
                QCOMPARE(line.at(2), QStringLiteral("eof"));
                seen = true;
            }
        }
        QVERIFY(seen);
    }

    // The batch yields to the person at the machine: its converters run below
    // the window's priority.
    void converters_run_below_the_window()
    {
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QStringList priorities;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("priority"))
                priorities << line.at(2);
        }
        QCOMPARE(priorities.size(), 1);
#ifdef Q_OS_WIN
        QCOMPARE(priorities.first(), QStringLiteral("below normal"));
#else
        QVERIFY2(priorities.first().toInt() > own_nice_value(), qPrintable(priorities.first()));
#endif
    }

    // Whatever a name holds reaches the converter as it is: no shell reads it.
    void converter_gets_each_name_as_it_is_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << QStringLiteral("  two  spaces .flac");
        QTest::newRow("what a shell would expand") << QStringLiteral("$HOME %PATH% ~ &; (1).flac");
        QTest::newRow("an option's dash") << QStringLiteral("-i -y.flac");
        QTest::newRow("beyond ASCII") << QStringLiteral("Ünïcödé ☃ 日本の歌.flac");
#ifndef Q_OS_WIN
        QTest::newRow("quotes, globs and a backslash")
            << QStringLiteral("It's \"quoted\" `x` *? \\ [a].flac");
#endif
    }
    void converter_gets_each_name_as_it_is()
    {
        QFETCH(QString, name);
        const QString input = make_input(in, name);
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QStringList argv;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("argv"))
                argv = line.mid(1);
        }
        QCOMPARE(argv.size(), 10);
        QCOMPARE(argv.mid(0, 9), (QStringList{QDir::toNativeSeparators(fake_ffmpeg()), "-y", "-i",
                                              QDir::toNativeSeparators(input), "-vn", "-c:a",
                                              "alac", "-sample_fmt", "s16p"}));
    }

    // After pages of output on both pipes, or most of a megabyte left in its
    // pipe as it exits, the converter's last words still say why it failed:
    // both pipes are read to their end.
    void cause_after_much_output_is_read_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("last_words");
        QTest::newRow("pages on both pipes")
            << QByteArray("spew") << QStringLiteral("last words of a chatty converter");
        QTest::newRow("a full pipe at its exit")
            << QByteArray("burst") << QStringLiteral("last words of a converter in a hurry");
    }
    void cause_after_much_output_is_read()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, last_words);
        qputenv("FAKE_FFMPEG_MODE", mode);
        ScopedEnv size("FAKE_FFMPEG_SPEW_MB", "8");
        ScopedEnv status("FAKE_FFMPEG_STATUS", "5");
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::counted(Reason::What::converter_exited, 5,
                                                                  0, last_words)});
    }

    // The converter starts held as the program's ends need it: the leader of
    // a process group of its own, which every ending kills, and killed by the
    // system with the thread that started it; with the signals the program
    // was given, but SIGPIPE, which FFmpeg must find as the system made it.
    void converter_starts_contained()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows holds each converter in a job object: tst_windows shows it");
#else
        // Ignored, as a shell or Qt 5 may leave it.
        struct sigaction ignored {
        };
        ignored.sa_handler = SIG_IGN;
        struct sigaction before {
        };
        QCOMPARE(::sigaction(SIGPIPE, &ignored, &before), 0);
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        const bool ran = run_to_end(job);
        const QStringList expected_signals = own_signals(SIGPIPE);
        ::sigaction(SIGPIPE, &before, nullptr);
        QVERIFY(ran);
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QHash<QString, QStringList> logged;
        for (const QStringList &line : read_log(log))
            logged[line.first()] = line.mid(1);
        const QString pid = logged.value(QStringLiteral("start")).value(0);
        QVERIFY(!pid.isEmpty());
        QCOMPARE(logged.value(QStringLiteral("group")), (QStringList{pid, pid}));
        QCOMPARE(logged.value(QStringLiteral("signals")), QStringList{pid} + expected_signals);
#ifdef Q_OS_LINUX
        QCOMPARE(logged.value(QStringLiteral("deathsig")),
                 (QStringList{pid, QString::number(SIGKILL)}));
#endif
#endif
    }

    // A converter that cannot be started says why, as the system said it at
    // the start: a file may change between the check of the converter and
    // its start, which answers for itself. Nothing is left to wait for.
    void start_failure_says_why_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": none there; "/": a folder
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("error");
#ifndef Q_OS_WIN
        QTest::newRow("no file") << QByteArray("-") << false << ENOENT;
        QTest::newRow("no permission to run it")
            << QByteArray("#!/bin/sh\nexit 0\n") << false << EACCES;
        QTest::newRow("a script with no interpreter line")
            << QByteArray("exit 0\n") << true << ENOEXEC;
        QTest::newRow("a script whose interpreter is missing")
            << QByteArray("#!/nonexistent/sh\nexit 0\n") << true << ENOENT;
        QTest::newRow("a folder") << QByteArray("/") << true << EACCES;
#endif
    }
    void start_failure_says_why()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows starts its converters through Qt, which words a failure its own way: "
              "the batch's table of failures shows it");
#else
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(int, error);
        const QString program = QFileInfo(in).absolutePath() + QStringLiteral("/converter");
        if (content == "/")
            QVERIFY(QDir().mkpath(program));
        else if (content != "-")
            write_file(program, content);
        if (content != "-" && content != "/")
            QVERIFY(QFile::setPermissions(program, executable
                                                       ? QFile::ReadOwner | QFile::ExeOwner
                                                       : QFile::ReadOwner | QFile::WriteOwner));
        const int zombies_before = zombie_children();
        converter_process::Process process;
        QCOMPARE(process.start(program, {QStringLiteral("-version")}),
                 Reason::from_system(Reason::What::converter_unstartable, system_error::of(error)));
        QCOMPARE(process.id(), qint64(0));
        QCOMPARE(zombie_children(), zombies_before);
#endif
    }

    // A file that found the drive full while another run wrote beside it is
    // tried again alone, from the batch's own thread: that converter runs
    // below the window too.
    void retried_converter_runs_below_the_window()
    {
        qputenv("FAKE_FFMPEG_MODE", "full");
        qputenv("FAKE_FFMPEG_MATCH", "again.flac");
        // Long enough that the two runs overlap.
        ScopedEnv slow("FAKE_FFMPEG_SLEEP_MS", "300");
        const QStringList inputs{make_input(in, QStringLiteral("beside.flac")),
                                 make_input(in, QStringLiteral("again.flac"))};
        ConversionThread job(fake_ffmpeg(), inputs, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), (QVector<Reason>{Reason(), no_room_for("again.m4a")}));
        QHash<QString, QString> input_of;
        QStringList priorities;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("start"))
                input_of[line.at(1)] = QFileInfo(line.at(3)).fileName();
            else if (line.first() == QLatin1String("priority") &&
                     input_of.value(line.at(1)) == QLatin1String("again.flac"))
                priorities << line.at(2);
        }
        // Once beside the other run, once alone.
        QCOMPARE(priorities.size(), 2);
        for (const QString &priority : priorities) {
#ifdef Q_OS_WIN
            QCOMPARE(priority, QStringLiteral("below normal"));
#else
            QVERIFY2(priority.toInt() > own_nice_value(), qPrintable(priority));
#endif
        }
    }

    void one_worker_runs_files_in_list_order()
    {
        qputenv("FAKE_FFMPEG_SLEEP_MS", "50");
        const QStringList inputs{make_input(in, QStringLiteral("c.flac")),
                                 make_input(in, QStringLiteral("a.flac")),
                                 make_input(in, QStringLiteral("b.flac"))};
        ConversionThread job(fake_ffmpeg(), inputs, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));

        QStringList events;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("start") || line.first() == QLatin1String("end"))
                events << line.first() + QLatin1Char(' ') + QFileInfo(line.at(3)).fileName();
        }
        QCOMPARE(events, (QStringList{"start c.flac", "end c.flac", "start a.flac", "end a.flac",
                                      "start b.flac", "end b.flac"}));
        QCOMPARE(watch.progress, (QVector<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    }

    void workers_bound_the_running_converters()
    {
        qputenv("FAKE_FFMPEG_SLEEP_MS", "300");
        QStringList inputs;
        for (int i = 0; i < 5; ++i)
            inputs << make_input(in, QStringLiteral("f%1.flac").arg(i));
        ConversionThread job(fake_ffmpeg(), inputs, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));

        const QVector<QStringList> lines = read_log(log);
        QCOMPARE(max_concurrent(lines), 2);
        int first_end = -1;
        int third_start = -1;
        int starts = 0;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].first() == QLatin1String("end") && first_end < 0)
                first_end = i;
            if (lines[i].first() == QLatin1String("start") && ++starts == 3)
                third_start = i;
        }
        QVERIFY(first_end >= 0 && third_start > first_end);
        QCOMPARE(job.failed_count(), 0);
        QCOMPARE(watch.progress.size(), 5);
        QCOMPARE(watch.progress.last(), qMakePair(5, 5));
    }

    void empty_list_finishes_at_once()
    {
        ConversionThread job(fake_ffmpeg(), {}, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job, 5000));
        QVERIFY(watch.progress.isEmpty());
        QVERIFY(verdicts_of(job).isEmpty());
        QVERIFY(!QFile::exists(log));
    }

    // Every way a run can fail is reported with its reason, the batch still ends,
    // an earlier good output stays as it was and nothing half-written is left.
    void failures_are_reported_and_keep_earlier_outputs_data()
    {
        QTest::addColumn<QString>("converter");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<Reason>("reason"); // %1 in its detail: the input's path
        // What the fake writes, when not its usual copy: the real converter's
        // output of the tiny source with these options.
        QTest::addColumn<QStringList>("written_with");
        using What = Reason::What;
        const QStringList alac{"-c:a", "alac", "-sample_fmt", "s16p"};
        QTest::newRow("junk, exit code 0")
            << "fake" << QByteArray("junk") << Reason::of(What::output_not_mp4) << QStringList();
        QTest::newRow("another codec")
            << "fake" << QByteArray("ok") << Reason::of(What::output_not_alac, "mp4a")
            << QStringList{"-c:a", "aac"};
        QTest::newRow("shorter") << "fake" << QByteArray("ok")
                                 << Reason::counted(What::output_length, 4410, 8820)
                                 << alac + QStringList{"-t", "0.1"};
        QTest::newRow("fewer channels")
            << "fake" << QByteArray("ok") << Reason::counted(What::output_channels, 1, 2)
            << alac + QStringList{"-ac", "1"};
        QTest::newRow("exit code")
            << "fake" << QByteArray("fail")
            << Reason::counted(What::converter_exited, 3, 0,
                               "%1: Invalid data found when processing input")
            << QStringList();
        // The damage it said decides where its output is not the source's
        // audio in full (one that is, is converted: tst_real_world).
        QTest::newRow("damaged input, exit code 0, its output short")
            << "fake" << QByteArray("damaged")
            << Reason::of(What::converter_saw_damage,
                          "Error while decoding stream #0:0: Invalid data found when processing "
                          "input")
            << alac + QStringList{"-t", "0.1"};
        QTest::newRow("the cause a line before a line that breaks off")
            << "fake" << QByteArray("header")
            << Reason::counted(What::converter_exited, 1, 0,
                               "Could not write header for output file #0 (incorrect codec "
                               "parameters ?): Invalid argument")
            << QStringList();
        QTest::newRow("crash") << "fake" << QByteArray("crash")
                               << Reason::of(What::converter_crashed) << QStringList();
        QTest::newRow("no output")
            << "fake" << QByteArray("empty") << Reason::of(What::wrote_nothing) << QStringList();
        QTest::newRow("missing converter") << "/nonexistent/ffmpeg" << QByteArray()
                                           << Reason::of(What::converter_gone) << QStringList();
        // Refused before it is started, as each system judges a program.
#ifdef Q_OS_WIN
        const Reason no_program = Reason::of(What::converter_not_windows_program);
#else
        const Reason no_program = Reason::of(What::converter_not_executable);
#endif
        QTest::newRow("not executable")
            << "not-executable" << QByteArray() << no_program << QStringList();
        QTest::newRow("a folder where the converter was")
            << "folder" << QByteArray() << Reason::of(What::converter_is_folder) << QStringList();
    }
    void failures_are_reported_and_keep_earlier_outputs()
    {
        QFETCH(QString, converter);
        QFETCH(QByteArray, mode);
        QFETCH(Reason, reason);
        QFETCH(QStringList, written_with);
        if (!written_with.isEmpty()) {
            if (real_ffmpeg().isEmpty())
                QSKIP(without_ffmpeg());
            // A real file of another kind than was asked for.
            const QStringList &options = written_with;
            const QString model = in + QStringLiteral("/../model.m4a");
            QCOMPARE(
                run_tool(real_ffmpeg(), QStringList{"-v", "error", "-y", "-i", tiny_flac(), "-vn"} +
                                            options + QStringList{model})
                    .exit_code,
                0);
            qputenv("FAKE_FFMPEG_OUTPUT", QFile::encodeName(model));
        }
        if (converter == QLatin1String("fake")) {
            converter = fake_ffmpeg();
        } else if (converter == QLatin1String("not-executable")) {
            converter = in + QStringLiteral("/../plain-file");
            write_file(converter, "not a program");
        } else if (converter == QLatin1String("folder")) {
            converter = in + QStringLiteral("/../ffmpeg");
            QVERIFY(QDir().mkpath(converter));
        }
        qputenv("FAKE_FFMPEG_MODE", mode);
        const QStringList inputs{make_input(in, QStringLiteral("a.flac")),
                                 make_input(in, QStringLiteral("b.flac"))};
        write_file(out + QStringLiteral("/a.m4a"), "earlier good output");

        ConversionThread job(converter, inputs, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));

        QVector<Reason> expected;
        for (const QString &input : inputs) {
            expected << reason;
            expected.last().detail.replace("%1", QDir::toNativeSeparators(input));
        }
#ifdef Q_OS_WIN
        // Windows words a failed start in its own way, and Wine in yet another.
        if (reason.what == Reason::What::converter_unstartable) {
            for (Reason &one : expected)
                one.detail = reasons_of(job).first().detail;
        }
#endif
        QCOMPARE(reasons_of(job), expected);
        QCOMPARE(job.failed_count(), 2);
        QCOMPARE(watch.progress.size(), 2);
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), QStringList{QStringLiteral("a.m4a")});
    }

    // A converter (or what wraps it) that fails and leaves a link at its
    // output's name: the link goes with the run, and nothing it leads to is
    // touched; the hidden folder goes with it.
    void link_left_at_the_output_name_data()
    {
        QTest::addColumn<bool>("leads_somewhere");
        QTest::newRow("a link that leads nowhere") << false;
        QTest::newRow("a link to a file elsewhere") << true;
    }
    void link_left_at_the_output_name()
    {
#ifdef Q_OS_WIN
        QSKIP("a link needs privileges on Windows that a converter does not have");
#else
        QFETCH(bool, leads_somewhere);
        const QString elsewhere = in + QStringLiteral("/../elsewhere.m4a");
        if (leads_somewhere)
            write_file(elsewhere, "another program's file");
        const QString wrapper = in + QStringLiteral("/../ffmpeg");
        write_file(wrapper, "#!/bin/sh\nfor output; do :; done\nrm -f \"$output\"\nln -s \"" +
                                QFile::encodeName(elsewhere) + "\" \"$output\"\nexit 1\n");
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString input = make_input(in, QStringLiteral("a.flac"));
        write_file(out + QStringLiteral("/a.m4a"), "earlier good output");
        ConversionThread job(wrapper, {input}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job),
                 QVector<Reason>{Reason::counted(Reason::What::converter_exited_unfinished, 1)});
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), QStringList{QStringLiteral("a.m4a")});
        if (leads_somewhere)
            QCOMPARE(read_file(elsewhere), QByteArray("another program's file"));
#endif
    }

    // An output folder removed after it was chosen: said alike on every platform.
    void output_folder_gone()
    {
        const QString input = make_input(in, QStringLiteral("a.flac"));
        QVERIFY(QDir(out).removeRecursively());
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::folder_gone)});
        QVERIFY(started_pids(log).isEmpty());
    }

    // The folder goes away after the first file, removed or renamed: every file
    // it hit is reported with one wording, the batch ends, and no unfinished
    // file stays behind, not even in the folder under its new name.
    void output_folder_gone_during_the_batch_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("removed") << false;
        QTest::newRow("renamed") << true;
    }
    void output_folder_gone_during_the_batch()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows removes or renames no folder while a file in it is open: an output "
              "folder goes away mid-batch only with its drive");
#endif
        QFETCH(bool, renamed);
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            files << in + QStringLiteral("/%1.flac").arg(i);
            write_tiny_flac(files.last());
        }
        ScopedEnv sleep("FAKE_FFMPEG_SLEEP_MS", "300");
        ConversionThread job(fake_ffmpeg(), files, out, 3);
        bool finished = false;
        connect(&job, &ConversionThread::conversion_finished, this, [&] { finished = true; });
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + QStringLiteral("/0.m4a")), 10000);
        const QString moved = out + QStringLiteral("-moved");
        if (renamed) {
            QVERIFY(QDir().rename(out, moved));
        } else {
            // The converters under way may make their files again while it goes.
            QTRY_VERIFY_WITH_TIMEOUT(QDir(out).removeRecursively(), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY(job.wait(5000));
        const QVector<Verdict> verdicts = verdicts_of(job);
        int converted = 0;
        for (const Verdict &verdict : verdicts) {
            QVERIFY2(verdict.converted() || verdict.why.what == Reason::What::folder_gone,
                     qPrintable(verdict.reason()));
            QVERIFY2(verdict.leftover.isEmpty(), qPrintable(verdict.leftover));
            converted += verdict.converted() ? 1 : 0;
        }
        QVERIFY(converted >= 1);
        QVERIFY(converted < files.size());
        QVERIFY(!QFileInfo::exists(out));
        if (renamed) {
            // What was saved stays; the hidden folder and its files are gone.
            QStringList expected;
            for (int i = 0; i < files.size(); ++i) {
                if (verdicts.at(i).converted())
                    expected << QStringLiteral("%1.m4a").arg(i);
            }
            QTRY_COMPARE_WITH_TIMEOUT(entries(moved), expected, 5000);
        }
    }

    // The converter's own words, as FFmpeg writes them on every platform: UTF-8,
    // and about its unfinished file, said against the output's name.
    void converter_words_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<Reason>("reason"); // %1 in its detail: the input's full path
        const Reason invalid = Reason::counted(Reason::What::converter_exited, 3, 0,
                                               "%1: Invalid data found when processing input");
        QTest::newRow("umlaut") << QStringLiteral("Müll.flac") << QByteArray("fail") << invalid;
        QTest::newRow("japanese") << QStringLiteral("日本の歌.flac") << QByteArray("fail")
                                  << invalid;
        QTest::newRow("drive full")
            << QStringLiteral("Müll.flac") << QByteArray("full") << no_room_for("Müll.m4a");
    }
    void converter_words()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, mode);
        QFETCH(Reason, reason);
        qputenv("FAKE_FFMPEG_MODE", mode);
        const QString input = make_input(in, name);
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        reason.detail.replace("%1", QDir::toNativeSeparators(input));
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QVERIFY(entries(out).isEmpty());
    }

    // A converter that ends with a code but no word of why (ended from
    // outside: by Task Manager, a virus scanner, or a wrapper whose FFmpeg was
    // killed) is said in the program's words, as ended before its output was
    // complete or after FFmpeg's summary of it; what FFmpeg prints of every
    // run (its banner, each input and output with their metadata, tags that
    // read like causes among them, the mapping, the prompt, progress and
    // summary) is never the cause, and a real cause still is. What real
    // converters printed, recorded by fixtures.sh (Debian's FFmpeg, and for
    // the Windows suite the Windows ffmpeg.exe under Wine), replayed by the
    // fake where a case needs another exit code.
    void converter_words_recorded_data()
    {
        QTest::addColumn<QString>("recorded"); // words/SYSTEM/CASE, without its ending
        QTest::addColumn<int>("exit_code");    // what the replay ends with; -1: as recorded
        QTest::addColumn<Reason>("reason");    // %1 in its detail: the input's full path
        QTest::addColumn<Verdict::Kind>("kind");
        using What = Reason::What;
        using Kind = Verdict::Kind;
        struct Case {
            const char *name;
            int exit_code;
            Reason reason;
            Kind kind;
        };
        const QVector<Case> every_system{
            {"finished", 1, Reason::counted(What::converter_exited_after_writing, 1),
             Kind::converter_failed},
            {"header", 1, Reason::counted(What::converter_exited_unfinished, 1),
             Kind::converter_failed},
            // As a shell says of its killed child.
            {"killed", -1, Reason::counted(What::converter_exited_unfinished, 137),
             Kind::converter_failed},
            {"not-flac", -1,
             Reason::counted(What::converter_exited, 1, 0, "Error marking filters as finished"),
             Kind::converter_failed},
            {"no-folder", -1, refused(What::not_saved, system_error::Common::gone, "a.m4a"),
             Kind::not_saved},
        };
        const QVector<Case> linux_only{
            {"stopped", -1,
             Reason::counted(What::converter_exited, 255, 0,
                             "Exiting normally, received signal 15."),
             Kind::converter_failed},
            {"drive-full", -1,
             Reason::counted(What::converter_exited, 1, 0,
                             "Could not write header for output file #0 (incorrect codec "
                             "parameters ?): No space left on device"),
             Kind::converter_failed},
        };
        const QString words = QFileInfo(tiny_flac()).absolutePath() + QStringLiteral("/words/");
        for (const QString system : {"linux", "windows"}) {
            // The Windows converter's words are recorded for the Windows suite.
            if (!QFileInfo(words + system).isDir())
                continue;
            QVector<Case> cases = every_system;
            if (system == QLatin1String("linux"))
                cases += linux_only;
            for (const Case &one : cases)
                QTest::addRow("%s, %s", qPrintable(system), one.name)
                    << words + system + QLatin1Char('/') + one.name << one.exit_code << one.reason
                    << one.kind;
        }
    }
    void converter_words_recorded()
    {
        QFETCH(QString, recorded);
        QFETCH(int, exit_code);
        QFETCH(Reason, reason);
        QFETCH(Verdict::Kind, kind);
        if (exit_code < 0)
            exit_code = read_file(recorded + ".code").trimmed().toInt();
        qputenv("FAKE_FFMPEG_MODE", "replay");
        qputenv("FAKE_FFMPEG_STDERR", QFile::encodeName(recorded + ".err"));
        qputenv("FAKE_FFMPEG_EXIT", QByteArray::number(exit_code));
        const QString input = make_input(in, QStringLiteral("a.flac"));
        write_file(out + QStringLiteral("/a.m4a"), "earlier good output");
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        reason.detail.replace("%1", QDir::toNativeSeparators(input));
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{kind});
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), QStringList{QStringLiteral("a.m4a")});
    }

    // The real converter itself, run by a wrapper that ends with code 1: once
    // it has killed FFmpeg mid-run (as its output grows, at the input's own
    // pace), or after FFmpeg finished. FFmpeg's words reach the program
    // straight, and none of them is taken as the cause. On Linux a shell
    // script wraps Debian's FFmpeg; on Windows, which has none, the fake
    // converter wraps the Windows ffmpeg.exe and ends it as Task Manager does.
    void real_converter_ended_by_its_wrapper_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("FFmpeg killed mid-run")
            << true << Reason::counted(Reason::What::converter_exited_unfinished, 1);
        QTest::newRow("after FFmpeg finished")
            << false << Reason::counted(Reason::What::converter_exited_after_writing, 1);
    }
    void real_converter_ended_by_its_wrapper()
    {
        QFETCH(bool, killed);
        QFETCH(Reason, reason);
#ifdef Q_OS_WIN
        if (support::real_converter().isEmpty())
            QSKIP("no Windows converter: TARNWICK_TEST_CONVERTER names none");
        const QString wrapper = fake_ffmpeg();
        qputenv("FAKE_FFMPEG_WRAP", "real");
        qputenv("FAKE_FFMPEG_REAL", QDir::toNativeSeparators(support::real_converter()).toUtf8());
        if (killed)
            qputenv("FAKE_FFMPEG_KILL", "1");
        else
            qunsetenv("FAKE_FFMPEG_KILL");
#else
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString wrapper = in + QStringLiteral("/../ffmpeg");
        const QByteArray ffmpeg = QFile::encodeName(real_ffmpeg());
        QByteArray script = "#!/bin/sh\n";
        if (killed) {
            script += "for output; do :; done\n";
            script += "\"" + ffmpeg + "\" -re \"$@\" &\n";
            script += "tries=0\n"
                      "until [ -s \"$output\" ] || [ $tries -gt 1200 ]; do\n"
                      "    sleep 0.05; tries=$((tries + 1))\n"
                      "done\n"
                      "kill -9 $!\n"
                      "wait\n";
        } else {
            script += "\"" + ffmpeg + "\" \"$@\"\n";
        }
        script += "exit 1\n";
        write_file(wrapper, script);
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
        // A minute of audio: a minute's run at its own pace.
        const QString input = in + QStringLiteral("/a.flac");
        QVERIFY(QFile::copy(fixture(QStringLiteral("long.flac")), input));
        write_file(out + QStringLiteral("/a.m4a"), "earlier good output");
        ConversionThread job(wrapper, {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), QStringList{QStringLiteral("a.m4a")});
    }

    // What the suite's FFmpeg does not print, as other versions and wrappers
    // do: newer versions begin their lines with the part that speaks ("[out#0/
    // ipod @ 0x55d0]") and count in KiB; a wrapper may add its own words, and a
    // converter may be ended as it prints. Appended to the header of a real
    // run, replayed by the fake.
    void converter_words_of_other_versions_data()
    {
        QTest::addColumn<QByteArray>("ending"); // after the real header
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<Reason>("reason");
        using What = Reason::What;
        const QByteArray progress = "size=N/A time=00:00:00.09 bitrate=N/A speed= 116x    \r";
        const QByteArray summary = "[out#0/ipod @ 0x55d0c8a0] video:0KiB audio:50KiB "
                                   "subtitle:0KiB other streams:0KiB global headers:0KiB muxing "
                                   "overhead: 1.746205%\n";
        QTest::newRow("a newer summary")
            << progress + "size=      51KiB time=00:00:03.06 bitrate= 136.1kbits/s\n" + summary << 1
            << Reason::counted(What::converter_exited_after_writing, 1);
        QTest::newRow("newer progress alone")
            << progress << 1 << Reason::counted(What::converter_exited_unfinished, 1);
        QTest::newRow("a summary that breaks off")
            << progress + summary.left(40) << 1
            << Reason::counted(What::converter_exited_unfinished, 1);
        QTest::newRow("a newer cause, whole with its speaker")
            << progress + "[out#0/ipod @ 0x55d0c8a0] Error writing trailer: I/O error\n" + summary
            << 1
            << Reason::counted(What::converter_exited, 1, 0,
                               "[out#0/ipod @ 0x55d0c8a0] Error writing trailer: I/O error");
        QTest::newRow("a wrapper's words after the summary")
            << summary + "Terminated\n"
            << 143 << Reason::counted(What::converter_exited, 143, 0, "Terminated");
        QTest::newRow("a repeated message")
            << progress + "    Last message repeated 3 times\n"
            << 1 << Reason::counted(What::converter_exited_unfinished, 1);
    }
    void converter_words_of_other_versions()
    {
        QFETCH(QByteArray, ending);
        QFETCH(int, exit_code);
        QFETCH(Reason, reason);
        const QString words = QFileInfo(tiny_flac()).absolutePath() + QStringLiteral("/words/");
        const QString said = in + QStringLiteral("/../said.err");
        write_file(said, read_file(words + QStringLiteral("linux/header.err")) + ending);
        qputenv("FAKE_FFMPEG_MODE", "replay");
        qputenv("FAKE_FFMPEG_STDERR", QFile::encodeName(said));
        qputenv("FAKE_FFMPEG_EXIT", QByteArray::number(exit_code));
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converter_failed});
    }

    // An input replaced by a FIFO after the folder was listed: opening it must
    // not wait for a writer, and no converter is started for it.
    void input_that_is_no_longer_a_file()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps its named pipes apart from folders: none can stand in a FLAC folder");
#else
        const QString fifo = in + QStringLiteral("/a.flac");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString good = make_input(in, QStringLiteral("b.flac"));
        ConversionThread job(fake_ffmpeg(), {fifo, good}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job, 10000));
        QCOMPARE(reasons_of(job),
                 (QVector<Reason>{Reason::of(Reason::What::source_not_regular), Reason()}));
        QCOMPARE(started_pids(log).size(), 1);
        QCOMPARE(entries(out), QStringList{QStringLiteral("b.m4a")});
#endif
    }

    // A converter that neither prints nor writes is ended once the limit has
    // passed; one that keeps printing is left to work.
    void converter_that_stops_responding_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<Reason::What>("reason");
        QTest::newRow("silent") << QByteArray("hang") << Reason::What::converter_stalled;
        QTest::newRow("printing progress") << QByteArray("stall") << Reason::What::cancelled;
    }
    void converter_that_stops_responding()
    {
        QFETCH(QByteArray, mode);
        QFETCH(Reason::What, reason);
        qputenv("FAKE_FFMPEG_MODE", mode);
        converter_run::set_idle_limit(std::chrono::milliseconds(1000));
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        job.start();
        // Well past the limit, then cancelled if it still runs.
        QTest::qWait(3000);
        job.cancel();
        const bool ran = QTest::qWaitFor([&] { return watch.finished > 0; }, 10000);
        converter_run::set_idle_limit(std::chrono::minutes(5));
        QVERIFY(ran);
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(reason)});
        for (qint64 pid : started_pids(log))
            QTRY_VERIFY(!process_alive(pid));
        QVERIFY(entries(out).isEmpty());
    }

    // A wrapper that leaves a job in the background when it exits: what is left
    // of the converter's process group ends with the run.
    void converter_background_child_ends_with_the_run()
    {
#ifdef Q_OS_WIN
        // The job object is the group: the fake converter leaves a copy of itself.
        qputenv("FAKE_FFMPEG_WRAP", "background");
        const QString wrapper = fake_ffmpeg();
#else
        const QString wrapper = in + QStringLiteral("/../wrapper.sh");
        write_file(wrapper,
                   "#!/bin/sh\nsleep 300 &\necho \"child\t$!\" >>\"$FAKE_FFMPEG_LOG\"\n\"" +
                       QFile::encodeName(fake_ffmpeg()) + "\" \"$@\"\n");
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::ExeOwner));
#endif
        ConversionThread job(wrapper, {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        qint64 child = 0;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("child"))
                child = line.at(1).toLongLong();
        }
        QVERIFY(child > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(child), 3000);
    }

    // Only some files fail: the others are still converted.
    void one_failure_does_not_stop_the_others()
    {
        qputenv("FAKE_FFMPEG_MODE", "fail");
        qputenv("FAKE_FFMPEG_MATCH", "bad");
        const QStringList inputs{make_input(in, QStringLiteral("good1.flac")),
                                 make_input(in, QStringLiteral("bad.flac")),
                                 make_input(in, QStringLiteral("good2.flac"))};
        ConversionThread job(fake_ffmpeg(), inputs, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 1);
        QCOMPARE(reasons_of(job).at(1).what, Reason::What::converter_exited);
        QCOMPARE(reasons_of(job).at(1).number, 3);
        QCOMPARE(entries(out), (QStringList{"good1.m4a", "good2.m4a"}));
    }

    void success_replaces_an_earlier_output()
    {
        const QString input = make_input(in, QStringLiteral("a.flac"));
        write_file(out + QStringLiteral("/a.m4a"), "stale output");
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), read_file(tiny_m4a()));
    }

    // a.flac and a.FLAC both map to a.m4a: only the first is converted.
    void inputs_with_one_output_name_are_not_mixed()
    {
        const QStringList inputs{make_input(in, QStringLiteral("a.flac")),
                                 make_input(in, QStringLiteral("b.flac")),
                                 make_input(in, QStringLiteral("a.FLAC"))};
        ConversionThread job(fake_ffmpeg(), inputs, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), (QVector<Reason>{Reason(), Reason(),
                                                   Reason::with_file(Reason::What::same_output,
                                                                     "a.flac", "a.m4a")}));
        QCOMPARE(read_file(out + QStringLiteral("/a.m4a")), read_file(tiny_m4a()));
        bool first_converted = false;
        for (const QStringList &line : read_log(log))
            first_converted |= line.first() == QLatin1String("argv") &&
                               line.at(4) == QDir::toNativeSeparators(inputs[0]);
        QVERIFY(first_converted);
        QCOMPARE(watch.progress.size(), 3);
        int runs = 0;
        for (const QStringList &line : read_log(log))
            runs += line.first() == QLatin1String("start") ? 1 : 0;
        QCOMPARE(runs, 2);
    }

    // A file whose FLAC header cannot be read (empty, or no FLAC at all) is
    // refused with its reason before any converter starts for it.
    void unreadable_headers_start_no_converter()
    {
        const QString empty = in + QStringLiteral("/empty.flac");
        write_file(empty, "");
        const QString text = in + QStringLiteral("/text.flac");
        write_file(text, "not audio at all\n");
        const QString sound = make_input(in, QStringLiteral("sound.flac"));
        ConversionThread job(fake_ffmpeg(), {empty, text, sound}, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        using What = Reason::What;
        QCOMPARE(reasons_of(job), (QVector<Reason>{Reason::of(What::source_empty),
                                                   Reason::of(What::source_not_flac), Reason()}));
        QStringList started;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("start"))
                started << QFileInfo(line.at(3)).fileName();
        }
        QCOMPARE(started, QStringList{QStringLiteral("sound.flac")});
    }

    // What stands before the FLAC stream is searched past and is no damage:
    // one ID3v2 tag, more than one, one shorter than it says, a download's
    // zeros. The stream's header is found before the converter starts. A file
    // whose bytes hold no stream header at all starts none.
    void tags_before_the_stream_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Reason::What>("reason"); // none: converted
        // Version 2.4, no flags, 20 bytes of padding as its size says.
        const QByteArray tag = QByteArray("ID3\x04\0\0\0\0\0\x14", 10) + QByteArray(20, '\0');
        QTest::newRow("one tag") << tag << Reason::What::none;
        QTest::newRow("two tags") << tag + tag << Reason::What::none;
        QTest::newRow("three tags") << tag + tag + tag << Reason::What::none;
        QTest::newRow("a tag shorter than it says")
            << QByteArray("ID3\x04\0\0\0\0\0\x0a", 10) + QByteArray(20, '\0') << Reason::What::none;
        QTest::newRow("zeros") << QByteArray(1000, '\0') << Reason::What::none;
        QTest::newRow("a tag, then zeros") << tag + QByteArray(1000, '\0') << Reason::What::none;
        QTest::newRow("a tag, then text that is no stream")
            << tag + QByteArray("no FLAC here\n").repeated(400) << Reason::What::source_not_flac;
    }
    void tags_before_the_stream()
    {
        QFETCH(QByteArray, before);
        QFETCH(Reason::What, reason);
        const QByteArray stream =
            reason == Reason::What::source_not_flac ? QByteArray() : read_file(tiny_flac());
        const QString input = make_input(in, QStringLiteral("tagged.flac"), before + stream);
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        const Verdict verdict = verdicts_of(job).value(0);
        QCOMPARE(verdict.why.what, reason);
        QCOMPARE(verdict.kind, reason == Reason::What::none ? Verdict::Kind::converted
                                                            : Verdict::Kind::not_convertible);
        int runs = 0;
        for (const QStringList &line : read_log(log))
            runs += line.first() == QLatin1String("start") ? 1 : 0;
        QCOMPARE(runs, reason == Reason::What::none ? 1 : 0);
    }

    // An output whose name a folder has taken is said in the program's words.
    void folder_in_the_outputs_place()
    {
        const QString input = make_input(in, QStringLiteral("a.flac"));
        QVERIFY(QDir().mkpath(out + QStringLiteral("/a.m4a/inside")));
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
#ifdef Q_OS_WIN
        const system_error::Common expected = system_error::Common::access_denied;
#else
        const system_error::Common expected = system_error::Common::is_folder;
#endif
        QCOMPARE(reasons_of(job).value(0),
                 Reason::from_system(Reason::What::not_saved, {expected, {}}, "a.m4a"));
        QVERIFY(QFileInfo(out + QStringLiteral("/a.m4a/inside")).isDir());
    }

    void output_folder_that_cannot_be_written()
    {
        const QString input = make_input(in, QStringLiteral("a.flac"));
        ConversionThread job(fake_ffmpeg(), {input}, out + QStringLiteral("/missing"), 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 1);
        QCOMPARE(reasons_of(job).first(), Reason::of(Reason::What::folder_gone));
    }

    // Cancelling kills running converters, starts no more and removes their
    // temporary files; the job ends promptly.
    void cancel_stops_a_running_batch()
    {
        qputenv("FAKE_FFMPEG_MODE", "stall");
        QStringList inputs;
        for (int i = 0; i < 4; ++i)
            inputs << make_input(in, QStringLiteral("f%1.flac").arg(i));
        ConversionThread job(fake_ffmpeg(), inputs, out, 2);
        JobWatch watch(&job);
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(max_concurrent(read_log(log)), 2, 10000);
        QTRY_COMPARE(temp_files(out).size(), 2);

        // The stalled converters work on forever: a job that ends at all has
        // ended them, not waited for them.
        job.cancel();
        QVERIFY(job.wait(30000));
        QTRY_COMPARE(watch.finished, 1);

        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("start"))
                QVERIFY(!process_alive(line.at(1).toLongLong()));
        }
        using What = Reason::What;
        QCOMPARE(reasons_of(job),
                 (QVector<Reason>{Reason::of(What::cancelled), Reason::of(What::cancelled),
                                  Reason::of(What::cancelled_before_start),
                                  Reason::of(What::cancelled_before_start)}));
        QVERIFY(entries(out).isEmpty());
    }

    // A program killed in the middle of a batch, with no chance to clean up:
    // its converters die with it, and the next batch into that folder removes
    // the unfinished files it left.
    void killed_program_leaves_no_converter()
    {
        qputenv("FAKE_FFMPEG_MODE", "stall");
        make_input(in, QStringLiteral("a.flac"));
        make_input(in, QStringLiteral("b.flac"));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(batch_child(), {fake_ffmpeg(), in, out});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(stalled_count(log), 2, 10000);
        const QVector<qint64> converters = started_pids(log);
        QCOMPARE(converters.size(), 2);
        child.kill();
        QVERIFY(child.waitForFinished());
        for (const qint64 pid : converters)
            QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 5000);
        QCOMPARE(temp_files(out).size(), 2);

        reset_fake(log);
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("c.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QCOMPARE(entries(out), QStringList{QStringLiteral("c.m4a")});
    }

    // A program that exits mid-batch by exit() (as Qt's does on losing its
    // display) ends its converters and leaves nothing of its own in the
    // output folder: no unfinished file, no hidden folder, even one made a
    // moment before the end.
    void program_that_exits_leaves_nothing()
    {
#ifdef Q_OS_WIN
        QSKIP("a display to lose is X11's: on Windows the killed converters' files may still be "
              "held as the program ends, and the next batch sweeps them");
#endif
        qputenv("FAKE_FFMPEG_MODE", "stall");
        for (int i = 0; i < 6; ++i)
            make_input(in, QStringLiteral("f%1.flac").arg(i));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BATCH_CHILD_EXIT_AFTER_MS"), QStringLiteral("1500"));
        child.setProcessEnvironment(environment);
        child.start(batch_child(), {fake_ffmpeg(), in, out});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 1);
        for (const qint64 pid : started_pids(log))
            QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 5000);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A job destroyed while it runs stops its converters first.
    void destroying_a_running_job_stops_it()
    {
        qputenv("FAKE_FFMPEG_MODE", "hang");
        {
            ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
            job.start();
            QTRY_COMPARE_WITH_TIMEOUT(max_concurrent(read_log(log)), 1, 10000);
        }
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("start"))
                QVERIFY(!process_alive(line.at(1).toLongLong()));
        }
        QVERIFY(entries(out).isEmpty());
    }

    // However much the converter prints, the job keeps only a short tail.
    void converter_output_is_drained_in_bounded_memory()
    {
        qputenv("FAKE_FFMPEG_MODE", "spew");
        ScopedEnv size("FAKE_FFMPEG_SPEW_MB", "150");
        const long before_mb = peak_memory_mb();
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        const long after_mb = peak_memory_mb();
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("peak memory says nothing under AddressSanitizer, which holds freed memory back");
#endif
        // Kept whole, the output would add all of its 150 MB. Some of it may sit
        // in the pipe reader's buffer while a loaded machine starves the worker
        // that drains it; never half.
        const long grown_mb = after_mb - before_mb;
        QVERIFY2(grown_mb < 75, qPrintable(QStringLiteral("peak grew by %1 MB").arg(grown_mb)));
    }

    // The real converter on real FLAC files: ALAC in an M4A container, the same
    // 16-bit PCM as the source, tags kept, nothing else left behind.
    void real_converter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("least_output_bytes");
        const QString stereo =
            QStringLiteral("aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=%1:d=1");
        QTest::newRow("16-bit 44.1 kHz stereo")
            << "stereo.flac" << stereo.arg(44100) << QStringList{"-sample_fmt", "s16"} << 2 << 44100
            << 16 << 0;
        QTest::newRow("24-bit 96 kHz")
            << "hires.flac" << stereo.arg(96000) << QStringList{"-sample_fmt", "s32"} << 2 << 96000
            << 24 << 0;
        QTest::newRow("mono") << "mono.flac"
                              << QStringLiteral("sine=frequency=330:sample_rate=48000:duration=1")
                              << QStringList{"-sample_fmt", "s16"} << 1 << 48000 << 16 << 0;
        QTest::newRow("spaces, quotes, non-ASCII")
            << QStringLiteral("It's \"Über\" — Café Ñandú.flac") << stereo.arg(44100)
            << QStringList{"-sample_fmt", "s16"} << 2 << 44100 << 16 << 0;
        // Noise hardly compresses: an output of more than a MiB, which the
        // check maps instead of reading it at once.
        QTest::newRow("output over a MiB")
            << "noise.flac" << QStringLiteral("aevalsrc=random(0)-0.5|random(1)-0.5:s=44100:d=20")
            << QStringList{"-sample_fmt", "s16"} << 2 << 44100 << 16 << (1 << 20) + 1;
    }
    void real_converter()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QStringList, options);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(int, least_output_bytes);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());

        const QString input = in + QLatin1Char('/') + name;
        QVERIFY(make_flac(input, source,
                          options + QStringList{"-metadata", QStringLiteral("title=Ständchen"),
                                                "-metadata", "artist=The Testers"}));
        QCOMPARE(probe(input).value("streams.stream.0.bits_per_raw_sample").toInt(), bits);
        ConversionThread job(real_ffmpeg(), {input}, out, 1);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});

        const QString output = batch_plan::output_path(input, out);
        QCOMPARE(entries(out), QStringList{QFileInfo(output).fileName()});
        QVERIFY(QFileInfo(output).size() >= least_output_bytes);
        const QMap<QString, QString> info = probe(output);
        QCOMPARE(info.value("streams.stream.0.codec_type"), QStringLiteral("audio"));
        QCOMPARE(info.value("streams.stream.0.codec_name"), QStringLiteral("alac"));
        QCOMPARE(info.value("streams.stream.0.sample_fmt"), QStringLiteral("s16p"));
        QCOMPARE(info.value("streams.stream.0.channels").toInt(), channels);
        QCOMPARE(info.value("streams.stream.0.sample_rate").toInt(), rate);
        QVERIFY(!info.contains("streams.stream.1.codec_type"));
        QVERIFY(info.value("format.format_name").contains(QLatin1String("m4a")));
        QCOMPARE(info.value("format.tags.title"), QStringLiteral("Ständchen"));
        QCOMPARE(info.value("format.tags.artist"), QStringLiteral("The Testers"));

        const QByteArray source_pcm = decode_pcm16(input);
        QVERIFY(source_pcm.size() > rate); // about a second of audio
        QCOMPARE(decode_pcm16(output), source_pcm);
    }

    void real_converter_reports_a_corrupt_file()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString good = in + QStringLiteral("/good.flac");
        QVERIFY(make_flac(good, QStringLiteral("sine=duration=0.5")));
        const QString bad = make_input(in, QStringLiteral("bad.flac"), "this is not a FLAC file");
        write_file(out + QStringLiteral("/bad.m4a"), "earlier good output");

        ConversionThread job(real_ffmpeg(), {bad, good}, out, 2);
        JobWatch watch(&job);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 1);
        QCOMPARE(reasons_of(job).first(), Reason::of(Reason::What::source_not_flac));
        QCOMPARE(read_file(out + QStringLiteral("/bad.m4a")), QByteArray("earlier good output"));
        QCOMPARE(entries(out), (QStringList{"bad.m4a", "good.m4a"}));
    }
};

TARNWICK_TEST_GUILESS_MAIN(TestConversionThread)
#include "tst_conversion_thread.moc"

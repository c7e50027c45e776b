// What the output folder itself decides: which names are one file there (a FAT
// stick folds letter case), which names it cannot hold, and the unfinished
// files that a killed run of the program left in it.

#include "batch_plan.h"
#include "conversion_thread.h"
#include "converter_app.h"
#include "live_runs.h"
#include "outputs.h"
#include "outputs_p.h"
#include "source_folder.h"
#include "window_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace support;

class TestOutputFolder : public QObject
{
    Q_OBJECT

public:
    // How the output folder goes under a run that is making its file.
    enum Gone { renamed, removed, file_removed, unmounted, pulled_out };
    Q_ENUM(Gone)

private:
    QTemporaryDir tmp;
    QString base;
    QString in;
    QString out;
    QString fat;

    // A FAT file system in an image of the test's own, mounted through FUSE as a
    // desktop mounts a USB stick; empty when this machine cannot.
    QString mount_fat()
    {
        QFile file(fat_image());
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20))
            return {};
        file.close();
        if (run_tool(QStringLiteral("mkfs.vfat"), {fat_image()}).exit_code != 0)
            return {};
        return mount_fat_again();
    }
    // The image made by mount_fat(), mounted again.
    QString mount_fat_again()
    {
        const QString where = base + QStringLiteral("/stick");
        QDir().mkpath(where);
        if (run_tool(QStringLiteral("fusefat"), {"-o", "rw+", fat_image(), where}).exit_code != 0)
            return {};
        fat = where;
        return where;
    }
    QString fat_image() const { return base + QStringLiteral("/stick.img"); }
    // The process that serves the FAT image, or 0 once there is none.
    qint64 fat_server() const
    {
        const QByteArray image = QFile::encodeName(fat_image());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QList<QByteArray> argv =
                read_file(QStringLiteral("/proc/%1/cmdline").arg(entry)).split('\0');
            if (argv.contains(image) && argv.first().endsWith("fusefat"))
                return entry.toLongLong();
        }
        return 0;
    }

    // A window with both folders chosen and the real converter, run to its report.
    BoxSeen convert_in_window(const QString &output)
    {
        ConverterApp window;
        choose_all(window, real_ffmpeg(), in, output);
        BoxSeen box;
        auto seen = note_box(box);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return *seen; }, 60000))
            qWarning("no report");
        return box;
    }

    // Two different recordings whose names differ only in case.
    void two_recordings()
    {
        QVERIFY(make_flac(in + QStringLiteral("/a.flac"),
                          QStringLiteral("sine=frequency=330:duration=0.5")));
        QVERIFY(make_flac(in + QStringLiteral("/A.flac"),
                          QStringLiteral("sine=frequency=550:duration=0.5")));
    }

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        QString log;
        base = start_case(tmp.path(), &in, &out, &log);
        QVERIFY(!base.isEmpty());
    }

    void cleanup()
    {
        if (!fat.isEmpty())
            run_tool(QStringLiteral("fusermount"), {"-u", fat});
        fat.clear();
    }

    // The output folder renamed or removed in the moment between an unfinished
    // file being made and the run taking hold of it: the file is still found,
    // and removed, wherever it went; one removed with its folder, or alone, is
    // not reported as left behind. A drive that goes away in that moment still
    // holds the file: it is named where it was made, which is where it lies
    // once the drive is back, whether the drive was unmounted while it still
    // answers the run's hold on the folder or pulled out and answers nothing.
    void folder_gone_as_the_unfinished_file_is_made_data()
    {
        QTest::addColumn<Gone>("how");
        QTest::newRow("renamed") << renamed;
        QTest::newRow("removed") << removed;
        QTest::newRow("file removed") << file_removed;
        QTest::newRow("drive unmounted") << unmounted;
        QTest::newRow("drive pulled out") << pulled_out;
    }
    void folder_gone_as_the_unfinished_file_is_made()
    {
        QFETCH(Gone, how);
#ifdef Q_OS_WIN
        if (how == renamed || how == removed)
            QSKIP("Windows renames or removes no folder while the run holds it");
#endif
        const bool drive = how == unmounted || how == pulled_out;
        if (drive && mount_fat().isEmpty())
            QSKIP("cannot mount a FAT image through FUSE here (needs fusefat and /dev/fuse)");
        const QString folder = drive ? fat : out;
        const QString temp = outputs::temp_path(folder);
        const QString moved = folder + QStringLiteral("-moved");
        const qint64 server = fat_server();
        const auto take_away = [&] {
            switch (how) {
            case renamed:
                return QDir().rename(folder, moved);
            case removed:
                return QDir(folder).removeRecursively();
            case file_removed:
                return QFile::remove(temp);
            case pulled_out:
                // Its server gone, the drive answers nothing; the desktop
                // then takes it off its folder.
                kill_process(server);
                return run_tool(QStringLiteral("fusermount"), {"-u", "-z", folder}).exit_code == 0;
            case unmounted:
                return run_tool(QStringLiteral("fusermount"), {"-u", "-z", folder}).exit_code == 0;
            }
            return false;
        };
        {
            live_runs::TrackedRun run;
            QCOMPARE(run.track(
                         temp, [&] { return outputs::make_temp_folder(folder); },
                         [&] {
                             // Closed, as the run's own is.
                             const bool made =
                                 QFile(temp).open(QIODevice::WriteOnly | QIODevice::NewOnly);
                             return made && take_away()
                                        ? Reason()
                                        : Reason::of(Reason::What::folder_unwritable);
                         }),
                     Reason());
            QCOMPARE(run.discard(), drive ? temp : QString());
        }
        if (how == renamed || how == removed)
            QVERIFY(!QFileInfo::exists(out));
        if (how == file_removed)
            QCOMPARE(entries(QFileInfo(temp).absolutePath()), QStringList());
        if (how == renamed)
            QCOMPARE(entries(moved), QStringList());
        if (how == unmounted) {
            // Once the run lets go, the drive is whole again where it was.
            QTRY_COMPARE_WITH_TIMEOUT(fat_server(), qint64(0), 20000);
            QVERIFY(!mount_fat_again().isEmpty());
            QCOMPARE(entries(QFileInfo(temp).absolutePath()),
                     QStringList{QFileInfo(temp).fileName()});
        }
    }

    // An unfinished file that is discarded goes at once, with nothing left of
    // it in its folder: a FUSE drive keeps a file removed while a handle holds
    // it as a hidden file until that closes, which would keep the folder.
    void discarded_file_leaves_nothing_on_a_fuse_drive()
    {
        if (mount_fat().isEmpty())
            QSKIP("cannot mount a FAT image through FUSE here (needs fusefat and /dev/fuse)");
        for (int i = 0; i < 5; ++i) {
            {
                live_runs::TrackedRun run;
                const Made<QString> temp = outputs::reserve_temp_file(fat, run);
                QCOMPARE(temp.why, Reason());
                QCOMPARE(run.discard(), QString());
                QCOMPARE(entries(QFileInfo(temp.value).absolutePath()), QStringList());
            }
            outputs::remove_temp_folder(fat);
            QCOMPARE(entries(fat), QStringList());
        }
    }

    // On a folder that folds case, a.flac and A.flac would write one file: the
    // first in list order is converted, the other reported.
    void fat_folder_folds_case()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        two_recordings();
        if (mount_fat().isEmpty())
            QSKIP("cannot mount a FAT image through FUSE here (needs fusefat and /dev/fuse)");
        QCOMPARE(outputs::folds_case(fat), std::optional<bool>(true));
        QCOMPARE(entries(fat), QStringList());
        const QStringList inputs = source_folder::scan(in).value_or(QStringList());
        const BoxSeen box = convert_in_window(fat);
        QCOMPARE(box.text, QStringLiteral("1 of 2 files could not be converted."));
        const QString first = QFileInfo(inputs.at(0)).fileName();
        const QString second = QFileInfo(inputs.at(1)).fileName();
        QCOMPARE(box.details,
                 QStringLiteral("%1: skipped: %2 has the same output name, %3")
                     .arg(second, first, QFileInfo(first).baseName() + QStringLiteral(".m4a")));
        const QStringList left = entries(fat);
        QCOMPARE(left.size(), 1);
        QCOMPARE(decode_pcm16(fat + QLatin1Char('/') + left.first()), decode_pcm16(inputs.at(0)));
    }

    // The same two inputs into a folder that tells case apart give two outputs.
    void case_sensitive_folder_keeps_both()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        two_recordings();
        QCOMPARE(outputs::folds_case(out), std::optional<bool>(false));
        QCOMPARE(entries(out), QStringList());
        const BoxSeen box = convert_in_window(out);
        QCOMPARE(box.text, QStringLiteral("All files have been converted."));
        QCOMPARE(entries(out), (QStringList{"A.m4a", "a.m4a"}));
        for (const char *name : {"a", "A"})
            QCOMPARE(decode_pcm16(out + QLatin1Char('/') + QLatin1String(name) + ".m4a"),
                     decode_pcm16(in + QLatin1Char('/') + QLatin1String(name) + ".flac"));
    }

    // A name FAT cannot hold is reported, and nothing of it stays.
    void name_the_folder_cannot_hold()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        QVERIFY(make_flac(in + QStringLiteral("/what?.flac"), QStringLiteral("sine=duration=0.3")));
        QVERIFY(make_flac(in + QStringLiteral("/fine.flac"), QStringLiteral("sine=duration=0.3")));
        if (mount_fat().isEmpty())
            QSKIP("cannot mount a FAT image through FUSE here (needs fusefat and /dev/fuse)");
        const BoxSeen box = convert_in_window(fat);
        QCOMPARE(box.text, QStringLiteral("1 of 2 files could not be converted."));
        // One line: nothing is said to be left behind where nothing is.
        QCOMPARE(box.details.count(QLatin1Char('\n')), 0);
        QVERIFY2(
            box.details.startsWith(
                "what?.flac: " +
                reasons::words(Reason::with_file(Reason::What::not_saved, "what?.m4a")).chopped(1)),
            qPrintable(box.details));
        QCOMPARE(entries(fat), QStringList{QStringLiteral("fine.m4a")});
    }

    void leftovers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("in_partial"); // in the hidden folder, or beside the outputs
        QTest::addColumn<bool>("removed");
        const qint64 dead = ended_pid();
        const qint64 live = live_pid();
        const QString own = outputs::temp_file_prefix(QCoreApplication::applicationPid());
        QTest::newRow("own naming, ended process")
            << outputs::temp_file_prefix(dead) + "Ab12Cd.m4a" << true << true;
        QTest::newRow("own naming, this process, not in use") << own + "Zz99zz.m4a" << true << true;
        QTest::newRow("own naming, running process")
            << outputs::temp_file_prefix(live) + "Ab12Cd.m4a" << true << false;
#ifdef Q_OS_WIN
        // Windows soon gives an ended process's pid to another: the start time
        // in the name tells them apart.
        QTest::newRow("own naming, pid now of another process")
            << QStringLiteral("%1-%2.1-Ab12Cd.m4a")
                   .arg(outputs::temp_file_prefix(live).section(QLatin1Char('-'), 0, -3))
                   .arg(live)
            << true << true;
#endif
        QTest::newRow("another machine")
            << QStringLiteral("elsewhere-%1-Ab12Cd.m4a").arg(dead) << true << false;
        QTest::newRow("notes") << QStringLiteral("notes.txt") << true << false;
        QTest::newRow("own naming, other ending")
            << outputs::temp_file_prefix(dead) + "Ab12Cd.m4a.txt" << true << false;
        // A finished output may have any name, that of a leftover too.
        QTest::newRow("an output named like a leftover")
            << outputs::temp_file_prefix(dead) + "Ab12Cd.m4a" << false << false;
        QTest::newRow("an output named like an old-style leftover")
            << QStringLiteral(".tarnwick-") + outputs::temp_file_prefix(dead) + "AbCdEf.m4a"
            << false << false;
    }

    // The next batch into a folder removes what a killed run left there, and
    // nothing else.
    void leftovers()
    {
        QFETCH(QString, name);
        QFETCH(bool, in_partial);
        QFETCH(bool, removed);
        const QString folder = in_partial ? outputs::temp_folder(out) : out;
        QVERIFY(QDir().mkpath(folder));
        write_file(folder + QLatin1Char('/') + name, "left behind");
        write_tiny_flac(in + QStringLiteral("/a.flac"));
        ConversionThread job(fake_ffmpeg(), {in + QStringLiteral("/a.flac")}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.failed_count(), 0);
        QCOMPARE(QFile::exists(folder + QLatin1Char('/') + name), !removed);
        QVERIFY(QFile::exists(out + QStringLiteral("/a.m4a")));
        // The hidden folder goes once it is empty.
        QCOMPARE(QFileInfo::exists(outputs::temp_folder(out)), in_partial && !removed);
    }

    // An input whose output takes a leftover's name is converted, and that
    // output outlives the next batch into the folder.
    void output_with_a_leftover_name_survives()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QString name = outputs::temp_file_prefix(ended_pid()) + "AbCdEf";
        const QString input = in + QLatin1Char('/') + name + ".flac";
        QVERIFY(make_flac(input, QStringLiteral("sine=duration=0.3")));
        for (int batch = 0; batch < 2; ++batch) {
            ConversionThread job(real_ffmpeg(), {input}, out, 1);
            QVERIFY(run_to_end(job));
            QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
            QCOMPARE(entries(out), QStringList{name + ".m4a"});
        }
        QCOMPARE(decode_pcm16(out + QLatin1Char('/') + name + ".m4a"), decode_pcm16(input));
    }

    // The converter follows a link at the name it writes to, so the hidden folder
    // must be this user's own: anything else there is refused and left alone.
    void hidden_folder_that_is_not_ours_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to a folder") << "link";
        QTest::newRow("a file") << "file";
        QTest::newRow("another user's folder") << "other user";
    }
    void hidden_folder_that_is_not_ours()
    {
        QFETCH(QString, kind);
        const QString hidden = outputs::temp_folder(out);
        const QString elsewhere = base + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // Named as a killed run's leftover would be: the sweep must not reach it.
        const QString lookalike = outputs::temp_file_prefix(ended_pid()) + "Ab12Cd.m4a";
        write_file(elsewhere + QLatin1Char('/') + lookalike, "someone's file");
        if (kind == QLatin1String("link")) {
#ifdef Q_OS_WIN
            QSKIP("Qt makes a shortcut file on Windows, not a link; a junction needs a tool of "
                  "the system's");
#endif
            QVERIFY(QFile::link(elsewhere, hidden));
        } else if (kind == QLatin1String("file")) {
            write_file(hidden, "not a folder");
        } else {
#ifdef Q_OS_WIN
            QSKIP("on Windows who may write to a folder is a matter of its access rules");
#else
            if (geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(QDir().mkpath(hidden));
            QCOMPARE(::chown(QFile::encodeName(hidden).constData(), 65534, 65534), 0);
#endif
        }
        write_tiny_flac(in + QStringLiteral("/a.flac"));
        ConversionThread job(fake_ffmpeg(), {in + QStringLiteral("/a.flac")}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::with_file(
                                      Reason::What::temp_folder_not_own, ".tarnwick-partial")});
        QVERIFY(started_pids(qEnvironmentVariable("FAKE_FFMPEG_LOG")).isEmpty());
        QCOMPARE(entries(elsewhere), QStringList{lookalike});
        QCOMPARE(entries(out), QStringList{QStringLiteral(".tarnwick-partial")});
    }

    // A folder chosen through a link to another folder's hidden folder is that
    // hidden folder: no output may land where a sweep would remove it.
    void link_to_a_hidden_folder_is_refused()
    {
#ifdef Q_OS_WIN
        QSKIP("Qt makes a shortcut file on Windows, not a link; a junction needs a tool of the "
              "system's");
#endif
        const QString other = base + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        QCOMPARE(outputs::make_temp_folder(other), Reason());
        const QString through = base + QStringLiteral("/through");
        QVERIFY(QFile::link(outputs::temp_folder(other), through));
        write_tiny_flac(in + QStringLiteral("/a.flac"));
        ConversionThread job(fake_ffmpeg(), {in + QStringLiteral("/a.flac")}, through, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(Reason::What::folder_is_temp)});
        QVERIFY(entries(outputs::temp_folder(other)).isEmpty());
        QVERIFY(started_pids(qEnvironmentVariable("FAKE_FFMPEG_LOG")).isEmpty());
    }

    // Two programs converting into one folder: each batch that ends removes the
    // hidden folder once it is empty, and neither may take it from under the
    // other's converters.
    void two_programs_share_an_output_folder()
    {
        qunsetenv("FAKE_FFMPEG_LOG"); // thousands of lines nobody reads
        const QString many = base + QStringLiteral("/many");
        QVERIFY(QDir().mkpath(many));
        const QByteArray tiny = read_file(tiny_flac());
#ifdef Q_OS_WIN
        // Under Wine every converter's start takes a good part of a second.
        constexpr int many_files = 200;
#else
        constexpr int many_files = 1000;
#endif
        for (int i = 0; i < many_files; ++i)
            write_file(many + QStringLiteral("/big-%1.flac").arg(i, 4, 10, QLatin1Char('0')), tiny);
        write_tiny_flac(in + QStringLiteral("/small-a.flac"));
        write_tiny_flac(in + QStringLiteral("/small-b.flac"));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(batch_child(), {fake_ffmpeg(), many, out});
        QVERIFY(child.waitForStarted());
        // Small batches into the same folder, one after another, for as long
        // as the other program works: each starts and ends the hidden folder.
        int batches = 0;
        QElapsedTimer clock;
        clock.start();
        while (!child.canReadLine() && clock.elapsed() < 240000) {
            ConversionThread job(
                fake_ffmpeg(),
                {in + QStringLiteral("/small-a.flac"), in + QStringLiteral("/small-b.flac")}, out,
                2);
            QVERIFY(run_to_end(job));
            QCOMPARE(kinds(job), QVector<Verdict::Kind>(2, Verdict::Kind::converted));
            ++batches;
            child.waitForReadyRead(0);
        }
        QVERIFY(child.waitForReadyRead(1000) || child.canReadLine());
        const QByteArray report = child.readAll();
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(report.trimmed(), QByteArray("ended 0"));
        QCOMPARE(QDir(out).entryList({QStringLiteral("big-*.m4a")}, QDir::Files).size(),
                 many_files);
        QVERIFY2(batches > 10, qPrintable(QString::number(batches)));
        QVERIFY(temp_files(out).isEmpty());
    }

    // A finished output takes its name in one step: over an earlier file only
    // once it is on the drive (a power cut then leaves the earlier file or the
    // new one, never an empty one), and into a free name without waiting for
    // the drive, so that a batch into a fresh folder runs at the drive's pace.
    void output_synced_only_where_it_replaces_data()
    {
        QTest::addColumn<QStringList>("earlier"); // outputs there before the batch
        QTest::newRow("a fresh folder") << QStringList();
        QTest::newRow("one output of two there before") << QStringList{"b.m4a"};
        QTest::newRow("every output there before") << QStringList{"a.m4a", "b.m4a"};
    }
    void output_synced_only_where_it_replaces()
    {
        QFETCH(QStringList, earlier);
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QStringList inputs{in + QStringLiteral("/a.flac"), in + QStringLiteral("/b.flac")};
        QVERIFY(make_flac(inputs[0], QStringLiteral("sine=frequency=330:duration=0.5")));
        QVERIFY(make_flac(inputs[1], QStringLiteral("sine=frequency=550:duration=0.5")));
        for (const QString &name : earlier)
            write_file(out + QLatin1Char('/') + name, "earlier output");
#ifndef Q_OS_WIN
        const quint64 synced_before = outputs::detail::replacements_synced();
#endif
        ConversionThread job(real_ffmpeg(), inputs, out, 2);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>(2, Verdict::Kind::converted));
        QCOMPARE(entries(out), (QStringList{"a.m4a", "b.m4a"}));
        for (const QString &input : inputs)
            QCOMPARE(decode_pcm16(batch_plan::output_path(input, out)), decode_pcm16(input));
#ifndef Q_OS_WIN
        // Windows writes the name's change through to the drive every time.
        QCOMPARE(outputs::detail::replacements_synced() - synced_before, quint64(earlier.size()));
#endif
    }

    // Neither a link of that naming nor what it points to is touched.
    void leftover_link_is_kept()
    {
#ifdef Q_OS_WIN
        QSKIP("Qt makes a shortcut file on Windows, not a link; a junction needs a tool of the "
              "system's");
#endif
        const QString target = in + QStringLiteral("/precious.m4a");
        write_file(target, "keep me");
        QVERIFY(QDir().mkpath(outputs::temp_folder(out)));
        const QString link = outputs::temp_folder(out) + QLatin1Char('/') +
                             outputs::temp_file_prefix(ended_pid()) + "Ab12Cd.m4a";
        QVERIFY(QFile::link(target, link));
        QCOMPARE(outputs::remove_stale_temp_files(out), 0);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(read_file(target), QByteArray("keep me"));
    }
};

TARNWICK_TEST_MAIN(TestOutputFolder)
#include "tst_outputs.moc"

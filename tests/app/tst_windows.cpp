// Windows only: what its command line, its consoles, its job objects and the end
// of a session do to the converters, and a real batch with ffmpeg.exe.

#include "conversion_thread.h"
#include "converter_app.h"
#include "live_runs.h"
#include "native_path.h"
#include "outputs.h"
#include "source_folder.h"
#include "taskbar_progress.h"
#include "termination_signals.h"
#include "window_support.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

using namespace support;

class TestWindows : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir root;
    QString in, out, log;

    // Shows the window with a converter and both folders chosen.
    static bool show_ready(ConverterApp &window, const QString &converter, const QString &flac,
                           const QString &target)
    {
        seam(window).set_runs_at_once(2);
        choose_all(window, converter, flac, target);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    QStringList argv_of_run(int run)
    {
        int seen = 0;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("argv") && seen++ == run)
                return line;
        }
        return {};
    }

private slots:
    void init() { QVERIFY(!start_case(root.path(), &in, &out, &log).isEmpty()); }

    // The output folder's drive goes away mid-batch (a USB stick pulled out),
    // as windows_drive_removed.sh arranges: every file it hit is said one way,
    // and an unfinished file that could not be removed is named where it lies,
    // on that drive.
    void output_drive_removed_during_the_batch()
    {
        const QString flac = qEnvironmentVariable("TARNWICK_TEST_DRIVE_IN");
        const QString target = qEnvironmentVariable("TARNWICK_TEST_DRIVE_OUT");
        if (flac.isEmpty() || target.isEmpty())
            QSKIP("run by windows_drive_removed.sh, which removes the drive");
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            files << flac + QStringLiteral("/%1.flac").arg(i);
            write_tiny_flac(files.last());
        }
        ScopedEnv sleep("FAKE_FFMPEG_SLEEP_MS", "500");
        ConversionThread job(fake_ffmpeg(), files, target, 3);
        QVERIFY(run_to_end(job));
        int converted = 0;
        QByteArray left;
        for (const Verdict &verdict : verdicts_of(job)) {
            QVERIFY2(verdict.converted() || verdict.why.what == Reason::What::folder_gone,
                     qPrintable(verdict.reason()));
            if (!verdict.leftover.isEmpty()) {
                QVERIFY2(verdict.leftover.startsWith(target.left(3)), qPrintable(verdict.leftover));
                left += QFileInfo(verdict.leftover).fileName().toUtf8() + '\n';
            }
            converted += verdict.converted() ? 1 : 0;
        }
        // The script compares them with what the drive holds once it is back.
        write_file(qEnvironmentVariable("TARNWICK_TEST_DRIVE_LEFT"), left);
        QVERIFY(converted >= 1);
        QVERIFY(converted < files.size());
    }

    // The drive goes in the moment between an unfinished file being made and
    // the run taking hold of it, as windows_drive_removed.sh arranges when told
    // the file is made: the file is still on the drive, so the report names it
    // where it lies. Wine still reaches the drive's files through the drive of
    // the whole file system, by which the run may find and remove it: then it
    // is named nowhere.
    void output_drive_removed_as_the_unfinished_file_is_made()
    {
        const QString target = qEnvironmentVariable("TARNWICK_TEST_DRIVE_OUT");
        const QString made = qEnvironmentVariable("TARNWICK_TEST_DRIVE_MADE");
        const QString gone = qEnvironmentVariable("TARNWICK_TEST_DRIVE_GONE");
        // The drive's own folder, by the drive of the whole file system.
        const QString stick = qEnvironmentVariable("TARNWICK_TEST_DRIVE_STICK");
        if (target.isEmpty() || made.isEmpty() || gone.isEmpty() || stick.isEmpty())
            QSKIP("run by windows_drive_removed.sh, which removes the drive");
        const QString temp = QDir::toNativeSeparators(outputs::temp_path(target));
        live_runs::TrackedRun run;
        QCOMPARE(run.track(
                     temp, [&] { return outputs::make_temp_folder(target); },
                     [&] {
                         if (!QFile(temp).open(QIODevice::WriteOnly | QIODevice::NewOnly))
                             return Reason::of(Reason::What::folder_unwritable);
                         write_file(made, {});
                         return QTest::qWaitFor([&] { return QFileInfo::exists(gone); }, 60000)
                                    ? Reason()
                                    : Reason::of(Reason::What::cancelled);
                     }),
                 Reason());
        const QString left = run.discard();
        write_file(qEnvironmentVariable("TARNWICK_TEST_DRIVE_LEFT"),
                   QFileInfo(left).fileName().toUtf8() + '\n');
        const QString lies =
            stick + QStringLiteral("/out") + QDir::fromNativeSeparators(temp.mid(target.size()));
        QCOMPARE(left, QFileInfo::exists(lies) ? temp : QString());
    }

    // The output folder's drive has no room left when the converters start,
    // as windows_drive_full.sh arranges: FFmpeg for Windows says "Invalid
    // argument" where Linux's says "No space left on device", and every file
    // still reads as a full drive, known by the drive's own free space.
    void output_drive_full()
    {
        const QString flac = qEnvironmentVariable("TARNWICK_TEST_FULL_IN");
        const QString target = qEnvironmentVariable("TARNWICK_TEST_FULL_OUT");
        if (flac.isEmpty() || target.isEmpty())
            QSKIP("run by windows_drive_full.sh, which fills a drive");
        if (real_converter().isEmpty())
            QSKIP("no ffmpeg.exe given to the suite");
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            files << flac + QStringLiteral("/%1.flac").arg(i);
            write_tiny_flac(files.last());
        }
        ConversionThread job(real_converter(), files, target, 3);
        QVERIFY(run_to_end(job));
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY2(verdicts_of(job).at(i).kind == Verdict::Kind::drive_full,
                     qPrintable(verdicts_of(job).at(i).reason()));
            QCOMPARE(verdicts_of(job).at(i).why, no_room_for(QStringLiteral("%1.m4a").arg(i)));
        }
    }

    // A drive that holds some of the outputs fills while three converters
    // write to it, as windows_drive_full.sh arranges: what fits is saved, and
    // every file that did not fit reads as a full drive, however FFmpeg for
    // Windows words it.
    void output_drive_fills_mid_batch()
    {
        const QString flac = qEnvironmentVariable("TARNWICK_TEST_FULL_IN");
        const QString target = qEnvironmentVariable("TARNWICK_TEST_FULL_OUT");
        if (flac.isEmpty() || target.isEmpty())
            QSKIP("run by windows_drive_full.sh, which fills a drive");
        if (real_converter().isEmpty())
            QSKIP("no ffmpeg.exe given to the suite");
        const QStringList files = source_folder::scan(flac).value_or(QStringList());
        QCOMPARE(files.size(), 6);
        ConversionThread job(real_converter(), files, target, 3);
        QVERIFY(run_to_end(job, 300000));
        int converted = 0;
        const QVector<Verdict> verdicts = verdicts_of(job);
        for (int i = 0; i < files.size(); ++i) {
            const Verdict &verdict = verdicts.at(i);
            if (verdict.converted()) {
                ++converted;
                continue;
            }
            QVERIFY2(verdict.kind == Verdict::Kind::drive_full, qPrintable(verdict.reason()));
            QCOMPARE(verdict.why,
                     no_room_for(QFileInfo(native_path::name_of(files.at(i))).completeBaseName() +
                                 QStringLiteral(".m4a")));
        }
        QVERIFY(converted >= 1);
        QVERIFY(converted < files.size());
    }

    // The converter gets each argument as one, whatever the name holds: Windows
    // hands a program one command line, which it splits again by its own rules,
    // and cmd.exe's characters must mean nothing there.
    void names_reach_the_converter_intact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << "two  words .flac";
        QTest::newRow("ampersand") << "rock & roll.flac";
        QTest::newRow("percent") << "100% %PATH%.flac";
        QTest::newRow("caret") << "a^b^^c.flac";
        QTest::newRow("apostrophe") << "don't.flac";
        QTest::newRow("exclamation") << "wow!.flac";
        QTest::newRow("brackets and semicolon") << "(live) [2]; a,b.flac";
        QTest::newRow("accents") << QStringLiteral("café über.flac");
        QTest::newRow("japanese") << QStringLiteral("日本の歌.flac");
        QTest::newRow("leading dash") << "-y.flac";
    }
    void names_reach_the_converter_intact()
    {
        QFETCH(QString, name);
        const QString input = make_input(in, name);
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        const QStringList args = argv_of_run(0);
        QCOMPARE(args.size(), 11);
        QCOMPARE(args.at(4), QDir::toNativeSeparators(input));
        const QString output = QFileInfo(name).completeBaseName() + QStringLiteral(".m4a");
        QCOMPARE(entries(out), QStringList{output});
    }

    // The converter is a console program started from a window: it must not
    // open a console window of its own.
    void converter_has_no_console_window()
    {
        ConversionThread job(fake_ffmpeg(), {make_input(in, QStringLiteral("a.flac"))}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QStringList console;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("console"))
                console << line.at(2);
        }
        QCOMPARE(console, QStringList{QStringLiteral("none")});
    }

    // A shortcut picked as the converter is refused with what it is, by what
    // the file holds: a shortcut named like a program too.
    void shortcut_is_refused_with_what_it_is_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ffmpeg.lnk") << "ffmpeg.lnk";
        QTest::newRow("a shortcut named ffmpeg.exe") << "ffmpeg.exe";
    }
    void shortcut_is_refused_with_what_it_is()
    {
        QFETCH(QString, name);
        const QString folder = QDir::cleanPath(in + QStringLiteral("/../tools"));
        QVERIFY(QDir().mkpath(folder));
        const QString made = folder + QStringLiteral("/made.lnk");
        QVERIFY(QFile::link(fake_ffmpeg(), made));
        const QString path = folder + QLatin1Char('/') + name;
        QVERIFY(QFile::rename(made, path));
        ConverterApp window;
        BoxSeen box;
        std::shared_ptr<bool> box_seen;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            dialog->selectNameFilter(QStringLiteral("All Files (*)"));
            choose(dialog, path);
            box_seen = note_box(box);
        });
        QTest::mouseClick(ui(window).ffmpeg_browse_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QVERIFY(box_seen && *box_seen);
        QCOMPARE(box.text, QStringLiteral("%1 cannot be used as the converter.").arg(name));
        QCOMPARE(box.informative,
                 as_sentence(reasons::words(Reason::of(Reason::What::converter_shortcut))));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
    }

    // Windows runs a batch file through cmd.exe, which would read a file name's
    // "&" or "%" as its own: such a converter is refused before anything runs.
    // A converter is judged by what the file is, not by its name: Windows
    // starts a file that is no program image by the name it ends in, a batch
    // file through cmd.exe, which reads "&" and "%" in a file name as its own.
    void converter_is_judged_by_what_it_is_data()
    {
        QTest::addColumn<QString>("file");     // "batch", "text" or "program"
        QTest::addColumn<QString>("name");     // as it lies in the folder
        QTest::addColumn<QString>("spelling"); // as the converter is named, %1 its folder
        QTest::addColumn<Reason::What>("reason");
        using What = Reason::What;
        const What batch = What::converter_batch_file;
        const What no_program = What::converter_not_windows_program;
        QTest::newRow("bat") << "batch"
                             << "convert.bat"
                             << "%1/convert.bat" << batch;
        QTest::newRow("cmd, capitals") << "batch"
                                       << "CONVERT.CMD"
                                       << "%1/CONVERT.CMD" << batch;
        QTest::newRow("doubled separator and a trailing dot") << "batch"
                                                              << "convert.bat"
                                                              << "%1\\\\convert.bat." << batch;
        QTest::newRow("batch named like the converter") << "batch"
                                                        << "ffmpeg.exe"
                                                        << "%1/ffmpeg.exe" << no_program;
        QTest::newRow("text named like a program") << "text"
                                                   << "fake.exe"
                                                   << "%1/fake.exe" << no_program;
        QTest::newRow("program named like a batch file") << "program"
                                                         << "convert.bat"
                                                         << "%1/convert.bat" << What::none;
    }
    void converter_is_judged_by_what_it_is()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, spelling);
        QFETCH(Reason::What, reason);
        const QString folder = QDir::cleanPath(in + QStringLiteral("/../tools"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        if (file == QLatin1String("program"))
            QVERIFY(QFile::copy(fake_ffmpeg(), path));
        else if (file == QLatin1String("text"))
            write_file(path, "not a program at all\r\n");
        else
            write_file(path, "@echo off\r\necho ran > \"%~dp0ran.txt\"\r\n");
        const QString converter = spelling.arg(QDir::toNativeSeparators(folder));
        ConversionThread job(converter, {make_input(in, QStringLiteral("rock & 100% roll.flac"))},
                             out, 1);
        QVERIFY(run_to_end(job));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/ran.txt")));
        QCOMPARE(reasons_of(job), QVector<Reason>{Reason::of(reason)});
        if (reason == Reason::What::none)
            return;
        QVERIFY(entries(out).isEmpty());

        // The window's test of the converter says the same: the red cross,
        // Browse left enabled to put it right.
        const QString old_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        const bool as_default = name == QLatin1String("ffmpeg.exe");
        ConverterApp window;
        QVERIFY(QDir::setCurrent(old_cwd));
        if (as_default) {
            QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
            QVERIFY(!seam(window).converter_usable());
        }
        seam(window).set_converter(converter);
        QVERIFY(!seam(window).converter_usable());
    }

    // A virus scanner, the search indexer or a sync client holds a file for a
    // moment, another program for longer: the output is replaced once the
    // hold passes, and otherwise reported in words, the earlier file kept and
    // nothing left behind. A read-only output is reported as such.
    void held_files_data()
    {
        QTest::addColumn<QString>("held");  // "output", "input" or "read-only output"
        QTest::addColumn<int>("hold_ms");   // -1: the whole run
        QTest::addColumn<Reason>("reason"); // none: converted
        using Common = system_error::Common;
        QTest::newRow("output held for a moment") << "output" << 300 << Reason();
        QTest::newRow("output held throughout")
            << "output" << -1 << refused(Reason::What::not_saved, Common::in_use, "held.m4a");
        QTest::newRow("read-only output")
            << "read-only output" << -1
            << refused(Reason::What::not_saved, Common::read_only_file, "held.m4a");
        QTest::newRow("input held throughout")
            << "input" << -1 << refused(Reason::What::source_unopenable, Common::in_use);
    }
    void held_files()
    {
        QFETCH(QString, held);
        QFETCH(int, hold_ms);
        QFETCH(Reason, reason);
        const QString input = make_input(in, QStringLiteral("held.flac"));
        const QString output = out + QStringLiteral("/held.m4a");
        write_file(output, "earlier good output");
        QProcess holder;
        if (held == QLatin1String("read-only output")) {
            QVERIFY(SetFileAttributesW(native_path::wide(output).c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            // Another program opens it without sharing, as such programs do.
            const QString target = held == QLatin1String("input") ? input : output;
            holder.start(fake_ffmpeg(), {QStringLiteral("--hold"), QDir::toNativeSeparators(target),
                                         QString::number(hold_ms)});
            QVERIFY(holder.waitForReadyRead(30000));
            QCOMPARE(holder.readAll().trimmed(), QByteArray("held"));
        }
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        const bool ended = run_to_end(job);
        holder.kill();
        holder.waitForFinished();
        SetFileAttributesW(native_path::wide(output).c_str(), FILE_ATTRIBUTE_NORMAL);
        QVERIFY(ended);
        QCOMPARE(reasons_of(job), QVector<Reason>{reason});
        QCOMPARE(entries(out), QStringList{QStringLiteral("held.m4a")});
        QCOMPARE(read_file(output) == "earlier good output", reason.failed());
    }

    // Deep music libraries: the program's own calls on paths of more than 260
    // characters (the source's open, the hidden folder, the replace, the sweep
    // of a killed run's leftover). Wine takes long paths in any form; on
    // Windows without the long-path setting only the "\\?\" form does.
    void long_paths()
    {
        QString deep = root.path();
        while (deep.size() < 300)
            deep += QStringLiteral("/a folder with a long name for the album");
        const QString flac = deep + QStringLiteral("/flac");
        const QString target = deep + QStringLiteral("/alac");
        QVERIFY(QDir().mkpath(flac));
        QVERIFY(QDir().mkpath(target));
        const QString input = flac + QStringLiteral("/song.flac");
        write_tiny_flac(input);
        write_file(target + QStringLiteral("/song.m4a"), "earlier output");
        QVERIFY(QDir().mkpath(outputs::temp_folder(target)));
        const QString leftover = outputs::temp_folder(target) + QLatin1Char('/') +
                                 outputs::temp_file_prefix(ended_pid()) + "Ab12Cd.m4a";
        write_file(leftover, "a killed run's");
        QVERIFY(QFileInfo::exists(leftover));

        ConversionThread job(fake_ffmpeg(), {QDir::toNativeSeparators(input)}, target, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(kinds(job), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QCOMPARE(entries(target), QStringList{QStringLiteral("song.m4a")});
        QCOMPARE(read_file(target + QStringLiteral("/song.m4a")), read_file(tiny_m4a()));
    }

    // A real batch with ffmpeg.exe, on files made on the Linux side, where the
    // outputs are then decoded and compared with their sources: the runner names
    // the folders in TARNWICK_TEST_BATCH_IN and TARNWICK_TEST_BATCH_OUT.
    void real_batch_through_the_window()
    {
        const QString flac = qEnvironmentVariable("TARNWICK_TEST_BATCH_IN");
        const QString target = qEnvironmentVariable("TARNWICK_TEST_BATCH_OUT");
        if (flac.isEmpty() || target.isEmpty())
            QSKIP("run by windows_outputs.sh, which makes and checks the files");
        if (real_converter().isEmpty())
            QSKIP("TARNWICK_TEST_CONVERTER names no ffmpeg.exe");
        ConverterApp window;
        QVERIFY(show_ready(window, real_converter(), flac, target));
        BoxSeen box;
        auto seen = note_box(box);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 120000);
        // a.flac and A.flac are one output on Windows: the second is reported.
        const int files = source_folder::scan(flac).value_or(QStringList()).size();
        QCOMPARE(box.text, QStringLiteral("1 of %1 files could not be converted.").arg(files));
        QVERIFY2(box.details.contains(QLatin1String("has the same output name")),
                 qPrintable(box.details));
        // Named as it was written, in the case the first file gave it.
        const QRegularExpression named(QStringLiteral("has the same output name, (\\S+\\.m4a)"));
        const QString output = named.match(box.details).captured(1);
        QVERIFY2(QDir(target).entryList(QDir::Files).contains(output), qPrintable(output));
        // Besides, what the conversion left out: the 24-bit file, which alone
        // lost something (the title of café über arrives).
        QCOMPARE(box.details.count(QLatin1Char('\n')), 1);
        QVERIFY2(box.grouped.contains(QStringLiteral("24-bit audio written as 16-bit (1):\n    "
                                                     "\u65E5\u672C.flac")),
                 qPrintable(box.grouped));
    }

    // Names that Windows reserves or forbids, from another system's share, as
    // windows_names.sh makes them: the scan finds every one, and the batch
    // converts each or names it. What the report said is written for the script.
    void names_from_other_systems()
    {
        const QString flac = qEnvironmentVariable("TARNWICK_TEST_NAMES_IN");
        const QString target = qEnvironmentVariable("TARNWICK_TEST_NAMES_OUT");
        if (flac.isEmpty() || target.isEmpty())
            QSKIP("run by windows_names.sh, which makes and checks the files");
        if (real_converter().isEmpty())
            QSKIP("TARNWICK_TEST_CONVERTER names no ffmpeg.exe");
        ConverterApp window;
        QVERIFY(show_ready(window, real_converter(), flac, target));
        QCOMPARE(seam(window).files().size(), 13);
        BoxSeen box;
        auto seen = note_box(box);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 120000);
        write_file(qEnvironmentVariable("TARNWICK_TEST_NAMES_REPORT"),
                   (box.text + QLatin1Char('\n') + box.details + QLatin1Char('\n')).toUtf8());
    }

    // The taskbar button shows the batch's progress, red once a file failed
    // while the report is up, and none once it is dismissed: each COM call is
    // taken.
    void taskbar_button_shows_the_progress()
    {
        qputenv("FAKE_FFMPEG_MODE", "fail");
        qputenv("FAKE_FFMPEG_MATCH", "b.flac");
        for (const char *name : {"a.flac", "b.flac", "c.flac"})
            make_input(in, QLatin1String(name));
        ConverterApp window;
        QVERIFY(show_ready(window, fake_ffmpeg(), in, out));
        BoxSeen box;
        bool taken_while_reported = false;
        auto seen = note_box(box, [&] { taken_while_reported = seam(window).taskbar_taken(); });
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 60000);
        QCOMPARE(box.text, QStringLiteral("1 of 3 files could not be converted."));
        QVERIFY(taken_while_reported);
        QVERIFY(seam(window).taskbar_taken());
    }

    // Log-off and shut-down end a batch as closing the window does: no
    // converter left, nothing half-written. This ends every run of the program
    // for good, so it comes last.
    void end_of_session_stops_the_batch()
    {
        qputenv("FAKE_FFMPEG_MODE", "stall");
        make_input(in, QStringLiteral("a.flac"));
        make_input(in, QStringLiteral("b.flac"));
        ConverterApp window;
        termination_signals::end_on_termination_signals(&window,
                                                        [&window] { window.stop_batch(); });
        QVERIFY(show_ready(window, fake_ffmpeg(), in, out));
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stalled_count(log), 2, 10000);

        MSG message{};
        message.message = WM_ENDSESSION;
        message.wParam = TRUE;
        qintptr result = -1;
        QVERIFY(QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG",
                                                                        &message, &result));
        QCOMPARE(result, qintptr(0));
        for (const qint64 pid : started_pids(log))
            QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 3000);
        QVERIFY(entries(out).isEmpty());
        QTest::qWait(300);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

TARNWICK_TEST_MAIN(TestWindows)
#include "tst_windows.moc"

// Windows only: what its command line, its consoles, its job objects and the end
// of a session do to the converters, and a real batch with ffmpeg.exe.

#include "conversion_thread.h"
#include "converter_app.h"
#include "termination_signals.h"
#include "test_support.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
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

    QString make_input(const QString &name)
    {
        const QString path = in + QLatin1Char('/') + name;
        write_tiny_flac(path);
        return path;
    }

    // Shows the window with a converter and both folders chosen.
    static bool show_ready(ConverterApp &window, const QString &converter, const QString &flac,
                           const QString &target)
    {
        window.worker_threads = 2;
        window.ffmpeg_path = converter;
        window.use_flac_folder(flac);
        window.output_folder = target;
        window.enable_convert_button();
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
    void init()
    {
        QVERIFY(!make_case_folders(root.path(), &in, &out, &log).isEmpty());
        reset_fake(log);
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
        const QString input = make_input(name);
        ConversionThread job(fake_ffmpeg(), {input}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.file_errors(), QStringList{QString()});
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
        ConversionThread job(fake_ffmpeg(), {make_input(QStringLiteral("a.flac"))}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.file_errors(), QStringList{QString()});
        QStringList console;
        for (const QStringList &line : read_log(log)) {
            if (line.first() == QLatin1String("console"))
                console << line.at(2);
        }
        QCOMPARE(console, QStringList{QStringLiteral("none")});
    }

    // Windows runs a batch file through cmd.exe, which would read a file name's
    // "&" or "%" as its own: such a converter is refused before anything runs.
    void batch_file_converter_is_refused_data()
    {
        QTest::addColumn<QString>("converter");
        QTest::newRow("bat") << "convert.bat";
        QTest::newRow("cmd, capitals") << "CONVERT.CMD";
    }
    void batch_file_converter_is_refused()
    {
        QFETCH(QString, converter);
        const QString script = in + QStringLiteral("/../") + converter;
        write_file(script, "@echo off\r\necho ran > \"%~dp0ran.txt\"\r\n");
        ConversionThread job(script, {make_input(QStringLiteral("rock & roll.flac"))}, out, 1);
        QVERIFY(run_to_end(job));
        QCOMPARE(job.file_errors(),
                 QStringList{"the converter is a batch file, which Windows runs through "
                             "cmd.exe; choose the converter program itself"});
        QVERIFY(!QFile::exists(in + QStringLiteral("/../ran.txt")));
        QVERIFY(entries(out).isEmpty());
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
        QTest::mouseClick(window.convert_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 120000);
        // a.flac and A.flac are one output on Windows: the second is reported.
        bool readable = false;
        const int files = ConverterApp::scan_flac_folder(flac, &readable).size();
        QCOMPARE(box.text, QStringLiteral("1 of %1 files could not be converted.").arg(files));
        QVERIFY2(box.details.contains(QLatin1String("has the same output name")),
                 qPrintable(box.details));
        QCOMPARE(box.details.count(QLatin1Char('\n')), 0);
    }

    // Log-off and shut-down end a batch as closing the window does: no
    // converter left, nothing half-written. This ends every run of the program
    // for good, so it comes last.
    void end_of_session_stops_the_batch()
    {
        qputenv("FAKE_FFMPEG_MODE", "stall");
        make_input(QStringLiteral("a.flac"));
        make_input(QStringLiteral("b.flac"));
        ConverterApp window;
        end_on_termination_signals(&window);
        QVERIFY(show_ready(window, fake_ffmpeg(), in, out));
        QTest::mouseClick(window.convert_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(temp_files(out).size(), 2, 10000);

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

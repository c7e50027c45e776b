// A batch run from the window: Convert, the busy line and progress, the report
// at the end, and closing the window while converters run.

#include "batch_plan.h"
#include "batch_report.h"
#include "conversion_thread.h"
#include "converter_app.h"
#include "taskbar_progress.h"
#include "window_support.h"

#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtTest>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif

using namespace support;

class TestBatch : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString in;
    QString out;
    QString log;

    // Presses Convert and answers the report once it comes. A loaded machine
    // may take long over a batch: the wait gives up only once the bar has not
    // moved for a whole minute.
    void run_batch(ConverterApp &window, BoxSeen &box, std::function<void()> also = {})
    {
        auto seen = note_box(box, also);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        int shown = -1;
        QElapsedTimer still;
        still.start();
        while (!QTest::qWaitFor([&] { return *seen; }, 1000)) {
            if (ui(window).progress_bar->value() != shown) {
                shown = ui(window).progress_bar->value();
                still.start();
            }
            QVERIFY2(still.elapsed() < 60000, "the batch has not moved for a minute");
        }
    }

public slots:
    // What the launcher entry was told, as a dock listening on the bus hears it.
    void launcher_update(const QString &application, const QVariantMap &properties)
    {
        heard_application = application;
        heard << properties;
    }

private:
    QString heard_application;
    QVector<QVariantMap> heard;

private slots:
    // The window as it starts on a machine without FFmpeg on the search path.
    void initTestCase() { set_search_path(tmp.path() + QStringLiteral("/no-programs")); }

    void init()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(!start_case(tmp.path(), &in, &out, &log).isEmpty());
    }

    void cleanup()
    {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    }

    // A batch that converted everything keeps its box and its text, and says in
    // its details what the conversion left out; a file that lost nothing is
    // not named there.
    void all_converted_says_what_was_left_out()
    {
        const QString deep = in + QStringLiteral("/deep.flac");
        write_file(deep, read_file(fixture(QStringLiteral("deep.flac"))));
        make_input(in, QStringLiteral("tiny.flac"));
        QVERIFY(QDir().mkpath(in + QStringLiteral("/Live")));
        make_input(in, QStringLiteral("Live/encore.flac"));
        // The fake converter writes the real conversion of whichever file it is given.
        const QString models = out + QStringLiteral("/../models");
        QVERIFY(QDir().mkpath(models));
        write_file(models + QStringLiteral("/deep.m4a"), read_file(fixture("deep.m4a")));
        write_file(models + QStringLiteral("/tiny.m4a"), read_file(tiny_m4a()));
        qputenv("FAKE_FFMPEG_OUTPUT_FOLDER", QFile::encodeName(models));

        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        BoxSeen box;
        run_batch(window, box);
        QCOMPARE(box.title, QStringLiteral("Conversion Complete"));
        QCOMPARE(box.text, QStringLiteral("All files have been converted."));
        QCOMPARE(box.icon, int(QMessageBox::Information));
        // The line under the text names every group of the details, the
        // sub-folders too.
        QCOMPARE(box.informative,
                 QStringLiteral("24-bit audio written as 16-bit: 1 file. Tags that did not "
                                "arrive: 1 file. Sub-folders not entered, which hold FLAC "
                                "files: 1 folder."));
        QCOMPARE(box.grouped,
                 QStringLiteral("24-bit audio written as 16-bit (1):\n    deep.flac\n\n"
                                "Tags that did not arrive (1):\n    deep.flac: "
                                "TRACKTOTAL\n\n"
                                "Sub-folders not entered, which hold FLAC files (1):\n"
                                "    Live: 1 FLAC file"));
    }

    // What a person does, with the real converter: pick everything through the
    // dialogs, press Convert, read the report, then convert the folder again.
    void real_batch_through_the_window()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        const QStringList names{"one.flac", "two.FLAC", "three four.flac"};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_flac(in + QLatin1Char('/') + names[i],
                              QStringLiteral("sine=frequency=%1:duration=0.7").arg(300 + 100 * i),
                              {"-ac", "2"}));

        ConverterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QPair<QPushButton *, QString>> picks{
            {ui(window).ffmpeg_browse_btn, real_ffmpeg()},
            {ui(window).flac_select_btn, in},
            {ui(window).output_select_btn, out}};
        for (const auto &[button, path] : picks) {
            const QString chosen = path;
            auto answered =
                on_next_modal([chosen](QWidget *modal) { choose(as_file_dialog(modal), chosen); });
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(*answered);
        }
        QVERIFY(ui(window).convert_btn->isEnabled());

        for (int round = 0; round < 2; ++round) {
            BoxSeen box;
            bool progress_shown = false;
            run_batch(window, box, [&] {
                box.convert_enabled = ui(window).convert_btn->isEnabled();
                progress_shown = !ui(window).progress_bar->isHidden();
            });
            QCOMPARE(box.title, QStringLiteral("Conversion Complete"));
            QCOMPARE(box.text, QStringLiteral("All files have been converted."));
            QCOMPARE(box.icon, int(QMessageBox::Information));
            QVERIFY(!box.convert_enabled);
            QVERIFY(progress_shown);
            QVERIFY(ui(window).convert_btn->isEnabled());
            QVERIFY(ui(window).progress_bar->isHidden());

            QCOMPARE(entries(out), (QStringList{"one.m4a", "three four.m4a", "two.m4a"}));
            for (const QString &name : names) {
                const QString output = batch_plan::output_path(in + QLatin1Char('/') + name, out);
                QCOMPARE(decode_pcm16(output), decode_pcm16(in + QLatin1Char('/') + name));
            }
            // Spoil one output: the next round must replace it.
            write_file(out + QStringLiteral("/one.m4a"), "spoiled");
        }
    }

    void busy_line_and_progress()
    {
        qputenv("FAKE_FFMPEG_SLEEP_MS", "700");
        make_input(in, QStringLiteral("a.flac"));
        make_input(in, QStringLiteral("b.flac"));
        ConverterApp window;
        seam(window).set_runs_at_once(1);
        choose_all(window, fake_ffmpeg(), in, out);
        QVERIFY(ui(window).convert_btn->isEnabled());

        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        // A message at once, not only after the first second.
        QVERIFY(seam(window).loading_messages().contains(ui(window).loading_message->text()));
        QVERIFY(!ui(window).convert_btn->isEnabled());
        QVERIFY(seam(window).message_ticker() && seam(window).message_ticker()->isActive());
        QCOMPARE(seam(window).message_ticker()->interval(), 1000);
        QVERIFY(!seam(window).message_ticker()->isSingleShot());
        QVERIFY(seam(window).batch() && seam(window).batch()->flac_files == seam(window).files());
        QVERIFY(!ui(window).progress_bar->isHidden());
        QCOMPARE(ui(window).progress_bar->maximum(), 2);
        QCOMPARE(ui(window).progress_bar->value(), 0);

        QSignalSpy ticks(seam(window).message_ticker(), &QTimer::timeout);
        QVERIFY(ticks.wait(1500));
        QTRY_COMPARE(ui(window).progress_bar->value(), 1);

        // Each tick picks afresh; thirty picks that all agree would be a fault.
        QSet<QString> seen;
        for (int i = 0; i < 30; ++i) {
            QMetaObject::invokeMethod(seam(window).message_ticker(), "timeout");
            seen.insert(ui(window).loading_message->text());
        }
        QVERIFY(seen.size() > 1);

        BoxSeen box;
        QString line_while_open;
        bool timer_active = true;
        auto done = note_box(box, [&] {
            box.convert_enabled = ui(window).convert_btn->isEnabled();
            line_while_open = ui(window).loading_message->text();
            timer_active = seam(window).message_ticker()->isActive();
        });
        QTRY_VERIFY_WITH_TIMEOUT(*done, 10000);
        QVERIFY(!box.convert_enabled);
        QCOMPARE(line_while_open, QStringLiteral(" "));
        QVERIFY(!timer_active);
        QVERIFY(ui(window).convert_btn->isEnabled());
        QVERIFY(ui(window).progress_bar->isHidden());
        QCOMPARE(ui(window).loading_message->text(), QStringLiteral(" "));
    }

    // The report never calls a failure a success.
    void report_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("fail_match");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("details");
        // %2: the input folder.
        const auto failed = [](const QString &name) {
            return batch_summary::one_line(
                name + ": " +
                reasons::words(Reason::counted(Reason::What::converter_exited, 3, 0,
                                               "%2/" + name +
                                                   ": Invalid data found when processing "
                                                   "input")));
        };
        QTest::newRow("all converted")
            << QStringList{"a.flac", "b.flac"} << QByteArray() << int(QMessageBox::Information)
            << "All files have been converted." << QStringList();
        QTest::newRow("one of one")
            << QStringList{"bad.flac"} << QByteArray("bad") << int(QMessageBox::Warning)
            << "1 of 1 file could not be converted." << QStringList{failed("bad.flac")};
        QTest::newRow("two of three")
            << QStringList{"bad1.flac", "good.flac", "bad2.flac"} << QByteArray("bad")
            << int(QMessageBox::Warning) << "2 of 3 files could not be converted."
            << QStringList{failed("bad1.flac"), failed("bad2.flac")};
        // Each report stays one line, whatever the name holds, and the
        // converter's words keep the whole name.
        QTest::newRow("line break in a name")
            << QStringList{"bad\nname.flac"} << QByteArray("bad") << int(QMessageBox::Warning)
            << "1 of 1 file could not be converted."
            << QStringList{failed(QStringLiteral("bad\nname.flac"))};
    }
    void report()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, fail_match);
        QFETCH(int, icon);
        QFETCH(QString, text);
        QFETCH(QStringList, details);
#ifdef Q_OS_WIN
        for (const QString &name : files) {
            if (name.contains(QLatin1Char('\n')))
                QSKIP("Windows takes no line break in a file name");
        }
#endif
        for (const QString &name : files)
            make_input(in, name);
        if (!fail_match.isEmpty()) {
            qputenv("FAKE_FFMPEG_MODE", "fail");
            qputenv("FAKE_FFMPEG_MATCH", fail_match);
        }
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        QVERIFY(ui(window).convert_btn->isEnabled());

        BoxSeen box;
        bool progress_shown = false;
        int shown_count = -1;
        run_batch(window, box, [&] {
            progress_shown = !ui(window).progress_bar->isHidden();
            shown_count = ui(window).progress_bar->value();
        });
        QCOMPARE(box.title, QStringLiteral("Conversion Complete"));
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.text, text);
        // One line per failed file; their order is the next tests' to judge.
        QStringList lines = box.details.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines.join(QLatin1Char('\n')),
                 QDir::toNativeSeparators(
                     details.join(QLatin1Char('\n')).replace(QStringLiteral("%2"), in)));
        QVERIFY(progress_shown);
        QCOMPARE(shown_count, files.size()); // the final count, under the box
        QVERIFY(ui(window).convert_btn->isEnabled());
    }

    // The details of a batch through the window: every failed file once, under
    // the heading of its reason's kind, in name order within it.
    void report_groups_by_kind_in_name_order()
    {
        for (const char *name : {"d.flac", "a.flac", "c.flac", "b.flac", "e.flac"})
            make_input(in, QLatin1String(name));
        // Not FLAC at all: the source check refuses it, whatever the converter says.
        write_file(in + QStringLiteral("/e.flac"), "not audio");
        qputenv("FAKE_FFMPEG_MODE", "fail");
        qputenv("FAKE_FFMPEG_MATCH", "b.flac");
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        // Gone after the folder was chosen: not the batch's, and named as gone.
        QFile::remove(in + QStringLiteral("/c.flac"));
        BoxSeen box;
        run_batch(window, box);
        QCOMPARE(box.text, QStringLiteral("2 of 4 files could not be converted."));
        QMap<QString, Reason> why;
        for (const Outcome &outcome : seam(window).batch()->outcomes())
            why.insert(QFileInfo(outcome.input).fileName(), outcome.verdict.why);
        const QString b_input = QDir::toNativeSeparators(in + QStringLiteral("/b.flac"));
        QCOMPARE(why, (QMap<QString, Reason>{
                          {"a.flac", Reason()},
                          {"b.flac", Reason::counted(Reason::What::converter_exited, 3, 0,
                                                     b_input + ": Invalid data found when "
                                                               "processing input")},
                          {"d.flac", Reason()},
                          {"e.flac", Reason::of(Reason::What::source_not_flac)}}));
        const auto listed = [&](const char *name) {
            return QStringLiteral("\n    ") + name + ": " + reasons::words(why.value(name));
        };
        QCOMPARE(box.grouped, "Files this conversion cannot take (1):" + listed("e.flac") +
                                  "\n\nFiles the converter failed on (1):" + listed("b.flac") +
                                  "\n\nFLAC files gone from the folder since it was chosen "
                                  "(1):\n    c.flac");
    }

    // A batch that converted nothing because no FLAC file lay directly in the
    // folder says so in its text and its details, whether its
    // sub-folders hold FLAC files (a library chosen at its top: the details
    // list them) or not.
    void nothing_converted_is_said_data()
    {
        QTest::addColumn<QStringList>("below");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("groups");
        QTest::newRow("nothing below") << QStringList() << false << QString() << QString();
        QTest::newRow("a library's top")
            << QStringList{"Band/Album/01.flac", "Band/Album/02.flac", "Other/x.flac"} << false
            << "Sub-folders not entered, which hold FLAC files: 2 folders."
            << "\n\nSub-folders not entered, which hold FLAC files (2):\n"
               "    Band: 2 FLAC files\n    Other: 1 FLAC file";
        QTest::newRow("too much to look through")
            << QStringList{"Band/01.flac"} << true
            << "Sub-folders not entered, which hold FLAC files: at least 1 folder."
            << "\n\nSub-folders not entered, which hold FLAC files (counted in part: the "
               "folder holds too much to look through) (1):\n    Band: 1 FLAC file";
    }
    void nothing_converted_is_said()
    {
        QFETCH(QStringList, below);
        QFETCH(bool, more);
        QFETCH(QString, line);
        QFETCH(QString, groups);
        const QString expected_details = batch_summary::no_flac_files() + groups;
        if (!more) {
            // A batch of the folder's no files, with the look at its
            // sub-folders that a batch makes. (The window starts none: its
            // suite shows the warning it gives instead.)
            const QString top = in + QStringLiteral("/../library");
            for (const QString &file : below) {
                QVERIFY(QDir().mkpath(QFileInfo(top + QLatin1Char('/') + file).path()));
                write_tiny_flac(top + QLatin1Char('/') + file);
            }
            QVERIFY(QDir().mkpath(top));
            ConversionThread job(fake_ffmpeg(), {}, out, 2);
            job.set_flac_folder(top);
            QVERIFY(run_to_end(job));
            const BatchSummary summary = BatchSummary::of(job.outcomes(), job.subfolders());
            QCOMPARE(summary.text,
                     QStringLiteral("Nothing was converted: the FLAC folder held no FLAC files."));
            QCOMPARE(summary.losses, line);
            QCOMPARE(summary.details(), expected_details);
            QVERIFY(!summary.warns);
            QVERIFY(entries(out).isEmpty());
            return;
        }
        // The look that stops early is the folder's to make: its summary here.
        source_folder::Below seen;
        seen.by_subfolder = {{"Band", 1}};
        seen.files = 1;
        seen.folders = 1;
        seen.more = true;
        const BatchSummary summary = BatchSummary::of({}, seen);
        QCOMPARE(summary.losses, line);
        QCOMPARE(summary.details(), expected_details);
        QVERIFY(!summary.warns);
    }

    // A library's worth of failures: a view that grows with a box the user can
    // resize, one file a line, that can be copied whole or in part and saved.
    void report_of_a_library()
    {
        QVector<Outcome> outcomes;
        using Kind = Verdict::Kind;
        const Kind kinds[] = {Kind::damaged_source, Kind::converter_failed, Kind::converted,
                              Kind::drive_full, Kind::not_saved};
        QMap<Kind, QStringList> expected;
        for (int i = 0; i < 2100; ++i) {
            // Listed out of name order: the report sorts them by name.
            const int n = (i * 1337) % 2100;
            const QString file =
                QStringLiteral("%1/%2 track with a long name to scroll sideways.flac")
                    .arg(in)
                    .arg(n, 4, 10, QLatin1Char('0'));
            const Kind kind = i < 2000 ? kinds[i % 5 == 2 ? 0 : i % 5] : Kind::converted;
            const QString output = QStringLiteral("%1.m4a").arg(n);
            Reason why;
            if (kind == Kind::damaged_source)
                why = Reason::in_audio(Reason::What::frame_checksum, 4410 * i, 44100);
            else if (kind == Kind::converter_failed)
                why = Reason::counted(Reason::What::converter_exited, i);
            else if (kind == Kind::drive_full)
                why = no_room_for(output);
            else if (kind == Kind::not_saved)
                why = refused(Reason::What::not_saved, system_error::Common::in_use, output);
            QCOMPARE(Verdict::kind_of(why), kind);
            outcomes.append({file, kind == Kind::converted ? Verdict::converted_file()
                                                           : Verdict::not_converted(why)});
            if (kind != Kind::converted)
                expected[kind == Kind::drive_full ? Kind::not_saved : kind]
                    << QFileInfo(file).fileName() + ": " + reasons::words(why);
        }
        // Each group in name order, whatever the batch's order.
        for (QStringList &named : expected)
            std::stable_sort(named.begin(), named.end(), [](const QString &a, const QString &b) {
                return a.section(QLatin1Char(':'), 0, 0) < b.section(QLatin1Char(':'), 0, 0);
            });
        QWidget parent;
        parent.show();
        BatchReport box(QStringLiteral("Conversion Complete"), BatchSummary::of(outcomes, {}),
                        &parent);
        box.set_origin(QStringLiteral("/usr/bin/ffmpeg"), in, out);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.windowTitle(), QStringLiteral("Conversion Complete"));

        // Grouped by kind.
        const QString indent = QStringLiteral("\n    ");
        const QString want =
            QStringLiteral("Damaged FLAC files (%1):").arg(expected[Kind::damaged_source].size()) +
            indent + expected[Kind::damaged_source].join(indent) + QStringLiteral("\n\n") +
            QStringLiteral("Files the converter failed on (%1):")
                .arg(expected[Kind::converter_failed].size()) +
            indent + expected[Kind::converter_failed].join(indent) + QStringLiteral("\n\n") +
            QStringLiteral("Outputs that could not be saved (%1):")
                .arg(expected[Kind::not_saved].size()) +
            indent + expected[Kind::not_saved].join(indent);
        QCOMPARE(box.detailedText(), want);
        QCOMPARE(box.entries().size(), 2000);

        // Hidden until asked for; then room for many lines, and the view grows
        // with the box.
        QVERIFY(!box.details_shown());
        const QSize before = box.size();
        QTest::mouseClick(ui(box).details_btn, Qt::LeftButton);
        QVERIFY(box.details_shown());
        QCOMPARE(ui(box).details_btn->text(), QStringLiteral("Hide Details..."));
        QVERIFY(box.height() > before.height());
        // Most of the screen's height, and all of it on the screen.
        const QRect room = box.screen()->availableGeometry();
        QVERIFY2(box.height() > room.height() / 2, qPrintable(QString::number(box.height())));
        QVERIFY(room.contains(box.frameGeometry()));
        QVERIFY(box.minimumSize() != box.maximumSize());
        const QFontMetrics metrics(ui(box).details_view->font());
        QTRY_VERIFY(ui(box).details_view->viewport()->height() > 15 * metrics.lineSpacing());
        const QSize view = ui(box).details_view->size();
        box.resize(box.width() + 200, box.height() + 150);
        QTRY_COMPARE(ui(box).details_view->size(), view + QSize(200, 150));
        // One file a line: the view never wraps.
        QCOMPARE(ui(box).details_view->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(ui(box).details_view->document()->blockCount(), want.count(QLatin1Char('\n')) + 1);

        // Copied in part from the view, and whole from the box.
        QApplication::clipboard()->clear();
        ui(box).details_view->selectAll();
        ui(box).details_view->copy();
        QCOMPARE(QApplication::clipboard()->text(), want);
        QApplication::clipboard()->clear();
        QPushButton *ok = ui(box).buttons->button(QDialogButtonBox::Ok);
        ok->setFocus();
        QTest::keyClick(ok, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QApplication::clipboard()->text();
        QVERIFY(copied.contains(QLatin1String("\nConversion Complete\n")));
        QVERIFY(copied.contains(QLatin1String("\n2000 of 2100 files could not be converted.\n")));
        QVERIFY(copied.contains(want));

        // Saved whole, through the dialog.
        const QString saved = in + QStringLiteral("/../report.txt");
        auto answered =
            on_next_modal([&](QWidget *modal) { choose(as_file_dialog(modal), saved); });
        QTest::mouseClick(ui(box).save_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QString text = QString::fromUtf8(read_file(saved));
        text.remove(QLatin1Char('\r'));
        // What it is a report of, then the box's words.
        const QStringList head = text.section(QStringLiteral("\n\n"), 0, 0).split('\n');
        QCOMPARE(head.size(), 4);
        QVERIFY2(head.at(0).startsWith(QLatin1String("Tarnwick ")), qPrintable(head.at(0)));
        const QDateTime when = QDateTime::fromString(head.at(0).section(' ', -1), Qt::ISODate);
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 600);
        QCOMPARE(head.mid(1),
                 (QStringList{"Converter: " + QDir::toNativeSeparators("/usr/bin/ffmpeg"),
                              "FLAC folder: " + QDir::toNativeSeparators(in),
                              "Output folder: " + QDir::toNativeSeparators(out)}));
        QCOMPARE(text.section(QStringLiteral("\n\n"), 1),
                 QStringLiteral("Conversion Complete\n\n2000 of 2100 files could not be "
                                "converted.\n\n") +
                     want + QLatin1Char('\n'));
        QTest::mouseClick(ui(box).details_btn, Qt::LeftButton);
        QVERIFY(!box.details_shown());
        box.accept();
    }

    // Files that finish hundreds of times a second repaint the bar at most once
    // a frame, and the last count is always shown before the report.
    void progress_is_shown_once_a_frame()
    {
        for (int i = 0; i < 150; ++i)
            make_input(in, QStringLiteral("f%1.flac").arg(i, 3, 10, QLatin1Char('0')));
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        QVector<qint64> shown_at;
        QElapsedTimer clock;
        clock.start();
        connect(ui(window).progress_bar, &QProgressBar::valueChanged, this,
                [&](int value) { shown_at << (value > 0 ? clock.nsecsElapsed() : -1); });
        BoxSeen box;
        int shown_count = -1;
        run_batch(window, box, [&] { shown_count = ui(window).progress_bar->value(); });
        QVERIFY2(box.text == QLatin1String("All files have been converted."),
                 qPrintable(box.text + QLatin1Char('\n') + box.details));
        QCOMPARE(shown_count, 150);
        shown_at.removeAll(-1);
        QVERIFY(!shown_at.isEmpty());
        // The last may come early, with the report; the others a frame apart.
        for (int i = 1; i + 1 < shown_at.size(); ++i)
            QVERIFY2(shown_at[i] - shown_at[i - 1] >= 15 * 1000 * 1000,
                     qPrintable(QString::number((shown_at[i] - shown_at[i - 1]) / 1e6)));
    }

    // The commonest damage that FFmpeg converts without a word: the window
    // reports it, and the earlier good outputs of those names stay.
    // Nothing the user can click moves when a batch starts or ends: a click
    // aimed a moment earlier lands where it was aimed.
    void nothing_clickable_moves_during_a_batch()
    {
        qputenv("FAKE_FFMPEG_SLEEP_MS", "300");
        make_input(in, QStringLiteral("a.flac"));
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto places = [&] {
            window.layout()->activate();
            QMap<QString, QRect> where;
            for (const QPushButton *button : window.findChildren<QPushButton *>())
                where.insert(button->text(),
                             QRect(button->mapTo(&window, QPoint()), button->size()));
            return where;
        };
        const QMap<QString, QRect> idle = places();
        QCOMPARE(idle.size(), 4);
        const QSize size = window.size();

        BoxSeen box;
        QMap<QString, QRect> running;
        auto seen = note_box(box);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QVERIFY(!ui(window).progress_bar->isHidden());
        running = places();
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 60000);
        QCOMPARE(running, idle);
        QCOMPARE(places(), idle);
        QCOMPARE(window.size(), size);
    }

    void damaged_files_through_the_window()
    {
        if (real_ffmpeg().isEmpty())
            QSKIP(without_ffmpeg());
        QVERIFY(make_flac(in + QStringLiteral("/good.flac"), QStringLiteral("sine=duration=0.5")));
        QVERIFY(make_flac_variant(in + QStringLiteral("/zero.flac"), QStringLiteral("zero run")));
        QVERIFY(
            make_flac_variant(in + QStringLiteral("/cut.flac"), QStringLiteral("cut at a frame")));
        // Cut off before its header ends: not even FLAC any more.
        QVERIFY(make_flac(in + QStringLiteral("/bare.flac"), QStringLiteral("sine=duration=0.5")));
        write_file(in + QStringLiteral("/bare.flac"),
                   read_file(in + QStringLiteral("/bare.flac")).left(30));
        for (const char *name : {"zero", "cut"})
            write_file(out + QLatin1Char('/') + QLatin1String(name) + ".m4a",
                       "earlier good output");
        ConverterApp window;
        choose_all(window, real_ffmpeg(), in, out);

        BoxSeen box;
        run_batch(window, box);
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        QCOMPARE(box.text, QStringLiteral("3 of 4 files could not be converted."));
        // Each by its kind, with the times the window shows, and listed once.
        QMap<QString, Reason> why;
        QStringList listed;
        for (const Outcome &outcome : seam(window).batch()->outcomes()) {
            const QString name = QFileInfo(outcome.input).fileName();
            why.insert(name, outcome.verdict.why);
            if (!outcome.verdict.converted())
                listed << name + ": " + reasons::words(outcome.verdict.why);
        }
        QCOMPARE(why.value("good.flac"), Reason());
        QCOMPARE(why.value("bare.flac"), Reason::of(Reason::What::source_not_flac));
        const Reason cut = why.value("cut.flac");
        QCOMPARE(cut.what, Reason::What::audio_cut_short);
        QCOMPARE(qRound(10.0 * cut.at / cut.rate), 20);
        QCOMPARE(qRound(10.0 * cut.to / cut.rate), 40);
        QCOMPARE(why.value("zero.flac").what, Reason::What::audio_unreadable);
        QStringList lines = box.details.split(QLatin1Char('\n'));
        lines.sort();
        listed.sort();
        QCOMPARE(lines, listed);
        for (const char *name : {"zero", "cut"})
            QCOMPARE(read_file(out + QLatin1Char('/') + QLatin1String(name) + ".m4a"),
                     QByteArray("earlier good output"));
        QCOMPARE(entries(out), (QStringList{"cut.m4a", "good.m4a", "zero.m4a"}));
        QCOMPARE(decode_pcm16(out + QStringLiteral("/good.m4a")),
                 decode_pcm16(in + QStringLiteral("/good.flac")));
    }

    void close_during_a_batch_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("converter") << false;
        // A script that runs the converter as its child: both must go.
        QTest::newRow("wrapper script") << true;
    }

    // Closing stops the batch: no converter outlives the window, nothing
    // half-written stays, finished files do, and no report appears.
    void close_during_a_batch()
    {
        QFETCH(bool, wrapped);
        qputenv("FAKE_FFMPEG_MODE", "stall");
        qputenv("FAKE_FFMPEG_MATCH", "slow");
        make_input(in, QStringLiteral("a_quick.flac"));
        make_input(in, QStringLiteral("b_slow.flac"));
        make_input(in, QStringLiteral("c_slow.flac"));
        ConverterApp window;
        seam(window).set_runs_at_once(2);
        choose_all(window,
                   wrapped ? make_wrapper(in + QStringLiteral("/../wrapper")) : fake_ffmpeg(), in,
                   out);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        // Under Wine on a loaded machine a wrapper and its child take seconds to
        // start: the waits end as soon as they may.
        QTRY_COMPARE_WITH_TIMEOUT(started_pids(log).size(), 3, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + QStringLiteral("/a_quick.m4a")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(temp_files(out).size(), 2, 30000);

        // The slow ones work on forever: a window that closes at all has ended
        // them, not waited for them.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(converter_pids(log).size(), wrapped ? 6 : 3);
        // The wrapper is waited for; the child it started is killed with it, and
        // the kernel may take a moment to finish it off.
        for (const qint64 pid : converter_pids(log))
            QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 3000);
        QCOMPARE(entries(out), QStringList{QStringLiteral("a_quick.m4a")});

        QTest::qWait(300);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A choice made while a batch runs cannot start a second one.
    void choices_during_a_batch_keep_convert_off()
    {
        qputenv("FAKE_FFMPEG_MODE", "hang");
        make_input(in, QStringLiteral("a.flac"));
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(started_pids(log).size(), 1, 10000);

        const QString other = in + QStringLiteral("/../other");
        QDir().mkpath(other);
        write_file(other + QStringLiteral("/x.flac"), "fLaC");
        seam(window).use_flac_folder(other);
        auto answered =
            on_next_modal([this](QWidget *modal) { choose(as_file_dialog(modal), out); });
        QTest::mouseClick(ui(window).output_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QVERIFY(!ui(window).convert_btn->isEnabled());
        QVERIFY(seam(window).batch_running());

        // The batch's own values were taken when it started.
        QCOMPARE(seam(window).batch()->flac_files,
                 QStringList{QDir::toNativeSeparators(in + QStringLiteral("/a.flac"))});

        BoxSeen box;
        auto done =
            note_box(box, [&] { box.convert_enabled = ui(window).convert_btn->isEnabled(); });
        seam(window).batch()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(*done, 5000);
        QCOMPARE(reasons_of(*seam(window).batch()),
                 QVector<Reason>{Reason::of(Reason::What::cancelled)});
        QCOMPARE(box.details, "a.flac: " + reasons::words(Reason::of(Reason::What::cancelled)));
        QVERIFY(!box.convert_enabled);
        QVERIFY(ui(window).convert_btn->isEnabled());
        QVERIFY(!seam(window).batch_running());
    }

    // The batch's progress reaches the launcher entry over the session bus,
    // as docks and task managers read it: growing, red at the end once a file
    // has failed, and gone once the report is dismissed.
    void launcher_entry_shows_the_progress()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows shows it on the taskbar button: the Windows suite covers it");
#else
        const QString daemon =
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"), tool_path());
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon here to listen on");
        QProcess bus;
        bus.start(daemon, {"--session", "--nofork", "--print-address"});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(bus.canReadLine());
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection listener =
            QDBusConnection::connectToBus(address, QStringLiteral("launcher listener"));
        QVERIFY(listener.isConnected());
        QVERIFY(listener.connect(
            QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"), this, SLOT(launcher_update(QString, QVariantMap))));
        heard.clear();
        for (int i = 0; i < 6; ++i)
            make_input(in, QStringLiteral("f%1.flac").arg(i));
        qputenv("FAKE_FFMPEG_MODE", "fail");
        qputenv("FAKE_FFMPEG_MATCH", "f3");
        ScopedEnv slow("FAKE_FFMPEG_SLEEP_MS", "100");
        ConverterApp window;
        seam(window).set_runs_at_once(1);
        choose_all(window, fake_ffmpeg(), in, out);
        BoxSeen box;
        QVector<QVariantMap> heard_at_report;
        run_batch(window, box, [&] {
            QTest::qWait(200);
            heard_at_report = heard;
        });
        QTRY_VERIFY(!heard.isEmpty() && !heard.last().value("progress-visible").toBool());
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher listener"));
        bus.kill();
        bus.waitForFinished();

        QCOMPARE(heard_application, QStringLiteral("application://org.tarnwick.Tarnwick.desktop"));
        QVERIFY(heard_at_report.size() >= 3);
        double last = -1;
        for (const QVariantMap &update : heard_at_report) {
            QVERIFY(update.value("progress-visible").toBool());
            const double progress = update.value("progress").toDouble();
            QVERIFY2(progress >= last, qPrintable(QString::number(progress)));
            last = progress;
        }
        QCOMPARE(last, 1.0);
        QVERIFY(!heard_at_report.first().value("urgent").toBool());
        QVERIFY(heard_at_report.last().value("urgent").toBool());
        QVERIFY(seam(window).taskbar_taken());
#endif
    }

    // With no session bus at all, nothing is sent and nothing is said.
    void launcher_entry_without_a_session_bus()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no session bus");
#else
        ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        ScopedEnv no_runtime("XDG_RUNTIME_DIR", (in + QStringLiteral("/../no-runtime")).toUtf8());
        make_input(in, QStringLiteral("a.flac"));
        static QStringList said;
        said.clear();
        const QtMessageHandler before =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
                // The offscreen platform speaks of its own limits; what counts
                // is a word about a bus.
                if (text.contains(QLatin1String("bus"), Qt::CaseInsensitive))
                    said << text;
            });
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        BoxSeen box;
        run_batch(window, box);
        qInstallMessageHandler(before);
        QCOMPARE(box.text, QStringLiteral("All files have been converted."));
        QVERIFY(!seam(window).taskbar_taken());
        QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
#endif
    }

    // A batch that ends while the user is in another window asks for a look
    // before its box; one that ends before the user's eyes does not.
    void batch_end_asks_for_attention_when_inactive_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("inactive") << false;
        QTest::newRow("active") << true;
    }
    void batch_end_asks_for_attention_when_inactive()
    {
        QFETCH(bool, active);
        make_input(in, QStringLiteral("a.flac"));
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("Another program"));
        if (active) {
            window.activateWindow();
            QTRY_VERIFY(window.isActiveWindow());
        } else {
            elsewhere.show();
            QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
            elsewhere.activateWindow();
            QTRY_VERIFY(elsewhere.isActiveWindow());
            QVERIFY(!window.isActiveWindow());
        }
        BoxSeen box;
        int asked_by_box = -1;
        run_batch(window, box, [&] { asked_by_box = seam(window).attention_requests(); });
        QCOMPARE(asked_by_box, active ? 0 : 1);
    }

    // Folders dropped on their rows during a batch are the next batch's
    // choices, as through the dialogs: this batch keeps its own, and Convert
    // stays off until it is reported.
    void drops_during_a_batch()
    {
        qputenv("FAKE_FFMPEG_MODE", "hang");
        make_input(in, QStringLiteral("a.flac"));
        ConverterApp window;
        choose_all(window, fake_ffmpeg(), in, out);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(started_pids(log).size(), 1, 10000);

        const QString other = QDir::cleanPath(in + QStringLiteral("/../other"));
        const QString other_out = QDir::cleanPath(in + QStringLiteral("/../other-out"));
        QVERIFY(QDir().mkpath(other_out));
        QVERIFY(QDir().mkpath(other));
        make_input(in, QStringLiteral("../other/b.flac"));
        QVERIFY(drop_urls(&window, ui(window).flac_label->geometry().center(),
                          {QUrl::fromLocalFile(other)}));
        QVERIFY(drop_urls(&window, ui(window).output_label->geometry().center(),
                          {QUrl::fromLocalFile(other_out)}));
        QTRY_COMPARE(seam(window).output_folder(), other_out);
        QCOMPARE(seam(window).files(),
                 QStringList{QDir::toNativeSeparators(other + QStringLiteral("/b.flac"))});
        QVERIFY(!ui(window).convert_btn->isEnabled());
        QCOMPARE(seam(window).batch()->flac_files,
                 QStringList{QDir::toNativeSeparators(in + QStringLiteral("/a.flac"))});
        QCOMPARE(seam(window).batch()->output_folder, out);

        BoxSeen box;
        auto done =
            note_box(box, [&] { box.convert_enabled = ui(window).convert_btn->isEnabled(); });
        seam(window).batch()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(*done, 5000);
        QVERIFY(!box.convert_enabled);
        QVERIFY(ui(window).convert_btn->isEnabled());
    }
};

TARNWICK_TEST_MAIN(TestBatch)
#include "tst_batch.moc"

// The window at rest: what it shows when built, its glyphs and converter test,
// and the choices of converter and folders through the real dialogs.

#include "conversion_thread.h"
#include "converter_app.h"
#include "converter_program.h"
#include "processors.h"
#include "source_folder.h"
#include "window_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sched.h>
#endif

using namespace support;

namespace
{

// "found", "missing" or "none", read off the label's pixels.
QString glyph(const QLabel *label)
{
    // Asked by value, so the call yields a pixmap of its own even for a label that has none. Such
    // a pixmap is null, and converting it to an image would leave no pixels to read; the next test
    // answers "none" before that.
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return QStringLiteral("none");
    const QImage image = pixmap.toImage();
    // Compared for the exact, fully opaque colour. A shade blended with the background at this
    // point would match neither this test nor the next one and come out as "other".
    if (image.pixelColor(8, 4) == QColor(Qt::green))
        return QStringLiteral("found");
    // A red corner alone is not enough: the point that is green in the found glyph must also be
    // fully transparent here, so a solid red square does not pass for "missing".
    if (image.pixelColor(0, 0) == QColor(Qt::red) && image.pixelColor(8, 4).alpha() == 0)
        return QStringLiteral("missing");
    // A pixmap that is neither glyph gets a word of its own. No test expects it, so an altered
    // drawing fails the comparison with a readable value instead of counting as one of the known
    // states.
    return QStringLiteral("other");
}

// The folder a toolkit file dialog opens at when given none.
QString default_dialog_folder()
{
    // Built but not shown, so it does not count as the modal window that a test is about to
    // answer. The tests call this before they click, so nothing the real dialog does afterwards
    // can change the folder they expect.
    QFileDialog probe;
    return probe.directory().absolutePath();
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after every one and
// every row of a _data table. Each test writes its files under cwd or work, then builds a window
// on the stack, reads its widgets through ui() and its inner state through seam(), and works it
// with clicks or seam calls. Dialogs and message boxes hold up the call that opens them, so the
// code that answers them is set up beforehand. The search path, the environment and the working
// directory belong to the whole process, so whatever changes them has to put them back.
class TestConverterApp : public QObject
{
    Q_OBJECT

private:
    // One temporary tree for the whole suite, removed when the test object goes. The settings
    // folder and the folders of the single tests lie inside it.
    QTemporaryDir tmp;
    // The working directory of the running test, set by init(). A file named ffmpeg.exe placed
    // here is what a window finds at start.
    QString cwd;
    // Beside cwd, not inside it, so that a converter, source or target folder made here is not
    // found by way of the working directory.
    QString work;
    // Where the process was started. cleanup() goes back there, so that the process does not stay
    // inside a folder that is to be deleted.
    QString old_cwd;

    // A real FLAC file `name` in `folder`: each name its own recording, so
    // that an output made of another file does not pass for its own.
    static void put_flac(const QString &folder, const QString &name)
    {
        // Handed out in turn: the first call writes duo.flac, the second other.flac, the third
        // tiny.flac, and the fourth duo.flac again. Three calls in a row therefore give three
        // different recordings; files whose outputs must be told apart should lie within such a
        // run.
        static const char *const recordings[] = {"duo.flac", "other.flac", "tiny.flac"};
        // Counts on through all tests and rows, so which recording a name receives depends on what
        // ran before. Tests have to compare an output with the file it was made from, not with a
        // fixture they assume.
        static int made = 0;
        const QString recording = QLatin1String(recordings[made++ % 3]);
        write_file(folder + QLatin1Char('/') + name, read_file(fixture(recording)));
    }

    // A folder of the test's own, with the named files in it.
private slots:
    void initTestCase()
    {
        // Taken here because init() moves the process elsewhere before each test.
        old_cwd = QDir::currentPath();
        // The user's settings of this suite's own, never the real ones.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")));
        // The window as it starts on a machine without FFmpeg on the search
        // path, unless a test puts one there.
        set_search_path(tmp.path() + QStringLiteral("/no-programs"));
    }

    // Each test starts in an empty working directory of its own.
    void init()
    {
        // A failure in init() keeps the test itself from running, so no test writes to a path
        // built on a temporary folder that could not be made.
        QVERIFY(tmp.isValid());
        const QString base = case_folder(tmp.path());
        cwd = base + QStringLiteral("/cwd");
        work = base + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(cwd));
        QVERIFY(QDir().mkpath(work));
        // Comes after the folder is made, as a process cannot enter one that does not exist, and
        // before the test builds its window, which looks for the bare name ffmpeg.exe from here.
        QVERIFY(QDir::setCurrent(cwd));
    }

    // Also runs after a failed test. A failed check returns from the test at once and can leave a
    // dialog open, which would block the next test or be taken for the one it waits for.
    void cleanup()
    {
        QDir::setCurrent(old_cwd);
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    }

    // The program writes no settings, nor lets Qt's file dialog write them
    // for it: where there were none, none are left; where another program
    // kept its own, they stay exactly as they were.
    void dialogs_leave_the_settings_as_they_were_data()
    {
        QTest::addColumn<bool>("others"); // settings another Qt program left
        QTest::newRow("none before") << false;
        QTest::newRow("another program's") << true;
    }
    void dialogs_leave_the_settings_as_they_were()
    {
        QFETCH(bool, others);
        // Opens the settings anew on each call and copies all keys into a map, groups included, as
        // in "FileDialog/history". Two such maps compared show a key added, changed or lost.
        const auto stored = [] {
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            QMap<QString, QVariant> all;
            for (const QString &key : settings.allKeys())
                all.insert(key, settings.value(key));
            return all;
        };
        {
            // Lives in a block of its own: its destructor writes the changes out, so the settings
            // are in place before they are read as the state to keep and before a dialog opens.
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
#ifndef Q_OS_WIN
            // Must stay ahead of clear(): if the settings file does not lie inside the temporary
            // tree, the clearing below would empty the user's own.
            if (!settings.fileName().startsWith(tmp.path()))
                QSKIP("the settings were placed before the suite could move them");
#endif
            // The settings folder is shared by the whole suite, so what an earlier test or row
            // left there is dropped before this row sets the scene.
            settings.clear();
            if (others) {
                // One key in the group that Qt's own file dialog uses and one in an unrelated
                // group, so that both an overwritten history and a file replaced as a whole would
                // show.
                settings.setValue(QStringLiteral("FileDialog/history"),
                                  QStringList{QStringLiteral("file:///elsewhere")});
                settings.setValue(QStringLiteral("Other/kept"), 7);
            }
        }
        const QMap<QString, QVariant> before = stored();
        ConverterApp window;
        const QString target = work + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(target));
        // Set up before the click, because the click does not return until the dialog it opens is
        // closed; the function given here runs while the dialog is up and picks the folder. The
        // shared flag turns true once that has happened, so a dialog that did not open is reported
        // and not passed over.
        auto answered =
            on_next_modal([&](QWidget *modal) { choose(as_file_dialog(modal), target); });
        QTest::mouseClick(ui(window).output_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        // Shows that the dialog did its work. Unchanged settings would prove nothing if no folder
        // had been taken.
        QCOMPARE(seam(window).output_folder(), target);
        QCOMPARE(stored(), before);
#ifndef Q_OS_WIN
        // The maps cannot tell an empty settings file from an absent one, so the file itself is
        // looked for: present in the row where another program's keys were stored, absent in the
        // other.
        const QString file =
            QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        QCOMPARE(QFileInfo::exists(file), others);
#endif
    }

    // The window keeps its size and place where they fit the screen's free
    // area, and moves and shrinks into it as little as it must where they do
    // not: 1366 x 768 at 200 % is 683 x 384 of the window's own points.
    void window_placed_within_the_screen_data()
    {
        QTest::addColumn<QRect>("room");
        QTest::addColumn<QRect>("placed");
        const QRect wanted(100, 100, 600, 300);
        // The wanted window ends at 100 + 600 = 700 across and 100 + 300 = 400 down, inside 1920 x
        // 1050, so nothing moves.
        QTest::newRow("a large screen") << QRect(0, 0, 1920, 1050) << wanted;
        // The free area runs to 683 across and to 24 + 360 = 384 down. A window of 600 x 300 can
        // start no further than 683 - 600 = 83 and 384 - 300 = 84, so it moves from 100, 100 to
        // 83, 84 and keeps its size.
        QTest::newRow("1366 x 768 at 200 %, a title bar of 24")
            << QRect(0, 24, 683, 360) << QRect(83, 84, 600, 300);
        // Moving does not help when the area is smaller in both directions: 600 x 300 shrinks to
        // 500 x 250 and the window starts at the area's corner.
        QTest::newRow("smaller than the window") << QRect(0, 0, 500, 250) << QRect(0, 0, 500, 250);
        // The area runs from -1280 to 0 across, so the right edge lands on 0 and the left one on 0
        // - 600 = -600. Downwards 100 + 300 = 400 fits within 1000, and y stays at 100.
        QTest::newRow("a screen to the left of the first")
            << QRect(-1280, 0, 1280, 1000) << QRect(-600, 100, 600, 300);
    }
    void window_placed_within_the_screen()
    {
        QFETCH(QRect, room);
        QFETCH(QRect, placed);
        // The placing is a plain function of two rectangles, so these screens can be tried with no
        // window built and whatever screen the tests run on.
        QCOMPARE(ConverterAppSeam::placed_within(QRect(100, 100, 600, 300), room), placed);
    }

    void window_as_built()
    {
        ConverterApp window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
        // The same rectangle that the placing test starts from; it comes through unchanged where
        // the screen's free area has room for it.
        QCOMPARE(window.geometry(), QRect(100, 100, 600, 300));

        // Labels and buttons in one list, held as plain widgets. They share no text() in a common
        // base class, so the loop below reads the "text" property that both have.
        const QList<QPair<QWidget *, QString>> texts{
            {ui(window).ffmpeg_label, "FFmpeg:"},
            {ui(window).ffmpeg_browse_btn, "Browse..."},
            {ui(window).flac_label, "FLAC Folder:"},
            {ui(window).flac_select_btn, "Select FLAC Folder"},
            {ui(window).output_label, "Output Folder:"},
            {ui(window).output_select_btn, "Select Output Folder"},
            {ui(window).convert_btn, "Convert"},
            {ui(window).loading_message, " "},
        };
        for (const auto &[widget, text] : texts) {
            const QVariant shown = widget->property("text");
            QCOMPARE(shown.toString(), text);
        }
        // The state is shown by a picture, which glyph() reads further down, not by words in the
        // label.
        QVERIFY(ui(window).ffmpeg_status_label->text().isEmpty());

        // Lists are compared item by item, so the order of the messages is held to as well as
        // their wording.
        QCOMPARE(
            seam(window).loading_messages(),
            (QStringList{"Debugging vocals...", "Calculating guitar solo length...",
                         "Adjusting imaginary reverb...", "Looking up Apple's iPod keynote...",
                         "Polishing ones and zeros...", "Synchronizing time streams...",
                         "Reversing the polarity...", "Aligning drums with NTP server...",
                         "Importing additional CPU time...", "Calling my therapist...",
                         "Tuning the air guitar...", "Trying as hard as I can...",
                         "Judging your musical tastes...", "Reading the ALAC Wikipedia page...",
                         "Ironing out wrinkles...", "Thinking, learning..."}));

        // Kept as the bare name, not as a full path: it stands for whatever file of that name the
        // working directory holds when it is looked for.
        QCOMPARE(seam(window).converter(), QStringLiteral("ffmpeg.exe"));
        QVERIFY(seam(window).flac_folder().isEmpty());
        QVERIFY(seam(window).output_folder().isEmpty());
        QVERIFY(seam(window).files().isEmpty());
        // Neither the message ticker nor a batch is there before Convert has been pressed;
        // no_batch_of_nothing relies on the missing batch to show that none was started.
        QVERIFY(!seam(window).message_ticker());
        QVERIFY(!seam(window).batch());
        QCOMPARE(seam(window).processors(), processors::usable());
        QCOMPARE(seam(window).runs_at_once(), processors::runs_at_once(seam(window).processors()));

        // The converter row is judged at start, and neither the empty working directory nor the
        // search path offers one, so it shows "missing" at once. The two folder rows have had no
        // choice to judge and show nothing.
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("none"));
        QCOMPARE(glyph(ui(window).output_status_label), QStringLiteral("none"));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
        QVERIFY(!ui(window).convert_btn->isEnabled());
        QCOMPARE(ui(window).loading_message->alignment(), Qt::AlignCenter);
        // Least and greatest height are equal, which fixes the line at 20 however the window is
        // resized.
        QCOMPARE(ui(window).loading_message->minimumHeight(), 20);
        QCOMPARE(ui(window).loading_message->maximumHeight(), 20);
        // Asks whether the bar itself was hidden. The window is not shown here, so a check of
        // isVisible() would come out false for any of its widgets and prove nothing.
        QVERIFY(ui(window).progress_bar->isHidden());
    }

    void layout_rows_and_order()
    {
        ConverterApp window;
        auto *column = qobject_cast<QVBoxLayout *>(window.layout());
        QVERIFY(column);
        // Three rows, then the Convert button, the progress bar and the message line, each one
        // item of the column.
        QCOMPARE(column->count(), 6);
        // The widgets of each row from left to right, without the spacer that sits between the
        // second and the third.
        const QList<QList<QWidget *>> rows{
            {ui(window).ffmpeg_label, ui(window).ffmpeg_status_label, ui(window).ffmpeg_browse_btn},
            {ui(window).flac_label, ui(window).flac_status_label, ui(window).flac_select_btn},
            {ui(window).output_label, ui(window).output_status_label,
             ui(window).output_select_btn}};
        for (int i = 0; i < rows.size(); ++i) {
            auto *row = qobject_cast<QHBoxLayout *>(column->itemAt(i)->layout());
            QVERIFY(row);
            QCOMPARE(row->count(), 4);
            QCOMPARE(row->itemAt(0)->widget(), rows[i][0]);
            QCOMPARE(row->itemAt(1)->widget(), rows[i][1]);
            // The spacer takes up the spare width: it keeps the glyph beside its caption and
            // pushes the button to the right edge.
            QVERIFY(row->itemAt(2)->spacerItem());
            QCOMPARE(row->itemAt(3)->widget(), rows[i][2]);
        }
        QCOMPARE(column->itemAt(3)->widget(), ui(window).convert_btn);
        QCOMPARE(column->itemAt(4)->widget(), ui(window).progress_bar);
        QCOMPARE(column->itemAt(5)->widget(), ui(window).loading_message);

        // Glyphs sit right after their captions; buttons at the right edge.
        window.show();
        // The positions below mean something only after the layout has placed the widgets, which
        // is certain once the window is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // At the width of 600 that the window is built with, this asks for a glyph that starts
        // left of 200.
        QVERIFY(ui(window).ffmpeg_status_label->x() < window.width() / 3);
        QCOMPARE(ui(window).ffmpeg_browse_btn->geometry().right(),
                 ui(window).convert_btn->geometry().right());
        // At a width of 600 this asks for more than 540: the button spans the window but for its
        // margins.
        QVERIFY(ui(window).convert_btn->width() > window.width() * 9 / 10);
    }

    // However small the window is made, every text fits with room to spare.
    void smallest_window_fits_every_text()
    {
        ConverterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Far below what the layout allows, so the window stops at the least size that the layout
        // has worked out from its widgets.
        window.resize(1, 1);
        // Tried repeatedly, since a window system may carry out a resize some time after it was
        // asked for.
        QTRY_COMPARE(window.size(), window.minimumSize());
        for (const QPushButton *button : window.findChildren<QPushButton *>()) {
            const QFontMetrics metrics = button->fontMetrics();
            // The margin asked for is one line height of the button's own font, so it grows with
            // the font: a text 80 wide in a font 16 high needs a button of at least 96.
            QVERIFY2(button->width() >=
                         metrics.horizontalAdvance(button->text()) + metrics.height(),
                     qPrintable(button->text()));
        }
        for (const QLabel *label : window.findChildren<QLabel *>()) {
            // The glyph labels have no text and the message line holds a single space, so neither
            // has words to fit. The others need at least the plain width of their text.
            if (!label->text().trimmed().isEmpty())
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                         qPrintable(label->text()));
        }
    }

    // Each glyph is told to a screen reader: which row, and in which state; the
    // tooltip says the same.
    void status_labels_speak()
    {
        // A widget without an accessible interface gives a placeholder text, so the comparison
        // fails with a readable message and no null pointer is followed.
        const auto said = [](QWidget *widget, QAccessible::Text what) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
            return face ? face->text(what) : QStringLiteral("<no interface>");
        };
        // A failed QCOMPARE in here leaves this lambda and not the test: the failure is recorded
        // and the remaining rows are still checked. Separators are made native in the expected
        // text too, so the paths can be written with "/" on every platform.
        const auto check = [&](QLabel *label, const QString &row, const QString &state) {
            QCOMPARE(said(label, QAccessible::Name), row);
            QCOMPARE(said(label, QAccessible::Description), QDir::toNativeSeparators(state));
            QCOMPARE(label->toolTip(), QDir::toNativeSeparators(state));
        };
        // The description gives the full path, although the window holds the converter as the bare
        // name ffmpeg.exe.
        const QString converter = cwd + QStringLiteral("/ffmpeg.exe");
        {
            // Built before the program is written and gone before the next window is made. The row
            // is settled at start, so seeing the other state takes a new window.
            ConverterApp window;
            check(ui(window).ffmpeg_status_label, "FFmpeg status",
                  "FFmpeg not found: " + converter);
        }
        write_program(converter);
        ConverterApp window;
        check(ui(window).ffmpeg_status_label, "FFmpeg status", "FFmpeg found: " + converter);
        check(ui(window).flac_status_label, "FLAC folder status", "Nothing chosen yet");
        check(ui(window).output_status_label, "Output folder status", "Nothing chosen yet");
        QCOMPARE(said(ui(window).progress_bar, QAccessible::Name),
                 QStringLiteral("Conversion progress"));

        BoxSeen box;
        // The choice of a folder without FLAC files opens a warning that holds up
        // use_flac_folder() until it is closed, so the box has to be awaited before the call.
        auto warned = note_box(box);
        const QString empty = make_folder(work, QStringLiteral("empty"), {});
        seam(window).use_flac_folder(empty);
        QVERIFY(*warned);
        check(ui(window).flac_status_label, "FLAC folder status", "No FLAC files found: " + empty);
        // No box is awaited for this one: a folder that holds a FLAC file is taken without a word.
        const QString music = make_folder(work, QStringLiteral("music"), {"a.flac"});
        seam(window).use_flac_folder(music);
        check(ui(window).flac_status_label, "FLAC folder status", "FLAC files found: " + music);

        auto answered =
            on_next_modal([this](QWidget *modal) { choose(as_file_dialog(modal), work); });
        QTest::mouseClick(ui(window).output_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        check(ui(window).output_status_label, "Output folder status",
              "Output folder chosen: " + work);
    }

    void converter_test_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("link to a regular file") << "link" << true;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("missing path") << "missing" << false;
        QTest::newRow("broken link") << "broken link" << false;
        // A bare name is looked up in the working directory, unlike the rows above, which give a
        // full path.
        QTest::newRow("bare name in the working directory") << "relative" << true;
        QTest::newRow("bare name, nothing there") << "relative missing" << false;
    }
    void converter_test()
    {
        QFETCH(QString, kind);
        // Not const, because on Windows the row for a link turns the expectation round before the
        // check.
        QFETCH(bool, found);
        const QString target = work + QStringLiteral("/converter");
        QString path = work + QStringLiteral("/ffmpeg");
        if (kind == QLatin1String("file")) {
            write_program(path);
        } else if (kind == QLatin1String("link")) {
            write_program(target);
            QVERIFY(QFile::link(target, path));
#ifdef Q_OS_WIN
            // Qt's link there is a shortcut file, which Windows does not start.
            found = false;
#endif
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("broken link")) {
#ifdef Q_OS_WIN
            QSKIP("Qt makes a shortcut file on Windows, not a link");
#endif
            // The target is deliberately not written: a link may point at nothing, and such a link
            // must count as no converter.
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("relative")) {
            write_program(cwd + QStringLiteral("/tool"));
            // Replaces the full path by the bare name; the program lies in cwd, so it is found
            // only if the name is taken from the working directory.
            path = QStringLiteral("tool");
        } else if (kind == QLatin1String("relative missing")) {
            path = QStringLiteral("tool");
        }
        ConverterApp window;
        // Set after the window is built, so this asks about the given path alone and the search
        // made at start has no part in it.
        seam(window).set_converter(path);
        QCOMPARE(seam(window).converter_usable(), found);
    }

    // The test looks at the disk on every call.
    void converter_test_reads_the_disk_afresh()
    {
        ConverterApp window;
        // One window is asked three times while the file comes and goes. The first answer must not
        // be remembered, or the second and third would repeat it.
        QVERIFY(!seam(window).converter_usable());
        write_program(cwd + QStringLiteral("/ffmpeg.exe"));
        QVERIFY(seam(window).converter_usable());
        QVERIFY(QFile::remove(cwd + QStringLiteral("/ffmpeg.exe")));
        QVERIFY(!seam(window).converter_usable());
    }

    // At start the converter is ffmpeg.exe in the working folder; on Linux,
    // where there is none, the one named ffmpeg on the search path. Windows
    // keeps to the working folder.
    void converter_row_at_start_data()
    {
        QTest::addColumn<QString>("kind");    // what the working folder holds
        QTest::addColumn<QString>("on_path"); // on the search path: "program", "text" or ""
        QTest::addColumn<QString>("taken");   // the converter taken: "cwd", "path" or ""
        // The search path counts only where "/" is the separator. The rows that depend on it
        // expect "path" there and nothing on Windows, so one table serves both.
        const bool unix_rule = QDir::separator() == QLatin1Char('/');
        QTest::newRow("ffmpeg.exe file in working directory") << "file"
                                                              << ""
                                                              << "cwd";
        QTest::newRow("ffmpeg.exe directory in working directory") << "directory"
                                                                   << ""
                                                                   << "";
        QTest::newRow("nothing in working directory") << "none"
                                                      << ""
                                                      << "";
        QTest::newRow("working directory before the search path") << "file"
                                                                  << "program"
                                                                  << "cwd";
        QTest::newRow("ffmpeg on the search path") << "none"
                                                   << "program" << (unix_rule ? "path" : "");
        // A file with the right name that is not a program does not count, so the row ends as if
        // the search path were empty.
        QTest::newRow("no program on the search path") << "none"
                                                       << "text"
                                                       << "";
        // A Windows program left in a shared folder is passed over on Linux,
        // as a shell would pass over it.
        QTest::newRow("a Windows ffmpeg.exe in working directory")
            << "windows program"
            << "program" << (unix_rule ? "path" : "");
    }
    void converter_row_at_start()
    {
        QFETCH(QString, kind);
        QFETCH(QString, on_path);
        QFETCH(QString, taken);
        const QString path = cwd + QStringLiteral("/ffmpeg.exe");
        if (kind == QLatin1String("file"))
            write_program(path);
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("windows program")) {
            write_file(path, QByteArray("MZ\x90\0\3\0\0\0") + QByteArray(504, '\0'));
            // Made executable on purpose: without that bit the file could be passed over for its
            // permissions, and the row would not show that its content is what counts.
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        }
        const QString programs = work + QStringLiteral("/bin");
        // Made in every row, so that an empty search folder, one with a program and one with a
        // mere text file differ only in what they hold.
        QVERIFY(QDir().mkpath(programs));
        const QString searched = programs + QStringLiteral("/ffmpeg");
        if (on_path == QLatin1String("program"))
            write_program(searched);
        else if (on_path == QLatin1String("text"))
            write_file(searched, "not a program");
        // The window looks along the path while it is built, so the path is in place just before
        // and put back just after. The checks come later, since a failed one returns at once and
        // would leave this folder on the path for the tests that follow.
        set_search_path(programs);
        ConverterApp window;
        set_search_path(tmp.path() + QStringLiteral("/no-programs"));
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), taken.isEmpty() ? "missing" : "found");
        // Browse... is on exactly when no converter was taken; a found one leaves nothing to look
        // for.
        QCOMPARE(ui(window).ffmpeg_browse_btn->isEnabled(), taken.isEmpty());
        QVERIFY(!ui(window).convert_btn->isEnabled());
        // A converter from the search path is held by its path, and comparing file infos asks
        // whether it is the same file, however the path is spelled. In the other cases the bare
        // default name stays, even when nothing was found under it.
        if (taken == QLatin1String("path"))
            QCOMPARE(QFileInfo(seam(window).converter()), QFileInfo(searched));
        else
            QCOMPARE(seam(window).converter(), QStringLiteral("ffmpeg.exe"));
    }

    // A converter found at start that goes afterwards (removed, made a folder)
    // turns the row red with the reason, and Browse... comes back, wherever the
    // window finds out: choosing the folders, pressing Convert, a batch's end.
    void converter_gone_after_it_was_found_data()
    {
        QTest::addColumn<QString>("becomes"); // "removed" or "folder"
        QTest::addColumn<QString>("noticed"); // "folders", "convert" or "batch"
        QTest::newRow("removed, then the folders chosen") << "removed"
                                                          << "folders";
        QTest::newRow("a folder, then the folders chosen") << "folder"
                                                           << "folders";
        QTest::newRow("removed, then Convert pressed") << "removed"
                                                       << "convert";
        QTest::newRow("removed during a batch") << "removed"
                                                << "batch";
    }
    void converter_gone_after_it_was_found()
    {
        QFETCH(QString, becomes);
        QFETCH(QString, noticed);
        const QString converter = cwd + QStringLiteral("/ffmpeg.exe");
        // Written before the window is built, so that the row starts out as found and has
        // something to lose.
        write_program(converter);
        ConverterApp window;
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("found"));
        QVERIFY(!ui(window).ffmpeg_browse_btn->isEnabled());
        const QString flac = work + QStringLiteral("/flac");
        QVERIFY(QDir().mkpath(flac));
        write_tiny_flac(flac + QStringLiteral("/a.flac"));
        // Takes the program from its place in the working directory; the folder that may replace
        // it can be made only once the name is free. Called while a batch runs or between two
        // steps, depending on the row.
        const auto go = [&] {
            // Moved away: Windows lets no running program be removed, but any be moved.
            QVERIFY(QFile::rename(converter, work + QStringLiteral("/moved-away.exe")));
            if (becomes == QLatin1String("folder"))
                QVERIFY(QDir().mkpath(converter));
        };
        // Convert can be pressed only with both folders chosen while the converter is still there.
        // In the "folders" rows the choice itself has to make the discovery, so it is left until
        // the converter has gone.
        if (noticed != QLatin1String("folders")) {
            seam(window).use_flac_folder(flac);
            seam(window).use_output_folder(work);
            QVERIFY(ui(window).convert_btn->isEnabled());
        }
        if (noticed == QLatin1String("batch")) {
            // The converter goes while the batch runs: the row says so while
            // the end box is up, and each file that could not start, why.
            qputenv("FAKE_FFMPEG_SLEEP_MS", "300");
            // The log appears when the converter runs, which is the sign waited for below. Moving
            // the program earlier could stop even the first file from starting, and the test would
            // no longer be about a batch under way.
            const QString started = work + QStringLiteral("/converter.log");
            ScopedEnv logged("FAKE_FFMPEG_LOG", QFile::encodeName(started));
            write_tiny_flac(flac + QStringLiteral("/b.flac"));
            // Chosen a second time so that the new b.flac is among the files.
            seam(window).use_flac_folder(flac);
            // One at a time: a.flac occupies the converter while the program is moved, so b.flac
            // has still to be started and meets the missing program.
            seam(window).set_runs_at_once(1);
            BoxSeen seen;
            QString glyph_while_up;
            bool browse_while_up = false;
            // The state is noted while the box is up and compared after the batch. A check made
            // inside the function would only leave that function, and one made later alone could
            // not tell whether the row changed before the box or after it.
            auto answered = note_box(seen, [&] {
                glyph_while_up = glyph(ui(window).ffmpeg_status_label);
                browse_while_up = ui(window).ffmpeg_browse_btn->isEnabled();
            });
            QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
            // Unlike a click that opens a dialog, this one comes back with the work under way.
            QVERIFY(seam(window).batch_running());
            // Once the first file's converter runs.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);
            go();
            // Events are handled while this waits, and the box at the end is answered during that
            // time.
            QTRY_VERIFY_WITH_TIMEOUT(!seam(window).batch_running(), 60000);
            qunsetenv("FAKE_FFMPEG_SLEEP_MS");
            QVERIFY(*answered);
            QCOMPARE(glyph_while_up, QStringLiteral("missing"));
            QVERIFY(browse_while_up);
            QVERIFY2(
                seen.details.contains(reasons::words(Reason::of(Reason::What::converter_gone))),
                qPrintable(seen.details));
        } else {
            go();
            if (noticed == QLatin1String("folders")) {
                seam(window).use_flac_folder(flac);
                seam(window).use_output_folder(work);
            } else {
                // The press is answered as Browse... answers a missing file.
                BoxSeen seen;
                // Awaited before the press, which here opens the box itself and starts no batch.
                auto answered = note_box(seen);
                QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
                QVERIFY(!seam(window).batch_running());
                QVERIFY(*answered);
                QCOMPARE(seen.title, QStringLiteral("Error"));
                QCOMPARE(seen.icon, int(QMessageBox::Critical));
                QCOMPARE(seen.text,
                         QStringLiteral("The converter is no longer where it was found."));
                QCOMPARE(seen.informative, QStringLiteral("Choose it again with Browse..."));
            }
        }
        // Checked for all the rows: whichever way the loss was noticed, the window ends in the
        // same state.
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
        QVERIFY(!ui(window).convert_btn->isEnabled());
        const Reason why =
            Reason::of(becomes == QLatin1String("folder") ? Reason::What::converter_is_folder
                                                          : Reason::What::converter_gone);
        // Both values go in with one call to arg(), so a "%2" that happened to be part of the path
        // would not be taken for the place of the reason.
        QCOMPARE(ui(window).ffmpeg_status_label->toolTip(),
                 QStringLiteral("FFmpeg not found: %1 (%2)")
                     .arg(QDir::toNativeSeparators(converter), reasons::words(why)));
    }

    // A folder dropped from a file manager on the FLAC row or the output row is
    // that row's choice, as through its dialog; anything else is refused with
    // the usual drag feedback, and nothing changes.
    void drops_data()
    {
        QTest::addColumn<QString>("row");  // flac, output or converter
        QTest::addColumn<QString>("what"); // flac folder, empty folder, file, two, web
        QTest::addColumn<bool>("taken");
        QTest::newRow("FLAC folder on the FLAC row") << "flac"
                                                     << "flac folder" << true;
        // "Taken" is about the drop, not about what the folder holds: this one is accepted, and
        // the warning about missing files follows as it does after the dialog.
        QTest::newRow("folder without FLAC files on the FLAC row") << "flac"
                                                                   << "empty folder" << true;
        QTest::newRow("folder on the output row") << "output"
                                                  << "empty folder" << true;
        QTest::newRow("folder on the converter row") << "converter"
                                                     << "flac folder" << false;
        QTest::newRow("file on the FLAC row") << "flac"
                                              << "file" << false;
        QTest::newRow("file on the output row") << "output"
                                                << "file" << false;
        QTest::newRow("two folders") << "flac"
                                     << "two" << false;
        QTest::newRow("a web address") << "output"
                                       << "web" << false;
    }
    void drops()
    {
        QFETCH(QString, row);
        QFETCH(QString, what);
        QFETCH(bool, taken);
        const QString flac = work + QStringLiteral("/music");
        const QString empty = work + QStringLiteral("/empty");
        QVERIFY(QDir().mkpath(flac));
        QVERIFY(QDir().mkpath(empty));
        write_tiny_flac(flac + QStringLiteral("/a.flac"));
        // Present before the window is built, so that only the two folders are missing and the
        // last part of the test can see Convert come on.
        write_program(cwd + QStringLiteral("/ffmpeg.exe"));
        QList<QUrl> urls;
        if (what == QLatin1String("flac folder"))
            urls << QUrl::fromLocalFile(flac);
        else if (what == QLatin1String("empty folder"))
            urls << QUrl::fromLocalFile(empty);
        else if (what == QLatin1String("file"))
            urls << QUrl::fromLocalFile(flac + QStringLiteral("/a.flac"));
        else if (what == QLatin1String("two"))
            urls << QUrl::fromLocalFile(flac) << QUrl::fromLocalFile(empty);
        else
            urls << QUrl(QStringLiteral("https://example.org/music/"));

        ConverterApp window;
        // Shown first, because the place of the drop is read from the laid-out position of the
        // caption.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Where a person lets go: on the row's caption, not its button.
        const QLabel *caption = row == QLatin1String("flac")     ? ui(window).flac_label
                                : row == QLatin1String("output") ? ui(window).output_label
                                                                 : ui(window).ffmpeg_label;
        QCOMPARE(drop_urls(&window, caption->geometry().center(), urls), taken);
        // The choice is made once the drop has ended, as the event loop runs.
        BoxSeen warning;
        std::shared_ptr<bool> warned;
        // Only this pairing ends in a warning. Waiting for the box from here is early enough, as
        // the folder is not looked at before events are handled again.
        if (what == QLatin1String("empty folder") && row == QLatin1String("flac"))
            warned = note_box(warning);
        if (!taken) {
            // Gives a choice that was wrongly put off time to come through, so that the checks
            // below do not pass merely because they were made too soon.
            QTest::qWait(50);
            QVERIFY(!QApplication::activeModalWidget());
            QVERIFY(seam(window).flac_folder().isEmpty());
            QVERIFY(seam(window).output_folder().isEmpty());
            QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("none"));
            QCOMPARE(glyph(ui(window).output_status_label), QStringLiteral("none"));
            return;
        }
        if (row == QLatin1String("output")) {
            QTRY_COMPARE(seam(window).output_folder(), QDir::cleanPath(empty));
            QCOMPARE(glyph(ui(window).output_status_label), QStringLiteral("found"));
            QVERIFY(seam(window).flac_folder().isEmpty());
        } else if (what == QLatin1String("flac folder")) {
            // The file list holds full paths with the platform's own separators, so the expected
            // one is built the same way.
            QTRY_COMPARE(seam(window).files(),
                         QStringList{QDir::toNativeSeparators(flac + QStringLiteral("/a.flac"))});
            QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("found"));
            // As after the dialog: the output folder next makes Convert come on.
            QVERIFY(!ui(window).convert_btn->isEnabled());
            QVERIFY(drop_urls(&window, ui(window).output_label->geometry().center(),
                              {QUrl::fromLocalFile(empty)}));
            QTRY_VERIFY(ui(window).convert_btn->isEnabled());
        } else {
            QTRY_VERIFY(*warned);
            QCOMPARE(warning.title, QStringLiteral("No FLAC Files"));
            QCOMPARE(warning.text,
                     QStringLiteral("No .flac files found in the selected directory."));
            QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("missing"));
            // A folder without FLAC files is still remembered as the chosen one; only its glyph
            // says that it has none.
            QCOMPARE(seam(window).flac_folder(), QDir::cleanPath(empty));
        }
    }

    // The count is of the processors the program may run on, as taskset or a
    // container's cpuset leaves them, not of all the machine has.
    void cpu_count_is_the_programs()
    {
#ifdef Q_OS_WIN
        QSKIP("the Windows suite runs under Wine, which keeps no affinity of its own");
#else
        cpu_set_t before;
        // Process number 0 means the caller, so this is the set of processors the suite itself was
        // given.
        QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
        if (CPU_COUNT(&before) < 2)
            QSKIP("one processor: nothing to narrow");
        // Puts the old set back however the test is left, including through a failed check;
        // otherwise the later tests would stay confined to two processors.
        const auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof before, &before); });
        QCOMPARE(processors::usable(), CPU_COUNT(&before));
        // Two processors of those the suite was given, as `taskset -c` leaves them.
        cpu_set_t two;
        // The set starts out with arbitrary content and has to be emptied before processors are
        // added to it.
        CPU_ZERO(&two);
        // Takes the first two processors that are in the old set, not simply 0 and 1, which the
        // suite may not be allowed to use. From a set of 2, 5 and 7 it picks 2 and 5 and then
        // stops.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        QCOMPARE(processors::usable(), 2);
        ConverterApp window;
        // With two usable processors the window runs one conversion at a time. It is built after
        // the narrowing, so that it counts the narrowed set.
        QCOMPARE(seam(window).runs_at_once(), 1);
#endif
    }

    void browse_accepts_any_regular_file_data()
    {
        QTest::addColumn<bool>("others_set");
        QTest::newRow("folders chosen: Convert comes on") << true;
        QTest::newRow("folders not chosen: Convert stays off") << false;
    }
    void browse_accepts_any_regular_file()
    {
        QFETCH(bool, others_set);
        ConverterApp window;
        // The folders come first, so that in this row the converter is the one thing missing and
        // its choice is what turns Convert on.
        if (others_set) {
            seam(window).use_flac_folder(
                make_folder(work, QStringLiteral("flac"), {QStringLiteral("a.flac")}));
            seam(window).use_output_folder(work);
        }
        const QString tool = work + QStringLiteral("/some-tool.bin");
        write_program(tool);

        QString caption;
        QStringList filters;
        QString folder;
        // This and the mode start with values the test does not expect, so they pass only if the
        // function below has read them from the dialog.
        bool own_dialog = false;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            folder = dialog->directory().absolutePath();
            own_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
            mode = dialog->fileMode();
            // The first filter shows just ffmpeg.exe. The tool has another name, so the dialog is
            // switched to all files before it is picked.
            dialog->selectNameFilter(QStringLiteral("All Files (*)"));
            choose(dialog, tool);
        });
        const QString expected_folder = default_dialog_folder();
        QTest::mouseClick(ui(window).ffmpeg_browse_btn, Qt::LeftButton);
        QVERIFY(*answered);

        QCOMPARE(caption, QStringLiteral("Select ffmpeg.exe"));
        QCOMPARE(filters, (QStringList{"Executable Files (ffmpeg.exe)", "All Files (*)"}));
        QCOMPARE(folder, expected_folder);
        QVERIFY(own_dialog);
        QCOMPARE(mode, QFileDialog::ExistingFile);

        // A picked converter is held by its full path, unlike the bare name used at start, and so
        // no longer depends on the working directory.
        QCOMPARE(seam(window).converter(), tool);
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("found"));
        QVERIFY(!ui(window).ffmpeg_browse_btn->isEnabled());
        QCOMPARE(ui(window).convert_btn->isEnabled(), others_set);
    }

    // The file is gone by the time it is tested: the error box, and the row stays.
    void browse_rejects_what_is_not_a_regular_file()
    {
        ConverterApp window;
        const QString tool = work + QStringLiteral("/ffmpeg.exe");
        // An empty file is enough: the dialog only wants one that exists, and it is deleted before
        // the window looks at it.
        write_file(tool, "");
        BoxSeen box;
        std::shared_ptr<bool> box_seen;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            choose(dialog, tool);
            // After the pick and before control returns to the window, so the dialog has accepted
            // a file that its caller no longer finds.
            QFile::remove(tool);
            // Awaited only now, from inside the first answer: set up together with it, this would
            // have met the file dialog and not the error box. The pointer stays null if the dialog
            // did not open, hence the double check below.
            box_seen = note_box(box);
        });
        QTest::mouseClick(ui(window).ffmpeg_browse_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QVERIFY(box_seen && *box_seen);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, QStringLiteral("ffmpeg.exe not found at the selected location."));
        QCOMPARE(box.icon, int(QMessageBox::Critical));
        // The path is kept although it was refused; the row shows "missing" and Browse... stays on
        // for another try.
        QCOMPARE(seam(window).converter(), tool);
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
    }

    // A file the system cannot run for this user is no converter: refused at
    // start as the default ffmpeg.exe, and when picked, with the reason.
    void converter_that_cannot_run_is_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason>("why");
        using What = Reason::What;
        QTest::newRow("program without its execute bit")
            << "no execute bit" << Reason::of(What::converter_not_executable);
        QTest::newRow("FLAC file marked executable")
            << "flac" << Reason::of(What::converter_not_runnable);
        QTest::newRow("program for another machine")
            << "other machine" << Reason::of(What::converter_not_runnable);
        // This reason carries the interpreter's path with it, so the comparison also covers which
        // interpreter was found missing.
        QTest::newRow("script whose interpreter is missing")
            << "script" << Reason::of(What::converter_script, "/nonexistent/sh");
    }
    void converter_that_cannot_run_is_refused()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows judges a converter by its header: the Windows suite covers it");
#else
        QFETCH(QString, kind);
        QFETCH(Reason, why);
        const QString tool = cwd + QStringLiteral("/ffmpeg.exe");
        if (kind == QLatin1String("no execute bit")) {
            write_program(tool);
            // Content that would run, with the right to run it taken away: the permissions are all
            // that is wrong. The other kinds do the reverse and receive the execute bit further
            // down.
            QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
        } else if (kind == QLatin1String("flac")) {
            write_tiny_flac(tool);
        } else if (kind == QLatin1String("other machine")) {
            write_program(tool);
            QByteArray image = read_file(tool);
            // The two bytes changed below have their meaning only in an ELF header, so anything
            // else stops the test here.
            QVERIFY(image.startsWith("\x7f"
                                     "ELF"));
            // e_machine: a kind of processor this one is not.
            image[18] = image.at(18) == char(0xb7) ? char(0x3e) : char(0xb7);
            // The machine field takes two bytes, at 18 and 19. The line above writes one of two
            // values, whichever the file does not already have, so the result differs from the
            // real one in either case; this byte completes the field.
            image[19] = 0;
            write_file(tool, image);
            // The kernel keeps two files of its own here, "register" and "status"; more than two
            // means that handlers are set up, and one of them might run a program for another
            // machine after all. Where the folder is absent the list is empty and the test goes
            // on.
            if (QDir(QStringLiteral("/proc/sys/fs/binfmt_misc")).entryList(QDir::Files).size() > 2)
                QSKIP("this machine registers handlers for other formats");
        } else {
            write_file(tool, "#!/nonexistent/sh\nexit 0\n");
        }
        // With the execute bit set, permissions are no reason to refuse these files, and what
        // remains is their content.
        if (kind != QLatin1String("no execute bit"))
            QVERIFY(QFile::setPermissions(tool,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        {
            // First the refusal at start: the tool lies in the working directory under the default
            // name. This window is gone before the next one tries the same file through Browse...
            ConverterApp window;
            QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
            QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
        }

        ConverterApp window;
        // Both folders are chosen, so that the refused converter is all that keeps Convert off at
        // the end.
        seam(window).use_flac_folder(
            make_folder(work, QStringLiteral("flac"), {QStringLiteral("a.flac")}));
        seam(window).use_output_folder(work);
        BoxSeen box;
        std::shared_ptr<bool> box_seen;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            dialog->selectNameFilter(QStringLiteral("All Files (*)"));
            choose(dialog, tool);
            box_seen = note_box(box);
        });
        QTest::mouseClick(ui(window).ffmpeg_browse_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QVERIFY(box_seen && *box_seen);
        // Found, and refused: the headline says it cannot be used, not that
        // nothing is there.
        QCOMPARE(box.text, QStringLiteral("ffmpeg.exe cannot be used as the converter."));
        // The reason is asked for directly as well, so the box is held to the same words as the
        // check that refused the file.
        QCOMPARE(converter_program::refusal(tool), why);
        QCOMPARE(box.informative, as_sentence(reasons::words(why)));
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
        QVERIFY(!ui(window).convert_btn->isEnabled());
#endif
    }

    // Each button opens its dialog with the mouse, and with Return when it has
    // the focus, as in a dialog.
    void cancelling_a_dialog_changes_nothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("title");
        // Two ways of pressing for three buttons, six rows in all, each named after both.
        for (const char *press : {"mouse", "Return"}) {
            QTest::addRow("converter, %s", press) << "ffmpeg" << press << "Select ffmpeg.exe";
            QTest::addRow("FLAC folder, %s", press) << "flac" << press << "Select FLAC Folder";
            QTest::addRow("output folder, %s", press)
                << "output" << press << "Select Output Folder";
        }
    }
    void cancelling_a_dialog_changes_nothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, press);
        QFETCH(QString, title);
        ConverterApp window;
        const QString flac = make_folder(work, QStringLiteral("flac"), {QStringLiteral("a.flac")});
        // Gives a cancelled FLAC dialog something to lose. The converter stays at its default and
        // the output folder stays empty, so both kinds of row are covered.
        seam(window).use_flac_folder(flac);
        const QString before_path = seam(window).converter();
        const QStringList before_files = seam(window).files();
        // The three glyphs joined in row order, here "missing", "found" and "none", let one
        // comparison at the end cover them all.
        const QString before_glyphs = glyph(ui(window).ffmpeg_status_label) +
                                      glyph(ui(window).flac_status_label) +
                                      glyph(ui(window).output_status_label);

        QString seen_title;
        auto answered = on_next_modal([&seen_title](QWidget *modal) {
            seen_title = modal->windowTitle();
            as_file_dialog(modal)->reject();
        });
        QPushButton *pressed = button == QLatin1String("ffmpeg") ? ui(window).ffmpeg_browse_btn
                               : button == QLatin1String("flac") ? ui(window).flac_select_btn
                                                                 : ui(window).output_select_btn;
        if (press == QLatin1String("mouse"))
            QTest::mouseClick(pressed, Qt::LeftButton);
        else
            QTest::keyClick(pressed, Qt::Key_Return);
        QVERIFY(*answered);
        QCOMPARE(seen_title, title);
        QCOMPARE(seam(window).converter(), before_path);
        QCOMPARE(seam(window).flac_folder(), flac);
        QCOMPARE(seam(window).files(), before_files);
        QVERIFY(seam(window).output_folder().isEmpty());
        QCOMPARE(glyph(ui(window).ffmpeg_status_label) + glyph(ui(window).flac_status_label) +
                     glyph(ui(window).output_status_label),
                 before_glyphs);
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
    }

    void choose_flac_folder_through_the_dialog()
    {
        ConverterApp window;
        // Two names that count, in different case, and two that do not: one with another suffix,
        // one with .flac in the middle only.
        const QString flac =
            make_folder(work, QStringLiteral("music"),
                        {QStringLiteral("b.flac"), QStringLiteral("a.FLAC"),
                         QStringLiteral("c.mp3"), QStringLiteral("notes.flac.txt")});
        // A folder whose name ends in .flac, which must not be listed as a file.
        QVERIFY(QDir().mkpath(flac + QStringLiteral("/d.flac")));

        QString caption;
        QString folder;
        QFileDialog::Options options;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            caption = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            options = dialog->options();
            choose(dialog, flac);
        });
        const QString expected_folder = default_dialog_folder();
        QTest::mouseClick(ui(window).flac_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QCOMPARE(caption, QStringLiteral("Select FLAC Folder"));
        QCOMPARE(folder, expected_folder);
        // Compared as a whole, so an option added to this dialog shows up here. The output
        // folder's dialog differs: it also turns the system's own dialog off.
        QCOMPARE(options, QFileDialog::Options(QFileDialog::ShowDirsOnly));

        QCOMPARE(seam(window).flac_folder(), flac);
        QStringList expected;
        // The files are expected in the order that os_order() gives for this folder, not sorted by
        // name, so the list is filtered and not written out.
        for (const QString &name : os_order(flac)) {
            if (name == QLatin1String("a.FLAC") || name == QLatin1String("b.flac"))
                expected << QDir::toNativeSeparators(flac + QLatin1Char('/') + name);
        }
        QCOMPARE(seam(window).files(), expected);
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("found"));
        QVERIFY(!ui(window).convert_btn->isEnabled()); // no converter, no output folder yet
    }

    void folder_without_flac_files_warns()
    {
        ConverterApp window;
        // Written after the window was built, so the converter row still shows "missing"; Convert
        // comes on all the same, since the choice of a folder looks at the disk.
        write_program(cwd + QStringLiteral("/ffmpeg.exe"));
        seam(window).use_output_folder(work);
        seam(window).use_flac_folder(
            make_folder(work, QStringLiteral("good"), {QStringLiteral("a.flac")}));
        QVERIFY(ui(window).convert_btn->isEnabled());

        const QString empty = make_folder(work, QStringLiteral("mp3s"), {QStringLiteral("c.mp3")});
        BoxSeen box;
        auto seen = note_box(box);
        seam(window).use_flac_folder(empty);
        QVERIFY(*seen);
        QCOMPARE(box.title, QStringLiteral("No FLAC Files"));
        QCOMPARE(box.text, QStringLiteral("No .flac files found in the selected directory."));
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        // The new choice replaces the earlier folder, and the file list is emptied with it:
        // nothing of "good" is left to be converted by mistake.
        QCOMPARE(seam(window).flac_folder(), empty);
        QVERIFY(seam(window).files().isEmpty());
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("missing"));
        QVERIFY(ui(window).convert_btn->isEnabled()); // only ever enabled by a choice
        // The chosen folder has no sub-folders, so the warning has nothing to add.
        QVERIFY(box.informative.isEmpty());
    }

    // A library of Artist/Album folders chosen at its top: the warning keeps its
    // words and adds what the sub-folders hold.
    void folder_of_album_folders_says_what_is_below()
    {
        ConverterApp window;
        const QString library =
            make_folder(work, QStringLiteral("library"), {QStringLiteral("cover.jpg")});
        // Three folders with two FLAC names each make the 6 files in 3 folders of the message. The
        // third lies one level deeper, so the count goes all the way down, and Artist, Other and
        // Live are not counted because they hold no such file themselves.
        for (const char *album : {"Artist/Album One", "Artist/Album Two", "Other/Live/CD1"}) {
            const QString folder = library + QLatin1Char('/') + QLatin1String(album);
            QVERIFY(QDir().mkpath(folder));
            // All three get the same FLAC content; notes.txt is left out of the count for its name
            // alone.
            for (const char *track : {"01.flac", "02.FLAC", "notes.txt"})
                write_tiny_flac(folder + QLatin1Char('/') + QLatin1String(track));
        }
        BoxSeen box;
        auto seen = note_box(box);
        seam(window).use_flac_folder(library);
        QVERIFY(*seen);
        QCOMPARE(box.title, QStringLiteral("No FLAC Files"));
        QCOMPARE(box.text, QStringLiteral("No .flac files found in the selected directory."));
        QCOMPARE(box.informative,
                 QStringLiteral("Its sub-folders hold 6 FLAC files, in 3 folders. Only the files "
                                "directly inside the chosen folder are converted: choose a folder "
                                "that holds them."));
    }

    // The folder disappears between the choice and the scan.
    void unreadable_folder_is_not_taken_as_empty()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps a folder that the open dialog watches from being removed");
#endif
        ConverterApp window;
        const QString flac =
            make_folder(work, QStringLiteral("vanishing"), {QStringLiteral("a.flac")});
        BoxSeen box;
        std::shared_ptr<bool> box_seen;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            choose(dialog, flac);
            // After the pick and before the window reads the folder, so the scan meets a path that
            // is no longer there.
            QDir(flac).removeRecursively();
            box_seen = note_box(box);
        });
        QTest::mouseClick(ui(window).flac_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QVERIFY(box_seen && *box_seen);
        QCOMPARE(box.title, QStringLiteral("No FLAC Files"));
        // Another text than for a folder without FLAC files, so that a folder that could not be
        // read is not reported as empty.
        QCOMPARE(box.text, QStringLiteral("The selected directory could not be read."));
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        QVERIFY(seam(window).files().isEmpty());
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("missing"));
        // How the two cases are kept apart: a folder that cannot be read gives no list at all,
        // while a readable one without FLAC files gives an empty list.
        QCOMPARE(source_folder::scan(flac), std::nullopt);
    }

    void output_folder_dialog_data()
    {
        QTest::addColumn<bool>("flac_chosen");
        // The working folder: "", the program's own, or the root (a desktop's
        // launcher starts programs in either), which hold nothing of the user's.
        QTest::addColumn<QString>("started_in");
        QTest::newRow("before a FLAC folder: toolkit default") << false << "";
        QTest::newRow("after a FLAC folder: opens there") << true << "";
        QTest::newRow("started in its own folder: the home folder") << false << "program";
        QTest::newRow("started in its own folder, after a FLAC folder") << true << "program";
        QTest::newRow("started in the root folder: the home folder") << false << "root";
    }
    void output_folder_dialog()
    {
        QFETCH(bool, flac_chosen);
        QFETCH(QString, started_in);
        // True for the root folder as well as for the program's own; both are expected to lead to
        // the home folder.
        const bool in_program_folder = !started_in.isEmpty();
        // Done before the window is built and the dialog opens. cleanup() leads back to the old
        // directory whatever this test chose.
        if (started_in == QLatin1String("program"))
            QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
        else if (started_in == QLatin1String("root"))
            QVERIFY(QDir::setCurrent(QDir::rootPath()));
        ConverterApp window;
        QString flac;
        if (flac_chosen) {
            flac = make_folder(work, QStringLiteral("flac"), {QStringLiteral("a.flac")});
            seam(window).use_flac_folder(flac);
        }
        const QString target = make_folder(work, QStringLiteral("target"), {});
        QString caption;
        QString folder;
        QFileDialog::Options options;
        auto answered = on_next_modal([&](QWidget *modal) {
            QFileDialog *dialog = as_file_dialog(modal);
            caption = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            options = dialog->options();
            choose(dialog, target);
        });
        // The chosen FLAC folder comes first, whatever the working directory is; then the home
        // folder for the two unhelpful places; and only then the toolkit's own default, asked for
        // before the click.
        const QString expected_folder = flac_chosen         ? flac
                                        : in_program_folder ? QDir::homePath()
                                                            : default_dialog_folder();
        QTest::mouseClick(ui(window).output_select_btn, Qt::LeftButton);
        QVERIFY(*answered);
        QCOMPARE(caption, QStringLiteral("Select Output Folder"));
        QCOMPARE(folder, expected_folder);
        QCOMPARE(options, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        QCOMPARE(seam(window).output_folder(), target);
        QCOMPARE(glyph(ui(window).output_status_label), QStringLiteral("found"));
    }

    // The converter glyph changes only at start and through Browse, but Convert
    // asks the disk.
    void converter_placed_after_start_enables_convert()
    {
        ConverterApp window;
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        // With no converter there yet, this choice cannot turn Convert on. It is the next one,
        // made after the program is written, that looks again and finds all three.
        seam(window).use_output_folder(work);
        write_program(cwd + QStringLiteral("/ffmpeg.exe"));
        seam(window).use_flac_folder(
            make_folder(work, QStringLiteral("flac"), {QStringLiteral("a.flac")}));
        QVERIFY(ui(window).convert_btn->isEnabled());
        QCOMPARE(glyph(ui(window).ffmpeg_status_label), QStringLiteral("missing"));
        QVERIFY(ui(window).ffmpeg_browse_btn->isEnabled());
    }

    // The folder is read again when Convert is pressed: what came since the
    // choice is converted and named, what went is named as gone and is no
    // failure, and what comes while the batch runs is named as not converted.
    void folder_read_again_at_convert_data()
    {
        // The columns follow the course of a test: what the folder holds when chosen, what changes
        // before Convert, what comes during the batch, and then the files converted and the box
        // shown at the end.
        QTest::addColumn<QStringList>("chosen"); // in the folder when it is chosen
        QTest::addColumn<QStringList>("added");  // then, before Convert
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("during"); // added while the batch runs
        QTest::addColumn<QStringList>("converted");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("grouped");
        QTest::newRow("nothing changed")
            << QStringList{"a.flac", "b.flac"} << QStringList() << QStringList() << QStringList()
            << QStringList{"a.flac", "b.flac"} << "All files have been converted."
            << int(QMessageBox::Information) << "";
        // The late a.flac is converted like the others, so the box keeps its plain message and
        // icon and names the file only in its details.
        QTest::newRow("a file added after the choice")
            << QStringList{"b.flac"} << QStringList{"a.flac"} << QStringList() << QStringList()
            << QStringList{"a.flac", "b.flac"} << "All files have been converted."
            << int(QMessageBox::Information)
            << "FLAC files added to the folder since it was chosen (1):\n    a.flac";
        QTest::newRow("a file removed after the choice")
            << QStringList{"a.flac", "b.flac"} << QStringList() << QStringList{"b.flac"}
            << QStringList() << QStringList{"a.flac"} << "All files have been converted."
            << int(QMessageBox::Information)
            << "FLAC files gone from the folder since it was chosen (1):\n    b.flac";
        // Numbers are ordered by value: "2 - e" comes before "9 - b", and "10 - c" before "a". All
        // the files first chosen are gone here, and the batch runs on the two new ones alone.
        QTest::newRow("added and removed, in name order")
            << QStringList{"a.flac", "10 - c.flac"} << QStringList{"9 - b.flac", "2 - e.flac"}
            << QStringList{"a.flac", "10 - c.flac"} << QStringList()
            << QStringList{"2 - e.flac", "9 - b.flac"} << "All files have been converted."
            << int(QMessageBox::Information)
            << "FLAC files added to the folder since it was chosen (2):\n    2 - e.flac\n    "
               "9 - b.flac\n\nFLAC files gone from the folder since it was chosen (2):\n    "
               "10 - c.flac\n    a.flac";
        // The message no longer speaks of all files, and the icon turns to a warning, because one
        // FLAC file in the folder has no output.
        QTest::newRow("a file added while the batch runs")
            << QStringList{"a.flac"} << QStringList() << QStringList() << QStringList{"b.flac"}
            << QStringList{"a.flac"}
            << "1 file has been converted. 1 FLAC file added to the folder during the "
               "conversion was not converted."
            << int(QMessageBox::Warning)
            << "FLAC files added to the folder during the conversion, not converted (1):\n    "
               "b.flac";
        // From a and b, c is added and a removed, so b and c are converted; d and e come too late.
        // The details name the unconverted files first, then the added ones, then those that are
        // gone.
        QTest::newRow("everything changes")
            << QStringList{"a.flac", "b.flac"} << QStringList{"c.flac"} << QStringList{"a.flac"}
            << QStringList{"d.flac", "e.flac"} << QStringList{"b.flac", "c.flac"}
            << "2 files have been converted. 2 FLAC files added to the folder during the "
               "conversion were not converted."
            << int(QMessageBox::Warning)
            << "FLAC files added to the folder during the conversion, not converted (2):\n    "
               "d.flac\n    e.flac\n\nFLAC files added to the folder since it was chosen (1):\n"
               "    c.flac\n\nFLAC files gone from the folder since it was chosen (1):\n    "
               "a.flac";
    }
    void folder_read_again_at_convert()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, during);
        QFETCH(QStringList, converted);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(QString, grouped);
        if (real_converter().isEmpty())
            QSKIP(without_ffmpeg());
        const QString flac = make_folder(work, QStringLiteral("flac"), {});
        const QString out = make_folder(work, QStringLiteral("out"), {});
        for (const QString &name : chosen)
            put_flac(flac, name);
        ConverterApp window;
        // Called while the folder holds just the first files, so that these are what the window
        // remembers as chosen. The additions and removals below are measured against them.
        choose_all(window, real_converter(), flac, out);
        QVERIFY(ui(window).convert_btn->isEnabled());
        for (const QString &name : added)
            put_flac(flac, name);
        for (const QString &name : removed)
            QVERIFY(QFile::remove(flac + QLatin1Char('/') + name));

        BoxSeen box;
        // The function puts the late files in place while the batch is at work; they must not join
        // it.
        QVERIFY(convert_and_note(window, box, [&] {
            for (const QString &name : during)
                put_flac(flac, name);
        }));
        QCOMPARE(box.title, QStringLiteral("Conversion Complete"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.grouped, grouped);
        // Every file the batch took, converted; none of those gone or still to come.
        QStringList taken;
        // The outcomes can still be read after the batch has ended. They are gathered by file
        // name, so one file too many shows up as well as one missing.
        for (const Outcome &outcome : seam(window).batch()->outcomes()) {
            taken << QFileInfo(outcome.input).fileName();
            QCOMPARE(outcome.verdict.kind, Verdict::Kind::converted);
        }
        // Sorted because the order in which the batch took the files is not what this test is
        // about.
        taken.sort();
        QCOMPARE(taken, converted);
        QStringList outputs = QDir(out).entryList(QDir::Files);
        QStringList expected_outputs;
        // Just the last suffix is replaced, so "2 - e.flac" is expected as "2 - e.m4a".
        for (const QString &name : converted)
            expected_outputs << QFileInfo(name).completeBaseName() + QStringLiteral(".m4a");
        outputs.sort();
        expected_outputs.sort();
        // The whole listing is compared, so an output for a removed or late file would fail here.
        QCOMPARE(outputs, expected_outputs);
        // Both files are decoded and their samples compared; the conversion is lossless, so they
        // must be equal. As neighbouring files hold different recordings, an output made from the
        // wrong one would show.
        if (!real_ffmpeg().isEmpty()) {
            for (const QString &name : converted)
                QCOMPARE(decode_pcm16(batch_plan::output_path(name, out)),
                         decode_pcm16(flac + QLatin1Char('/') + name));
        }
        // The box says that all were converted only when every FLAC file now
        // in the folder has its output.
        if (box.text == QLatin1String("All files have been converted.")) {
            for (const QString &file : source_folder::scan(flac).value_or(QStringList()))
                QVERIFY2(QFileInfo::exists(batch_plan::output_path(file, out)), qPrintable(file));
        }
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("found"));
        QVERIFY(ui(window).convert_btn->isEnabled());
    }

    // A folder that holds no FLAC file when Convert is pressed starts no
    // batch: the warning of the choice says so, and Convert stays on for when
    // the files are back.
    void no_batch_of_nothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("details");
        QTest::newRow("emptied after the choice")
            << "emptied"
            << "No .flac files found in the selected directory."
            << "Nothing was converted. The 2 FLAC files it held when it was chosen are gone."
            << "FLAC files gone from the folder since it was chosen (2):\n    a.flac\n    b.flac";
        // One file instead of two, for the wording in the singular: "The FLAC file it held" and
        // "is gone".
        QTest::newRow("one file, removed after the choice")
            << "one removed"
            << "No .flac files found in the selected directory."
            << "Nothing was converted. The FLAC file it held when it was chosen is gone."
            << "FLAC files gone from the folder since it was chosen (1):\n    a.flac";
        QTest::newRow("removed after the choice") << "folder removed"
                                                  << "The selected directory could not be read."
                                                  << "Nothing was converted."
                                                  << "";
        // Convert was on from an earlier folder.
        QTest::newRow("chosen without FLAC files")
            << "chosen empty"
            << "No .flac files found in the selected directory."
            << "Nothing was converted."
            << "";
        QTest::newRow("chosen at a library's top")
            << "chosen library"
            << "No .flac files found in the selected directory."
            << "Nothing was converted. Its sub-folders hold 2 FLAC files, in 1 folder. Only the "
               "files directly inside the chosen folder are converted: choose a folder that "
               "holds them."
            << "";
    }
    void no_batch_of_nothing()
    {
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(QString, details);
        if (real_converter().isEmpty())
            QSKIP(without_ffmpeg());
        const QString flac = make_folder(work, QStringLiteral("flac"), {});
        const QString out = make_folder(work, QStringLiteral("out"), {});
        put_flac(flac, QStringLiteral("a.flac"));
        // Left out in the row that wants a single file, so that the loss of a.flac alone empties
        // the folder.
        if (how != QLatin1String("one removed"))
            put_flac(flac, QStringLiteral("b.flac"));
        ConverterApp window;
        choose_all(window, real_converter(), flac, out);
        if (how == QLatin1String("emptied") || how == QLatin1String("one removed")) {
            // The names are listed in full before the first file is removed, so the deletions do
            // not disturb the loop.
            for (const QString &name : QDir(flac).entryList(QDir::Files))
                QVERIFY(QFile::remove(flac + QLatin1Char('/') + name));
        } else if (how == QLatin1String("folder removed")) {
            QVERIFY(QDir(flac).removeRecursively());
        } else {
            // The first folder has turned Convert on, and this second choice, which has nothing to
            // convert directly inside it, does not turn it off again.
            const QString other = make_folder(work, QStringLiteral("other"), {});
            if (how == QLatin1String("chosen library")) {
                QVERIFY(QDir().mkpath(other + QStringLiteral("/Artist/Album")));
                put_flac(other + QStringLiteral("/Artist/Album"), QStringLiteral("01.flac"));
                put_flac(other + QStringLiteral("/Artist/Album"), QStringLiteral("02.flac"));
            }
            BoxSeen warned;
            // The choice has a warning of its own, which is answered here so that the box noted
            // further down is the one that Convert brings up.
            auto seen = note_box(warned);
            seam(window).use_flac_folder(other);
            QVERIFY(*seen);
            QCOMPARE(warned.title, QStringLiteral("No FLAC Files"));
        }
        QVERIFY(ui(window).convert_btn->isEnabled());

        BoxSeen box;
        QVERIFY(convert_and_note(window, box));
        QCOMPARE(box.title, QStringLiteral("No FLAC Files"));
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        QCOMPARE(box.text, text);
        QCOMPARE(box.informative, informative);
        QCOMPARE(box.details, details);
        // Still none, as in a window just built: the press ended before a batch was made, and not
        // with an empty one.
        QVERIFY(!seam(window).batch());
        QVERIFY(!seam(window).batch_running());
        QVERIFY(ui(window).progress_bar->isHidden());
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("missing"));
        // Not even a passing file was left in the output folder.
        QVERIFY(entries(out).isEmpty());
        QVERIFY(ui(window).convert_btn->isEnabled());

        // The files back, Convert converts them, and the row says found again.
        const QString folder = seam(window).flac_folder();
        // Needed for the row in which the folder itself was removed; elsewhere it is there already
        // and this changes nothing. The path comes from the window, as some rows chose a second
        // folder.
        QVERIFY(QDir().mkpath(folder));
        // A name the folder did not have before, so it can be converted only if the folder is read
        // again at this press.
        put_flac(folder, QStringLiteral("late.flac"));
        BoxSeen done;
        QVERIFY(convert_and_note(window, done));
        QCOMPARE(done.title, QStringLiteral("Conversion Complete"));
        QCOMPARE(done.text, QStringLiteral("All files have been converted."));
        // Exactly one outcome: in the library row the two files in the sub-folder are still left
        // alone.
        QCOMPARE(kinds(*seam(window).batch()), QVector<Verdict::Kind>{Verdict::Kind::converted});
        QVERIFY(QFileInfo::exists(out + QStringLiteral("/late.m4a")));
        QCOMPARE(glyph(ui(window).flac_status_label), QStringLiteral("found"));
    }

    void close_before_any_batch()
    {
        ConverterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With no batch to interrupt, the window must accept the close at once and not ask first.
        QVERIFY(window.close());
        // Leaves time for a question put off until later to appear before the next line looks for
        // one.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!window.isVisible());
    }
};

// The class is declared with Q_OBJECT in a source file and not in a header, so its generated code
// has to be included below, after the class is complete.
TARNWICK_TEST_MAIN(TestConverterApp)
#include "tst_converter_app.moc"

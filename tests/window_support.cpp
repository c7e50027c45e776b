// The window's helpers of the suites: answering modal dialogs, choosing files
// in them, dropping files on the window, and finding its parts by name.

#include "window_support.h"

#include "batch_report.h"
#include "converter_app.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace support
{

// Polls every 20 ms from a timer owned by the application, so the caller gets the flag back at
// once and can go on to open the dialog. The ticks are delivered by whichever event loop is
// running, including the one inside a modal's exec(). The flag is shared because the callback may
// outlive the caller's scope.
std::shared_ptr<bool> on_next_modal(std::function<void(QWidget *)> handle)
{
    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, done, handle] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the handler runs, so one call answers one modal. The deferred delete
        // keeps the timer, and with it this lambda's captures, alive until the handler has
        // returned.
        timer->stop();
        timer->deleteLater();
        handle(modal);
        *done = true;
    });
    timer->start(20);
    return done;
}

QFileDialog *as_file_dialog(QWidget *modal)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    // qFatal ends the program, so callers never get a null dialog back.
    if (!dialog)
        qFatal("expected a file dialog, got %s", modal->metaObject()->className());
    return dialog;
}

void choose(QFileDialog *dialog, const QString &path)
{
    // Typing into the name field is what a person does, and does not wait on the
    // dialog's file model, which fills in the background.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        qFatal("the file dialog has no name field");
    const QFileInfo info(path);
    // For a folder /m/in the dialog goes there and the name stays empty; for /m/in/a.flac it goes
    // to /m/in with a.flac typed. A path that does not exist yet takes the second branch, as a
    // save needs.
    if (info.isDir()) {
        dialog->setDirectory(path);
        name->clear();
    } else {
        dialog->setDirectory(info.absolutePath());
        name->setText(info.fileName());
    }
    // QFileDialog declares accept() protected while QDialog has it public; the call is virtual, so
    // the file dialog's own checks still run.
    static_cast<QDialog *>(dialog)->accept();
    // Still visible means the path was refused. Rejecting ends the dialog's event loop, which
    // would otherwise keep the test waiting.
    if (dialog->isVisible()) {
        qWarning("the dialog did not take %s", qPrintable(path));
        dialog->reject();
    }
}

bool drop_urls(QWidget *window, const QPoint &at, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    // Each event starts out ignored, so an accepted one was accepted by the window's handling of
    // it. A refusal ends the drag there, and the later events are not sent.
    enter.ignore();
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QCoreApplication::sendEvent(window, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

namespace
{
// The named child, which must be there.
template <typename Part> Part *part(const QWidget &parent, const char *name)
{
    Part *found = parent.findChild<Part *>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s named %s", Part::staticMetaObject.className(), name);
    return found;
}
} // namespace

WindowParts ui(const ConverterApp &window)
{
    // The order must follow WindowParts' declaration: most members share a type, so two swapped
    // labels would still compile.
    return {part<QLabel>(window, "ffmpeg_label"),
            part<QLabel>(window, "ffmpeg_status_label"),
            part<QPushButton>(window, "ffmpeg_browse_btn"),
            part<QLabel>(window, "flac_label"),
            part<QLabel>(window, "flac_status_label"),
            part<QPushButton>(window, "flac_select_btn"),
            part<QLabel>(window, "output_label"),
            part<QLabel>(window, "output_status_label"),
            part<QPushButton>(window, "output_select_btn"),
            part<QPushButton>(window, "convert_btn"),
            part<QProgressBar>(window, "progress_bar"),
            part<QLabel>(window, "loading_message")};
}

ReportParts ui(const BatchReport &report)
{
    return {part<QPlainTextEdit>(report, "details_view"), part<QPushButton>(report, "details_btn"),
            part<QPushButton>(report, "save_btn"), part<QDialogButtonBox>(report, "buttons")};
}

void choose_all(ConverterApp &window, const QString &converter, const QString &flac,
                const QString &output)
{
    seam(window).set_converter(converter);
    seam(window).use_flac_folder(flac);
    seam(window).use_output_folder(output);
}

// `seen` is held by reference and must live until the flag turns true. An unexpected modal is
// closed with a warning and leaves `seen` untouched, yet the flag still turns true.
std::shared_ptr<bool> note_box(BoxSeen &seen, std::function<void()> also)
{
    return on_next_modal([&seen, also](QWidget *modal) {
        if (auto *report = qobject_cast<BatchReport *>(modal)) {
            seen.title = report->windowTitle();
            seen.text = report->text();
            seen.informative = report->informativeText();
            seen.details = report->entries().join(QLatin1Char('\n'));
            seen.grouped = report->detailedText();
            seen.icon = report->warns() ? QMessageBox::Warning : QMessageBox::Information;
            seen.report = report;
            // Runs before the accept, so the callback finds the report still open.
            if (also)
                also();
            report->accept();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            qWarning("expected a message box, got %s", modal->metaObject()->className());
            modal->close();
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.details = box->detailedText();
        seen.grouped = seen.details;
        seen.icon = box->icon();
        if (also)
            also();
        box->accept();
    });
}

bool convert_and_note(ConverterApp &window, BoxSeen &seen, std::function<void()> meanwhile)
{
    // Armed before the click, because a box opened while the click is being handled would block
    // here with nothing to answer it.
    auto noted = note_box(seen);
    QTest::mouseClick(ui(window).convert_btn, Qt::LeftButton);
    if (meanwhile)
        meanwhile();
    int shown = -1;
    QElapsedTimer still;
    still.start();
    // Waits in slices of a second, handling events meanwhile. A changed bar value restarts the
    // clock: a move noticed at 50 s allows another 60 s from then, however long the whole batch
    // takes.
    while (!QTest::qWaitFor([&] { return *noted; }, 1000)) {
        if (ui(window).progress_bar->value() != shown) {
            shown = ui(window).progress_bar->value();
            still.start();
        }
        if (still.elapsed() > 60000)
            return false;
    }
    return true;
}

} // namespace support

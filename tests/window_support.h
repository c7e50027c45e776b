#pragma once

// The window suites' helpers, beside the engine's in test_support.h: answering
// modal dialogs, choosing in file dialogs, dropping files on the window,
// finding the window's and the report's parts by their names, and the window's
// one seam for what no part shows.

#include "converter_app_p.h"
#include "test_support.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class BatchReport;
class QDialogButtonBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace support
{

// Calls `handle` with the next modal widget once it is shown, from inside its own
// event loop. The returned flag becomes true once `handle` has run.
std::shared_ptr<bool> on_next_modal(std::function<void(QWidget *)> handle);

QFileDialog *as_file_dialog(QWidget *modal);
// Picks `path` in an open toolkit file dialog and accepts it.
void choose(QFileDialog *dialog, const QString &path);

// Drags `urls` from outside the program over the point `at` of `window` and
// drops them there, with the events a file manager's drag brings: true when
// the window accepted each of them.
bool drop_urls(QWidget *window, const QPoint &at, const QList<QUrl> &urls);

struct BoxSeen {
    QString title;
    QString text;
    QString informative;
    // One line for each file named, without the details' headings.
    QString details;
    // The details as shown, with their headings.
    QString grouped;
    // The end-of-batch report, while `also` runs.
    QWidget *report = nullptr;
    int icon = 0; // QMessageBox::Icon
    bool convert_enabled = false;
};
// The window's parts, found by their names as a tool that drives it finds them.
struct WindowParts {
    QLabel *ffmpeg_label, *ffmpeg_status_label;
    QPushButton *ffmpeg_browse_btn;
    QLabel *flac_label, *flac_status_label;
    QPushButton *flac_select_btn;
    QLabel *output_label, *output_status_label;
    QPushButton *output_select_btn, *convert_btn;
    QProgressBar *progress_bar;
    QLabel *loading_message;
};
WindowParts ui(const ConverterApp &window);
// The end-of-batch report's parts, likewise.
struct ReportParts {
    QPlainTextEdit *details_view;
    QPushButton *details_btn, *save_btn;
    QDialogButtonBox *buttons;
};
ReportParts ui(const BatchReport &report);

// What the window holds and does that none of its parts shows: the seam of
// converter_app_p.h.
inline ConverterAppSeam seam(ConverterApp &window)
{
    return ConverterAppSeam(window);
}

// Makes the window's three choices, as a person's completed choices do: the
// converter, the FLAC folder and the output folder. Convert is then enabled.
void choose_all(ConverterApp &window, const QString &converter, const QString &flac,
                const QString &output);

// Answers the next message box with OK, noting what it said. `also`, when given,
// runs while the box is open.
std::shared_ptr<bool> note_box(BoxSeen &seen, std::function<void()> also = {});

// Presses Convert and answers the box that comes of it, noting what it said;
// `meanwhile` runs as soon as the press has been handled, before the batch can
// have reported. A loaded machine may take long over a batch: the wait gives
// up, false, only once the bar has not moved for a whole minute.
bool convert_and_note(ConverterApp &window, BoxSeen &seen, std::function<void()> meanwhile = {});

} // namespace support

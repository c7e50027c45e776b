#pragma once

// The box at the end of a batch that had failures or left something out: its
// text, and the details of every file that was not converted, one a line,
// grouped by the kind of reason, then of what the conversion left out, in a
// view that grows with the box, can be copied and can be saved; and the
// summary it shows, made in one pass over the batch's outcomes.

#include "source_folder.h"
#include "verdict.h"

#include <QDialog>
#include <QStringList>
#include <QVector>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// What the end of a batch tells, in the order its details show it: the
// headline, the files not converted under the heading of their reason's kind,
// the unfinished files left behind, then what the conversion left out of the
// files it converted (audio of more than 16 bits written as 16-bit, pictures
// not copied, tags that did not arrive) and the sub-folders of the FLAC folder
// that hold FLAC files and were not entered. Files are named in each group in
// the order a file manager shows them (by name, numbers by value).
struct BatchSummary {
    struct Group {
        QString heading;
        QStringList lines; // one a file, as the details give it
    };
    QString text;
    // What the conversion left out, in a line under the text: "Pictures not
    // copied: 12 files. 24-bit audio written as 16-bit: 3 files."
    QString losses;
    QVector<Group> groups;
    bool warns = false; // some file was not converted, or left a file behind

    // The groups as the details show them and the saved file holds them.
    QString details() const;
    // Every group's lines, without headings.
    QStringList entries() const;

    // The summary of a batch's outcomes, and of what the sub-folders of its
    // FLAC folder hold.
    static BatchSummary of(const QVector<Outcome> &outcomes, const source_folder::Below &below);
};

class BatchReport : public QDialog
{
    Q_OBJECT

public:
    // With no failure the box is an information, not a warning.
    BatchReport(const QString &title, const BatchSummary &summary, QWidget *parent);

    QString text() const { return message; }
    QString informativeText() const { return losses; }
    // The whole details, as the view shows them and the saved file holds them.
    QString detailedText() const { return details; }
    // One line for each file named, as the details give it, without headings.
    QStringList entries() const { return lines; }
    bool details_shown() const;
    // What the batch was, for the saved details to say: the converter and both
    // folders. The save dialog offers the output folder.
    void set_origin(const QString &converter, const QString &flac_folder,
                    const QString &output_folder);
    // Whether the box warns of failures, rather than tells what was left out.
    bool warns() const { return warning; }
    // Writes what the report is of (when, the program's version, the converter
    // and both folders), then the title, the text and the details to `path`;
    // why it could not, or an empty string.
    QString save_to(const QString &path) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void toggle_details();
    void save_details();

    QString message;
    QString losses;
    QString details;
    QString converter, flac_folder, output_folder;
    bool warning = true;
    QStringList lines;
    QLabel *text_label = nullptr;
    QPlainTextEdit *details_view = nullptr;
    QPushButton *details_btn = nullptr;
    QPushButton *save_btn = nullptr;
    QDialogButtonBox *buttons = nullptr;
};

namespace batch_report
{

// A line of the report for one file. A name may hold a line break or other
// control characters; each is shown as its visible symbol, so that every file
// keeps to one line.
QString one_line(const QString &text);

// The indices of `files` in the order a file manager shows their names: "2 - …"
// before "10 - …", letters of any case and accent side by side.
QVector<int> in_name_order(const QStringList &files);

} // namespace batch_report

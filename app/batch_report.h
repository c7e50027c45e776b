#pragma once

// The box at the end of a batch that had failures or left something out: its
// text, and the details of every file that was not converted, one a line,
// grouped by the kind of reason, then of what the conversion left out, in a
// view that grows with the box, can be copied and can be saved.

#include "flac_folder.h"
#include "verdict.h"

#include <QDialog>
#include <QStringList>
#include <QVector>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class BatchReport : public QDialog
{
    Q_OBJECT

public:
    // `files` and `verdicts` in the batch's order; those converted are left
    // out. `left_out`: left_out_blocks() of the batch, shown after them. With
    // no failure the box is an information, not a warning.
    BatchReport(const QString &title, const QString &text, const QStringList &files,
                const QVector<Verdict> &verdicts, const QStringList &left_out, QWidget *parent);

    QString text() const { return message; }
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
    friend class TestBatch;

    void toggle_details();
    void save_details();

    QString message;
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

// What the conversion left out, a group of the details for each kind, each
// naming its files in the order a file manager shows them (by name, numbers by
// value): audio of more than 16 bits written as
// 16-bit, pictures not copied, tags that did not arrive, and the sub-folders
// of the FLAC folder that hold FLAC files and were not entered. A file that
// lost nothing is not named. Empty when nothing was left out.
QStringList left_out_blocks(const QStringList &files, const QVector<Verdict> &verdicts,
                            const flac_folder::Below &below);

// A line of the report for one file. A name may hold a line break or other
// control characters; each is shown as its visible symbol, so that every file
// keeps to one line.
QString one_line(const QString &text);

// The indices of `files` in the order a file manager shows their names: "2 - …"
// before "10 - …", letters of any case and accent side by side.
QVector<int> in_name_order(const QStringList &files);

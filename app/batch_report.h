#pragma once

// The box at the end of a batch that had failures or left something out: its
// text, and the details of every file that was not converted, one a line,
// grouped by the kind of reason, then of what the conversion left out, in a
// view that grows with the box, can be copied and can be saved. Its words are
// the summary's (batch_summary), which the command says too.

#include "batch_summary.h"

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

    BatchSummary summary;
    QString message;
    QString losses;
    QString details;
    batch_summary::Origin origin;
    bool warning = true;
    QStringList lines;
    QLabel *text_label = nullptr;
    QPlainTextEdit *details_view = nullptr;
    QPushButton *details_btn = nullptr;
    QPushButton *save_btn = nullptr;
    QDialogButtonBox *buttons = nullptr;
};

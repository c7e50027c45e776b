#pragma once

// The box at the end of a batch that had failures: its text, and the details
// of every file that was not converted, one a line, grouped by the kind of
// reason, in a view that grows with the box, can be copied and can be saved.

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
    // `files` and `verdicts` in the batch's order; those converted are left out.
    BatchReport(const QString &title, const QString &text, const QStringList &files,
                const QVector<Verdict> &verdicts, QWidget *parent);

    QString text() const { return message; }
    // The whole details, as the view shows them and the saved file holds them.
    QString detailedText() const { return details; }
    // One line for each file named, as the details give it, without headings.
    QStringList entries() const { return lines; }
    bool details_shown() const;
    // Writes the title, the text and the details to `path`; why it could not,
    // or an empty string.
    QString save_to(const QString &path) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class TestBatch;

    void toggle_details();
    void save_details();

    QString message;
    QString details;
    QStringList lines;
    QLabel *text_label = nullptr;
    QPlainTextEdit *details_view = nullptr;
    QPushButton *details_btn = nullptr;
    QPushButton *save_btn = nullptr;
    QDialogButtonBox *buttons = nullptr;
};

// A line of the report for one file. A name may hold a line break or other
// control characters; each is shown as its visible symbol, so that every file
// keeps to one line.
QString one_line(const QString &text);

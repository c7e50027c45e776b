#pragma once

// The batch's progress as the command shows it on standard error: files done
// of all, the current rate, the time left and the files not converted so far;
// one line redrawn in place on a terminal, plain lines otherwise.

#include <QElapsedTimer>
#include <QString>
#include <QVector>

class Progress
{
public:
    // `on_terminal`: redrawn in place, cut to the terminal's width as it is
    // at each drawing, where that is known.
    Progress(int total, bool on_terminal);

    // A file has finished: `done` of the batch's, `failed` of them not converted.
    void finished(int done, int failed);
    // The line again, with the rate and the time left as they are now: once a
    // second on a terminal, between files.
    void redraw();
    // The batch has ended or is stopped: the line is left as it stands, and
    // what follows starts on a line of its own.
    void end();

    // The line itself. `rate`: files a second, below 0 when not known yet;
    // `left_s`: seconds, below 0 when not known.
    static QString line(int done, int total, double rate, qint64 left_s, int failed);

private:
    void show(bool plain_line_due);
    double rate() const;

    const int total;
    const bool on_terminal;
    int done = 0;
    int failed = 0;
    int drawn = 0; // characters of the line on the terminal now
    bool ended = false;
    qint64 last_plain_ms = -1;
    QElapsedTimer clock;
    QVector<qint64> finished_at; // ms since the start, of the latest files
};

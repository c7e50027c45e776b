#include "progress.h"

#include "terminal.h"

#include <cmath>

namespace
{

// The rate is of the files that finished in this last while: a batch's pace
// changes with the lengths of its files.
constexpr qint64 rate_window_ms = 30000;
// Plain lines, to a log, come at most once a second, and the last always.
constexpr qint64 plain_every_ms = 1000;

QString duration(qint64 seconds)
{
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QChar zero = QLatin1Char('0');
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, zero).arg(s, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, zero);
}

} // namespace

Progress::Progress(int total, bool on_terminal) : total(total), on_terminal(on_terminal)
{
    clock.start();
    if (total > 0)
        show(true);
}

QString Progress::line(int done, int total, double rate, qint64 left_s, int failed)
{
    QString text = QStringLiteral("%1/%2 files").arg(done).arg(total);
    if (rate >= 1.0)
        text += QStringLiteral(", %1 files/s").arg(rate, 0, 'f', 1);
    else if (rate > 0.0)
        text += QStringLiteral(", %1 files/min").arg(rate * 60.0, 0, 'f', 1);
    if (left_s >= 0 && done < total)
        text += QStringLiteral(", %1 left").arg(duration(left_s));
    if (failed > 0)
        text += QStringLiteral(", %1 not converted").arg(failed);
    return text;
}

double Progress::rate() const
{
    const qint64 now = clock.elapsed();
    int recent = 0;
    for (const qint64 at : finished_at)
        recent += now - at <= rate_window_ms ? 1 : 0;
    const qint64 span = qMin(now, rate_window_ms);
    if (recent == 0 || span <= 0)
        return -1.0;
    return recent * 1000.0 / double(span);
}

void Progress::finished(int now_done, int now_failed)
{
    done = now_done;
    failed = now_failed;
    const qint64 now = clock.elapsed();
    finished_at.append(now);
    while (!finished_at.isEmpty() && now - finished_at.first() > rate_window_ms)
        finished_at.removeFirst();
    show(done == total || last_plain_ms < 0 || now - last_plain_ms >= plain_every_ms);
}

void Progress::redraw()
{
    if (on_terminal && !ended && total > 0)
        show(false);
}

void Progress::show(bool plain_line_due)
{
    const double files_a_second = rate();
    const qint64 left =
        files_a_second > 0.0 ? qint64(std::ceil((total - done) / files_a_second)) : -1;
    QString text = line(done, total, files_a_second, left, failed);
    if (!on_terminal) {
        if (plain_line_due) {
            terminal::write(terminal::Stream::err, text + QLatin1Char('\n'));
            last_plain_ms = clock.elapsed();
        }
        return;
    }
    // One line: never as wide as the terminal, which would wrap it and leave
    // each redraw on a line of its own. Its width now: the terminal may have
    // been made narrower since the last line.
    const int columns = terminal::columns(terminal::Stream::err);
    if (columns > 1 && text.size() >= columns)
        text.truncate(columns - 1);
    const int width = int(text.size());
    // What is left of the last line is blanked, up to the width there is now.
    const int blank = columns > 1 ? qMin(drawn, columns - 1) : drawn;
    if (width < blank)
        text += QString(blank - width, QLatin1Char(' '));
    drawn = width;
    terminal::write(terminal::Stream::err, QLatin1Char('\r') + text);
}

void Progress::end()
{
    if (ended)
        return;
    ended = true;
    if (on_terminal && total > 0)
        terminal::write(terminal::Stream::err, QStringLiteral("\n"));
}

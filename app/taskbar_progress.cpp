// What both platforms share: a desktop is told only when what it would show
// changes, a thousandth at a time, however fast files finish.

#include "taskbar_progress.h"
#include "taskbar_progress_p.h"

#include <QtGlobal>

void TaskbarProgress::show(int finished, int total, bool failures)
{
    const int permille = total > 0 ? static_cast<int>(qint64(finished) * 1000 / total) : 0;
    if (permille == shown_permille && failures == shown_failures)
        return;
    shown_permille = permille;
    shown_failures = failures;
    last_taken = send(permille / 1000.0, true, failures);
}

void TaskbarProgress::clear()
{
    if (shown_permille < 0)
        return;
    shown_permille = -1;
    shown_failures = false;
    last_taken = send(0, false, false);
}

// The batch: sweeps and probes the output folder, hands one converter run per
// file to a bounded pool, and collects progress and outcomes in input order.

#include "conversion_thread.h"

#include "batch_plan.h"
#include "converter_run.h"
#include "heap.h"
#include "live_runs.h"
#include "outputs.h"
#include "processors.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include <QVector>

#include <algorithm>
#include <utility>

ConversionThread::ConversionThread(const QString &ffmpeg_path, const QStringList &flac_files,
                                   const QString &output_folder, int worker_threads,
                                   QObject *parent)
    : QThread(parent), ffmpeg_path(ffmpeg_path), flac_files(flac_files),
      output_folder(output_folder), worker_threads(qMax(1, worker_threads))
{
}

ConversionThread::~ConversionThread()
{
    cancel();
    wait();
}

void ConversionThread::cancel()
{
    cancelled.store(true);
}

int ConversionThread::failed_count() const
{
    int failed = 0;
    for (const Outcome &outcome : results)
        failed += outcome.verdict.converted() ? 0 : 1;
    return failed;
}

void ConversionThread::end_all_runs()
{
    live_runs::end_all();
}

namespace
{

// Which runs shared the output folder's drive with another: a run that filled
// it while others wrote beside it may fit once it is alone.
class Sharing
{
public:
    // A run starts; returns its mark for ended().
    quint64 started()
    {
        const QMutexLocker locked(&lock);
        ++running;
        ++starts;
        shared_since = running > 1 ? starts : shared_since;
        return starts;
    }
    // The run of mark `since` has ended: whether it ran alone all along.
    bool ended(quint64 since)
    {
        const QMutexLocker locked(&lock);
        --running;
        return starts == since && shared_since < since;
    }

private:
    QMutex lock;
    int running = 0;
    quint64 starts = 0;
    // The last start that found another run under way.
    quint64 shared_since = 0;
};

} // namespace

void ConversionThread::run()
{
    heap::keep_small();
    // Each file undecided until its run ends.
    results.clear();
    results.reserve(flac_files.size());
    for (const QString &input : flac_files)
        results.append({input, Verdict()});

    // What a killed run of this program left here goes first; then how this
    // folder compares names, which decides which outputs are one file.
    outputs::remove_stale_temp_files(output_folder);
    const bool folds_case =
        flac_files.size() > 1
            ? outputs::folds_case(output_folder).value_or(outputs::platform_folds_case())
            : outputs::platform_folds_case();
    const batch_plan::Plan plan = batch_plan::plan(flac_files, output_folder, folds_case);
    failures.store(int(plan.refused.size()));
    for (const batch_plan::Refusal &refused : plan.refused)
        results[refused.file].verdict = refused.verdict;

    int finished = 0;
    retry_alone(run_on_pool(plan, &finished), &finished);
    outputs::remove_temp_folder(output_folder);
    if (!flac_folder.isEmpty() && !cancelled.load())
        below = source_folder::flac_files_below(flac_folder);
    // The runs' buffers are freed by now.
    heap::give_back();

    emit conversion_finished();
}

QVector<batch_plan::Run> ConversionThread::run_on_pool(const batch_plan::Plan &plan, int *finished)
{
    const int total = flac_files.size();
    const QVector<batch_plan::Run> &runs = plan.runs;
    // Each worker's converter holds a slot while it runs; once it ends, the
    // worker proves its output while the next worker's converter starts. So
    // at most as many outputs as there are slots wait for their proof.
    QThreadPool pool;
    pool.setMaxThreadCount(2 * worker_threads);

    // Each task, as it ends, queues its turn and whether it wants a second try,
    // so that progress is reported in the order files finish, from this one
    // thread.
    QSemaphore finished_tasks;
    QMutex ended_lock;
    QVector<std::pair<int, bool>> ended;
    ended.reserve(runs.size());
    // Each file's verdict, written by its run's task alone.
    Outcome *const outcome_of = results.data();
    Sharing sharing;
    converter_run::ConverterSlots converter_slots(worker_threads, quint64(runs.size()));
    // Runs are handed to the pool a few ahead of its threads, never the whole
    // queue at once: a task waiting in the pool costs as much as a file's own
    // record, and a queue of ten thousand files would hold ten thousand.
    int handed = 0;
    const auto hand_next = [&] {
        const int turn = handed++;
        const int i = runs.at(turn).file;
        const QString input = flac_files.at(i);
        const QString output = runs.at(turn).output;
        pool.start([&, i, turn, input, output] {
            const quint64 mark = sharing.started();
            processors::lower_this_thread(processors::Lowered::converters);
            outcome_of[i].verdict = converter_run::convert(ffmpeg_path, input, output, &cancelled,
                                                           &converter_slots, quint64(turn));
            const bool alone = sharing.ended(mark);
            const Verdict &verdict = outcome_of[i].verdict;
            const bool again = Verdict::worth_a_try_alone(verdict.kind) && !alone;
            if (!again && !verdict.converted())
                ++failures;
            {
                const QMutexLocker locked(&ended_lock);
                ended.append({turn, again});
            }
            finished_tasks.release();
        });
    };
    const int ahead = 4 * worker_threads;
    while (handed < runs.size() && handed < ahead)
        hand_next();

    for (int i = 0; i < plan.refused.size(); ++i)
        emit file_finished(++*finished, total);
    // A file that found the drive full while other runs wrote beside it is tried
    // again once they have all ended, and counts as finished only then.
    QVector<batch_plan::Run> retries;
    for (int i = 0; i < runs.size(); ++i) {
        finished_tasks.acquire();
        if (handed < runs.size())
            hand_next();
        std::pair<int, bool> task;
        {
            const QMutexLocker locked(&ended_lock);
            task = ended.at(i);
        }
        if (task.second)
            retries.append(runs.at(task.first));
        else
            emit file_finished(++*finished, total);
    }
    pool.waitForDone();
    return retries;
}

void ConversionThread::retry_alone(QVector<batch_plan::Run> runs, int *finished)
{
    // One at a time, in the list's order. Nothing already saved is ever
    // removed to make room.
    std::sort(runs.begin(), runs.end(),
              [](const batch_plan::Run &a, const batch_plan::Run &b) { return a.file < b.file; });
    // These converters start from this thread, and take its priority as the
    // pool's take theirs.
    if (!runs.isEmpty())
        processors::lower_this_thread(processors::Lowered::converters);
    for (const batch_plan::Run &again : runs) {
        Verdict &verdict = results[again.file].verdict;
        const QString left_before = verdict.leftover;
        verdict = converter_run::convert(ffmpeg_path, flac_files.at(again.file), again.output,
                                         &cancelled);
        if (verdict.leftover.isEmpty())
            verdict.leftover = left_before;
        if (!verdict.converted())
            ++failures;
        emit file_finished(++*finished, int(flac_files.size()));
    }
}

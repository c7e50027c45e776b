#pragma once

// The batch: a pool of workers over a list of FLAC files, the outputs that would
// collide, progress, and every file's outcome, reported once at the end.

#include "batch_plan.h"
#include "source_folder.h"
#include "verdict.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>

// Converts a list of FLAC files into ALAC ".m4a" files in one folder, running the
// external converter once per file on a pool of at most `worker_threads` threads.
//
// Every file's outcome is recorded: outcomes() holds one per input, the input
// with its verdict: its kind, its reason as facts and what was left out. A file that failed only
// because the drive filled up while other runs shared it is tried again, alone, once those runs
// have ended. A result only ever replaces an earlier output once the converter has succeeded and
// both the source and what was written have passed their checks; until then it is written to a
// hidden folder inside the output folder.
class ConversionThread : public QThread
{
    Q_OBJECT

public:
    ConversionThread(const QString &ffmpeg_path, const QStringList &flac_files,
                     const QString &output_folder, int worker_threads, QObject *parent = nullptr);
    // Cancels a running batch and waits for it: a job is never destroyed while
    // converters it started are still running.
    ~ConversionThread() override;

    // Safe to call from any thread. Files not yet started are skipped, running
    // converters are killed and their temporary files removed.
    void cancel();

    // Valid once conversion_finished has been received: one entry per input, in
    // input order.
    const QVector<Outcome> &outcomes() const { return results; }
    int failed_count() const;
    // While the batch runs, safe from any thread: how many of the files
    // finished so far were not converted.
    int failed_so_far() const { return failures.load(); }
    // The folder the files came from, when given before start(): what its
    // sub-folders hold (the batch does not enter them) is looked at once the
    // batch has ended, on the batch's thread, and kept for the report.
    void set_flac_folder(const QString &folder) { flac_folder = folder; }
    const source_folder::Below &subfolders() const { return below; }

    // Kills every converter this process is running, together with the processes
    // they started, and removes their unfinished outputs. It is run at exit, so
    // that the program ending under the window's feet (its display gone) leaves
    // nothing behind, and by the handler of termination signals. Nothing is
    // started afterwards.
    static void end_all_runs();

    const QString ffmpeg_path;
    const QStringList flac_files;
    const QString output_folder;
    const int worker_threads;

signals:
    void conversion_finished();
    void file_finished(int finished, int total);

protected:
    void run() override;

private:
    // The batch's steps, which run() composes: the plan's runs on the pool,
    // with progress as they end (the plan's refusals counted among them),
    // giving back the runs to try again alone; then those, one at a time.
    QVector<batch_plan::Run> run_on_pool(const batch_plan::Plan &plan, int *finished);
    void retry_alone(QVector<batch_plan::Run> runs, int *finished);

    std::atomic_bool cancelled{false};
    std::atomic_int failures{0};
    QVector<Outcome> results;
    QString flac_folder;
    source_folder::Below below;
};

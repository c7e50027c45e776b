// The batch: sweeps and probes the output folder, hands one converter run per
// file to a bounded pool, and collects progress and outcomes in input order.

#include "conversion_thread.h"

#include "converter_run.h"
#include "live_runs.h"
#include "output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QSemaphore>
#include <QThreadPool>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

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
    for (const QString &error : errors)
        failed += error.isEmpty() ? 0 : 1;
    return failed;
}

void ConversionThread::end_all_runs()
{
    live_runs::end_all();
}

QString ConversionThread::output_path(const QString &input_file, const QString &output_folder)
{
    const QString name = QFileInfo(input_file).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    return QDir::toNativeSeparators(QDir(output_folder).filePath(base + QLatin1String(".m4a")));
}

QString ConversionThread::convert_file(const QString &ffmpeg_path, const QString &input_file,
                                       const QString &output_file, const std::atomic_bool *cancel)
{
    return converter_run::convert(ffmpeg_path, input_file, output_file, cancel);
}

void ConversionThread::run()
{
    const int total = flac_files.size();
    errors = QStringList();
    for (int i = 0; i < total; ++i)
        errors.append(QString());

    QThreadPool pool;
    pool.setMaxThreadCount(worker_threads);

    // Released by each task as it ends, so progress is reported in the order
    // files finish, from this one thread.
    QSemaphore finished_tasks;
    QVector<QFuture<QString>> tasks;
    QVector<int> task_file;
    tasks.reserve(total);
    task_file.reserve(total);
    QVector<int> skipped;
    QHash<QString, int> first_with_output;

    // What a killed run of this program left here goes first; then how this
    // folder compares names, which decides which outputs are one file.
    outputs::remove_stale_temp_files(output_folder);
    const bool folds_case =
        total > 1 ? outputs::folds_case(output_folder).value_or(outputs::platform_folds_case())
                  : outputs::platform_folds_case();

    for (int i = 0; i < total; ++i) {
        const QString &input = flac_files.at(i);
        const QString output = output_path(input, output_folder);
        const QString key = outputs::output_key(output, folds_case);
        const auto known = first_with_output.constFind(key);
        if (known != first_with_output.constEnd()) {
            // Two inputs such as a.flac and a.FLAC must never write one file, nor
            // a.flac and A.flac where the folder folds case.
            errors[i] = QStringLiteral("skipped: %1 has the same output name, %2")
                            .arg(QFileInfo(flac_files.at(known.value())).fileName(),
                                 QFileInfo(output).fileName());
            skipped.append(i);
            continue;
        }
        first_with_output.insert(key, i);
        tasks.append(QtConcurrent::run(&pool, [this, input, output, &finished_tasks] {
            const QString error = convert_file(ffmpeg_path, input, output, &cancelled);
            finished_tasks.release();
            return error;
        }));
        task_file.append(i);
    }

    int finished = 0;
    for (int i = 0; i < skipped.size(); ++i)
        emit file_finished(++finished, total);
    for (int i = 0; i < tasks.size(); ++i) {
        finished_tasks.acquire();
        emit file_finished(++finished, total);
    }
    for (int i = 0; i < tasks.size(); ++i)
        errors[task_file.at(i)] = tasks[i].result();
    pool.waitForDone();
    outputs::remove_temp_folder(output_folder);

    emit conversion_finished();
}

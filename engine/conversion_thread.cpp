#include "conversion_thread.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace
{

// How much of the converter's error output is kept per run: enough for its last
// lines, however much it prints.
constexpr int error_tail_bytes = 4096;

// How often a waiting worker looks at the cancel flag.
constexpr int cancel_poll_ms = 50;

QString absolute_path(const QString &path)
{
    // A relative name would be searched for by the platform (PATH on Unix), and a
    // name starting with "-" would read as an option: always hand over a full path.
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

// The temporary file is created owner-only; the finished output gets the
// permissions a freshly created file would have.
QFileDevice::Permissions new_file_permissions()
{
#ifdef Q_OS_UNIX
    static const mode_t mask = [] {
        const mode_t old = ::umask(0);
        ::umask(old);
        return old;
    }();
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions perms;
    const struct {
        mode_t bit;
        QFileDevice::Permission perm;
    } bits[] = {{S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner},
                {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
                {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto &b : bits) {
        if (mode & b.bit)
            perms |= b.perm;
    }
    return perms;
#else
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
#endif
}

// Moves `from` over `to`, replacing an existing file in one step.
QString replace_file(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return QStringLiteral("error %1").arg(GetLastError());
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

QString last_line(const QByteArray &text)
{
    const QList<QByteArray> lines = QByteArray(text).replace('\r', '\n').split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromLocal8Bit(line);
    }
    return {};
}

// FFmpeg decodes what it can of a damaged or cut-short file, says so, and still
// exits with 0; the result then lacks audio. Returns the complete line that says
// so, if `text` holds one.
QString find_decode_error(const QByteArray &text)
{
    static const QByteArray marker = QByteArrayLiteral("Error while decoding stream");
    const int at = text.indexOf(marker);
    if (at < 0)
        return {};
    int end = at;
    while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
        ++end;
    if (end == text.size())
        return {}; // the rest of the line is still to come
    return QString::fromLocal8Bit(text.mid(at, end - at)).trimmed();
}

QString output_key(const QString &path)
{
    // Where file names ignore case, Song.m4a and song.m4a are one file.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return path.toCaseFolded();
#else
    return path;
#endif
}

} // namespace

ConversionThread::ConversionThread(const QString &ffmpeg_path, const QStringList &flac_files,
                                   const QString &output_folder, int worker_threads,
                                   QObject *parent)
    : QThread(parent), ffmpeg_path(ffmpeg_path), flac_files(flac_files),
      output_folder(output_folder), worker_threads(qMax(1, worker_threads))
{
    // Settle the process-wide umask lookup here, before any worker thread exists.
    new_file_permissions();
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
    if (cancel && cancel->load())
        return QStringLiteral("cancelled before it started");

    if (!QFileInfo::exists(input_file))
        return QStringLiteral("the file could not be opened by its name (it was removed, or its "
                              "name is not valid in the system's character encoding)");

    const QString target = absolute_path(output_file);

    // The converter writes a hidden file of its own; the output name is only
    // taken over once the converter has succeeded, so a failed run never
    // leaves a broken file or harms an earlier good one. The ".m4a" ending
    // makes the converter pick the same container as for the real name.
    QTemporaryFile temp(QFileInfo(target).absolutePath() + QLatin1String("/.tarnwick-XXXXXX.m4a"));
    if (!temp.open())
        return QStringLiteral("could not write to the output folder: ") + temp.errorString();
    const QString temp_path = QDir::toNativeSeparators(temp.fileName());
    temp.setPermissions(new_file_permissions());
    temp.close();

    QProcess process;
    process.setProgram(absolute_path(ffmpeg_path));
    process.setArguments({QStringLiteral("-y"), QStringLiteral("-i"), absolute_path(input_file),
                          QStringLiteral("-vn"), QStringLiteral("-c:a"), QStringLiteral("alac"),
                          QStringLiteral("-sample_fmt"), QStringLiteral("s16p"), temp_path});
    // Never the terminal: a converter started from a program in the background
    // of a shell would stop on terminal input.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif

    // Drain both pipes as data arrives so the converter never blocks on a full
    // pipe, keeping only the end of its error output.
    QByteArray error_tail;
    QString decode_error;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&process] { process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
        error_tail += process.readAllStandardError();
        if (decode_error.isEmpty())
            decode_error = find_decode_error(error_tail);
        if (error_tail.size() > error_tail_bytes)
            error_tail.remove(0, error_tail.size() - error_tail_bytes);
    });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        // "execvp: Permission denied" says more to a person without the call's name.
        QString error = process.errorString();
        if (error.startsWith(QLatin1String("exec")) && error.contains(QLatin1String(": ")))
            error = error.mid(error.indexOf(QLatin1String(": ")) + 2);
        return QStringLiteral("the converter could not be started: ") + error;
    }

    const int poll_ms = cancel ? cancel_poll_ms : -1;
    while (!process.waitForFinished(poll_ms)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (cancel && cancel->load()) {
            process.kill();
            process.waitForFinished(-1);
            return QStringLiteral("cancelled");
        }
    }

    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("the converter crashed");
    if (process.exitCode() != 0) {
        QString reason =
            QStringLiteral("the converter exited with code %1").arg(process.exitCode());
        const QString line = last_line(error_tail);
        if (!line.isEmpty())
            reason += QLatin1String(": ") + line;
        return reason;
    }
    if (!decode_error.isEmpty())
        return QStringLiteral("the converter reported damaged input: ") + decode_error;
    if (QFileInfo(temp_path).size() == 0)
        return QStringLiteral("the converter reported success but wrote nothing");

    const QString error = replace_file(temp_path, target);
    if (!error.isEmpty())
        return QStringLiteral("could not save %1: %2").arg(QFileInfo(target).fileName(), error);
    temp.setAutoRemove(false);
    return {};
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

    for (int i = 0; i < total; ++i) {
        const QString &input = flac_files.at(i);
        const QString output = output_path(input, output_folder);
        const auto known = first_with_output.constFind(output_key(output));
        if (known != first_with_output.constEnd()) {
            // Two inputs such as a.flac and a.FLAC must never write one file.
            errors[i] = QStringLiteral("skipped: %1 has the same output name, %2")
                            .arg(QFileInfo(flac_files.at(known.value())).fileName(),
                                 QFileInfo(output).fileName());
            skipped.append(i);
            continue;
        }
        first_with_output.insert(output_key(output), i);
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

    emit conversion_finished();
}

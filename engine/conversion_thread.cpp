#include "conversion_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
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

// What the platform's file systems usually do, for a folder that cannot be asked.
constexpr bool platform_folds_case =
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    true;
#else
    false;
#endif

// Two outputs with one key are one file in the output folder.
QString output_key(const QString &path, bool folds_case)
{
    const QString name = QFileInfo(path).fileName();
    return folds_case ? name.toCaseFolded() : name;
}

// The host part of temporary names: only characters every file system takes.
QString temp_host()
{
    static const QString host = [] {
        QString name = QSysInfo::machineHostName();
        for (QChar &c : name) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
                c != QLatin1Char('.'))
                c = QLatin1Char('_');
        }
        return name.isEmpty() ? QStringLiteral("localhost") : name;
    }();
    return host;
}

// Every converter run of this process with its temporary output, so that
// whatever ends the program can still stop the converters and remove their
// files: end_all_runs() at exit or on a termination signal.
struct LiveRuns {
    struct Run {
        QByteArray temp_path; // encoded for the file system
        QString temp_name;
        qint64 pid = 0;
    };
    std::mutex lock;
    bool ending = false;
    quint64 next_id = 1;
    std::unordered_map<quint64, Run> runs;
};

void end_all_runs_at_exit()
{
    ConversionThread::end_all_runs();
}

LiveRuns &live_runs()
{
    // Never destroyed: pool threads may still reach it while the process exits.
    static LiveRuns *const runs = [] {
        auto *created = new LiveRuns;
        std::atexit(end_all_runs_at_exit);
        return created;
    }();
    return *runs;
}

void kill_run(qint64 pid)
{
#ifdef Q_OS_UNIX
    // The converter leads a process group of its own; a wrapper script's
    // children go with it.
    if (pid > 0) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
#else
    Q_UNUSED(pid);
#endif
}

// One converter run's entry in live_runs(), for as long as the object lives.
class TrackedRun
{
public:
    TrackedRun() = default;
    TrackedRun(const TrackedRun &) = delete;
    TrackedRun &operator=(const TrackedRun &) = delete;
    ~TrackedRun()
    {
        if (id == 0)
            return;
        LiveRuns &live = live_runs();
        const std::lock_guard<std::mutex> guard(live.lock);
        live.runs.erase(id);
    }

    // Creates the temporary file and records it, in one step as far as the exit
    // handler is concerned. False when it could not be made, or the program is
    // ending (then `ending` is set).
    bool create(QTemporaryFile &temp, bool *ending)
    {
        LiveRuns &live = live_runs();
        const std::lock_guard<std::mutex> guard(live.lock);
        *ending = live.ending;
        if (live.ending || !temp.open())
            return false;
        id = live.next_id++;
        const QFileInfo info(temp.fileName());
        live.runs[id] = {QFile::encodeName(info.absoluteFilePath()), info.fileName(), 0};
        return true;
    }

    // Records the started converter. False when the program is ending; the
    // converter has then been killed.
    bool started(qint64 pid)
    {
        LiveRuns &live = live_runs();
        const std::lock_guard<std::mutex> guard(live.lock);
        if (live.ending) {
            kill_run(pid);
            return false;
        }
        live.runs[id].pid = pid;
        return true;
    }

    void finished()
    {
        LiveRuns &live = live_runs();
        const std::lock_guard<std::mutex> guard(live.lock);
        live.runs[id].pid = 0;
    }

private:
    quint64 id = 0;
};

bool temp_name_in_use(const QString &name)
{
    LiveRuns &live = live_runs();
    const std::lock_guard<std::mutex> guard(live.lock);
    for (const auto &entry : live.runs) {
        if (entry.second.temp_name == name)
            return true;
    }
    return false;
}

bool process_gone(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

QString swap_case(const QString &text)
{
    QString swapped = text;
    for (QChar &c : swapped)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return swapped;
}

// A temporary file of this process's naming in `folder`; not yet created.
QString temp_template(const QString &folder)
{
    return QDir(folder).absolutePath() + QLatin1Char('/') +
           ConversionThread::temp_file_prefix(QCoreApplication::applicationPid()) +
           QLatin1String("XXXXXX.m4a");
}

#ifdef Q_OS_UNIX
// The converter's first moments, in the child before it runs the program.
void prepare_converter(pid_t parent)
{
    // A group of its own, so that killing the converter also kills whatever it
    // started.
    ::setpgid(0, 0);
#ifdef Q_OS_LINUX
    // Killed with its parent, however that ends. The signal follows the thread
    // that started the child: the pool thread, which waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
#else
    Q_UNUSED(parent);
#endif
}
#endif

#if defined(Q_OS_UNIX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class ConverterProcess : public QProcess
{
public:
    pid_t parent = ::getpid();

protected:
    void setupChildProcess() override { prepare_converter(parent); }
};
#else
using ConverterProcess = QProcess;
#endif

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

void ConversionThread::end_all_runs()
{
    LiveRuns &live = live_runs();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.ending = true;
    for (const auto &entry : live.runs) {
        kill_run(entry.second.pid);
        QFile::remove(QFile::decodeName(entry.second.temp_path));
    }
}

QString ConversionThread::temp_file_prefix(qint64 pid)
{
    return QLatin1String(".tarnwick-") + temp_host() + QLatin1Char('-') + QString::number(pid) +
           QLatin1Char('-');
}

int ConversionThread::remove_stale_temp_files(const QString &folder)
{
    static const QRegularExpression own_naming(
        QStringLiteral("^\\.tarnwick-(.+)-([0-9]{1,10})-[A-Za-z0-9]{6}\\.m4a$"));
    const QDir dir(folder);
    const qint64 own_pid = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names =
        dir.entryList({QStringLiteral(".tarnwick-*")},
                      QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = own_naming.match(name);
        if (!match.hasMatch() || match.captured(1) != temp_host())
            continue;
        const qint64 pid = match.captured(2).toLongLong();
        // A process that reuses the pid of a killed run may well be this one.
        const bool stale = pid == own_pid ? !temp_name_in_use(name) : process_gone(pid);
        if (stale && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

std::optional<bool> ConversionThread::folder_folds_case(const QString &folder)
{
#ifdef Q_OS_UNIX
    // A file of the batch's own naming, looked up again with every letter's
    // case swapped: either that finds it, or nothing.
    TrackedRun run;
    QTemporaryFile probe(temp_template(folder));
    bool ending = false;
    if (!run.create(probe, &ending))
        return std::nullopt;
    const QFileInfo info(probe.fileName());
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    const QByteArray swapped =
        QFile::encodeName(info.absolutePath() + QLatin1Char('/') + swap_case(info.fileName()));
    // The probe holds its own name, written before the other name is first
    // looked up: a FUSE file system gives one file a number per name, and what
    // the other name then reads tells whether it is the same file.
    const QByteArray mark = QFile::encodeName(info.fileName());
    if (probe.write(mark) != mark.size() || !probe.flush())
        return std::nullopt;
    struct stat own {
    }, other{};
    if (::lstat(name.constData(), &own) != 0)
        return std::nullopt;
    if (::lstat(swapped.constData(), &other) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (own.st_dev == other.st_dev && own.st_ino == other.st_ino)
        return true;
    QFile other_file(QFile::decodeName(swapped));
    if (!other_file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return other_file.read(mark.size() + 1) == mark;
#else
    Q_UNUSED(folder);
    return std::nullopt;
#endif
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
    TrackedRun run;
    QTemporaryFile temp(temp_template(QFileInfo(target).absolutePath()));
    bool ending = false;
    if (!run.create(temp, &ending)) {
        if (ending)
            return QStringLiteral("cancelled");
        return QStringLiteral("could not write to the output folder: ") + temp.errorString();
    }
    const QString temp_path = QDir::toNativeSeparators(temp.fileName());
    temp.setPermissions(new_file_permissions());
    temp.close();

    ConverterProcess process;
#if defined(Q_OS_UNIX) && QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    process.setChildProcessModifier([parent = ::getpid()] { prepare_converter(parent); });
#endif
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
    if (!run.started(process.processId())) {
        process.waitForFinished(-1);
        return QStringLiteral("cancelled");
    }

    const int poll_ms = cancel ? cancel_poll_ms : -1;
    while (!process.waitForFinished(poll_ms)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (cancel && cancel->load()) {
            kill_run(process.processId());
            process.waitForFinished(-1);
            run.finished();
            return QStringLiteral("cancelled");
        }
    }
    run.finished();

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

    // What a killed run of this program left here goes first; then how this
    // folder compares names, which decides which outputs are one file.
    remove_stale_temp_files(output_folder);
    const bool folds_case = total > 1
                                ? folder_folds_case(output_folder).value_or(platform_folds_case)
                                : platform_folds_case;

    for (int i = 0; i < total; ++i) {
        const QString &input = flac_files.at(i);
        const QString output = output_path(input, output_folder);
        const QString key = output_key(output, folds_case);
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

    emit conversion_finished();
}

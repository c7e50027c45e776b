// One converter run: the argument vector, the child-side hook (process group and
// parent-death signal; on Windows a suspended start), both pipes, the verdict.

#include "converter_run.h"

#include "converter_program.h"
#include "live_runs.h"
#include "output_check.h"
#include "output_folder.h"
#include "source_check.h"
#include "system_error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QGlobalStatic>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

namespace converter_run
{

namespace
{

// How much of the converter's error output is kept per run: enough for its last
// lines, however much it prints.
constexpr int error_tail_bytes = 4096;

// How often a waiting worker looks at the cancel flag and the converter's signs
// of life.
constexpr int poll_ms = 50;

std::atomic<qint64> idle_limit_ms{5 * 60 * 1000};
std::atomic_bool verification{true};

QString absolute_path(const QString &path)
{
    // A relative name would be searched for by the platform (PATH on Unix), and a
    // name starting with "-" would read as an option: always hand over a full path.
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

// FFmpeg's closing words that name no cause: the summary, progress, and the
// "Conversion failed!" that follows the line that says what went wrong.
bool names_no_cause(const QByteArray &line)
{
    return line == "Conversion failed!" || line.startsWith("size=") ||
           (line.startsWith("video:") && line.contains(" audio:"));
}

// The last line of the converter's error output that says why it failed.
// FFmpeg writes UTF-8 on every platform.
QString cause_line(const QByteArray &text)
{
    const QList<QByteArray> lines = QByteArray(text).replace('\r', '\n').split('\n');
    QString fallback;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (line.isEmpty())
            continue;
        if (!names_no_cause(line))
            return QString::fromUtf8(line);
        if (fallback.isEmpty())
            fallback = QString::fromUtf8(line);
    }
    return fallback;
}

// How FFmpeg prints a name in its log: every control character but tab, line
// breaks and the like as "?".
QByteArray as_logged(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    for (char &c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x08 || (byte > 0x0d && byte < 0x20))
            c = '?';
    }
    return bytes;
}

// The converter's words with every mention of `name` (as it prints it) kept on
// one line, its line breaks as visible symbols: a file may be named after the
// very words that judge a run, and only the converter's own lines count.
void keep_name_on_its_line(QByteArray &text, const QByteArray &name)
{
    if (name.isEmpty() || (!name.contains('\n') && !name.contains('\r')))
        return;
    QByteArray shown = name;
    shown.replace('\n', QString(QChar(0x240a)).toUtf8())
        .replace('\r', QString(QChar(0x240d)).toUtf8());
    text.replace(name, shown);
}

// A cause that FFmpeg gives against its unfinished output ("Error closing file
// <file>: No space left on device") is about saving the output: said against
// the output's name, in the program's own words, and never naming the hidden
// folder.
QString save_failure(const QString &line, const QString &temp_path, const QString &target)
{
    for (const QString &spelling : {temp_path, QDir::fromNativeSeparators(temp_path)}) {
        const int at = line.indexOf(spelling + QLatin1String(": "));
        if (at < 0)
            continue;
        return QStringLiteral("could not save %1: %2")
            .arg(QFileInfo(target).fileName(),
                 system_error::from_c_library_text(line.mid(at + spelling.size() + 2)));
    }
    return {};
}

// FFmpeg decodes what it can of a damaged or cut-short file, says so at the
// start of a line, and still exits with 0. Returns the complete line that says
// so, if `text` holds one; the input's own name, which FFmpeg also prints,
// stands elsewhere in its lines.
QString find_decode_error(const QByteArray &text)
{
    static const QByteArray marker = QByteArrayLiteral("Error while decoding stream");
    for (int at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        if (at > 0 && text.at(at - 1) != '\n' && text.at(at - 1) != '\r')
            continue;
        int end = at;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        if (end == text.size())
            return {}; // the rest of the line is still to come
        return QString::fromUtf8(text.mid(at, end - at)).trimmed();
    }
    return {};
}

// Keeps the last `bytes` of `text` or a little less, from the start of a line,
// so that a line cut in two is never read as one of its own.
void keep_tail(QByteArray &text, int bytes)
{
    if (text.size() <= bytes)
        return;
    int cut = text.size() - bytes;
    while (cut < text.size() && text.at(cut - 1) != '\n' && text.at(cut - 1) != '\r')
        ++cut;
    text.remove(0, cut);
}

// Why a converter could not be started, in words for a person.
QString start_failure(const QProcess &process)
{
    // "execvp: Permission denied" says more without the call's name.
    QString error = process.errorString();
    if (error.startsWith(QLatin1String("exec")) && error.contains(QLatin1String(": ")))
        error = error.mid(error.indexOf(QLatin1String(": ")) + 2);
    return QStringLiteral("the converter could not be started: ") + error;
}

// Judges a run that has ended by itself: what is wrong with its source (when
// it was checked), with the converter's exit, its words, or what it wrote.
// Empty when the file at `temp_path` may take the output's name.
QString failure(const QProcess &process, const SourceCheck *source, const QByteArray &error_tail,
                const QString &decode_error, const QString &temp_path, const QString &target)
{
    const QString damage = source ? source->damage() : QString();
    if (!damage.isEmpty())
        return damage;
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("the converter crashed");
    if (process.exitCode() != 0) {
        const QString line = cause_line(error_tail);
        const QString save = save_failure(line, temp_path, target);
        if (!save.isEmpty())
            return save;
        QString reason =
            QStringLiteral("the converter exited with code %1").arg(process.exitCode());
        if (!line.isEmpty())
            reason += QLatin1String(": ") + line;
        // The unfinished file's name means nothing to the user; the output's does.
        const QString output_name = QFileInfo(target).fileName();
        return reason.replace(temp_path, output_name)
            .replace(QDir::fromNativeSeparators(temp_path), output_name);
    }
    if (!decode_error.isEmpty())
        return QStringLiteral("the converter reported damaged input: ") + decode_error;
    if (source)
        return check_output(temp_path, source->stream());
    if (QFileInfo(temp_path).size() == 0)
        return QStringLiteral("the converter reported success but wrote nothing");
    return {};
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

// The threads that check sources while their converters run. A worker has at
// most one check in flight, and the batch has fewer workers than there are
// cores, so a check waits for a thread only when several batches run at once.
Q_GLOBAL_STATIC(QThreadPool, check_pool)

// Runs one source's check to its end beside the converter, and waits for it
// when it goes out of scope: the check reads the run's own SourceCheck, which
// must outlive it. It gives up early on cancel, or once the run no longer
// needs it.
class CheckBeside
{
public:
    CheckBeside(SourceCheck *source, const std::atomic_bool *cancel)
        : source(source), cancel(cancel)
    {
        // At exit the pool may be gone already; then the check runs in wait().
        if (source && check_pool()) {
            done = QtConcurrent::run(check_pool(), [this] { check(); });
            beside = true;
        }
    }
    ~CheckBeside()
    {
        abandoned.store(true);
        done.waitForFinished();
    }
    CheckBeside(const CheckBeside &) = delete;
    CheckBeside &operator=(const CheckBeside &) = delete;

    void wait()
    {
        if (beside)
            done.waitForFinished();
        else if (source)
            check();
    }

private:
    void check()
    {
        while (!abandoned.load() && !(cancel && cancel->load()) && source->step()) {
        }
    }

    SourceCheck *const source;
    const std::atomic_bool *const cancel;
    std::atomic_bool abandoned{false};
    bool beside = false;
    QFuture<void> done;
};

} // namespace

void set_idle_limit(std::chrono::milliseconds limit)
{
    idle_limit_ms.store(limit.count());
}

void set_verification(bool on)
{
    verification.store(on);
}

QString convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel)
{
    if (cancel && cancel->load())
        return QStringLiteral("cancelled before it started");

    QString error;
    if (!converter_program::startable(ffmpeg_path, &error))
        return error;
    const QString target = absolute_path(output_file);
    const QString folder = QFileInfo(target).absolutePath();
    if (outputs::is_temp_folder(folder))
        return QStringLiteral("the output folder is the one where the program keeps unfinished "
                              "files; choose another");

    // The source is opened, and checked against its own checksums while the
    // converter works, on this thread: a file that FFmpeg would decode only in
    // part must never pass as converted.
    const std::unique_ptr<SourceCheck> source = SourceCheck::open(input_file, &error);
    if (!source)
        return error;
    const bool verify = verification.load();

    // The converter writes a new file in the output folder's hidden folder; the
    // output name is only taken over once the result has been checked, so a
    // failed run never leaves a broken file or harms an earlier good one. The
    // ".m4a" ending makes the converter pick the same container as for the
    // real name.
    if (!outputs::make_temp_folder(folder, &error))
        return QStringLiteral("could not write to the output folder: ") + error;
    const QString temp_path = QDir::toNativeSeparators(outputs::temp_path(folder));
    live_runs::TrackedRun run;
    bool ending = false;
    if (!run.track(temp_path, &ending,
                   [&] { return outputs::reserve_temp_file(folder, temp_path, &error); }))
        return ending ? QStringLiteral("cancelled")
                      : QStringLiteral("could not write to the output folder: ") + error;

    ConverterProcess process;
#if defined(Q_OS_UNIX) && QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    process.setChildProcessModifier([parent = ::getpid()] { prepare_converter(parent); });
#endif
    process.setProgram(absolute_path(ffmpeg_path));
    const QString converter_input = QDir::toNativeSeparators(absolute_path(input_file));
    process.setArguments({QStringLiteral("-y"), QStringLiteral("-i"), converter_input,
                          QStringLiteral("-vn"), QStringLiteral("-c:a"), QStringLiteral("alac"),
                          QStringLiteral("-sample_fmt"), QStringLiteral("s16p"), temp_path});
    // Never the terminal: a converter started from a program in the background
    // of a shell would stop on terminal input.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // No console window of its own; and suspended until it is in its job
    // object, so that nothing it starts can escape the job.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW | CREATE_SUSPENDED;
    });
#endif

    // Drain both pipes as data arrives so the converter never blocks on a full
    // pipe, keeping only the end of its error output. Anything it prints counts
    // as a sign of life.
    QByteArray error_tail;
    QString decode_error;
    QElapsedTimer idle;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        process.readAllStandardOutput();
        idle.start();
    });
    const QByteArray logged_name = as_logged(converter_input);
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
        error_tail += process.readAllStandardError();
        keep_name_on_its_line(error_tail, logged_name);
        if (decode_error.isEmpty())
            decode_error = find_decode_error(error_tail);
        keep_tail(error_tail, error_tail_bytes);
        idle.start();
    });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return start_failure(process);
    if (!run.started(process.processId(), &error)) {
        process.waitForFinished(-1);
        return error.isEmpty() ? QStringLiteral("cancelled")
                               : QStringLiteral("the converter could not be started: ") + error;
    }

    const qint64 limit_ms = idle_limit_ms.load();
    const qint64 look_ms = qBound(qint64(1), limit_ms / 4, qint64(1000));
    qint64 written = 0;
    QElapsedTimer since_look;
    idle.start();
    since_look.start();
    // Whether the converter has stopped working: nothing printed and nothing
    // written for the whole limit.
    const auto stalled = [&] {
        if (since_look.elapsed() >= look_ms) {
            since_look.start();
            const qint64 size = QFileInfo(temp_path).size();
            if (size != written) {
                written = size;
                idle.start();
            }
        }
        return idle.elapsed() >= limit_ms;
    };

    // The check of the source runs beside the converter, on a thread of its own:
    // a converter just started shares its parent's processor for a while, so a
    // check on this thread would wait for it instead of overlapping it.
    CheckBeside check(verify ? source.get() : nullptr, cancel);
    bool finished = false;
    QString stopped;
    while (!finished) {
        finished = process.waitForFinished(poll_ms) || process.state() == QProcess::NotRunning;
        if (cancel && cancel->load())
            stopped = QStringLiteral("cancelled");
        else if (!finished && stalled())
            stopped = QStringLiteral("the converter stopped responding");
        if (!stopped.isEmpty()) {
            run.kill();
            process.waitForFinished(-1);
            break;
        }
    }
    // Whatever the converter left running (a wrapper script's background job)
    // ends with the run.
    run.finished();
    if (!stopped.isEmpty())
        return stopped;
    check.wait();
    if (cancel && cancel->load())
        return QStringLiteral("cancelled");

    error = failure(process, verify ? source.get() : nullptr, error_tail, decode_error, temp_path,
                    target);
    if (!error.isEmpty())
        return error;

    error = outputs::replace_file(temp_path, target);
    if (!error.isEmpty())
        return QStringLiteral("could not save %1: %2").arg(QFileInfo(target).fileName(), error);
    run.keep();
    return {};
}

} // namespace converter_run

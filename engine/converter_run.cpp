// One converter run: the argument vector, the child-side hook (process group,
// parent-death signal), reading both pipes, and judging how the run went.

#include "converter_run.h"

#include "live_runs.h"
#include "output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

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

// How often a waiting worker looks at the cancel flag.
constexpr int cancel_poll_ms = 50;

QString absolute_path(const QString &path)
{
    // A relative name would be searched for by the platform (PATH on Unix), and a
    // name starting with "-" would read as an option: always hand over a full path.
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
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

QString convert(const QString &ffmpeg_path, const QString &input_file, const QString &output_file,
                const std::atomic_bool *cancel)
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
    live_runs::TrackedRun run;
    QTemporaryFile temp(outputs::temp_template(QFileInfo(target).absolutePath()));
    bool ending = false;
    if (!run.create(temp, &ending)) {
        if (ending)
            return QStringLiteral("cancelled");
        return QStringLiteral("could not write to the output folder: ") + temp.errorString();
    }
    const QString temp_path = QDir::toNativeSeparators(temp.fileName());
    temp.setPermissions(outputs::new_file_permissions());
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
            live_runs::kill_group(process.processId());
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

    const QString error = outputs::replace_file(temp_path, target);
    if (!error.isEmpty())
        return QStringLiteral("could not save %1: %2").arg(QFileInfo(target).fileName(), error);
    temp.setAutoRemove(false);
    return {};
}

} // namespace converter_run

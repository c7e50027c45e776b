// Windows: the converter starts through QProcess, as CreateProcess with no
// console window of its own, suspended and below the window's priority, until
// live_runs has put it in its job object and lets it run.

#include "converter_process.h"

#include <QProcess>

#include <windows.h>

namespace converter_process
{

struct Process::Running {
    QProcess process;
};

Process::Process() = default;

Process::~Process()
{
    // Nothing it prints now is read: the readers may be gone.
    if (running)
        QObject::disconnect(&running->process, nullptr, nullptr, nullptr);
}

void Process::set_readers(Reader output_reader, Reader error_output_reader)
{
    output = std::move(output_reader);
    error_output = std::move(error_output_reader);
}

Reason Process::start(const QString &program, const QStringList &arguments)
{
    running = std::make_unique<Running>();
    QProcess &process = running->process;
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW | CREATE_SUSPENDED | BELOW_NORMAL_PRIORITY_CLASS;
    });
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Both pipes are drained as data arrives, so the converter never blocks on
    // a full pipe.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
        const QByteArray data = running->process.readAllStandardOutput();
        if (output)
            output(data);
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
        const QByteArray data = running->process.readAllStandardError();
        if (error_output)
            error_output(data);
    });
    process.start(QIODevice::ReadOnly);
    if (process.waitForStarted(-1))
        return {};
    return Reason::of(Reason::What::converter_unstartable, process.errorString());
}

qint64 Process::id() const
{
    return running ? running->process.processId() : 0;
}

bool Process::wait(int ms)
{
    return !running || running->process.waitForFinished(ms) ||
           running->process.state() == QProcess::NotRunning;
}

void Process::kill()
{
    if (running)
        running->process.kill();
}

bool Process::crashed() const
{
    return running && running->process.exitStatus() == QProcess::CrashExit;
}

int Process::exit_code() const
{
    return running ? running->process.exitCode() : 0;
}

} // namespace converter_process

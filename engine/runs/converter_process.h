#pragma once

// A converter's process: started from its program and argument vector with the
// null device as its input, held from its first moment as live_runs needs it
// (on Unix the leader of a process group of its own that dies with the thread
// that started it, on Windows suspended, without a console window, below the
// window's priority, until live_runs lets it run), both its pipes drained as
// it prints, and waited for.

#include "reasons.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace converter_process
{

class Process
{
public:
    // Given each piece of what the converter prints, as it is read.
    using Reader = std::function<void(const QByteArray &)>;

    Process();
    // One still running is killed and waited for.
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // What reads its output and its error output; set before it starts.
    void set_readers(Reader output, Reader error_output);

    // Starts `program`, a full path, with `arguments` after its own name, in
    // this program's environment. None once it runs; why not otherwise, as
    // converter_unstartable.
    Reason start(const QString &program, const QStringList &arguments);
    // The system's number of the started process.
    qint64 id() const;
    // Reads what it prints until it has ended, or for at most `ms` (-1:
    // however long it runs): whether it has ended. Once it has, all it printed
    // has been read.
    bool wait(int ms);
    // Kills the process itself; live_runs kills what it started.
    void kill();
    // How it ended, once wait() has said it did.
    bool crashed() const;
    int exit_code() const;

private:
    struct Running;
    std::unique_ptr<Running> running;
    Reader output;
    Reader error_output;
};

} // namespace converter_process

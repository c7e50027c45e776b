// The record of running converters and their temporary files, and what
// end_all() kills and removes when the program ends under the batch's feet.

#include "live_runs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace live_runs
{

namespace
{

struct Record {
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

void end_all_at_exit()
{
    end_all();
}

Record &record()
{
    // Never destroyed: pool threads may still reach it while the process exits.
    static Record *const runs = [] {
        auto *created = new Record;
        std::atexit(end_all_at_exit);
        return created;
    }();
    return *runs;
}

} // namespace

void kill_group(qint64 pid)
{
#ifdef Q_OS_UNIX
    // The converter leads a process group of its own.
    if (pid > 0) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
#else
    Q_UNUSED(pid);
#endif
}

void end_group(qint64 pid)
{
#ifdef Q_OS_UNIX
    // A group outlives its leader while any member is left, and its number is
    // not handed out again until the last one is gone.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#else
    Q_UNUSED(pid);
#endif
}

void end_all()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.ending = true;
    for (const auto &entry : live.runs) {
        kill_group(entry.second.pid);
        const QString temp = QFile::decodeName(entry.second.temp_path);
        QFile::remove(temp);
        QDir().rmdir(QFileInfo(temp).absolutePath());
    }
}

bool temp_name_in_use(const QString &name)
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    for (const auto &entry : live.runs) {
        if (entry.second.temp_name == name)
            return true;
    }
    return false;
}

TrackedRun::~TrackedRun()
{
    if (id == 0)
        return;
    if (!kept)
        QFile::remove(path);
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.runs.erase(id);
}

bool TrackedRun::track(const QString &temp_path, bool *ending, const std::function<bool()> &create)
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    *ending = live.ending;
    if (live.ending || (create && !create()))
        return false;
    id = live.next_id++;
    path = temp_path;
    const QFileInfo info(temp_path);
    live.runs[id] = {QFile::encodeName(info.absoluteFilePath()), info.fileName(), 0};
    return true;
}

bool TrackedRun::started(qint64 pid)
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    if (live.ending) {
        kill_group(pid);
        return false;
    }
    live.runs[id].pid = pid;
    return true;
}

void TrackedRun::finished()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.runs[id].pid = 0;
}

} // namespace live_runs

// The record of running converters and their temporary files, and what
// end_all() kills and removes when the program ends under the batch's feet.

#include "live_runs.h"

#include "system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#ifdef Q_OS_WIN
#include <windows.h>

#include <tlhelp32.h> // after windows.h, which it needs
#else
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
#ifdef Q_OS_WIN
        HANDLE job = nullptr;
#endif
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

#ifdef Q_OS_WIN
// A job object that kills what it holds once its last handle is closed: this
// process holds the only one, so the converters die with the program however it
// ends, from the close button to the task manager.
HANDLE make_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Puts this process in a job of its own, once, before its first converter
// starts. Every process it starts is then in that job from its first moment:
// a converter killed with the program while still suspended, before it is in a
// job of its own (which nests inside this one), dies with it too.
void contain_program()
{
    static const bool contained = [] {
        HANDLE job = make_job();
        return job && AssignProcessToJobObject(job, GetCurrentProcess());
    }();
    Q_UNUSED(contained); // where it cannot be, a converter's own job still holds it
}

// Lets a converter that was started suspended run: its first thread is the
// only one it has.
bool resume(DWORD pid)
{
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return false;
    bool resumed = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            resumed = ResumeThread(thread) != static_cast<DWORD>(-1) || resumed;
            CloseHandle(thread);
        }
    }
    CloseHandle(threads);
    return resumed;
}

// Puts the suspended converter `pid` in a job of its own. Returns the job, or
// nullptr with `error` set; the converter is then killed.
HANDLE join_job(qint64 pid, QString *error)
{
    HANDLE process =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        *error = system_error::last();
        return nullptr;
    }
    HANDLE job = make_job();
    if (!job || !AssignProcessToJobObject(job, process)) {
        *error = system_error::last();
        TerminateProcess(process, 1);
        if (job)
            CloseHandle(job);
        job = nullptr;
    }
    CloseHandle(process);
    return job;
}

// Kills the run's converter with all it started.
void kill_run(Record::Run &run)
{
    if (run.job) {
        TerminateJobObject(run.job, 1);
    } else if (run.pid > 0) {
        // Not yet in its job: still suspended, with nothing started.
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(run.pid))) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
}

// The converter has been waited for: the rest of its job goes with the job.
void end_run(Record::Run &run)
{
    if (run.job) {
        TerminateJobObject(run.job, 1);
        CloseHandle(run.job);
        run.job = nullptr;
    }
    run.pid = 0;
}
#else
// Kills the run's converter with its whole process group (it leads one of its
// own), so that a wrapper script's children go with it.
void kill_run(Record::Run &run)
{
    if (run.pid > 0) {
        ::kill(-static_cast<pid_t>(run.pid), SIGKILL);
        ::kill(static_cast<pid_t>(run.pid), SIGKILL);
    }
}

// The converter has been waited for; its pid may already name another process,
// but the group outlives its leader while any member is left, and its number is
// not handed out again until the last one is gone.
void end_run(Record::Run &run)
{
    if (run.pid > 0)
        ::kill(-static_cast<pid_t>(run.pid), SIGKILL);
    run.pid = 0;
}
#endif

} // namespace

void end_all()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    live.ending = true;
    for (auto &entry : live.runs) {
        kill_run(entry.second);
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
#ifdef Q_OS_WIN
    end_run(live.runs[id]); // a job left open would leak its handle
#endif
    live.runs.erase(id);
}

bool TrackedRun::track(const QString &temp_path, bool *ending, const std::function<bool()> &create)
{
#ifdef Q_OS_WIN
    contain_program();
#endif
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

bool TrackedRun::started(qint64 converter, QString *error)
{
#ifdef Q_OS_WIN
    // Into its job while still suspended, outside the lock: the converter runs
    // only once the record holds the job that end_all() would end.
    HANDLE job = join_job(converter, error);
    if (!job)
        return false;
#else
    Q_UNUSED(error);
#endif
    {
        Record &live = record();
        const std::lock_guard<std::mutex> guard(live.lock);
        Record::Run &run = live.runs[id];
        run.pid = converter;
#ifdef Q_OS_WIN
        run.job = job;
#endif
        if (live.ending) {
            kill_run(run);
            return false;
        }
    }
#ifdef Q_OS_WIN
    if (!resume(static_cast<DWORD>(converter))) {
        *error = system_error::last();
        kill();
        return false;
    }
#endif
    return true;
}

void TrackedRun::kill()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    kill_run(live.runs[id]);
}

void TrackedRun::finished()
{
    Record &live = record();
    const std::lock_guard<std::mutex> guard(live.lock);
    end_run(live.runs[id]);
}

} // namespace live_runs

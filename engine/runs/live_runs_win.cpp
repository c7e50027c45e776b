// Windows: each converter starts suspended, with no console window of its own
// (converter_process), joins a job object that kills all it holds, and only then runs. The program
// itself sits in such a job too, so that a converter still suspended dies with it.

#include "live_runs.h"
#include "live_runs_p.h"

#include "native_path.h"
#include "system_error.h"

#include <QDir>
#include <QFileInfo>

#include <string>

#include <windows.h>

#include <tlhelp32.h> // after windows.h, which they need
#include <winternl.h>

namespace live_runs
{

namespace
{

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

// A call that failed, as the system says it; never none.
system_error::Error failure()
{
    system_error::Error error = system_error::last();
    if (!error.failed())
        error = system_error::of(ERROR_GEN_FAILURE);
    return error;
}

// Lets a converter that was started suspended run: its first thread is the
// only one it has. The system's error where none of its threads could be
// resumed.
system_error::Error resume(DWORD pid)
{
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return failure();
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
    return resumed ? system_error::Error() : failure();
}

// The file `name` in the folder held, as CreateFileW opens one: where it
// cannot be, INVALID_HANDLE_VALUE, and the thread's last error says why.
HANDLE open_in(qintptr folder, const QString &name, DWORD sharing)
{
    std::wstring wide = name.toStdWString();
    UNICODE_STRING unicode{};
    unicode.Buffer = wide.data();
    unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE,
                               reinterpret_cast<HANDLE>(folder), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, sharing, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0)
        return handle;
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
}

} // namespace

namespace detail
{

// Every process this one starts is then in that job from its first moment: a
// converter killed with the program while still suspended, before it is in a
// job of its own (which nests inside this one), dies with it too.
void contain_program()
{
    static const bool contained = [] {
        HANDLE job = make_job();
        return job && AssignProcessToJobObject(job, GetCurrentProcess());
    }();
    Q_UNUSED(contained); // where it cannot be, a converter's own job still holds it
}

Contained contain(qint64 pid)
{
    Contained contained;
    contained.hold.pid = pid;
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_SET_INFORMATION,
                                 FALSE, static_cast<DWORD>(pid));
    if (!process) {
        contained.error = failure();
        return contained;
    }
    // Below the window, whatever the start's flags came to (Wine keeps none
    // of a priority class given to CreateProcess); a converter that cannot be
    // lowered still runs.
    SetPriorityClass(process, BELOW_NORMAL_PRIORITY_CLASS);
    HANDLE job = make_job();
    if (!job || !AssignProcessToJobObject(job, process)) {
        contained.error = failure();
        TerminateProcess(process, 1);
        if (job)
            CloseHandle(job);
        job = nullptr;
    }
    CloseHandle(process);
    contained.hold.job = job;
    return contained;
}

system_error::Error let_run(const Hold &hold)
{
    return resume(static_cast<DWORD>(hold.pid));
}

void kill(Hold *hold)
{
    if (hold->job) {
        TerminateJobObject(static_cast<HANDLE>(hold->job), 1);
    } else if (hold->pid > 0) {
        // Not yet in its job: still suspended, with nothing started.
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(hold->pid))) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
}

void reap(Hold *hold)
{
    if (hold->job) {
        TerminateJobObject(static_cast<HANDLE>(hold->job), 1);
        CloseHandle(static_cast<HANDLE>(hold->job));
        hold->job = nullptr;
    }
    hold->pid = 0;
}

// A job left open would leak its handle.
void drop(Hold *hold)
{
    reap(hold);
}

qintptr hold_folder(const QString &folder)
{
    // Not shared for deletion: while this handle is open the folder, and every
    // folder above it, can be neither renamed nor removed.
    const HANDLE handle = CreateFileW(native_path::wide(folder).c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<qintptr>(handle);
}

void release_folder(qintptr folder)
{
    if (folder != -1)
        CloseHandle(reinterpret_cast<HANDLE>(folder));
}

Anchored anchor(qintptr folder, const QString &path)
{
    // Attributes alone are not bound by sharing: the converter still opens the
    // file for writing, and the replace or a removal still takes it away.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // By the folder held, which cannot go while it is held; by its path where
    // it cannot be asked.
    DWORD held = ERROR_FILE_NOT_FOUND;
    if (folder != -1) {
        const HANDLE handle = open_in(folder, QFileInfo(path).fileName(), sharing);
        if (handle != INVALID_HANDLE_VALUE)
            return {reinterpret_cast<qintptr>(handle), {}};
        held = GetLastError();
    }
    const HANDLE handle =
        CreateFileW(native_path::wide(path).c_str(), FILE_READ_ATTRIBUTES, sharing, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        return {reinterpret_cast<qintptr>(handle), {}};
    const DWORD error = GetLastError();
    // Gone only where the folder held answers without it too: a drive taken
    // away answers otherwise, and the letter its path goes by may be gone.
    const bool by_path_none = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (by_path_none && held == ERROR_FILE_NOT_FOUND)
        return {-1, {system_error::Common::gone, {}}};
    // No error of the system's own is Common::gone on Windows.
    return {-1, system_error::of(by_path_none ? held : error)};
}

std::optional<QString> whereabouts(qintptr anchor)
{
    if (anchor == -1)
        return std::nullopt;
    const auto handle = reinterpret_cast<HANDLE>(anchor);
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return std::nullopt;
    if (standard.DeletePending || standard.NumberOfLinks == 0)
        return QString();
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(length + 1);
    }
    QString path = QString::fromStdWString(name);
    // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\")))
        path = QLatin1String("\\\\") + path.mid(8);
    else if (path.startsWith(QLatin1String("\\\\?\\")))
        path = path.mid(4);
    return QDir::fromNativeSeparators(path);
}

void release(qintptr anchor)
{
    if (anchor != -1)
        CloseHandle(reinterpret_cast<HANDLE>(anchor));
}

} // namespace detail

} // namespace live_runs

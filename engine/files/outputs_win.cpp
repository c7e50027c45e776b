// Windows: which process left a temporary file, told apart by its start time;
// folders that are no links, hidden; replacing a file in one step, through the
// moments another program holds it.

#include "outputs.h"
#include "outputs_p.h"

#include "native_path.h"
#include "system_error.h"

#include <windows.h>

namespace outputs
{

namespace
{

// When the process `pid` started, in Windows' 100 ns ticks: Windows hands out
// the pids of ended processes again soon, and this tells the two apart. 0 when
// no process has that pid; nothing when there is one that cannot be asked.
std::optional<quint64> process_start(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER ? std::optional<quint64>(0) : std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (!known)
        return std::nullopt;
    if (!running)
        return 0;
    return (static_cast<quint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

namespace detail
{

QString process_mark(qint64 pid)
{
    return QLatin1Char('.') + QString::number(process_start(pid).value_or(0));
}

QString temp_name_pattern()
{
    return QStringLiteral("^(.+)-([0-9]{1,10})\\.([0-9]{1,20})-[A-Za-z0-9]{6}\\.m4a$");
}

bool process_gone(qint64 pid, quint64 start)
{
    if (pid <= 0)
        return false;
    const std::optional<quint64> now = process_start(pid);
    return now && (*now == 0 || *now != start);
}

// Links and junctions are reparse points. Who may write to the folder is the
// business of its inherited access rules, as for the output folder.
bool is_own_folder(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(native_path::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

system_error::Error make_own_folder(const QString &path)
{
    const std::wstring native = native_path::wide(path);
    if (CreateDirectoryW(native.c_str(), nullptr)) {
        // Dot names are not hidden on Windows by themselves.
        SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_HIDDEN);
        return {};
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return {};
    return system_error::last();
}

} // namespace detail

std::optional<bool> folds_case(const QString &)
{
    return std::nullopt;
}

bool platform_folds_case()
{
    return true;
}

system_error::Error replace_file(const QString &from, const QString &to)
{
    const std::wstring native_to = native_path::wide(to);
    const wchar_t *target = native_to.c_str();
    // A read-only file is one its user chose to keep: Windows refuses to
    // replace it, and so does the program, before trying.
    const DWORD existing = GetFileAttributesW(target);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
        return {system_error::Common::read_only_file, {}};
    // A virus scanner, the search indexer or a sync client often holds a file
    // just written for a moment: a short, growing wait, well under two seconds
    // in all, lets it pass.
    DWORD code = 0;
    for (int wait_ms = 20;; wait_ms *= 2) {
        if (MoveFileExW(native_path::wide(from).c_str(), target,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        code = GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                          code == ERROR_ACCESS_DENIED;
        if (!held || wait_ms > 640)
            break;
        Sleep(static_cast<DWORD>(wait_ms));
    }
    // Held open without sharing, a file cannot be replaced; Windows says "access
    // denied" for that too.
    if (code == ERROR_ACCESS_DENIED) {
        const HANDLE probe =
            CreateFileW(target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
            code = ERROR_SHARING_VIOLATION;
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
    }
    return system_error::of(code);
}

std::optional<qint64> bytes_free(const QString &folder)
{
    // The folder itself is asked, not its drive's root: a folder mounted from
    // another drive, and the user's quota, count.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(native_path::wide(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return qint64(available.QuadPart);
}

} // namespace outputs

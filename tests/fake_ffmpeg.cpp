// A stand-in converter for the cases a real one cannot show on demand: the exact
// argument vector, ordering and concurrency, failures, crashes and hangs.
//
// It takes the real converter's argument vector and, by default, writes a small
// file to the last argument. On Windows, "--hold FILE MS" makes it another
// program that holds FILE open without sharing it. Environment variables steer it:
//   FAKE_FFMPEG_LOG        append "start", "argv", "stdin", "priority" and "end" lines to
//                          this file; on Unix also "group" (its process group), "signals"
//                          (those blocked and ignored) and, on Linux, "deathsig" (its
//                          parent-death signal)
//   FAKE_FFMPEG_SLEEP_MS   wait this long before finishing
//   FAKE_FFMPEG_MODE       ok | fail | full | damaged | crash | hang | stall | empty | spew |
//                          junk | header | replay | burst (full: the drive fills as it closes its
//                          output; header: the cause a line before a line that breaks off;
//                          replay: the error output of a real run, then its exit code)
//                          (stall writes part of its output, then works on forever,
//                          printing progress to stderr as the real one does; hang
//                          neither prints nor writes; junk writes text, not audio;
//                          burst prints most of a megabyte on stderr at once, its
//                          pipe made that large where the system allows, and exits)
//   FAKE_FFMPEG_OUTPUT     what "ok" writes: a copy of this file (a real conversion
//                          the suite made), or a line of text when it is not set
//   FAKE_FFMPEG_OUTPUT_FOLDER  or a copy of the file of the input's name, with the
//                          ending ".m4a", in this folder, where there is one
//   FAKE_FFMPEG_PACE       "BYTES MS": "ok" writes its output BYTES at a time, each
//                          flushed, MS apart, as a converter that takes its time
//   FAKE_FFMPEG_MATCH      apply MODE only to inputs containing this text; others are ok
//   FAKE_FFMPEG_SPEW_MB    how much "spew" prints on each of stdout and stderr
//   FAKE_FFMPEG_STDERR     what "replay" prints on stderr: a real converter's error
//                          output, as fixtures.sh records it, its input's name and its
//                          output's given there as @INPUT@ and @OUTPUT@
//   FAKE_FFMPEG_EXIT       the exit code "replay" ends with, once it has written its output
//   FAKE_FFMPEG_STATUS     the exit code any other mode ends with, whatever it did
//   FAKE_FFMPEG_WRAP       Windows, which has no shell scripts to wrap a converter in:
//                          "wait" runs a copy of itself as its child and waits for it,
//                          as a wrapper script would; "background" leaves a silent copy
//                          running behind it ("child" line in the log) and goes on;
//                          "real" runs the real converter FAKE_FFMPEG_REAL with its own
//                          arguments and then exits with 1, as a wrapper whose converter
//                          failed it does: with FAKE_FFMPEG_KILL set, at the input's own
//                          pace, ended from outside (as Task Manager ends it, with 1) once
//                          its output has bytes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace
{

#ifdef _WIN32
std::wstring wide(const std::string &text)
{
    std::wstring out(static_cast<size_t>(MultiByteToWideChar(
                         CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0)),
                     L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                        static_cast<int>(out.size()));
    return out;
}

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string env(const char *name)
{
    const wchar_t *value = _wgetenv(wide(name).c_str());
    return value ? utf8(value) : "";
}

std::string own_pid()
{
    return std::to_string(GetCurrentProcessId());
}

long long now_ms()
{
    return static_cast<long long>(GetTickCount64());
}

void sleep_ms(long ms)
{
    Sleep(static_cast<DWORD>(ms));
}

FILE *open_file(const std::string &path, const char *mode)
{
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

// Each line written at the end of the file under a lock of the whole file.
// Windows puts an append-only write at the end in one step, but under Wine a
// line was seen lost when converters started together, as happens everywhere
// with a C runtime's "a" mode, which seeks first.
bool append(const std::string &path, const std::string &text)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED whole{};
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    LARGE_INTEGER end{};
    DWORD written = 0;
    const bool ok =
        SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    if (locked)
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    return ok;
}

// Whether standard input gives end of file at once, as the null device does.
bool stdin_at_eof()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode))
        return false;
    DWORD available = 0;
    if (GetFileType(in) == FILE_TYPE_PIPE)
        return !PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) &&
               GetLastError() == ERROR_BROKEN_PIPE;
    char byte = 0;
    DWORD read = 0;
    return ReadFile(in, &byte, 1, &read, nullptr) && read == 0;
}

void hang()
{
    for (;;)
        Sleep(INFINITE);
}

// Starts a copy of this program with the same command line; returns its handle.
HANDLE start_copy()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

void crash()
{
    // The status of an access violation, without a debugger asked to step in.
    TerminateProcess(GetCurrentProcess(), 0xC0000005);
}

// The real converter `real` run with this program's own arguments, "-re" before
// them with `kill`, and ended from outside once `output` has bytes.
int wrap_real(const std::wstring &real, const std::wstring &output, bool kill)
{
    // The command line after this program's own name, quoted as it came.
    const wchar_t *rest = GetCommandLineW();
    const bool quoted = *rest == L'"';
    for (++rest; *rest && *rest != (quoted ? L'"' : L' '); ++rest) {
    }
    if (*rest == L'"')
        ++rest;
    std::wstring line = L"\"" + real + L"\"" + (kill ? L" -re" : L"") + rest;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(real.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        return 126;
    CloseHandle(info.hThread);
    if (kill) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        for (int tries = 0; tries < 1200; ++tries) {
            if (GetFileAttributesExW(output.c_str(), GetFileExInfoStandard, &data) &&
                (data.nFileSizeLow > 0 || data.nFileSizeHigh > 0))
                break;
            if (WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0)
                break;
        }
        TerminateProcess(info.hProcess, 1);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return 1;
}
#else
std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string own_pid()
{
    return std::to_string(getpid());
}

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

FILE *open_file(const std::string &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

bool append(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// An inherited terminal or pipe with nothing in it would block a real converter
// that reads its standard input; the null device gives end of file.
bool stdin_at_eof()
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    return poll(&in, 1, 0) == 1 && read(STDIN_FILENO, &byte, 1) == 0;
}

void hang()
{
    for (;;)
        pause();
}

void crash()
{
    kill(getpid(), SIGKILL);
}

// The numbers of the signals it was started with blocked, and with ignored.
std::string signals_started_with()
{
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string line = "\tblocked";
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&blocked, number) == 1)
            line += " " + std::to_string(number);
    }
    line += "\tignored";
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {
        };
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            line += " " + std::to_string(number);
    }
    return line;
}
#endif

void log_line(const std::string &line)
{
    const std::string path = env("FAKE_FFMPEG_LOG");
    if (path.empty())
        return;
    // One write per line, appended by the system: lines from concurrent runs
    // stay whole and none is written over.
    if (!append(path, line + "\n"))
        std::perror("fake_ffmpeg: log");
}

void write_all(FILE *to, const char *data, size_t size)
{
    if (std::fwrite(data, 1, size, to) != size)
        return;
    std::fflush(to);
}

std::string read_all(const std::string &path)
{
    std::string content;
    FILE *from = open_file(path, "rb");
    if (!from)
        return content;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        content.append(buffer, n);
    std::fclose(from);
    return content;
}

int run(const std::vector<std::string> &argv)
{
    const size_t argc = argv.size();
    const std::string pid = own_pid();
    const std::string input = argc > 3 ? argv[3] : "";
    const std::string output = argc > 1 ? argv[argc - 1] : "";

    log_line("start\t" + pid + "\t" + std::to_string(now_ms()) + "\t" + input);
    std::string args = "argv";
    for (const std::string &arg : argv)
        args += "\t" + arg;
    log_line(args);
    log_line(std::string("stdin\t") + pid + "\t" + (stdin_at_eof() ? "eof" : "open"));
#ifdef _WIN32
    log_line(std::string("console\t") + pid + "\t" + (GetConsoleWindow() ? "window" : "none"));
    log_line(std::string("priority\t") + pid + "\t" +
             (GetPriorityClass(GetCurrentProcess()) == BELOW_NORMAL_PRIORITY_CLASS ? "below normal"
                                                                                   : "other"));
#else
    log_line(std::string("priority\t") + pid + "\t" + std::to_string(getpriority(PRIO_PROCESS, 0)));
    log_line("group\t" + pid + "\t" + std::to_string(getpgid(0)));
    log_line("signals\t" + pid + signals_started_with());
#ifdef __linux__
    int deathsig = 0;
    prctl(PR_GET_PDEATHSIG, &deathsig);
    log_line("deathsig\t" + pid + "\t" + std::to_string(deathsig));
#endif
#endif

    std::string mode = env("FAKE_FFMPEG_MODE");
    const std::string match = env("FAKE_FFMPEG_MATCH");
    if (!match.empty() && input.find(match) == std::string::npos)
        mode = "ok";

    if (const long ms = std::atol(env("FAKE_FFMPEG_SLEEP_MS").c_str()); ms > 0)
        sleep_ms(ms);

    int status = 0;
    if (mode == "hang") {
        hang();
    } else if (mode == "stall") {
#ifndef _WIN32
        // FFmpeg ignores a broken pipe, so its parent's death does not end it.
        signal(SIGPIPE, SIG_IGN);
#endif
        if (FILE *out = open_file(output, "wb")) {
            write_all(out, "partial", 7);
            std::fclose(out);
        }
        log_line("stalled\t" + pid + "\t" + output);
        for (;;) {
            std::fprintf(stderr, "size=       7kB time=00:00:01.00\r");
            std::fflush(stderr);
            sleep_ms(200);
        }
    } else if (mode == "crash") {
        crash();
    } else if (mode == "fail") {
        std::fprintf(stderr,
                     "Input #0, flac, from '%s':\n%s: Invalid data found when "
                     "processing input\n\n  \n",
                     input.c_str(), input.c_str());
        status = 3;
    } else if (mode == "header") {
        // Its cause one line before a last line that breaks off, as FFmpeg
        // prints a header it could not write.
        std::fprintf(stderr, "Could not write header for output file #0 (incorrect codec "
                             "parameters ?): Invalid argument\nError initializing output stream "
                             "0:0 -- \nConversion failed!\n");
        status = 1;
    } else if (mode == "full") {
        if (FILE *out = open_file(output, "wb"))
            std::fclose(out);
        std::fprintf(stderr, "Error closing file %s: No space left on device\nConversion failed!\n",
                     output.c_str());
        status = 1;
    } else if (mode == "damaged") {
        // What the real converter says of a cut-short file, before it exits with 0.
        std::fprintf(stderr, "[flac @ 0x1] decode_frame() failed\nError while decoding stream "
                             "#0:0: Invalid data found when processing input\nsize=  37kB\r");
    } else if (mode == "replay") {
        std::string said = read_all(env("FAKE_FFMPEG_STDERR"));
        for (const auto &[marker, name] :
             {std::pair<std::string, std::string>{"@INPUT@", input}, {"@OUTPUT@", output}}) {
            for (size_t at = said.find(marker); at != std::string::npos;
                 at = said.find(marker, at + name.size()))
                said.replace(at, marker.size(), name);
        }
#ifdef _WIN32
        // Byte for byte as it was recorded, its line ends among them.
        _setmode(_fileno(stderr), _O_BINARY);
#endif
        write_all(stderr, said.data(), said.size());
    } else if (mode == "spew") {
        const long megabytes = std::atol(env("FAKE_FFMPEG_SPEW_MB").c_str());
        const std::vector<char> chunk(1 << 20, 'x');
        for (long i = 0; i < megabytes; ++i) {
            write_all(stdout, chunk.data(), chunk.size());
            write_all(stderr, chunk.data(), chunk.size());
        }
        std::fprintf(stderr, "\nlast words of a chatty converter\n");
    } else if (mode == "burst") {
#ifdef __linux__
        fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
        std::string burst;
        while (burst.size() < (768u << 10))
            burst += "size=       7kB time=00:00:01.00 bitrate=  57.3kbits/s speed= 100x\n";
        burst += "last words of a converter in a hurry\n";
        write_all(stderr, burst.data(), burst.size());
    }

    if (status == 0 && mode != "empty") {
        // As the real one does: a new file, with the permissions a new file gets.
        FILE *out = open_file(output, "wb");
        if (!out) {
            std::fprintf(stderr, "%s: could not open output\n", output.c_str());
            status = 1;
        } else {
            std::string content = "converted from " + input + "\n";
            std::string model = env("FAKE_FFMPEG_OUTPUT");
            if (const std::string folder = env("FAKE_FFMPEG_OUTPUT_FOLDER"); !folder.empty()) {
                const size_t name_at = input.find_last_of("/\\") + 1;
                const std::string name = input.substr(name_at, input.rfind('.') - name_at);
                const std::string own = folder + "/" + name + ".m4a";
                if (FILE *found = open_file(own, "rb")) {
                    std::fclose(found);
                    model = own;
                }
            }
            if (mode != "junk" && !model.empty())
                content = read_all(model);
            const std::string pace = env("FAKE_FFMPEG_PACE");
            const long piece = std::atol(pace.c_str());
            const long pause = pace.find(' ') == std::string::npos
                                   ? 0
                                   : std::atol(pace.c_str() + pace.find(' ') + 1);
            for (size_t at = 0; piece > 0 && at < content.size(); at += size_t(piece)) {
                write_all(out, content.data() + at, std::min(size_t(piece), content.size() - at));
                sleep_ms(pause);
            }
            if (piece <= 0)
                write_all(out, content.data(), content.size());
            std::fclose(out);
        }
    }

    log_line("end\t" + pid + "\t" + std::to_string(now_ms()) + "\t" + input);
    if (mode == "replay")
        return std::atoi(env("FAKE_FFMPEG_EXIT").c_str());
    if (const std::string forced = env("FAKE_FFMPEG_STATUS"); !forced.empty())
        status = std::atoi(forced.c_str());
    return status;
}

} // namespace

#ifdef _WIN32
// The arguments as the converter receives them, in UTF-16, logged in UTF-8.
int wmain(int argc, wchar_t *argv[])
{
    // "--hold FILE MS": another program that holds FILE open without sharing it
    // for MS milliseconds (-1: until it is killed), as a virus scanner, the
    // search indexer or a sync client does; says "held" once it does.
    if (argc == 4 && std::wcscmp(argv[1], L"--hold") == 0) {
        const HANDLE held = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return 1;
        std::printf("held\n");
        std::fflush(stdout);
        const long ms = std::wcstol(argv[3], nullptr, 10);
        Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
        CloseHandle(held);
        return 0;
    }
    const std::string wrap = env("FAKE_FFMPEG_WRAP");
    if (!wrap.empty()) {
        SetEnvironmentVariableW(L"FAKE_FFMPEG_WRAP", nullptr);
        if (wrap == "real")
            return wrap_real(wide(env("FAKE_FFMPEG_REAL")), argv[argc - 1],
                             !env("FAKE_FFMPEG_KILL").empty());
        if (wrap == "background")
            SetEnvironmentVariableW(L"FAKE_FFMPEG_MODE", L"hang");
        const HANDLE child = start_copy();
        if (!child)
            return 126;
        if (wrap == "background") {
            log_line("child\t" + std::to_string(GetProcessId(child)));
            CloseHandle(child);
            SetEnvironmentVariableW(L"FAKE_FFMPEG_MODE", nullptr);
        } else {
            log_line("wrapper\t" + own_pid());
            WaitForSingleObject(child, INFINITE);
            DWORD code = 1;
            GetExitCodeProcess(child, &code);
            return static_cast<int>(code);
        }
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char *argv[])
{
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif

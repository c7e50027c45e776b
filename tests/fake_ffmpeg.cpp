// A stand-in converter for the cases a real one cannot show on demand: the exact
// argument vector, ordering and concurrency, failures, crashes and hangs.
//
// It takes the real converter's argument vector and, by default, writes a small
// file to the last argument. Environment variables steer it:
//   FAKE_FFMPEG_LOG        append "start", "argv", "stdin" and "end" lines to this file
//   FAKE_FFMPEG_SLEEP_MS   wait this long before finishing
//   FAKE_FFMPEG_MODE       ok | fail | damaged | crash | hang | stall | empty | spew | junk
//                          (stall writes part of its output, then works on forever,
//                          printing progress to stderr as the real one does; hang
//                          neither prints nor writes; junk writes text, not audio)
//   FAKE_FFMPEG_OUTPUT     what "ok" writes: a copy of this file (a real conversion
//                          the suite made), or a line of text when it is not set
//   FAKE_FFMPEG_MATCH      apply MODE only to inputs containing this text; others are ok
//   FAKE_FFMPEG_SPEW_MB    how much "spew" prints on each of stdout and stderr
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void log_line(const std::string &line)
{
    const std::string path = env("FAKE_FFMPEG_LOG");
    if (path.empty())
        return;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    // One write per line: O_APPEND keeps lines from concurrent runs whole.
    if (write(fd, text.data(), text.size()) < 0)
        perror("fake_ffmpeg: log");
    close(fd);
}

void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string pid = std::to_string(getpid());
    const std::string input = argc > 3 ? argv[3] : "";
    const std::string output = argc > 1 ? argv[argc - 1] : "";

    log_line("start\t" + pid + "\t" + std::to_string(now_ms()) + "\t" + input);
    std::string args = "argv";
    for (int i = 0; i < argc; ++i)
        args += std::string("\t") + argv[i];
    log_line(args);

    // An inherited terminal or pipe with nothing in it would block a real
    // converter that reads its standard input; the null device gives end of file.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    const bool at_eof = poll(&in, 1, 0) == 1 && read(STDIN_FILENO, &byte, 1) == 0;
    log_line(std::string("stdin\t") + pid + "\t" + (at_eof ? "eof" : "open"));

    std::string mode = env("FAKE_FFMPEG_MODE");
    const std::string match = env("FAKE_FFMPEG_MATCH");
    if (!match.empty() && input.find(match) == std::string::npos)
        mode = "ok";

    if (const long sleep_ms = std::atol(env("FAKE_FFMPEG_SLEEP_MS").c_str()); sleep_ms > 0)
        usleep(static_cast<useconds_t>(sleep_ms) * 1000);

    int status = 0;
    if (mode == "hang") {
        for (;;)
            pause();
    } else if (mode == "stall") {
        // FFmpeg ignores a broken pipe, so its parent's death does not end it.
        signal(SIGPIPE, SIG_IGN);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write_all(fd, "partial", 7);
        log_line("stalled\t" + pid + "\t" + output);
        for (;;) {
            std::fprintf(stderr, "size=       7kB time=00:00:01.00\r");
            usleep(200 * 1000);
        }
    } else if (mode == "crash") {
        kill(getpid(), SIGKILL);
    } else if (mode == "fail") {
        std::fprintf(stderr,
                     "Input #0, flac, from '%s':\n%s: Invalid data found when "
                     "processing input\n\n  \n",
                     input.c_str(), input.c_str());
        status = 3;
    } else if (mode == "damaged") {
        // What the real converter says of a cut-short file, before it exits with 0.
        std::fprintf(stderr, "[flac @ 0x1] decode_frame() failed\nError while decoding stream "
                             "#0:0: Invalid data found when processing input\nsize=  37kB\r");
    } else if (mode == "spew") {
        const long megabytes = std::atol(env("FAKE_FFMPEG_SPEW_MB").c_str());
        const std::vector<char> chunk(1 << 20, 'x');
        for (long i = 0; i < megabytes; ++i) {
            write_all(STDOUT_FILENO, chunk.data(), chunk.size());
            write_all(STDERR_FILENO, chunk.data(), chunk.size());
        }
        std::fprintf(stderr, "\nlast words of a chatty converter\n");
    }

    if (status == 0 && mode != "empty") {
        // As the real one does: a new file gets the permissions the umask leaves.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "%s: could not open output\n", output.c_str());
            status = 1;
        } else {
            std::string content = "converted from " + input + "\n";
            const std::string model = env("FAKE_FFMPEG_OUTPUT");
            if (mode != "junk" && !model.empty()) {
                content.clear();
                const int from = open(model.c_str(), O_RDONLY);
                char buffer[65536];
                ssize_t n = 0;
                while (from >= 0 && (n = read(from, buffer, sizeof buffer)) > 0)
                    content.append(buffer, static_cast<size_t>(n));
                if (from >= 0)
                    close(from);
            }
            write_all(fd, content.data(), content.size());
            close(fd);
        }
    }

    log_line("end\t" + pid + "\t" + std::to_string(now_ms()) + "\t" + input);
    return status;
}

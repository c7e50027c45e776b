// The least any batch runner can do: start the converter for each file with
// posix_spawn, at most WORKERS at a time, and wait for it. bench/run measures the
// job against this.
//   spawn_loop CONVERTER OUT_DIR WORKERS LIST_FILE
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// The list is read whole before anything starts. One loop then both reaps and spawns: with every
// slot taken, it waits for one child before starting the next, and a second loop collects those
// still running. Failed starts, non-zero exits and deaths by signal add to one count, which
// decides the exit code.
extern char **environ;

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: spawn_loop CONVERTER OUT_DIR WORKERS LIST_FILE\n");
        return 2;
    }
    const std::string converter = argv[1];
    const std::string out_dir = argv[2];
    // atoi gives 0 for text that is no number; at least 1 keeps the loop from waiting before any
    // child runs.
    const int workers = std::max(1, std::atoi(argv[3]));
    std::ifstream list(argv[4]);
    std::vector<std::string> inputs;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty())
            inputs.push_back(line);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    int running = 0;
    int failed = 0;
    for (const std::string &input : inputs) {
        if (running == workers) {
            int status = 0;
            // Whichever child ends first frees the slot, so one long file does not hold up the
            // others.
            if (wait(&status) > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                ++failed;
            --running;
        }
        // Without a slash, npos + 1 wraps to 0 and keeps the whole line; "a/b.c.flac" becomes
        // "b.c.m4a" in out_dir.
        const std::string name = input.substr(input.rfind('/') + 1);
        const std::string output = out_dir + "/" + name.substr(0, name.rfind('.')) + ".m4a";
        std::vector<std::string> args{converter, "-y",   "-i",          input,  "-vn",
                                      "-c:a",    "alac", "-sample_fmt", "s16p", output};
        std::vector<char *> argv_out;
        // These pointers reach into args, which must stay unchanged until the spawn returns.
        for (std::string &arg : args)
            argv_out.push_back(arg.data());
        argv_out.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, converter.c_str(), &actions, nullptr, argv_out.data(), environ) !=
            0) {
            // A failed start leaves no child to wait for, so it takes no slot.
            ++failed;
            continue;
        }
        ++running;
    }
    for (; running > 0; --running) {
        int status = 0;
        if (wait(&status) > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            ++failed;
    }
    std::printf("failed: %d\n", failed);
    return failed == 0 ? 0 : 1;
}

// Linux: the converter starts without a copy of this program. A child that
// shares this process's memory, as vfork's does, while the thread that starts
// it waits for it to run the converter or fail to, takes the null device and
// the pipes, leads a process group of its own, is killed with that thread, and
// runs the converter; where it fails, its error comes back through that memory.
// A copy (fork) costs the more, the larger the program and the more threads
// start converters at once.

#include "converter_process.h"

#include "system_error.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace converter_process
{

namespace
{

// Ample for the few calls the child makes, under the sanitizers too.
constexpr size_t child_stack_bytes = 256 * 1024;
// How much of a pipe is read at once: all a full pipe holds.
constexpr size_t chunk_bytes = 64 * 1024;

// What the child needs, all made before it starts: until the converter runs it
// may only make system calls, in this program's memory, while the program's
// other threads run on (no allocation, no lock, no handler of its own).
struct Child {
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int input = -1, output = -1, error_output = -1; // its 0, 1 and 2; none of them below 3
    pid_t parent = 0;
    sigset_t mask; // the starting thread's own, which every other signal is blocked beside
    int error = 0; // errno of the step that failed
};

// The child runs in this program's memory, on a stack the sanitizer does not
// know of, and never returns: left to the sanitizer, its frames would leave
// their marks on that stack's memory for whatever is later put there.
#if defined(__SANITIZE_ADDRESS__)
#define CHILD_CODE __attribute__((no_sanitize_address))
#else
#define CHILD_CODE
#endif

[[noreturn]] CHILD_CODE void fail_in_child(Child *child)
{
    child->error = errno;
    ::_exit(127);
}

// The child's whole life before the converter, on a stack of its own, with
// every signal blocked.
CHILD_CODE int run_child(void *data)
{
    Child *const child = static_cast<Child *>(data);
    // A handler of this program must never run here, in its memory: each one
    // goes back to the default in the child's own copy of the table, and so
    // does SIGPIPE even where it is ignored, as a program started from a
    // shell has it.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {
        };
        if (::sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_DFL ||
            (action.sa_handler == SIG_IGN && number != SIGPIPE))
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
    // Its own group, so that the group's end is the end of all it starts; and
    // killed with the thread that started it, which waits for it, however the
    // program ends.
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail_in_child(child);
    // The program was killed before the signal was asked for: nobody is left
    // to wait for the converter or to kill it.
    if (::getppid() != child->parent)
        ::_exit(127);
    if (::dup2(child->input, STDIN_FILENO) < 0 || ::dup2(child->output, STDOUT_FILENO) < 0 ||
        ::dup2(child->error_output, STDERR_FILENO) < 0)
        fail_in_child(child);
    ::sigprocmask(SIG_SETMASK, &child->mask, nullptr);
    ::execve(child->program, child->argv, child->envp);
    fail_in_child(child);
}

// A file descriptor closed with its owner.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd; }
    void reset(int to = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = to;
    }
    int release()
    {
        const int was = fd;
        fd = -1;
        return was;
    }

private:
    int fd;
};

// Moves a descriptor that stands where the child's standard ones go (this
// program's own were closed) above them, so that putting one in place never
// overwrites another. The system's error where it cannot be moved.
system_error::Error above_standard(Fd &fd)
{
    if (fd.get() > STDERR_FILENO)
        return {};
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const system_error::Error error = moved < 0 ? system_error::last() : system_error::Error();
    fd.reset(moved);
    return error;
}

// The child's stack, one for each thread that starts converters, kept for its
// next converter: its removal would stop every processor that runs one of
// this program's threads, to forget the memory.
class ChildStack
{
public:
    ~ChildStack()
    {
        if (base == MAP_FAILED)
            return;
#if defined(__SANITIZE_ADDRESS__)
        // Whatever the sanitizer marked there must not mark what is mapped
        // there next.
        ASAN_UNPOISON_MEMORY_REGION(base, child_stack_bytes);
#endif
        ::munmap(base, child_stack_bytes);
    }
    // Its top, where the child starts; none where no memory is to be had.
    char *top()
    {
        if (base == MAP_FAILED)
            base = ::mmap(nullptr, child_stack_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        return base == MAP_FAILED ? nullptr : static_cast<char *>(base) + child_stack_bytes;
    }

private:
    void *base = MAP_FAILED;
};

Reason unstartable(int code)
{
    return Reason::from_system(Reason::What::converter_unstartable, system_error::of(code));
}

} // namespace

struct Process::Running {
    pid_t pid = 0;
    Fd exit;     // readable once it has ended, where the system offers that
    Fd pipes[2]; // the read ends of its output and error output
    bool ended = false;
    int status = 0;
    std::vector<char> chunk = std::vector<char>(chunk_bytes);
};

Process::Process() = default;

Process::~Process()
{
    // Nothing it prints now is read: the readers may be gone.
    output = nullptr;
    error_output = nullptr;
    if (running && !running->ended) {
        kill();
        wait(-1);
    }
}

void Process::set_readers(Reader output_reader, Reader error_output_reader)
{
    output = std::move(output_reader);
    error_output = std::move(error_output_reader);
}

Reason Process::start(const QString &program, const QStringList &arguments)
{
    running.reset();
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> encoded{path};
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0)
        return unstartable(errno);
    Fd output_read(output_pipe[0]), output_write(output_pipe[1]);
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0)
        return unstartable(errno);
    Fd error_read(error_pipe[0]), error_write(error_pipe[1]);
    // Never the terminal: a converter started from a program in the
    // background of a shell would stop on terminal input.
    Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        return unstartable(errno);
    for (Fd *fd : {&input, &output_write, &error_write}) {
        const system_error::Error unmoved = above_standard(*fd);
        if (unmoved.failed())
            return Reason::from_system(Reason::What::converter_unstartable, unmoved);
    }

    Child child;
    child.program = path.constData();
    child.argv = argv.data();
    child.envp = environ;
    child.input = input.get();
    child.output = output_write.get();
    child.error_output = error_write.get();
    child.parent = ::getpid();
    static thread_local ChildStack child_stack;
    char *const stack = child_stack.top();
    if (!stack)
        return unstartable(errno);
    // No signal reaches the child before it has set its handlers aside.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &child.mask);
    const pid_t pid = ::clone(run_child, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &child.mask, nullptr);
    if (pid < 0)
        return unstartable(clone_error);
    if (child.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return unstartable(child.error);
    }

    running = std::make_unique<Running>();
    running->pid = pid;
    running->exit.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    running->pipes[0].reset(output_read.release());
    running->pipes[1].reset(error_read.release());
    for (const Fd &pipe : running->pipes)
        ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
    return {};
}

qint64 Process::id() const
{
    return running ? running->pid : 0;
}

bool Process::wait(int ms)
{
    if (!running || running->ended)
        return true;
    Running &run = *running;
    const Reader *const readers[2] = {&output, &error_output};
    // Reads at most `limit` bytes of pipe `which`: how many, 0 at its end.
    auto read_pipe = [&](int which, size_t limit) {
        const ssize_t got =
            ::read(run.pipes[which].get(), run.chunk.data(), qMin(limit, run.chunk.size()));
        if (got > 0 && *readers[which])
            (*readers[which])(QByteArray::fromRawData(run.chunk.data(), int(got)));
        return got;
    };
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        int which_of[2] = {-1, -1};
        for (int which = 0; which < 2; ++which) {
            if (run.pipes[which].get() >= 0) {
                which_of[count] = which;
                fds[count++] = {run.pipes[which].get(), POLLIN, 0};
            }
        }
        const nfds_t exit_at = count;
        if (run.exit.get() >= 0)
            fds[count++] = {run.exit.get(), POLLIN, 0};
        int timeout = ms < 0 ? -1 : int(qMax<qint64>(0, ms - clock.elapsed()));
        // Without a descriptor for its end, it is looked for now and then.
        if (run.exit.get() < 0)
            timeout = timeout < 0 ? 10 : qMin(timeout, 10);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            return false;
        for (nfds_t i = 0; i < exit_at; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                read_pipe(which_of[i], chunk_bytes) == 0)
                run.pipes[which_of[i]].reset(); // closed by all that held it
        }
        const bool may_have_ended = run.exit.get() < 0 || (fds[exit_at].revents & POLLIN);
        if (may_have_ended) {
            // Its end is seen before it is waited for: until then its number,
            // which is its group's, is no other process's, and what it left
            // running in its group (a wrapper's background job) is killed
            // under that number without the risk of killing another's.
            siginfo_t seen{};
            int looked = 0;
            do {
                looked = ::waitid(P_PID, id_t(run.pid), &seen, WEXITED | WNOHANG | WNOWAIT);
            } while (looked < 0 && errno == EINTR);
            pid_t reaped = 0;
            if (looked < 0 || seen.si_pid == run.pid) {
                if (looked == 0)
                    ::kill(-run.pid, SIGKILL);
                do {
                    reaped = ::waitpid(run.pid, &run.status, WNOHANG);
                } while (reaped < 0 && errno == EINTR);
            }
            if (reaped != 0) {
                // Gone without a status (some other code waited for it): it
                // ended, and not by itself.
                if (reaped < 0)
                    run.status = SIGKILL;
                run.ended = true;
                // All it wrote is in its pipes by now; what else holds them
                // (a wrapper's background job) may write on, and is not waited for.
                for (int which = 0; which < 2; ++which) {
                    int left = 0;
                    if (run.pipes[which].get() >= 0 &&
                        ::ioctl(run.pipes[which].get(), FIONREAD, &left) == 0) {
                        for (ssize_t got = 1; left > 0 && got > 0; left -= int(got))
                            got = read_pipe(which, size_t(left));
                    }
                    run.pipes[which].reset();
                }
                run.exit.reset();
                return true;
            }
        }
        if (ms >= 0 && clock.elapsed() >= ms)
            return false;
    }
}

void Process::kill()
{
    // Never once it has been waited for: its number may be another's by then.
    if (running && !running->ended)
        ::kill(running->pid, SIGKILL);
}

bool Process::crashed() const
{
    return running && running->ended && WIFSIGNALED(running->status);
}

int Process::exit_code() const
{
    if (!running || !running->ended)
        return 0;
    return WIFEXITED(running->status) ? WEXITSTATUS(running->status) : WTERMSIG(running->status);
}

} // namespace converter_process

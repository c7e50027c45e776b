// Unix: SIGTERM, SIGINT and SIGHUP reach the owner's thread through a socket
// pair, and the program then ends by the same signal. SIGPIPE is caught and
// dropped.

#include "termination_signals.h"
#include "termination_signals_p.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace termination_signals
{

namespace
{

// The handler only writes the signal's number here; the owner's thread reads it.
int signal_pipe[2] = {-1, -1};

constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void on_termination_signal(int signal_number)
{
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // Non-blocking: with the pipe full, the owner's thread already has one to act on.
    if (::write(signal_pipe[1], &byte, 1) < 0) {
    }
    errno = saved_errno;
}

[[noreturn]] void end_by(int signal_number)
{
    std::fflush(nullptr);
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

// A write to a peer that has gone (the X server's socket above all) must come
// back as an error to the code that made it, which then ends the program with
// its clean-up; by default the signal would end it on the spot, leaving the
// converters' own children running. A handler rather than SIG_IGN, which the
// converters would inherit.
extern "C" void on_broken_pipe(int) {}

void catch_broken_pipe()
{
    struct sigaction action {
    };
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace

void end_on_termination_signals(QObject *owner, std::function<void()> stop)
{
    if (signal_pipe[0] >= 0)
        return;
    catch_broken_pipe();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    ::fcntl(signal_pipe[1], F_SETFL, ::fcntl(signal_pipe[1], F_GETFL) | O_NONBLOCK);

    auto *notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop, notifier] {
        unsigned char byte = 0;
        if (::read(signal_pipe[0], &byte, 1) != 1)
            return;
        // Once is enough: a second signal meanwhile changes nothing.
        notifier->setEnabled(false);
        stop_everything(stop);
        end_by(byte);
    });

    for (const int signal_number : handled_signals) {
        struct sigaction old_action {
        };
        ::sigaction(signal_number, nullptr, &old_action);
        if (old_action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {
        };
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_on_console_events(QObject *owner, std::function<void()> stop)
{
    // A terminal's Ctrl+C and its closing are SIGINT and SIGHUP here.
    end_on_termination_signals(owner, std::move(stop));
}

} // namespace termination_signals

#include "storage/termination.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGHUP. Removing the temporary files takes a lock and walks a table, which a signal
// handler must not do (the signal may arrive while the interrupted thread holds that lock). So
// the handler only writes the signal's number into a pipe, which write(2) may do in a handler, and
// a thread waiting on the pipe does the work: it keeps the whole videos, removes the files and
// ends the process by the same signal, with its default action, so the parent sees how it ended.
int g_termination_pipe[2] = {-1, -1};

void on_termination(int signal_number)
{
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    // Non-blocking: a handler never waits. A full pipe already holds a signal to act on.
    [[maybe_unused]] const ssize_t written = ::write(g_termination_pipe[1], &byte, 1);
    errno = saved_errno;
}

void take_default_action(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void end_on_termination()
{
    unsigned char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(g_termination_pipe[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        // Not expected while this process holds the other end; the signals end it as before.
        take_default_action(SIGTERM);
        take_default_action(SIGHUP);
        return;
    }
    end_writing_before_exit();
    const int signal_number = byte;
    take_default_action(signal_number);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace

void end_cleanly_on_termination()
{
    if (::pipe(g_termination_pipe) != 0)
        return;  // the signals end the program as before, leaving the files
    for (const int end : g_termination_pipe)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(g_termination_pipe[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(end_on_termination).detach();
    } catch (const std::system_error&) {
        return;  // no thread to do the work: the signals end the program as before
    }

    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

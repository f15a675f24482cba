/*
 * Provides the console functions for POSIX systems: arguments are copied as they come, and a
 * SIGINT handler raises one atomic counter that the caller reads through a reference.
 */
#include "cli/console_platform.h"

#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> g_presses{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

void on_interrupt(int)
{
    g_presses.fetch_add(1);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

void use_utf8_console() {}

const std::atomic<int>& start_counting_ctrl_c()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls that can be restarted go on after a press instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    return g_presses;
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

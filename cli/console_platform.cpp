/*
 * Gives the command line one interface to the console, with a Windows and a POSIX branch behind
 * each function. Ctrl-C presses are only counted, in one atomic that the handler raises and the
 * caller reads through the reference from start_counting_ctrl_c; ending the work is left to
 * whoever reads it.
 */
#include "cli/console_platform.h"

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

std::atomic<int> g_presses{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console or logging off ends the program as usual
    g_presses.fetch_add(1);
    // TRUE marks the event as handled, which keeps the system's default handler from ending the
    // process.
    return TRUE;
}

std::string utf8_of(const wchar_t* text)
{
    // With length -1 the size includes the terminating NUL: "ab" gives 3, an empty string 1 and a
    // failure 0.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

#else
void on_interrupt(int)
{
    g_presses.fetch_add(1);
}

#endif

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    // Read from the wide command line because argv is in the process's code page, which may not
    // hold every character.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(utf8_of(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
#endif
    return arguments;
}

void use_utf8_console()
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

const std::atomic<int>& start_counting_ctrl_c()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets an interrupted read or write resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
    return g_presses;
}

bool stderr_is_terminal()
{
#ifdef _WIN32
    if (!_isatty(_fileno(stderr)))
        return false;
    // The console redraws a line by escape sequences only when asked to.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // True only if the console accepts the added mode bit; the other bits are kept.
    return GetConsoleMode(console, &mode) && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

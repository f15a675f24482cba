/*
 * Provides the console functions for Windows: the wide command line is converted to UTF-8, console
 * output is switched to UTF-8, and Ctrl-C and Ctrl-Break raise one atomic counter that the caller
 * reads through a reference.
 */
#include "cli/console_platform.h"

#include <cstdio>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

std::atomic<int> g_presses{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console or logging off ends the program as usual
    g_presses.fetch_add(1);
    // TRUE marks the event as handled; otherwise the default handler would end the process.
    return TRUE;
}

std::string utf8_of(const wchar_t* text)
{
    // A length of -1 makes the size include the NUL: "ab" gives 3, an empty text 1 and a failure
    // 0.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

}  // namespace

std::vector<std::string> utf8_arguments(int, char**)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(utf8_of(wide[i]));
        // The array and its strings are one allocation, released by this single call.
        LocalFree(wide);
    }
    return arguments;
}

void use_utf8_console()
{
    SetConsoleOutputCP(CP_UTF8);
}

const std::atomic<int>& start_counting_ctrl_c()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return g_presses;
}

bool stderr_is_terminal()
{
    if (!_isatty(_fileno(stderr)))
        return false;
    // The console redraws a line by escape sequences only when asked to.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Adds the flag to the current mode; if the console refuses it, the answer is false.
    return GetConsoleMode(console, &mode) && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

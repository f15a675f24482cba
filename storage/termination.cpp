#include "storage/termination.h"

#include "storage/video_file.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <atomic>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The whole videos waiting get this long to be put in place at the end: they are few (a run holds
// at most twice its jobs, and not fewer than 16), and Windows ends a process whose console is
// closed some five seconds after telling it.
constexpr std::chrono::seconds keeping_time{4};

struct Keepers {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, KeptAtExit::Keep> keep;
};

Keepers& keepers()
{
    // Never destroyed: the process may end with runs still at work.
    static Keepers& all = *new Keepers;
    return all;
}

#ifdef _WIN32
// The system ends the program when the session or its console ends; the temporary files go first.
// Whichever comes first of the console's event and the session's message does it, and it ends the
// process; one that comes after it waits for that end.
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

bool take_the_ending()
{
    if (!g_ending.test_and_set())
        return true;
    Sleep(INFINITE);
    return false;
}

// A closed console, and a log-off or shutdown for a program that has loaded no user32.dll (with
// it, those two come as messages to a window, below). Runs on a thread of its own; returning FALSE
// lets the system end the program as it would have.
BOOL WINAPI on_console_end(DWORD event)
{
    if ((event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) && take_the_ending())
        end_writing_before_exit();
    return FALSE;
}

// A log-off or shutdown comes to every top-level window as WM_QUERYENDSESSION, then WM_ENDSESSION;
// once that returns, the system may end the process at any moment. The command line has no window
// and the window's own are Qt's, so a hidden one of this thread receives them.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_ENDSESSION && wparam != FALSE && take_the_ending()) {
        end_writing_before_exit();
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void receive_session_messages()
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"vidkeep session end";
    if (RegisterClassW(&window_class) == 0)
        return;
    // Not a message-only window: those receive no broadcast. Never shown.
    if (CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                        window_class.hInstance, nullptr) == nullptr)
        return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
#else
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
#endif

}  // namespace

KeptAtExit::KeptAtExit(Keep keep)
{
    Keepers& all = keepers();
    std::lock_guard lock(all.mutex);
    m_token = all.next++;
    all.keep.emplace(m_token, std::move(keep));
}

KeptAtExit::~KeptAtExit()
{
    Keepers& all = keepers();
    std::lock_guard lock(all.mutex);
    all.keep.erase(m_token);
}

void end_writing_before_exit() noexcept
{
    Keepers& all = keepers();
    // Kept locked until the process ends: a run that ends meanwhile waits here rather than take
    // its videos away under the keeping.
    all.mutex.lock();
    const auto deadline = std::chrono::steady_clock::now() + keeping_time;
    for (const auto& [token, keep] : all.keep) {
        try {
            keep(deadline);
        } catch (...) {
            // what could not be kept goes with the temporary files
        }
    }
    remove_part_files_before_exit();
}

void end_cleanly_on_termination()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_end, TRUE);
    try {
        std::thread(receive_session_messages).detach();
    } catch (const std::system_error&) {
        // no thread for the messages: a log-off or shutdown ends the program as before
    }
#else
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
#endif
}

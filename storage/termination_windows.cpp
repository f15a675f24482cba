#include "storage/termination.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <windows.h>

namespace {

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

}  // namespace

void end_cleanly_on_termination()
{
    SetConsoleCtrlHandler(on_console_end, TRUE);
    try {
        std::thread(receive_session_messages).detach();
    } catch (const std::system_error&) {
        // no thread for the messages: a log-off or shutdown ends the program as before
    }
}

#pragma once

// gui_tests run as a child process with this variable set to a share message are the window's
// process instead: the window, set up from the environment as the program sets it up, with the
// single-video tab's run of that message started. Used by tests that signal the process.
inline constexpr const char* window_process_variable = "VIDKEEP_TEST_WINDOW_RUN";
// With this variable set to a path too, the window closes once a file stands there, and the
// process ends as the program's does when its window is closed.
inline constexpr const char* window_close_variable = "VIDKEEP_TEST_WINDOW_CLOSE_ON";

// Runs that window until the process ends; returns the event loop's exit code.
int run_window_process(const char* message);

// gui_tests run as a child process with this variable set (to anything) are the window's process
// up to its start: the window built as the program builds it, from the environment and the
// settings file at its default place. It then prints "up: jobs=N retries=N peak_kib=N\n" (what
// the runs would use, and the process's peak resident memory) and ends.
inline constexpr const char* window_start_variable = "VIDKEEP_TEST_WINDOW_START";

int start_window_process();

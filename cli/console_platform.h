#pragma once

#include <atomic>
#include <string>
#include <vector>

// What the command line needs from the system: console_platform_posix.cpp holds it for POSIX
// systems, console_platform_windows.cpp for Windows.

// The program's arguments as UTF-8 (on Windows read from the wide command line, since argv is
// in the ANSI code page there), without the program's name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the console show UTF-8 text as such (Windows); nothing elsewhere.
void use_utf8_console();

// From now on each Ctrl-C adds one to the count returned, and the program goes on. The handler
// touches nothing else: it runs as a signal handler (on Windows, on a thread of its own).
const std::atomic<int>& start_counting_ctrl_c();

// Whether stderr is a terminal that takes "\r" and "\033[K" for redrawing a line in place.
bool stderr_is_terminal();

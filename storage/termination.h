#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// From now on SIGTERM and SIGHUP (a shutdown, a log-off, a terminal closed; on Windows: closing
// the console, logging off, shutting down) end the program soon, as they would anyway, but first
// keep the whole videos and remove the temporary files of the transfers under way (see
// end_writing_before_exit). The window and the command line call it once, after libcurl's global
// set-up and before any run starts. On Windows it starts a thread with a hidden window that
// receives the session's end (a log-off or shutdown comes to a program with windows as a
// message, not as a console event). Each platform's is in termination_posix.cpp and
// termination_windows.cpp.
void end_cleanly_on_termination();

// A run's whole videos that wait to be put in place: the process's end waits, up to the deadline,
// until keep() has put them there. While it is registered keep() may be called on any thread but
// a signal handler's; the destructor waits for a call under way.
class KeptAtExit {
public:
    using Keep = std::function<void(std::chrono::steady_clock::time_point deadline)>;
    explicit KeptAtExit(Keep keep);
    ~KeptAtExit();
    KeptAtExit(const KeptAtExit&) = delete;
    KeptAtExit& operator=(const KeptAtExit&) = delete;

private:
    std::uint64_t m_token;
};

// Just before the process ends (never in a signal handler): every wait on another program ends
// (storage/other_programs.h), the whole videos waiting for their committers are put in place and
// recorded, for a few seconds at most (they are few), then the
// temporary files of the transfers still under way are removed, and from then on no file is
// made, renamed or removed (see remove_part_files_before_exit).
void end_writing_before_exit() noexcept;

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "service/run_error.h"

// Waits on another program: the folder's lock held by another process saving there, a ".part"
// held by another writer (a vidkeep stuck or stopped, say), a file another program keeps open.
// Such a wait has no end of its own, so it is watched: it says so in one line once it has lasted
// a while, and it ends when the run that waits is stopped or interrupted, or when the process is
// ending.
//
// The watches are those of the waiting thread, set by the code that runs there (a run, a worker,
// the committer), so that the storage code that waits needs to know nothing of runs.

// What a thread's waits on other programs are told and asked.
class WaitWatch {
public:
    virtual ~WaitWatch() = default;
    // The one line of a wait that has lasted wait_told_after; said once a wait.
    virtual void waiting(const std::string& line) = 0;
    // Whether the wait is to end now (a stop, an interrupt, the run given up).
    virtual bool given_up() const = 0;
};

// While alive, the waits of this thread go by watch as well as by the watches set around it
// before: any of them may end a wait; the line goes to this one, the innermost.
class WatchedWaits {
public:
    explicit WatchedWaits(WaitWatch& watch);
    ~WatchedWaits();
    WatchedWaits(const WatchedWaits&) = delete;
    WatchedWaits& operator=(const WatchedWaits&) = delete;

    WaitWatch& watch() const { return m_watch; }
    const WatchedWaits* outer() const { return m_outer; }

private:
    WaitWatch& m_watch;
    const WatchedWaits* m_outer;
};

// How long a wait on another program goes on before its line is said.
inline constexpr std::chrono::milliseconds wait_told_after{1500};

// How long a handle of a program that is not a writer of ours (an antivirus, an indexer, a player)
// is waited for, where it keeps a file from being made or replaced, before the video fails.
inline constexpr std::chrono::seconds other_program_bound{10};

// How a wait on another program ended.
enum class Waited {
    free,  // what it waited for came
    given_up,  // a watch gave up, or the process is ending
    too_long,  // the bound ran out
};

// Polls free_now until it is true (free). The waiting thread's watch hears line once the wait has
// lasted wait_told_after. Ends as soon as a watch gives up or the process is ending
// (end_waits_on_other_programs), or, when bound is given, once the wait has lasted that long.
Waited wait_for_other_program(const std::string& line, const std::function<bool()>& free_now,
                              std::chrono::milliseconds bound = std::chrono::milliseconds::max());

// The line of a wait for the folder's lock, which another process saving there holds.
inline constexpr std::string_view folder_lock_wait_line =
    "等待其他程序：另一个程序正在这个文件夹里保存视频，等它保存完……";

// From now on every wait on another program ends at once: the process is ending, and what waits
// is to be kept without it or let go. Safe to call on any thread, not in a signal handler.
void end_waits_on_other_programs() noexcept;

// A wait on another program ended by a stop or an interrupt: the video it was for never started.
// The text is the run's line for an interrupt, for a front end that shows it.
struct WaitGivenUp : RunError {
    WaitGivenUp() : RunError("下载已中断") {}
};

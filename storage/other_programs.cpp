/*
 * Polls a condition until it holds, a watch gives up, the process ends or the bound runs out. Each
 * thread has its own chain of watches, linked through objects on its stack, while the flag for the
 * ending process is shared by all threads.
 */
#include "storage/other_programs.h"

#include <atomic>
#include <thread>

namespace {

thread_local const WatchedWaits* t_watched = nullptr;
std::atomic<bool> g_process_ending{false};

bool given_up(const WatchedWaits* watched)
{
    for (; watched != nullptr; watched = watched->outer())
        if (watched->watch().given_up())
            return true;
    return false;
}

}  // namespace

WatchedWaits::WatchedWaits(WaitWatch& watch) : m_watch(watch), m_outer(t_watched)
{
    // The destructor puts back the outer watch saved here, so these objects must end in reverse
    // order on the thread that made them.
    t_watched = this;
}

WatchedWaits::~WatchedWaits()
{
    t_watched = m_outer;
}

Waited wait_for_other_program(const std::string& line, const std::function<bool()>& free_now,
                              std::chrono::milliseconds bound)
{
    constexpr auto poll_interval = std::chrono::milliseconds(50);
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        // Asked before any reason to stop, so even a bound of zero gets one try.
        if (free_now())
            return Waited::free;
        if (g_process_ending.load() || given_up(t_watched))
            return Waited::given_up;
        // In milliseconds: the bound's largest value has no count in the clock's own unit.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= bound)
            return Waited::too_long;
        if (!told && waited >= wait_told_after && t_watched != nullptr) {
            t_watched->watch().waiting(line);
            told = true;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

void end_waits_on_other_programs() noexcept
{
    g_process_ending = true;
}

#include "storage/termination.h"

#include "storage/other_programs.h"
#include "storage/video_file.h"

#include <map>
#include <mutex>
#include <utility>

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
    // A whole video waiting for another program (the folder's lock another process holds) is put in
    // place without it now: the other program may never let go.
    end_waits_on_other_programs();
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

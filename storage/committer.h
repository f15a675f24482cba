#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "storage/other_programs.h"
#include "storage/saved_videos.h"
#include "storage/termination.h"

class DownloadArchive;

// Puts whole videos in place (put_in_place of storage/saved_videos.h: the index, the flush, the
// rename, the archive) on a thread of its own, while the next ones download: a run need not wait
// for the disk. It is the one way every run puts its videos in place.
//
// Each video has its number in the run's list (0, 1, 2 …), and they are put in place in that
// order: a video whole before one listed ahead of it waits until that one has been handed over,
// or passed (it never comes: refused, failed, never started). The videos that can go together
// are put in place as one batch. Where a video goes is settled as it is handed over, so that a
// line saying it went under another name stays among its lines.
//
// Closing the window, a SIGTERM or the session's end (KeptAtExit) puts the whole videos waiting
// in place, in whatever order they can go, before the process ends; so does close(). No
// exception escapes the committer's thread: one that comes up there is the failure of the
// videos of its batch. It may be used by several threads.
class Committer {
public:
    // What the committer tells its owner, on the committer's thread, in list order.
    class Report {
    public:
        virtual ~Report() = default;
        // A line of the video numbered number: put in place under another name than the one
        // settled, the folder having changed meanwhile.
        virtual void log(std::uint64_t number, const std::string& line) = 0;
        // The video handed over as claimed is in place, could not be put there (placed.failure),
        // or was given up (placed.given_up). Every video handed over is told once.
        virtual void placed(std::uint64_t number, const std::string& claimed, const PlacedVideo& placed) = 0;
        // A failure that every later video would meet too (PlacedVideos::failure), met in the
        // batch that ends with the video numbered number; told before the videos of that batch.
        virtual void failed(std::uint64_t number, const std::exception_ptr& failure) = 0;
    };

    // archive, when not null, records each video put in place that has an id. At most
    // max_waiting videos wait to be put in place; a hand-over waits for room, but for the one
    // next in order. stop_at_failure: a video that cannot be put in place ends the run, so the
    // videos after it in its batch are given up, not put in place. waits, when not null, watches
    // the committer's waits on other programs (the folder's lock another process holds): a wait it
    // ends leaves the videos put in place without the lock.
    Committer(DownloadArchive* archive, std::size_t max_waiting, bool stop_at_failure, Report& report,
              WaitWatch* waits = nullptr);
    ~Committer();  // close()
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Settles where whole goes (settle_name), logging through log the line saying so when it is
    // not under the name claimed, then hands it over as the video numbered number once there is
    // room. A failure to settle it is thrown, and the video is not kept (nor handed over).
    void hand_over(std::uint64_t number, WholeVideo whole, const std::string& claimed,
                   const std::function<void(const std::string&)>& log);
    // The video numbered number will not be handed over.
    void pass(std::uint64_t number);
    // The run ends after the video numbered number: the videos after it are given up, those
    // waiting and those handed over from now on (placed with given_up, their files removed).
    void give_up_after(std::uint64_t number);

    // Waits until no video is being handed over, waits or is being put in place, calling tick
    // now and then.
    void wait_idle(const std::function<void()>& tick);

    // Puts the videos still waiting in place, then ends the committer's thread.
    void close();

private:
    struct Waiting {
        WholeVideo whole;
        std::string claimed;
    };

    void work();  // the committer's thread
    // Puts batch in place and tells what became of each; nothing escapes.
    void put_batch(std::map<std::uint64_t, Waiting>& batch);
    void tell(std::uint64_t number, const std::string& claimed, const PlacedVideo& placed) noexcept;
    // The videos ready to go, taken out of m_waiting, with m_mutex held: those next in order, or
    // every one when order no longer counts.
    std::map<std::uint64_t, Waiting> take_ready();
    std::map<std::uint64_t, Waiting> take_given_up();  // with m_mutex held
    bool idle() const;  // with m_mutex held
    void skip_passed();  // with m_mutex held
    void keep_until(std::chrono::steady_clock::time_point deadline);  // the process's end

    DownloadArchive* const m_archive;
    const std::size_t m_max_waiting;
    const bool m_stop_at_failure;
    Report& m_report;
    WaitWatch* const m_waits;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, Waiting> m_waiting;  // by number
    std::set<std::uint64_t> m_passed;  // numbers after m_next that will not come
    std::uint64_t m_next = 0;  // the number of the next video to be put in place
    std::uint64_t m_give_up_after = std::numeric_limits<std::uint64_t>::max();
    bool m_committing = false;  // a batch is being put in place
    int m_handing_over = 0;  // whole videos on their way to m_waiting
    bool m_any_order = false;  // closing or the process's end: every video waiting goes
    bool m_closing = false;
    std::thread m_thread;  // made last but one, once all it uses is there
    std::optional<KeptAtExit> m_kept;  // made last, once the thread runs
};

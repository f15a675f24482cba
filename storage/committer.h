#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "storage/other_programs.h"
#include "storage/saved_videos.h"

class DownloadArchive;

// Puts whole videos in place (put_in_place of storage/saved_videos.h: the index, the flush, the
// rename, the archive) on a thread of its own, in the order they were handed over, while the next
// ones download: a run need not wait for the disk. The videos handed over while it was busy are
// put in place together. Where a video goes is settled as it is handed over, so that a line
// saying it went under another name stays among its lines. It may be used by several threads.
class Committer {
public:
    // What the committer tells its owner, on the committer's thread, in the order the videos were
    // handed over.
    class Report {
    public:
        virtual ~Report() = default;
        // A line of the run: a video put in place under another name than the one settled, the
        // folder having changed meanwhile.
        virtual void log(const std::string& line) = 0;
        // The video handed over as claimed is in place, or could not be put there
        // (placed.failure).
        virtual void placed(const std::string& claimed, const PlacedVideo& placed) = 0;
        // A failure that every later video would meet too (PlacedVideos::failure), after the
        // videos of its batch were told.
        virtual void failed(const std::exception_ptr& failure) = 0;
    };

    // archive, when not null, records each video put in place that has an id. At most
    // max_waiting videos wait to be put in place; a hand-over waits for room. waits, when not null,
    // watches the committer's waits on other programs (the folder's lock another process holds):
    // a wait it ends leaves the videos put in place without the lock.
    Committer(DownloadArchive* archive, std::size_t max_waiting, Report& report, WaitWatch* waits = nullptr);
    ~Committer();  // close()
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Settles where whole goes (settle_name), logging through log the line saying so when it is
    // not under the name claimed, then hands it over once there is room. A failure to settle it is
    // thrown, and the video is not kept.
    void hand_over(WholeVideo whole, const std::string& claimed, const std::function<void(const std::string&)>& log);
    // Whether a video of that id was handed over, with an archive: it is about to be recorded.
    bool handed_over(const std::string& aweme_id) const;

    // Waits until no video is being handed over, waits or is being put in place, calling tick
    // now and then.
    void wait_idle(const std::function<void()>& tick);
    // The same, but only until deadline: the process's end.
    void wait_idle_until(std::chrono::steady_clock::time_point deadline);

    // Puts the videos still waiting in place, then ends the committer's thread.
    void close();

private:
    struct Waiting {
        WholeVideo whole;
        std::string claimed;
    };

    void work();  // the committer's thread
    bool idle() const;  // with m_mutex held

    DownloadArchive* const m_archive;
    const std::size_t m_max_waiting;
    Report& m_report;
    WaitWatch* const m_waits;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Waiting> m_waiting;  // oldest first
    std::unordered_set<std::string> m_ids;  // of the videos handed over, with an archive
    bool m_committing = false;  // a batch is being put in place
    int m_handing_over = 0;  // whole videos on their way to m_waiting
    bool m_closing = false;
    std::thread m_thread;  // made last, once all it uses is there
};

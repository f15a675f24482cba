#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "modes/video_saving.h"
#include "service/api.h"
#include "storage/saved_videos.h"
#include "storage/termination.h"

class DownloadArchive;
class HttpClient;
class RunSink;
struct Settings;

// The videos of a user or collection run, saved in list order. With one job each is saved on
// the run's own thread and connection before submit returns, exactly as a run without options.
// With several, up to that many are saved at once by workers of their own (each with its own
// connection), while the run goes on asking for the next window or page: the run waits only
// while every worker is busy, so the query for the next list is made while they all download.
//
// The log reads as with one job: the lines of a video (its start line, retries, a refusal) and
// the run's own lines come out in the order they were issued, those of a video after every line
// of the videos before it; a start line shows when its video starts, unless an earlier video's
// lines are still to come. Two videos of the same final name are never saved at once: the later
// one waits for the earlier, so it is the one that stays.
//
// A whole video is put in place (put_in_place of storage/saved_videos.h: the index, the flush,
// the rename, the archive) by a thread of the queue's own, in the order the videos were whole,
// while the next one downloads: the run need not wait for the disk. The videos that became whole
// while it was busy are put in place together. At most twice the jobs (and 16) wait for it; a download
// that ends meanwhile waits for room. Where a video goes is settled before it is handed on, so
// that a line saying it went under another name stays among its lines; the rare failure to put
// it in place comes as a line of the run. finish() waits for all of them.
//
// The first failure of a video (a transport or file failure, a hard interrupt) ends the run: no
// video starts after it, those under way are abandoned (no cut file stays), whole videos are
// still put in place, and submit or finish throws it. With keep going
// (settings.options.keep_going), a failure that concerns only its video (putting it in place
// among them) gets a failure line among that video's lines instead, and the run goes on; a hard
// interrupt and a fault that would meet every later video (RunError::whole_run) still end it.
//
// A video whose id an earlier video of the run had is not fetched again: already_saved says so.
class VideoQueue {
public:
    // archive, when not null, records each video saved that has an id.
    VideoQueue(const Settings& settings, RunSink& sink, HttpClient& run_client, DownloadArchive* archive);
    ~VideoQueue();  // abandons what is under way and waits for the workers
    VideoQueue(const VideoQueue&) = delete;
    VideoQueue& operator=(const VideoQueue&) = delete;

    // Logs start_line and saves video (batch rules); with several jobs, first waits for a free
    // worker (and for an earlier video of the same name to end). The start line shows once the
    // video starts: a video the run ends before never shows one.
    // False when a stop came while it waited: the video did not start, and the run stops as at
    // its own look at the stop before a video.
    bool submit(const std::string& start_line, VideoTarget video);
    // Tells the sink how many videos the run has (the service's count, where it gave one): the
    // sink then hears of each video handled, be it saved, skipped or not given.
    void expect(std::optional<std::int64_t> total);
    // Whether the archive says the video of that id was saved, or a video of this run had that
    // id; then its skip line is logged as a line of the run. With one job this answers as if each
    // video were recorded the moment it is whole. The video counts as handled when skipped.
    bool already_saved(const std::string& aweme_id, const std::string& video_name);
    // A line of the run itself, after the lines of every video submitted before it.
    void log(const std::string& line);
    // The stop line, logged as a line of the run. Lines held back for a list asked for ahead come
    // first: the stop leaves that list unused, and its lines tell what happened before the stop.
    void log_stop();
    // Whether a video submitted now would wait for a free worker (never with one job): the run
    // may meanwhile ask for its next list.
    bool all_busy() const;
    // The lines of the run's own queries (their retries) made from now on wait here until
    // release_run_lines() or finish(), which logs them: for a query made ahead of its turn, whose
    // lines belong after those of the videos submitted until its turn.
    void hold_run_lines();
    void release_run_lines();
    // Waits for every video under way; throws the first failure.
    void finish();

    long saved() const;  // videos saved so far
    bool refused() const;  // whether a video was not given or given up (its failure line logged)
    // With keep going, after finish(): the line saying how many videos failed, if any did.
    void log_failures();

private:
    struct Entry;  // one video's lines, or one line of the run
    struct Task {
        std::shared_ptr<Entry> entry;
        VideoTarget video;
        std::string start_line;
    };

    void stop_workers();
    void put_in_place(std::unique_ptr<VideoFile> file, const VideoTarget& video, const LineFn& log);
    void commit_work();  // the committing thread
    // At the process's end: waits until the whole videos waiting are put in place, or until
    // deadline.
    void keep_waiting(std::chrono::steady_clock::time_point deadline);
    std::size_t max_waiting() const;  // whole videos that may wait for the committer
    // One line of a video, shown when every line before it has been.
    void add_line(Entry& entry, const std::string& line);
    static std::string final_path(const VideoTarget& video);  // what two videos must not share at once
    // A task is over (done, or never to start): its lines may all show. With m_mutex held.
    void end_task(const Task& task);
    // Waits with m_mutex held until done(), telling the sink now and then that the run waits.
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& lock, Done done);
    // Saves video with client, handing its whole file on to the committer; its size, or nothing
    // if refused.
    std::optional<std::uint64_t> save(HttpClient& client, const VideoTarget& video, const LineFn& log, bool progress);
    // With keep going, whether failure of video leaves the run going on; its failure line then
    // goes through log. With m_mutex not held.
    bool gives_up(const std::exception_ptr& failure, const VideoTarget& video, const LineFn& log) const;
    void flush();  // with m_mutex held
    void work();
    void throw_failure();  // with m_mutex held
    void run_line(const std::string& line);  // a line of the run's own queries
    void count_handled();  // with m_mutex held, or with one job

    const Settings& m_settings;
    RunSink& m_sink;
    HttpClient& m_run_client;
    DownloadArchive* const m_archive;
    const int m_jobs;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Entry>> m_log;  // not yet fully shown, oldest first
    std::deque<Task> m_waiting;  // submitted, for the next free worker
    std::vector<std::string> m_busy_paths;  // final paths of the videos under way
    std::optional<std::vector<std::string>> m_held_run_lines;  // while the run's lines are held
    int m_under_way = 0;  // waiting or being saved
    long m_saved = 0;
    long m_failed = 0;  // videos not given or given up, with their failure lines
    std::int64_t m_handled = 0;
    std::optional<std::int64_t> m_total;
    bool m_refused = false;
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::atomic<bool> m_abandon{false};  // read by the workers' transfers
    std::vector<std::thread> m_workers;

    struct Commit {
        WholeVideo whole;
        VideoTarget video;
    };
    std::deque<Commit> m_commits;  // whole videos to put in place, oldest first
    std::unordered_set<std::string> m_whole_ids;  // ids of the videos handed to the committer
    std::unordered_set<std::string> m_run_ids;  // ids of the videos submitted
    bool m_committing = false;  // a batch of them is being put in place
    int m_handing_over = 0;  // whole videos on their way to m_commits
    bool m_commits_closing = false;
    std::thread m_committer;
    std::optional<KeptAtExit> m_kept;  // made last, once all it uses is there
};

// The lists a user or collection run asks for in turn (a user's month windows, a collection's
// pages). With several jobs the next list is asked for while every worker is busy, rather than
// once the last video of the list before has started, so that workers coming free at the end
// of a list find the next one's videos ready. Such a query's lines (its retries) and its failure
// stay where they are with one job: after the start lines of the list before it.
class ListsAhead {
public:
    using Fetch = std::function<std::vector<Post>(std::int64_t)>;

    // Lists 0 to count - 1, list k asked for by fetch(k).
    ListsAhead(RunSink& sink, VideoQueue& videos, std::int64_t count, Fetch fetch);

    // List k: the one asked for ahead, or asked for now.
    std::vector<Post> take(std::int64_t k);
    // Asks for list k now, if there is one, every worker is busy and it was not asked for yet.
    void ask_ahead(std::int64_t k);

private:
    RunSink& m_sink;
    VideoQueue& m_videos;
    const std::int64_t m_count;
    const Fetch m_fetch;
    std::int64_t m_ahead_index = -1;
    std::vector<Post> m_ahead;
    std::exception_ptr m_failure;
};

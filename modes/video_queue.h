#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "modes/ordered_log.h"
#include "modes/video_saving.h"
#include "modes/worker_pool.h"
#include "storage/committer.h"
#include "storage/termination.h"

class DownloadArchive;
class HttpClient;
class RunSink;
struct Settings;

// The videos of a user or collection run, saved in list order. With one job each is saved on
// the run's own thread and connection before submit returns, exactly as a run without options.
// With several, up to that many are saved at once by the workers (WorkerPool, each with its own
// connection), while the run goes on asking for the next window or page (ListsAhead): the run
// waits only while every worker is busy, so the query for the next list is made while they all
// download.
//
// The log reads as with one job (OrderedLog); a start line shows when its video starts, unless
// an earlier video's lines are still to come.
//
// A whole video is put in place by the committer (Committer), in the order the videos were
// whole, while the next one downloads. At most twice the jobs (and 16) wait for it; a download
// that ends meanwhile waits for room. The rare failure to put a video in place comes as a line
// of the run. finish() waits for all of them.
//
// The first failure of a video (a transport or file failure, a hard interrupt) ends the run: no
// video starts after it, those under way are abandoned (no cut file stays), whole videos are
// still put in place, and submit or finish throws it. With keep going
// (settings.options.keep_going), a failure that concerns only its video (putting it in place
// among them) gets a failure line among that video's lines instead, and the run goes on; a hard
// interrupt and a fault that would meet every later video (RunError::whole_run) still end it.
//
// A video whose id an earlier video of the run had is not fetched again: already_saved says so.
class VideoQueue : private Committer::Report {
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
    void log(const std::string& line) override;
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
    // What the committer tells besides lines of the run: what became of each video.
    void placed(const std::string& claimed, const PlacedVideo& placed) override;
    void failed(const std::exception_ptr& failure) override;

    void work();  // a worker
    void end(const WorkerPool::Task& task);  // a task is over, done or never to start
    void stop();  // abandons what is under way, waits for the workers, then for the committer
    // Saves video with client, handing its whole file on to the committer; its size, or nothing
    // if refused.
    std::optional<std::uint64_t> save(HttpClient& client, const VideoTarget& video, const LineFn& log, bool progress);
    // With keep going, whether failure of video leaves the run going on; its failure line then
    // goes through log.
    bool gives_up(const std::exception_ptr& failure, const std::string& video_name, const LineFn& log) const;
    void record_failure(const std::exception_ptr& failure);  // the run ends; the first one is thrown
    void record_refusal();  // a video not given or given up, its failure line logged
    std::exception_ptr failure() const;
    void count_handled();
    void tick();  // while the run waits for the workers or the committer

    const Settings& m_settings;
    RunSink& m_sink;
    HttpClient& m_run_client;
    DownloadArchive* const m_archive;
    const int m_jobs;

    OrderedLog m_log;
    std::int64_t m_handled = 0;  // with m_total, under the log's lock: the sink is told them
    std::optional<std::int64_t> m_total;

    mutable std::mutex m_mutex;  // the run's outcome so far
    long m_saved = 0;
    long m_failed = 0;  // videos not given or given up, with their failure lines
    bool m_refused = false;
    std::exception_ptr m_failure;
    std::atomic<bool> m_abandon{false};  // read by the workers' transfers
    std::unordered_set<std::string> m_run_ids;  // ids of the videos submitted; the run's thread only

    // The waits on other programs of the workers and the committer (the folder's lock another
    // process holds): ended by a stop, a hard interrupt or the run's end. The committer's line
    // shows at once, not in its turn: the videos before it may be what waits.
    class Waits : public WaitWatch {
    public:
        explicit Waits(VideoQueue& queue) : m_queue(queue) {}
        void waiting(const std::string& line) override
        {
            m_queue.m_log.call_sink([&] { m_queue.m_sink.print_log(line); });
        }
        bool given_up() const override
        {
            return m_queue.m_abandon || m_queue.m_sink.stop_requested() || m_queue.m_sink.interrupted();
        }

    private:
        VideoQueue& m_queue;
    };
    Waits m_waits{*this};

    // After all they use, so made after it and gone before it: the committer tells this queue,
    // the workers hand their videos to the committer.
    Committer m_committer;
    WorkerPool m_pool;
    std::optional<KeptAtExit> m_kept;  // made last, once all it uses is there
};

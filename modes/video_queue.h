#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "modes/ordered_log.h"
#include "modes/transfer_pace.h"
#include "modes/video_saving.h"
#include "modes/worker_pool.h"
#include "storage/committer.h"

class DownloadArchive;
class FolderVideos;
class HttpClient;
class RunSink;
struct Settings;

// The videos of a user or collection run, saved in list order. With one job each is fetched on
// the run's own thread and connection before submit returns, exactly as a run without options.
// With several, up to that many are fetched at once by the workers (WorkerPool, each with its own
// connection), while the run goes on asking for the next window or page (ListsAhead): the run
// waits only while every worker is busy, so the query for the next list is made while they all
// download.
//
// The log reads as with one job (OrderedLog), whatever the jobs: a video's lines (its start
// line, retries, where it went, its failure) show once every video listed before it is over. A
// whole video is put in place by the committer (Committer), in list order, while the next one
// downloads; at most twice the jobs (and 16) wait for it.
//
// Outcomes are decided in list order, whatever the jobs. The first video in list order that
// fails for good (a transport or file failure, one that cannot be put in place) ends the run:
// every video listed before it is finished and saved, as with one job; every one listed after
// it never starts, or is given up if it was under way (no file, no line of it), and submit,
// finish or fail throws that failure. With keep going (settings.options.keep_going), a failure
// that concerns only its video gets a failure line among that video's lines instead, and the run
// goes on; a hard interrupt and a fault that would meet every later video (RunError::whole_run)
// still end it. A hard interrupt gives up everything under way at once.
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
    // False when a stop came while it waited, or (with one job) ended the video's wait on another
    // program: the video did not start, and the run stops as at its own look at the stop before a
    // video.
    bool submit(const std::string& start_line, VideoTarget video);
    // Tells the sink how many videos the run has (the service's count, where it gave one): the
    // sink then hears of each video handled, be it saved, skipped or not given.
    void expect(std::optional<std::int64_t> total);
    // Whether the video of that id is saved: by this run (an earlier listing still under way is
    // waited for), or as the archive says; then its skip line is logged as a line of the run, and
    // the video counts as handled. A listing that failed saved nothing: the video is fetched again.
    // With skip_saved (settings.options), a video that folder holds as saved is saved too.
    bool already_saved(const std::string& aweme_id, const std::string& video_name, FolderVideos& folder);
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
    // The run fails here, after the videos submitted so far: they are finished first (at once
    // given up on a hard interrupt), and the first failure among them is thrown rather than this.
    [[noreturn]] void fail(const std::exception_ptr& failure);
    // A list entry that cannot be read (which: the words naming it, "第3个视频"): with keep going
    // its failure line, as a line of the run, and the run goes on; else fail().
    void unreadable(const std::string& which, const std::exception_ptr& failure);

    long saved() const;  // videos saved so far
    bool refused() const;  // whether a video was not given or given up (its failure line logged)
    // With keep going, after finish(): the line saying how many videos failed, if any did.
    void log_failures();

private:
    // A video submitted and not yet over.
    struct Listed {
        std::shared_ptr<OrderedLog::Place> place;
        std::string aweme_id;
    };

    // What the committer tells of each video.
    void log(std::uint64_t number, const std::string& line) override;
    void placed(std::uint64_t number, const std::string& claimed, const PlacedVideo& placed) override;
    void failed(std::uint64_t number, const std::exception_ptr& failure) override;

    void work();  // a worker
    void stop();  // abandons what is under way, waits for the workers, then for the committer
    // The next number, and the video's place in the log.
    std::uint64_t enlist(const VideoTarget& video, std::shared_ptr<OrderedLog::Place>& place);
    // Saves the video numbered number with client, its lines going to place; whole, it goes on to
    // the committer, which tells what became of it, else that is settled here. False when a stop
    // ended its wait on another program (WaitGivenUp): the video never started, and neither
    // failed nor was refused.
    bool save(HttpClient& client, std::uint64_t number, const VideoTarget& video, OrderedLog::Place& place,
              bool progress);
    // The video is over: its lines may show, those after it too.
    void resolve(std::uint64_t number);
    // Whether the run has given the video up: it ends at a video listed before it, or at once.
    bool given_up(std::uint64_t number) const;
    // With keep going, whether failure of video leaves the run going on; its failure line then
    // goes through log.
    bool gives_up(const std::exception_ptr& failure, const std::string& video_name, const LineFn& log) const;
    // The video numbered number failed for good: the run ends there, unless a video listed
    // before it has failed too.
    void record_failure(std::uint64_t number, const std::exception_ptr& failure);
    void record_refusal();  // a video not given or given up, its failure line logged
    std::exception_ptr failure() const;
    void throw_if_failed();  // after the videos before have ended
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
    std::condition_variable m_over;  // a video is over
    std::uint64_t m_next_number = 0;
    std::map<std::uint64_t, Listed> m_listed;  // submitted, not yet over
    std::unordered_set<std::string> m_saved_ids;  // of the videos saved
    long m_saved = 0;
    long m_failed = 0;  // videos not given or given up, with their failure lines
    bool m_refused = false;
    std::exception_ptr m_failure;
    std::uint64_t m_failure_number = 0;
    // Read by the workers' transfers: the videos after this number are given up, or all of them.
    std::atomic<std::uint64_t> m_give_up_after{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<bool> m_abandon{false};
    TransferPaces m_paces;  // of the run's video transfers, against which a slow one is told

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
};

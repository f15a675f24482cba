#include "modes/video_queue.h"

#include <algorithm>
#include <utility>

#include "modes/modes.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/download_archive.h"
#include "storage/video_file.h"

namespace {

// Whole videos that may wait for the committer. Room for a few only: each holds two descriptors,
// and memory and descriptors stay bounded whatever the list's length. Not fewer than 16, so that
// a run of many small videos still gathers several into one batch (one flush of the folder and
// the index).
std::size_t max_waiting(int jobs)
{
    return std::max<std::size_t>(16, 2 * static_cast<std::size_t>(jobs));
}

}  // namespace

VideoQueue::VideoQueue(const Settings& settings, RunSink& sink, HttpClient& run_client, DownloadArchive* archive)
    : m_settings(settings),
      m_sink(sink),
      m_run_client(run_client),
      m_archive(archive),
      m_jobs(std::clamp(settings.options.jobs, 1, RunOptions::max_jobs)),
      m_log(sink, m_jobs > 1),
      m_committer(archive, max_waiting(m_jobs), *this, &m_waits),
      m_pool(m_jobs, [this] { work(); })
{
    // Closing the window or a SIGTERM keeps the whole videos waiting, as the run's own end does.
    m_kept.emplace([this](std::chrono::steady_clock::time_point deadline) { m_committer.wait_idle_until(deadline); });
    // The retry lines of the run's own queries are lines of the run: after those of the videos
    // before them, not ahead of lines still held back. Last, as nothing undoes it if the
    // constructor throws.
    watch_transfers(m_run_client, m_sink, m_settings, [this](const std::string& line) { m_log.run_line(line); });
}

VideoQueue::~VideoQueue()
{
    m_kept.reset();  // the process's end waits for the committer no more, nor reaches this queue
    watch_transfers(m_run_client, m_sink, m_settings);  // no line through a queue that is gone
    stop();
}

void VideoQueue::stop()
{
    const WorkerPool::Closed closed = m_pool.close();
    if (closed.under_way)
        m_abandon = true;  // the run ends early: what is under way is given up
    for (const WorkerPool::Task& task : closed.never_started)
        m_log.close(*task.place);
    m_pool.join();
    // Whole videos still waiting are put in place all the same, as they would have been had
    // they been committed at once.
    m_committer.close();
}

bool VideoQueue::submit(const std::string& start_line, VideoTarget video)
{
    if (m_jobs == 1) {
        if (const std::exception_ptr earlier = failure())  // an earlier video could not be put in place
            std::rethrow_exception(earlier);
        if (!video.aweme_id.empty())
            m_run_ids.insert(video.aweme_id);
        log(start_line);
        const LineFn to_log = [this](const std::string& line) { log(line); };
        try {
            if (save(m_run_client, video, to_log, true)) {
                count_handled();
                return true;
            }
        } catch (const WaitGivenUp&) {
            if (m_sink.interrupted())
                throw;
            return false;  // a stop ended its wait on another program: the video never started
        } catch (...) {
            if (!gives_up(std::current_exception(), video.name, to_log))
                throw;
        }
        record_refusal();
        count_handled();
        return true;
    }
    if (!m_pool.wait_for_room(video, [this] { tick(); }))
        std::rethrow_exception(failure());
    // A stop pressed while this waited for a free worker: the video does not start (none starts
    // after a stop).
    if (m_sink.stop_requested())
        return false;
    if (!video.aweme_id.empty())
        m_run_ids.insert(video.aweme_id);
    // Its place in the log; the start line comes when it starts.
    m_pool.submit({m_log.reserve(), std::move(video), start_line});
    return true;
}

void VideoQueue::expect(std::optional<std::int64_t> total)
{
    m_log.call_sink([&] {
        m_total = total;
        m_sink.videos_handled(m_handled, m_total);
    });
}

void VideoQueue::count_handled()
{
    m_log.call_sink([this] { m_sink.videos_handled(++m_handled, m_total); });
}

void VideoQueue::tick()
{
    m_log.call_sink([this] { m_sink.tick(); });
}

std::optional<std::uint64_t> VideoQueue::save(HttpClient& client, const VideoTarget& video, const LineFn& log,
                                              bool progress)
{
    return save_video(client, m_sink, m_settings, video, batch_rules, log, progress,
                      [&](std::unique_ptr<VideoFile> file) {
                          m_committer.hand_over({std::move(file), video.videos, video.aweme_id}, video.name, log);
                      });
}

bool VideoQueue::gives_up(const std::exception_ptr& failure, const std::string& video_name, const LineFn& log) const
{
    if (!m_settings.options.keep_going || m_sink.interrupted() || m_abandon)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const RunError& error) {
        if (error.whole_run)
            return false;
        const std::string what = error.what();
        log(std::string(failure_prefix) + (what.starts_with("视频[") ? what : "视频[" + video_name + "]：" + what));
        return true;
    } catch (...) {
        return false;
    }
}

void VideoQueue::record_failure(const std::exception_ptr& failure)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = failure;
        m_abandon = true;  // the run ends: what is under way is given up
    }
    m_pool.halt();
}

void VideoQueue::record_refusal()
{
    std::lock_guard lock(m_mutex);
    m_refused = true;
    ++m_failed;
}

std::exception_ptr VideoQueue::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void VideoQueue::placed(const std::string& claimed, const PlacedVideo& placed)
{
    const LineFn to_log = [this](const std::string& line) { log(line); };
    if (!placed.failure) {
        std::lock_guard lock(m_mutex);
        ++m_saved;
    } else if (gives_up(placed.failure, claimed, to_log)) {
        record_refusal();
    } else {
        record_failure(placed.failure);
    }
}

void VideoQueue::failed(const std::exception_ptr& failure)
{
    record_failure(failure);
}

void VideoQueue::log_failures()
{
    long failed = 0;
    {
        std::lock_guard lock(m_mutex);
        failed = m_failed;
    }
    if (m_settings.options.keep_going && failed > 0)
        log("有" + std::to_string(failed) + "个视频下载失败");
}

bool VideoQueue::already_saved(const std::string& aweme_id, const std::string& video_name)
{
    const bool whole = m_committer.handed_over(aweme_id) || m_run_ids.count(aweme_id) != 0;
    if (!::already_saved(
            m_archive, aweme_id, video_name, [this](const std::string& line) { log(line); }, whole))
        return false;
    count_handled();
    return true;
}

void VideoQueue::log(const std::string& line)
{
    m_log.log(line);
}

void VideoQueue::log_stop()
{
    release_run_lines();
    log(std::string(stop_line));
}

bool VideoQueue::all_busy() const
{
    return m_pool.all_busy();
}

void VideoQueue::hold_run_lines()
{
    m_log.hold_run_lines();
}

void VideoQueue::release_run_lines()
{
    m_log.release_run_lines();
}

void VideoQueue::finish()
{
    release_run_lines();
    // Once no worker saves a video, no video comes to the committer any more.
    m_pool.wait_idle([this] { tick(); });
    m_committer.wait_idle([this] { tick(); });
    if (const std::exception_ptr first = failure())
        std::rethrow_exception(first);
}

long VideoQueue::saved() const
{
    std::lock_guard lock(m_mutex);
    return m_saved;
}

bool VideoQueue::refused() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

void VideoQueue::end(const WorkerPool::Task& task)
{
    m_log.close(*task.place);
    count_handled();
    m_pool.done(task);  // last: the run's finish() may go on from here
}

void VideoQueue::work()
{
    // Each worker has a connection of its own; a hard interrupt or the end of the run abandons
    // its transfer at once.
    HttpClient client(m_settings);
    client.set_progress([this, steps = ByteSteps()](std::uint64_t received, std::optional<std::uint64_t>) mutable {
        if (const std::uint64_t arrived = steps.step(received))
            m_sink.video_bytes(arrived);
        return !m_abandon.load() && !m_sink.interrupted();
    });
    const WatchedWaits watched(m_waits);
    while (std::optional<WorkerPool::Task> task = m_pool.next()) {
        if (failure()) {  // no video starts after a failure
            end(*task);
            continue;
        }
        OrderedLog::Place& place = *task->place;
        m_log.add(place, task->start_line);
        const LineFn to_log = [this, &place](const std::string& line) { m_log.add(place, line); };
        std::optional<std::uint64_t> saved;
        std::exception_ptr failure;
        bool stopped = false;  // a stop ended its wait on another program: the video never started
        try {
            saved = save(client, task->video, to_log, false);
        } catch (const WaitGivenUp&) {
            stopped = !m_sink.interrupted() && !m_abandon;
            if (!stopped)
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
            if (gives_up(failure, task->video.name, to_log))
                failure = nullptr;
        }
        if (failure)
            record_failure(failure);
        else if (!saved && !stopped)
            record_refusal();
        end(*task);
    }
}

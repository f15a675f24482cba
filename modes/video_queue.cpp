#include "modes/video_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "modes/failure_advice.h"
#include "modes/modes.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/download_archive.h"
#include "storage/saved_videos.h"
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
      m_log(sink),
      m_committer(archive, max_waiting(m_jobs), !settings.options.keep_going, *this, &m_waits),
      m_pool(m_jobs, [this] { work(); })
{
    // The retry lines of the run's own queries are lines of the run: after those of the videos
    // before them, not ahead of lines still held back. Last, as nothing undoes it if the
    // constructor throws.
    watch_transfers(m_run_client, m_sink, m_settings, [this](const std::string& line) { m_log.run_line(line); });
}

VideoQueue::~VideoQueue()
{
    watch_transfers(m_run_client, m_sink, m_settings);  // no line through a queue that is gone
    stop();
}

void VideoQueue::stop()
{
    const WorkerPool::Closed closed = m_pool.close();
    if (closed.under_way)
        m_abandon = true;  // the run ends early: what is under way is given up
    for (const WorkerPool::Task& task : closed.never_started) {
        m_committer.pass(task.number);
        resolve(task.number);
    }
    m_pool.join();
    // Whole videos still waiting are put in place all the same, as they would have been had
    // they been committed at once.
    m_committer.close();
}

std::uint64_t VideoQueue::enlist(const VideoTarget& video, std::shared_ptr<OrderedLog::Place>& place)
{
    place = m_log.reserve();
    std::lock_guard lock(m_mutex);
    const std::uint64_t number = m_next_number++;
    m_listed.emplace(number, Listed{place, video.aweme_id});
    return number;
}

bool VideoQueue::submit(const std::string& start_line, VideoTarget video)
{
    video.paces = &m_paces;
    throw_if_failed();
    if (m_jobs == 1) {
        std::shared_ptr<OrderedLog::Place> place;
        const std::uint64_t number = enlist(video, place);
        m_log.add(*place, start_line);
        if (!save(m_run_client, number, video, *place, true))
            return false;  // a stop ended its wait on another program: the video never started
        count_handled();
        throw_if_failed();
        return true;
    }
    if (!m_pool.wait_for_room(video, [this] { tick(); }))
        throw_if_failed();  // halted: a video failed for good
    // A stop pressed while this waited for a free worker: the video does not start (none starts
    // after a stop).
    if (m_sink.stop_requested())
        return false;
    std::shared_ptr<OrderedLog::Place> place;
    const std::uint64_t number = enlist(video, place);
    // Its place in the log; the start line comes when it starts.
    m_pool.submit({std::move(place), number, std::move(video), start_line});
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

bool VideoQueue::given_up(std::uint64_t number) const
{
    return m_abandon.load() || number > m_give_up_after.load();
}

bool VideoQueue::save(HttpClient& client, std::uint64_t number, const VideoTarget& video, OrderedLog::Place& place,
                      bool progress)
{
    const LineFn to_log = [this, &place](const std::string& line) { m_log.add(place, line); };
    std::exception_ptr failure;
    bool stopped = false;  // a stop ended its wait on another program: the video never started
    try {
        const std::optional<std::uint64_t> size = save_video(
            client, m_sink, m_settings, video, batch_rules, to_log, progress,
            [&](std::unique_ptr<VideoFile> file) {
                m_committer.hand_over(number, {std::move(file), video.videos, video.aweme_id}, video.name, to_log);
            },
            [this, number] { return given_up(number); });
        if (size)
            return true;  // handed over: the committer tells what became of it
    } catch (const WaitGivenUp&) {
        // A stop ended its wait on another program. Ended by a hard interrupt, or for a video the
        // run gave up, it is as any failure.
        stopped = !m_sink.interrupted() && !given_up(number);
        if (!stopped)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    m_committer.pass(number);
    if (given_up(number) || stopped) {
        // The run ends at a video listed before it (or at once), or the video never started:
        // neither a failure nor a refusal.
    } else if (!failure || gives_up(failure, video.name, to_log)) {
        record_refusal();
    } else {
        record_failure(number, failure);
    }
    resolve(number);
    return !stopped;
}

void VideoQueue::resolve(std::uint64_t number)
{
    std::shared_ptr<OrderedLog::Place> place;
    {
        std::lock_guard lock(m_mutex);
        const auto listed = m_listed.find(number);
        if (listed == m_listed.end())
            return;
        place = std::move(listed->second.place);
        m_listed.erase(listed);
    }
    m_log.close(*place);
    m_over.notify_all();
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
        for (const std::string& line :
             failure_lines(what.starts_with("视频[") ? what : "视频[" + video_name + "]：" + what,
                           m_sink.advice_text(error.advice)))
            log(line);
        return true;
    } catch (...) {
        return false;
    }
}

void VideoQueue::record_failure(std::uint64_t number, const std::exception_ptr& failure)
{
    std::shared_ptr<OrderedLog::Place> place;
    const bool interrupted = m_sink.interrupted();
    {
        std::lock_guard lock(m_mutex);
        if (m_failure && m_failure_number <= number)
            return;  // a video listed before it failed: that one ends the run
        m_failure = failure;
        m_failure_number = number;
        if (interrupted) {
            m_abandon = true;  // a hard interrupt ends every video at once
        } else {
            m_give_up_after = number;
            if (const auto listed = m_listed.find(number); listed != m_listed.end())
                place = listed->second.place;
        }
    }
    if (place)
        m_log.end_after(*place);
    if (!interrupted)
        m_committer.give_up_after(number);
    m_pool.halt();
    m_over.notify_all();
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

void VideoQueue::throw_if_failed()
{
    if (!failure())
        return;
    if (!m_sink.interrupted())
        finish();  // the videos listed before end first; one of them may be the first to fail
    std::rethrow_exception(failure());
}

void VideoQueue::log(std::uint64_t number, const std::string& line)
{
    std::shared_ptr<OrderedLog::Place> place;
    {
        std::lock_guard lock(m_mutex);
        if (const auto listed = m_listed.find(number); listed != m_listed.end())
            place = listed->second.place;
    }
    if (place)
        m_log.add(*place, line);
}

void VideoQueue::placed(std::uint64_t number, const std::string& claimed, const PlacedVideo& placed)
{
    if (!placed.given_up && !placed.failure) {
        std::lock_guard lock(m_mutex);
        ++m_saved;
        if (const auto listed = m_listed.find(number); listed != m_listed.end() && !listed->second.aweme_id.empty())
            m_saved_ids.insert(listed->second.aweme_id);
    } else if (placed.failure && !given_up(number)) {
        const LineFn to_log = [this, number](const std::string& line) { log(number, line); };
        if (gives_up(placed.failure, claimed, to_log))
            record_refusal();
        else
            record_failure(number, placed.failure);
    }
    resolve(number);
}

void VideoQueue::failed(std::uint64_t number, const std::exception_ptr& failure)
{
    record_failure(number, failure);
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

bool VideoQueue::already_saved(const std::string& aweme_id, const std::string& video_name, FolderVideos& folder)
{
    bool saved_in_run = false;
    if (!aweme_id.empty()) {
        std::unique_lock lock(m_mutex);
        // An earlier listing of the video still under way decides: saved, or to be fetched again.
        const auto under_way = [&] {
            return std::any_of(m_listed.begin(), m_listed.end(),
                               [&](const auto& listed) { return listed.second.aweme_id == aweme_id; });
        };
        while (!m_failure && under_way()) {
            m_over.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tick();
            lock.lock();
        }
        saved_in_run = m_saved_ids.count(aweme_id) != 0;
    }
    if (!saved_in_run && m_settings.options.skip_saved)
        saved_in_run = folder.holds_saved(aweme_id);
    if (!::already_saved(
            m_archive, aweme_id, video_name, [this](const std::string& line) { log(line); }, saved_in_run))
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

void VideoQueue::fail(const std::exception_ptr& failure)
{
    if (!m_sink.interrupted())
        finish();
    std::rethrow_exception(failure);
}

void VideoQueue::unreadable(const std::string& which, const std::exception_ptr& failure)
{
    if (m_settings.options.keep_going && !m_sink.interrupted()) {
        try {
            std::rethrow_exception(failure);
        } catch (const RunError& error) {
            if (!error.whole_run) {
                log(std::string(failure_prefix) + which + "的列表项读不出：" + error.what());
                record_refusal();
                count_handled();
                return;
            }
        } catch (...) {
        }
    }
    fail(failure);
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

void VideoQueue::work()
{
    // Each worker has a connection of its own; a hard interrupt, the end of the run or a failure
    // of a video listed before abandons its transfer at once.
    HttpClient client(m_settings);
    std::uint64_t current = 0;  // the number of the video it saves
    client.set_progress(
        [this, &current, steps = ByteSteps()](std::uint64_t received, std::optional<std::uint64_t>) mutable {
            if (const std::uint64_t arrived = steps.step(received))
                m_sink.video_bytes(arrived);
            return !given_up(current) && !m_sink.interrupted();
        });
    const WatchedWaits watched(m_waits);
    while (std::optional<WorkerPool::Task> task = m_pool.next()) {
        current = task->number;
        if (given_up(current)) {  // never starts
            m_committer.pass(current);
            resolve(current);
        } else {
            m_log.add(*task->place, task->start_line);
            save(client, current, task->video, *task->place, false);
        }
        count_handled();
        m_pool.done(*task);  // last: the run's finish() may go on from here
    }
}

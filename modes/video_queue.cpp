#include "modes/video_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "modes/modes.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/download_archive.h"
#include "storage/run_folder.h"
#include "storage/saved_videos.h"
#include "storage/video_file.h"

struct VideoQueue::Entry {
    std::vector<std::string> lines;
    std::size_t shown = 0;
    bool closed = false;
};

VideoQueue::VideoQueue(const Settings& settings, RunSink& sink, HttpClient& run_client, DownloadArchive* archive)
    : m_settings(settings),
      m_sink(sink),
      m_run_client(run_client),
      m_archive(archive),
      m_jobs(std::clamp(settings.options.jobs, 1, RunOptions::max_jobs))
{
    m_committer = std::thread([this] { commit_work(); });
    // The retry lines of the run's own queries are lines of the run: after those of the videos
    // before them, not ahead of lines still held back.
    watch_transfers(m_run_client, m_sink, m_settings, [this](const std::string& line) { run_line(line); });
    try {
        for (int i = 0; m_jobs > 1 && i < m_jobs; ++i)
            m_workers.emplace_back([this] { work(); });
    } catch (...) {
        // No thread to be had: the workers made so far end before the members they use go.
        stop_workers();
        throw;
    }
    // Closing the window or a SIGTERM keeps the whole videos waiting, as the run's own end does.
    m_kept.emplace([this](std::chrono::steady_clock::time_point deadline) { keep_waiting(deadline); });
}

VideoQueue::~VideoQueue()
{
    m_kept.reset();  // the process's end waits for the committer no more, nor reaches this queue
    watch_transfers(m_run_client, m_sink, m_settings);  // no line through a queue that is gone
    stop_workers();
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_log)
        entry->closed = true;
    flush();
}

void VideoQueue::stop_workers()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        for (const Task& task : m_waiting)
            task.entry->closed = true;  // never started
        m_waiting.clear();
        if (m_under_way > 0)
            m_abandon = true;  // the run ends early: what is under way is given up
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    // Whole videos still waiting are put in place all the same, as they would have been had
    // they been committed at once.
    {
        std::lock_guard lock(m_mutex);
        m_commits_closing = true;
    }
    m_changed.notify_all();
    if (m_committer.joinable())
        m_committer.join();
}

void VideoQueue::put_in_place(std::unique_ptr<VideoFile> file, const VideoTarget& video, const LineFn& log)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_handing_over;  // the process's end waits for it as for those waiting
    }
    WholeVideo whole{std::move(file), video.videos, video.aweme_id};
    PlacedVideo settled;
    try {
        settled = settle_name(whole);
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            --m_handing_over;
        }
        m_changed.notify_all();
        throw;
    }
    if (settled.moved)
        log(moved_line(video.name, settled.name));
    {
        std::unique_lock lock(m_mutex);
        // Room for a few only: each holds two descriptors, and memory and descriptors stay
        // bounded whatever the list's length. Not fewer than 16, so that a run of many small
        // videos still gathers several into one batch (one flush of the folder and the index).
        m_changed.wait(lock, [&] { return m_commits_closing || m_commits.size() < max_waiting(); });
        if (m_archive != nullptr && !video.aweme_id.empty())
            m_whole_ids.insert(video.aweme_id);
        m_commits.push_back({std::move(whole), video});
        --m_handing_over;
    }
    m_changed.notify_all();
}

void VideoQueue::keep_waiting(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return m_handing_over == 0 && m_commits.empty() && !m_committing; });
}

std::size_t VideoQueue::max_waiting() const
{
    return std::max<std::size_t>(16, 2 * static_cast<std::size_t>(m_jobs));
}

void VideoQueue::commit_work()
{
    const LineFn to_log = [this](const std::string& line) { log(line); };
    while (true) {
        std::vector<Commit> batch;  // every whole video waiting, in order
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_commits_closing || !m_commits.empty(); });
            if (m_commits.empty())
                return;
            batch.assign(std::make_move_iterator(m_commits.begin()), std::make_move_iterator(m_commits.end()));
            m_commits.clear();
            m_committing = true;
        }
        m_changed.notify_all();  // room for the downloads that wait
        std::vector<WholeVideo> whole;
        for (Commit& commit : batch)
            whole.push_back(std::move(commit.whole));
        const PlacedVideos result = ::put_in_place(whole, m_archive);
        whole.clear();  // those not put in place leave no file behind
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const PlacedVideo& placed = result.videos[i];
            const VideoTarget& video = batch[i].video;
            const bool going_on = placed.failure && gives_up(placed.failure, video, to_log);
            if (placed.moved && !placed.failure)
                log(moved_line(video.name, placed.name));  // the folder changed since it was settled
            std::lock_guard lock(m_mutex);
            if (!placed.failure) {
                ++m_saved;
            } else if (going_on) {
                m_refused = true;
                ++m_failed;
            } else {
                if (!m_failure)
                    m_failure = placed.failure;
                m_abandon = true;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_committing = false;
            if (result.failure) {
                if (!m_failure)
                    m_failure = result.failure;
                m_abandon = true;  // the run ends: what is under way is given up
            }
        }
        m_changed.notify_all();
    }
}

void VideoQueue::add_line(Entry& entry, const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (!line.empty())
        entry.lines.push_back(line);
    flush();
}

bool VideoQueue::submit(const std::string& start_line, VideoTarget video)
{
    if (m_jobs == 1) {
        {
            std::lock_guard lock(m_mutex);
            if (m_failure)  // an earlier video could not be put in place
                throw_failure();
            if (!video.aweme_id.empty())
                m_run_ids.insert(video.aweme_id);
        }
        log(start_line);
        const LineFn to_log = [this](const std::string& line) { log(line); };
        try {
            if (save(m_run_client, video, to_log, true)) {
                std::lock_guard lock(m_mutex);
                count_handled();
                return true;
            }
        } catch (...) {
            if (!gives_up(std::current_exception(), video, to_log))
                throw;
        }
        std::lock_guard lock(m_mutex);
        m_refused = true;
        ++m_failed;
        count_handled();
        return true;
    }
    std::unique_lock lock(m_mutex);
    const std::string path = final_path(video);
    wait(lock, [&] {
        return m_failure || (m_under_way < m_jobs &&
                             std::find(m_busy_paths.begin(), m_busy_paths.end(), path) == m_busy_paths.end());
    });
    if (m_failure)
        throw_failure();
    // A stop pressed while this waited for a free worker: the video does not start (none starts
    // after a stop).
    if (m_sink.stop_requested())
        return false;
    if (!video.aweme_id.empty())
        m_run_ids.insert(video.aweme_id);
    auto entry = std::make_shared<Entry>();  // its place in the log; the start line comes when it starts
    m_log.push_back(entry);
    m_busy_paths.push_back(path);
    ++m_under_way;
    m_waiting.push_back({std::move(entry), std::move(video), start_line});
    m_changed.notify_all();
    return true;
}

void VideoQueue::expect(std::optional<std::int64_t> total)
{
    std::lock_guard lock(m_mutex);
    m_total = total;
    m_sink.videos_handled(m_handled, m_total);
}

void VideoQueue::count_handled()
{
    ++m_handled;
    m_sink.videos_handled(m_handled, m_total);
}

std::optional<std::uint64_t> VideoQueue::save(HttpClient& client, const VideoTarget& video, const LineFn& log,
                                              bool progress)
{
    return save_video(client, m_sink, m_settings, video, batch_rules, log, progress,
                      [&](std::unique_ptr<VideoFile> file) { put_in_place(std::move(file), video, log); });
}

bool VideoQueue::gives_up(const std::exception_ptr& failure, const VideoTarget& video, const LineFn& log) const
{
    if (!m_settings.options.keep_going || m_sink.interrupted() || m_abandon)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const RunError& error) {
        if (error.whole_run)
            return false;
        const std::string what = error.what();
        log(std::string(failure_prefix) + (what.starts_with("视频[") ? what : "视频[" + video.name + "]：" + what));
        return true;
    } catch (...) {
        return false;
    }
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
    bool whole = false;
    {
        std::lock_guard lock(m_mutex);
        whole = m_whole_ids.count(aweme_id) != 0 || m_run_ids.count(aweme_id) != 0;
    }
    if (!::already_saved(
            m_archive, aweme_id, video_name, [this](const std::string& line) { log(line); }, whole))
        return false;
    std::lock_guard lock(m_mutex);
    count_handled();
    return true;
}

void VideoQueue::log(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (m_jobs == 1) {
        m_sink.print_log(line);  // from the committer too, so one at a time
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->lines.push_back(line);
    entry->closed = true;
    m_log.push_back(std::move(entry));
    flush();
}

void VideoQueue::run_line(const std::string& line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_held_run_lines) {
            m_held_run_lines->push_back(line);
            return;
        }
    }
    log(line);
}

void VideoQueue::log_stop()
{
    release_run_lines();
    log(std::string(stop_line));
}

bool VideoQueue::all_busy() const
{
    std::lock_guard lock(m_mutex);
    return m_under_way >= m_jobs;
}

void VideoQueue::hold_run_lines()
{
    std::lock_guard lock(m_mutex);
    if (!m_held_run_lines)
        m_held_run_lines.emplace();
}

void VideoQueue::release_run_lines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_mutex);
        if (!m_held_run_lines)
            return;
        lines = std::move(*m_held_run_lines);
        m_held_run_lines.reset();
    }
    for (const std::string& line : lines)
        log(line);
}

void VideoQueue::finish()
{
    release_run_lines();
    std::unique_lock lock(m_mutex);
    wait(lock, [&] { return m_under_way == 0 && m_commits.empty() && !m_committing; });
    flush();
    if (m_failure)
        throw_failure();
}

template <typename Done>
void VideoQueue::wait(std::unique_lock<std::mutex>& lock, Done done)
{
    // Woken now and then, so that the front end can tell what the user did meanwhile (the
    // command line says a Ctrl-C was seen).
    while (!done()) {
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
        m_sink.tick();
    }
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

void VideoQueue::flush()
{
    while (!m_log.empty()) {
        Entry& entry = *m_log.front();
        while (entry.shown < entry.lines.size())
            m_sink.print_log(entry.lines[entry.shown++]);
        if (!entry.closed)
            return;
        m_log.pop_front();
    }
}

void VideoQueue::throw_failure()
{
    std::rethrow_exception(m_failure);
}

std::string VideoQueue::final_path(const VideoTarget& video)
{
    return video.folder->path() + "/" + video.name;
}

void VideoQueue::end_task(const Task& task)
{
    task.entry->closed = true;
    flush();
    m_busy_paths.erase(std::find(m_busy_paths.begin(), m_busy_paths.end(), final_path(task.video)));
    --m_under_way;
    count_handled();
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
    while (true) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_closing || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            task = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (m_failure) {  // no video starts after a failure
                end_task(task);
                m_changed.notify_all();
                continue;
            }
        }
        add_line(*task.entry, task.start_line);
        const LineFn to_log = [this, &task](const std::string& line) { add_line(*task.entry, line); };
        std::optional<std::uint64_t> saved;
        std::exception_ptr failure;
        try {
            saved = save(client, task.video, to_log, false);
        } catch (...) {
            failure = std::current_exception();
            if (gives_up(failure, task.video, to_log))
                failure = nullptr;
        }
        {
            std::lock_guard lock(m_mutex);
            if (failure) {
                if (!m_failure)
                    m_failure = failure;
                m_abandon = true;
            } else if (!saved) {
                m_refused = true;
                ++m_failed;
            }
            end_task(task);
        }
        m_changed.notify_all();
    }
}

ListsAhead::ListsAhead(RunSink& sink, VideoQueue& videos, std::int64_t count, Fetch fetch)
    : m_sink(sink),
      m_videos(videos),
      m_count(count),
      m_fetch(std::move(fetch))
{
}

std::vector<Post> ListsAhead::take(std::int64_t k)
{
    try {
        if (m_ahead_index != k)
            return m_fetch(k);
        m_ahead_index = -1;
        m_videos.release_run_lines();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        return std::move(m_ahead);
    } catch (...) {
        // The run ends here, as with one job: the videos listed before are finished and logged
        // first (a failure among them is the one that counts).
        if (!m_sink.interrupted())
            m_videos.finish();
        throw;
    }
}

void ListsAhead::ask_ahead(std::int64_t k)
{
    if (k >= m_count || k == m_ahead_index || !m_videos.all_busy())
        return;
    m_ahead_index = k;
    m_videos.hold_run_lines();
    try {
        m_ahead = m_fetch(k);
    } catch (...) {
        if (m_sink.interrupted())
            throw;  // a hard interrupt ends the run now
        m_failure = std::current_exception();
    }
}

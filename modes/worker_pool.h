#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modes/ordered_log.h"
#include "modes/video_saving.h"

// The workers of a run with several jobs: that many threads, each saving one video at a time,
// take the videos in the order submitted. The run submits a video only once a worker is free for
// it, so it waits only while every worker is busy. Two videos of the same final name are never
// saved at once: the later one waits for the earlier, so it is the one that stays. With one job
// there is no worker: the run saves each video itself.
class WorkerPool {
public:
    struct Task {
        std::shared_ptr<OrderedLog::Place> place;  // its lines in the run's log
        std::uint64_t number = 0;  // its place in the list: 0, 1, 2 …
        VideoTarget video;
        std::string start_line;
    };

    // Each worker runs work(), which takes the tasks with next() and hands each back with done().
    WorkerPool(int jobs, const std::function<void()>& work);
    ~WorkerPool();  // close() and join()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Waits until a task for video may be submitted: a worker is free and no video of its final
    // name is under way, calling tick now and then. False once halted.
    bool wait_for_room(const VideoTarget& video, const std::function<void()>& tick);
    // A task for the next free worker, once there is room for it.
    void submit(Task task);
    // Whether a video submitted now would wait for a free worker (never with one job).
    bool all_busy() const;
    // Waits until no task is waiting or being saved, calling tick now and then.
    void wait_idle(const std::function<void()>& tick);
    // The run is ending: wait_for_room waits no more.
    void halt();

    // For a worker: the next task, once there is one; none once closed.
    std::optional<Task> next();
    // For a worker: the task is over, done or never to start.
    void done(const Task& task);

    // No task starts any more. Returns the tasks still waiting, which never start, and whether
    // any task was waiting or being saved.
    struct Closed {
        std::vector<Task> never_started;
        bool under_way = false;
    };
    Closed close();
    void join();  // waits for the workers to end, after close()

private:
    static std::string final_path(const VideoTarget& video);  // what two videos must not share at once
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& lock, Done done, const std::function<void()>& tick);

    const int m_jobs;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_waiting;  // submitted, for the next free worker
    std::vector<std::string> m_busy_paths;  // final paths of the videos under way
    int m_under_way = 0;  // waiting or being saved
    bool m_halted = false;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
};

/*
 * Passes videos from a submitting thread to a fixed set of workers through a queue. One mutex
 * guards the queue, the busy paths, the count and the flags, and one condition variable wakes the
 * waiters on both sides. A video takes its slot in submit() and gives it back in done();
 * wait_for_room() goes first, because submit() checks nothing itself.
 */
#include "modes/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "storage/run_folder.h"

WorkerPool::WorkerPool(int jobs, const std::function<void()>& work) : m_jobs(jobs)
{
    try {
        // A worker may call next() before this loop ends; m_workers is declared last, so the mutex
        // and queue already exist.
        for (int i = 0; m_jobs > 1 && i < m_jobs; ++i)
            m_workers.emplace_back(work);
    } catch (...) {
        // No thread to be had: the workers made so far end before the members they use go.
        close();
        join();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    close();
    join();
}

std::string WorkerPool::final_path(const VideoTarget& video)
{
    return video.folder->path() + "/" + video.name;
}

template <typename Done>
void WorkerPool::wait(std::unique_lock<std::mutex>& lock, Done done, const std::function<void()>& tick)
{
    // Woken now and then, so that the front end can tell what the user did meanwhile (the
    // command line says a Ctrl-C was seen).
    while (!done()) {
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
        // Runs with m_mutex held, so tick must not call a method here that locks it, such as
        // halt().
        tick();
    }
}

bool WorkerPool::wait_for_room(const VideoTarget& video, const std::function<void()>& tick)
{
    const std::string path = final_path(video);
    std::unique_lock lock(m_mutex);
    wait(
        lock,
        [&] {
            // With 3 jobs and 2 under way, a new path passes; a busy one waits for its done().
            return m_halted || (m_under_way < m_jobs &&
                                std::find(m_busy_paths.begin(), m_busy_paths.end(), path) == m_busy_paths.end());
        },
        tick);
    return !m_halted;
}

void WorkerPool::submit(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_busy_paths.push_back(final_path(task.video));
        ++m_under_way;
        m_waiting.push_back(std::move(task));
    }
    m_changed.notify_all();
}

bool WorkerPool::all_busy() const
{
    std::lock_guard lock(m_mutex);
    return m_under_way >= m_jobs;
}

void WorkerPool::wait_idle(const std::function<void()>& tick)
{
    std::unique_lock lock(m_mutex);
    wait(
        lock, [&] { return m_under_way == 0; }, tick);
}

void WorkerPool::halt()
{
    {
        std::lock_guard lock(m_mutex);
        m_halted = true;
    }
    m_changed.notify_all();
}

std::optional<WorkerPool::Task> WorkerPool::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closing || !m_waiting.empty(); });
    if (m_waiting.empty())
        return std::nullopt;
    Task task = std::move(m_waiting.front());
    m_waiting.pop_front();
    return task;
}

void WorkerPool::done(const Task& task)
{
    {
        std::lock_guard lock(m_mutex);
        // The path is rebuilt, so the task's folder and name must be as submitted: erase needs an
        // entry found.
        m_busy_paths.erase(std::find(m_busy_paths.begin(), m_busy_paths.end(), final_path(task.video)));
        --m_under_way;
    }
    m_changed.notify_all();
}

WorkerPool::Closed WorkerPool::close()
{
    Closed closed;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        closed.never_started.assign(std::make_move_iterator(m_waiting.begin()),
                                    std::make_move_iterator(m_waiting.end()));
        m_waiting.clear();
        // Tasks moved out above still count until done() is called for each.
        closed.under_way = m_under_way > 0;
    }
    m_changed.notify_all();
    return closed;
}

void WorkerPool::join()
{
    // The joinable() check lets the destructor follow an earlier join().
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
}

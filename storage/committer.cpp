#include "storage/committer.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "storage/video_file.h"

Committer::Committer(DownloadArchive* archive, std::size_t max_waiting, Report& report, WaitWatch* waits)
    : m_archive(archive),
      m_max_waiting(max_waiting),
      m_report(report),
      m_waits(waits),
      m_thread([this] { work(); })
{
}

Committer::~Committer()
{
    close();
}

void Committer::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Committer::hand_over(WholeVideo whole, const std::string& claimed,
                          const std::function<void(const std::string&)>& log)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_handing_over;  // the process's end waits for it as for those waiting
    }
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
        log(moved_line(claimed, settled.name));
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closing || m_waiting.size() < m_max_waiting; });
        if (m_archive != nullptr && !whole.aweme_id.empty())
            m_ids.insert(whole.aweme_id);
        m_waiting.push_back({std::move(whole), claimed});
        --m_handing_over;
    }
    m_changed.notify_all();
}

bool Committer::handed_over(const std::string& aweme_id) const
{
    std::lock_guard lock(m_mutex);
    return m_ids.count(aweme_id) != 0;
}

bool Committer::idle() const
{
    return m_handing_over == 0 && m_waiting.empty() && !m_committing;
}

void Committer::wait_idle(const std::function<void()>& tick)
{
    std::unique_lock lock(m_mutex);
    while (!idle()) {
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
        tick();
    }
}

void Committer::wait_idle_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return idle(); });
}

void Committer::work()
{
    std::optional<WatchedWaits> watched;
    if (m_waits != nullptr)
        watched.emplace(*m_waits);
    while (true) {
        std::vector<Waiting> batch;  // every whole video waiting, in order
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_closing || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            batch.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.end()));
            m_waiting.clear();
            m_committing = true;
        }
        m_changed.notify_all();  // room for the hand-overs that wait
        std::vector<WholeVideo> whole;
        for (Waiting& waiting : batch)
            whole.push_back(std::move(waiting.whole));
        const PlacedVideos result = put_in_place(whole, m_archive);
        whole.clear();  // those not put in place leave no file behind
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const PlacedVideo& placed = result.videos[i];
            if (placed.moved && !placed.failure)
                m_report.log(moved_line(batch[i].claimed, placed.name));  // the folder changed since it was settled
            m_report.placed(batch[i].claimed, placed);
        }
        if (result.failure)
            m_report.failed(result.failure);
        {
            std::lock_guard lock(m_mutex);
            m_committing = false;
        }
        m_changed.notify_all();
    }
}

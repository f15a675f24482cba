#include "storage/committer.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "storage/video_file.h"

Committer::Committer(DownloadArchive* archive, std::size_t max_waiting, bool stop_at_failure, Report& report,
                     WaitWatch* waits)
    : m_archive(archive),
      m_max_waiting(max_waiting),
      m_stop_at_failure(stop_at_failure),
      m_report(report),
      m_waits(waits),
      m_thread([this] { work(); })
{
    m_kept.emplace([this](std::chrono::steady_clock::time_point deadline) { keep_until(deadline); });
}

Committer::~Committer()
{
    m_kept.reset();  // the process's end waits for this committer no more
    close();
}

void Committer::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_any_order = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Committer::hand_over(std::uint64_t number, WholeVideo whole, const std::string& claimed,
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
        log(moved_line(claimed, settled));
    {
        std::unique_lock lock(m_mutex);
        // The video next in order never waits for room: those waiting may all be after it.
        m_changed.wait(lock, [&] {
            return m_any_order || number == m_next || number > m_give_up_after || m_waiting.size() < m_max_waiting;
        });
        m_waiting.insert_or_assign(number, Waiting{std::move(whole), claimed});
        --m_handing_over;
    }
    m_changed.notify_all();
}

void Committer::pass(std::uint64_t number)
{
    {
        std::lock_guard lock(m_mutex);
        if (number < m_next)
            return;
        m_passed.insert(number);
        skip_passed();
    }
    m_changed.notify_all();
}

void Committer::give_up_after(std::uint64_t number)
{
    {
        std::lock_guard lock(m_mutex);
        if (number >= m_give_up_after)
            return;
        m_give_up_after = number;
    }
    m_changed.notify_all();
}

void Committer::skip_passed()
{
    while (!m_passed.empty() && *m_passed.begin() <= m_next) {
        if (*m_passed.begin() == m_next)
            ++m_next;
        m_passed.erase(m_passed.begin());
    }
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

void Committer::keep_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // The process ends: a video whole now is kept, whatever became of those listed before it.
    m_any_order = true;
    m_changed.notify_all();
    m_changed.wait_until(lock, deadline, [&] { return idle(); });
}

std::map<std::uint64_t, Committer::Waiting> Committer::take_given_up()
{
    std::map<std::uint64_t, Waiting> given_up;
    if (m_give_up_after == std::numeric_limits<std::uint64_t>::max())
        return given_up;
    given_up.insert(std::make_move_iterator(m_waiting.upper_bound(m_give_up_after)),
                    std::make_move_iterator(m_waiting.end()));
    m_waiting.erase(m_waiting.upper_bound(m_give_up_after), m_waiting.end());
    return given_up;
}

std::map<std::uint64_t, Committer::Waiting> Committer::take_ready()
{
    std::map<std::uint64_t, Waiting> ready;
    if (m_any_order) {
        ready.swap(m_waiting);
        return ready;
    }
    for (auto next = m_waiting.find(m_next); next != m_waiting.end(); next = m_waiting.find(m_next)) {
        ready.insert(m_waiting.extract(next));
        ++m_next;
        skip_passed();
    }
    return ready;
}

void Committer::work()
{
    std::optional<WatchedWaits> watched;
    if (m_waits != nullptr)
        watched.emplace(*m_waits);
    while (true) {
        std::map<std::uint64_t, Waiting> given_up;
        std::map<std::uint64_t, Waiting> batch;  // every video that can go now, in list order
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                given_up = take_given_up();
                batch = take_ready();
                return !given_up.empty() || !batch.empty() || (m_closing && m_waiting.empty());
            });
            if (given_up.empty() && batch.empty())
                return;
            m_committing = true;
        }
        m_changed.notify_all();  // room for the hand-overs that wait
        PlacedVideo dropped;
        dropped.given_up = true;
        for (auto& [number, waiting] : given_up) {
            waiting.whole.file.reset();  // its temporary file goes
            tell(number, waiting.claimed, dropped);
        }
        given_up.clear();
        put_batch(batch);
        {
            std::lock_guard lock(m_mutex);
            m_committing = false;
        }
        m_changed.notify_all();
    }
}

void Committer::put_batch(std::map<std::uint64_t, Waiting>& batch)
{
    if (batch.empty())
        return;
    std::vector<WholeVideo> whole;
    for (auto& [number, waiting] : batch)
        whole.push_back(std::move(waiting.whole));
    PlacedVideos result;
    try {
        result = put_in_place(whole, m_archive, m_stop_at_failure);
    } catch (...) {
        // Not expected of put_in_place: each video of the batch fails with it.
        result.videos.assign(batch.size(), PlacedVideo{});
        for (PlacedVideo& placed : result.videos)
            placed.failure = std::current_exception();
    }
    whole.clear();  // those not put in place leave no file behind
    if (result.failure) {
        try {
            m_report.failed(batch.rbegin()->first, result.failure);
        } catch (...) {
            // no memory left to tell it: the videos are told all the same
        }
    }
    std::size_t i = 0;
    for (const auto& [number, waiting] : batch)
        tell(number, waiting.claimed, result.videos[i++]);
}

void Committer::tell(std::uint64_t number, const std::string& claimed, const PlacedVideo& placed) noexcept
{
    try {
        for (const std::string& notice : placed.notices)
            m_report.log(number, notice);
        if (placed.moved && !placed.failure && !placed.given_up)
            m_report.log(number, moved_line(claimed, placed));  // the folder changed since it was settled
    } catch (...) {
        // the line is lost, not the video
    }
    try {
        m_report.placed(number, claimed, placed);
    } catch (...) {
        // an owner that cannot take it in (no memory) is told nothing more of this video
    }
}

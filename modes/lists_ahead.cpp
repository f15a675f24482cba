#include "modes/lists_ahead.h"

#include <utility>

#include "modes/run_sink.h"
#include "modes/video_queue.h"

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

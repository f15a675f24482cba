#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "service/api.h"

class RunSink;
class VideoQueue;

// The lists a user or collection run asks for in turn (a user's month windows, a collection's
// pages). With several jobs the next list is asked for while every worker is busy, rather than
// once the last video of the list before has started, so that workers coming free at the end
// of a list find the next one's videos ready. Such a query's lines (its retries) and its failure
// stay where they are with one job: after the start lines of the list before it.
class ListsAhead {
public:
    using Fetch = std::function<std::vector<Post>(std::int64_t)>;

    // Lists 0 to count - 1, list k asked for by fetch(k).
    ListsAhead(RunSink& sink, VideoQueue& videos, std::int64_t count, Fetch fetch);

    // List k: the one asked for ahead, or asked for now.
    std::vector<Post> take(std::int64_t k);
    // Asks for list k now, if there is one, every worker is busy and it was not asked for yet.
    void ask_ahead(std::int64_t k);

private:
    RunSink& m_sink;
    VideoQueue& m_videos;
    const std::int64_t m_count;
    const Fetch m_fetch;
    std::int64_t m_ahead_index = -1;
    std::vector<Post> m_ahead;
    std::exception_ptr m_failure;
};

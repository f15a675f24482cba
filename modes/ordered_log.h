#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RunSink;

// The log of a user or collection run, reading as with one job whatever the jobs: the lines of a
// video (its start line, retries, a refusal, where it went) and the run's own lines come out in
// the order they were issued, those of a video after every line of the videos before it. A
// video's lines wait in its place until every place before it is closed; a line of the run waits
// behind the places before it.
//
// Every call of the sink that must not come at once with a line goes through here too
// (call_sink), so the sink hears one call at a time. It may be used by several threads.
class OrderedLog {
public:
    struct Place;  // one video's lines

    explicit OrderedLog(RunSink& sink);
    ~OrderedLog();  // closes every place: the lines still waiting show
    OrderedLog(const OrderedLog&) = delete;
    OrderedLog& operator=(const OrderedLog&) = delete;

    // The place of a video's lines, after every line so far; they show once it is at the front.
    std::shared_ptr<Place> reserve();
    // One line of a video, shown when every line before it has been ("" adds none).
    void add(Place& place, const std::string& line);
    // The video is over: no line comes to its place, and the lines after it may show.
    void close(Place& place);
    // The run ends at the video of place: no line after its place ever shows, neither those
    // waiting nor any that comes later.
    void end_after(const Place& place);

    // A line of the run itself, after the lines of every place reserved before it.
    void log(const std::string& line);
    // The lines of the run's own queries (their retries) logged through run_line from now on
    // wait until release_run_lines(), which logs them: for a query made ahead of its turn, whose
    // lines belong after those of the videos submitted until its turn.
    void hold_run_lines();
    void release_run_lines();
    void run_line(const std::string& line);

    // Runs call, a call of the sink other than a line, while no line is being shown.
    template <typename Call>
    void call_sink(Call call)
    {
        std::lock_guard lock(m_mutex);
        call();
    }

private:
    std::shared_ptr<Place> make_place();  // with m_mutex held: in the log, unless after its end
    void flush();  // with m_mutex held

    RunSink& m_sink;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<Place>> m_places;  // not yet fully shown, oldest first
    std::uint64_t m_made = 0;  // places made so far
    std::uint64_t m_end = std::numeric_limits<std::uint64_t>::max();  // the last place that may show
    std::optional<std::vector<std::string>> m_held_run_lines;  // while the run's lines are held
};

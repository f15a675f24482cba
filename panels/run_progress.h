#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class PanelFrame;

// What a run has told of how far it is, in words for the bar's tooltip: "第12个，共80个" for
// the videos of a user or collection run, "3.4MB / 12.0MB" for the bytes of one video, each
// followed by " · " and the speed ("1.5MB/s") when it is known: in MiB as the log's lines say
// sizes (mib_text). Empty when nothing has been told yet.
struct ProgressFacts {
    bool counting_videos = false;  // a user or collection run: the videos, not the bytes, count
    std::int64_t videos_handled = 0;
    std::optional<std::int64_t> videos_total;  // none, or not above 0: not known
    std::uint64_t bytes_received = 0;
    std::optional<std::uint64_t> bytes_total;
    bool told = false;  // whether the run has told anything yet
};
std::string progress_tip(const ProgressFacts& facts, std::optional<double> bytes_per_second);

// One run's progress on its way from the run's threads to the panel's bar. The run's side
// gathers what it is told and asks the UI thread to show it; the UI thread shows it at most
// once every 100 ms, so a run that reports every piece of every video costs the window no more
// than ten updates a second. Made per run and shared by the run's sink and the UI thread.
class RunProgress : public std::enable_shared_from_this<RunProgress> {
public:
    // The interval below which two updates of the bar are never shown.
    static constexpr std::chrono::milliseconds min_interval{100};

    explicit RunProgress(PanelFrame* frame);

    // The run's side, from any of its threads.
    void bytes(std::uint64_t received, std::optional<std::uint64_t> total);
    void videos(std::int64_t handled, std::optional<std::int64_t> total);
    void arrived(std::uint64_t bytes);
    // The run ended; well: it succeeded and was not stopped, so the bar is shown full. Shown at
    // once, ahead of anything the end-of-run reset does.
    void ended(bool well);

    // The end-of-run reset, on the UI thread: the bar is emptied, and nothing of this run shows
    // in it again.
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    void changed();  // asks the UI thread to show the facts, unless it has been asked already
    void show_soon();  // UI thread
    void show();  // UI thread
    std::optional<double> speed(Clock::time_point now);  // UI thread

    PanelFrame* const m_frame;

    std::mutex m_mutex;
    ProgressFacts m_facts;  // with m_mutex
    std::atomic<std::uint64_t> m_arrived{0};
    std::atomic<bool> m_show_asked{false};

    // UI thread only.
    bool m_over = false;
    Clock::time_point m_last_shown{};
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;  // bytes arrived by then
};

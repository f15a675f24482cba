#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modes/run_sink.h"

// The command line's front end of a run. Log lines go to stdout, one per line, flushed at once;
// Ctrl-C presses (counted by the signal handler) stand for the stop button and the hard
// interrupt; on a terminal, stderr shows a progress line for the video under way. All calls
// come from the thread that runs the run.
class ConsoleSink : public RunSink {
public:
    // presses: Ctrl-C presses so far. The first one clears the run flag, so user and collection
    // runs stop after the video under way; press number presses_to_interrupt abandons the
    // transfer under way (1 on the single mode, which has nothing to stop between).
    ConsoleSink(const std::atomic<int>& presses, int presses_to_interrupt, bool show_progress);

    void show_user(std::string_view, std::string_view) override {}  // the profile line says it
    // A stop is requested once Ctrl-C has been pressed, whenever that was: a run cannot take it
    // back.
    void clear_stop_request() override {}
    bool stop_requested() const override;
    void progress(std::uint64_t received, std::optional<std::uint64_t> total) override;
    bool interrupted() const override;
    void tick() override;
    // The window's advice where it names no button, tab or setting; else the command line's own
    // ways: the mode to run, VIDKEEP_BASE_DIR, --proxy, --retries.
    std::string advice_text(Advice advice) const override;

    // Takes the progress line off the terminal, if one is shown.
    void clear_progress();

protected:
    void write_line(std::string_view line) override;

private:
    // Says on stderr, once each, that a press was seen and what it does. This and the one below
    // are called with m_mutex held.
    void tell_presses();
    void clear_progress_held();

    // Log lines come from the committer's thread, progress from the transfers' and ticks from the
    // run's: one at a time on the terminal and on the fields below.
    std::mutex m_mutex;
    const std::atomic<int>& m_presses;
    const int m_presses_to_interrupt;
    const bool m_show_progress;
    int m_presses_told = 0;

    // The transfer that the progress line shows.
    bool m_line_shown = false;
    bool m_in_transfer = false;
    bool m_transfer_done = false;  // its whole body arrived and the line was taken off
    std::uint64_t m_received = 0;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_drawn;  // when the line was last drawn
};

// "3.40 MB / 12.00 MB  28%  1.50 MB/s": bytes so far, the total and percentage when known, and
// the speed over the seconds since the transfer began (left out while that is too short).
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total, double seconds);

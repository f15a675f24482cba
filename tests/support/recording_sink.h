/*
 * Stores the calls a run makes so that a test can check them, during the run or after it. Text,
 * counts and outcomes are written under one mutex and read back as copies taken under it, while
 * the byte total and the stop flag are atomics and need no lock. stop() only raises the flag that
 * stop_requested() reports; nothing here interrupts a run.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "modes/run_sink.h"

// A RunSink that keeps what the run told it, for tests. on_log, when set, is called with each
// line after it is recorded (a test presses "stop" from there, say).
class RecordingSink : public RunSink {
public:
    void write_line(std::string_view line) override
    {
        {
            // The lock ends with this inner block, before on_log runs: the mutex is not recursive,
            // so a callback that calls lines() would otherwise deadlock.
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        }
        if (on_log)
            on_log(line);
    }
    void show_user(std::string_view nickname, std::string_view video_count) override
    {
        std::lock_guard lock(m_mutex);
        m_nickname = nickname;
        m_video_count = video_count;
        ++m_show_user_calls;
    }
    void videos_handled(std::int64_t handled, std::optional<std::int64_t> total) override
    {
        std::lock_guard lock(m_mutex);
        m_handled.emplace_back(handled, total);
    }
    // Adds up increments: calls with 100 and then 50 leave bytes_told() at 150.
    void video_bytes(std::uint64_t bytes) override { m_video_bytes += bytes; }
    void ended(RunOutcome outcome) override
    {
        std::lock_guard lock(m_mutex);
        // Appended, not overwritten, so a run that ends twice shows two outcomes.
        m_ended.push_back(outcome);
    }
    void clear_stop_request() override { m_stop = false; }
    bool stop_requested() const override { return m_stop; }
    void stop() { m_stop = true; }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::string nickname() const
    {
        std::lock_guard lock(m_mutex);
        return m_nickname;
    }
    std::string video_count() const
    {
        std::lock_guard lock(m_mutex);
        return m_video_count;
    }
    int show_user_calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_show_user_calls;
    }

    // Each videos_handled call: (handled, total).
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> handled_calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_handled;
    }
    std::uint64_t bytes_told() const { return m_video_bytes; }
    std::vector<RunOutcome> outcomes() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

    // Read without the mutex, so set it before another thread can call write_line. It runs on the
    // thread that wrote the line.
    std::function<void(std::string_view)> on_log;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_nickname;
    std::string m_video_count;
    int m_show_user_calls = 0;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> m_handled;
    std::atomic<std::uint64_t> m_video_bytes{0};
    std::vector<RunOutcome> m_ended;
    std::atomic<bool> m_stop{false};
};

/*
 * Shows a run on the terminal: log lines on stdout, the progress line and Ctrl-C notices on
 * stderr, with one mutex keeping them apart. Log lines, progress reports and ticks all first
 * announce presses not yet told, and the progress line is erased before other text is written. The
 * press counter is only read here, and the two stop queries read it without the lock.
 */
#include "cli/console_sink.h"

#include <cstdio>

#include "cli/console_output.h"
#include "modes/size_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// libcurl reports every piece that arrives; the line is redrawn at most this often.
constexpr auto redraw_interval = std::chrono::milliseconds(100);

// Back to the start of the line, and erase it.
constexpr std::string_view erase_line = "\r\033[K";

}  // namespace

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total, double seconds)
{
    std::string text = amount_text(static_cast<double>(received));
    if (total && *total > 0) {
        // Rounds down, so 999 of 1000 bytes show 99%; more bytes than announced still show 100%.
        const std::uint64_t percent = received >= *total ? 100 : received * 100 / *total;
        text += " / " + amount_text(static_cast<double>(*total)) + "  " + std::to_string(percent) + "%";
    }
    // Over a shorter time the speed would say little, and at zero seconds it would divide by zero.
    if (seconds >= 0.2)
        text += "  " + amount_text(static_cast<double>(received) / seconds) + "/s";
    return text;
}

ConsoleSink::ConsoleSink(const std::atomic<int>& presses, int presses_to_interrupt, bool show_progress)
    : m_presses(presses),
      m_presses_to_interrupt(presses_to_interrupt),
      m_show_progress(show_progress)
{
}

void ConsoleSink::write_line(std::string_view line)
{
    const std::lock_guard lock(m_mutex);
    tell_presses();
    // The progress line has no line feed, so the log text would otherwise land behind it.
    clear_progress_held();
    std::string text(line);
    text += '\n';
    put(stdout, text);
    // A log line comes between two videos, never during one.
    m_in_transfer = false;
}

bool ConsoleSink::stop_requested() const
{
    return m_presses.load() != 0;
}

bool ConsoleSink::interrupted() const
{
    // With a threshold of 1 the first press both stops and interrupts; with 2 the first only
    // requests the stop.
    return m_presses.load() >= m_presses_to_interrupt;
}

void ConsoleSink::tick()
{
    const std::lock_guard lock(m_mutex);
    tell_presses();
}

void ConsoleSink::progress(std::uint64_t received, std::optional<std::uint64_t> total)
{
    const std::lock_guard lock(m_mutex);
    // Comes before the check below, so presses are announced even where no progress line is drawn.
    tell_presses();
    if (!m_show_progress)
        return;
    const auto now = Clock::now();
    if (!m_in_transfer || received < m_received) {  // a new transfer (or a redirect's next answer)
        m_in_transfer = true;
        m_transfer_done = false;
        m_started = now;
        m_drawn = now;  // a video that is done within the first interval shows no line at all
    }
    // Kept up to date even after the transfer is done: after 5000 of 5000 bytes, a report of 1000
    // is then recognised as a new transfer.
    m_received = received;
    if (m_transfer_done)
        return;
    if (total && received >= *total) {  // the whole body is here: the video has ended
        clear_progress_held();
        m_transfer_done = true;
        return;
    }
    if (now - m_drawn < redraw_interval)
        return;
    m_drawn = now;
    const double seconds = std::chrono::duration<double>(now - m_started).count();
    put(stderr, std::string(erase_line) + progress_text(received, total, seconds));
    m_line_shown = true;
}

void ConsoleSink::clear_progress()
{
    const std::lock_guard lock(m_mutex);
    clear_progress_held();
}

void ConsoleSink::clear_progress_held()
{
    if (!m_line_shown)
        return;
    put(stderr, erase_line);
    m_line_shown = false;
}

void ConsoleSink::tell_presses()
{
    const int presses = m_presses.load();
    // The second condition silences presses after the final notice. With a threshold of 2, two
    // presses between calls give only "ending now", and a third gives nothing.
    if (presses > m_presses_told && m_presses_told < m_presses_to_interrupt) {
        clear_progress_held();
        if (presses >= m_presses_to_interrupt)
            put(stderr, "vidkeep-cli: Ctrl-C: ending now\n");
        else
            put(stderr, "vidkeep-cli: Ctrl-C: stopping after the video under way (press again to end now)\n");
    }
    m_presses_told = presses;
}

// Replaces the advice that has a command-line equivalent; the rest falls through to the base
// class's wording.
std::string ConsoleSink::advice_text(Advice advice) const
{
    switch (advice) {
    case Advice::create_base_folder:
        return "请先创建它，或用 VIDKEEP_BASE_DIR 另选保存位置";
    case Advice::choose_base_folder:
        return "请用 VIDKEEP_BASE_DIR 另选保存位置";
    case Advice::free_disk:
        return "请清理磁盘空间，或用 VIDKEEP_BASE_DIR 另选保存位置";
    case Advice::use_single_tab:
        return "请用 vidkeep-cli single 下载";
    case Advice::use_user_tab:
        return "请用 vidkeep-cli user 下载";
    case Advice::use_collection_tab:
        return "请用 vidkeep-cli collection 下载";
    case Advice::check_proxy:
        return "请检查 --proxy，或环境变量 https_proxy、all_proxy";
    case Advice::try_later:
        return "请稍后再试，或加上 --retries N";
    default:
        return RunSink::advice_text(advice);
    }
}

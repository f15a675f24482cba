#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/run_error.h"

// A log line as it is shown: line breaks and other control characters (C0 but the tab, DEL,
// C1), the line and paragraph separators and the bidi controls (see hidden_control_at) written
// as visible escapes such as "\n", "\x1b" and "\u2028", so that text from the service can
// neither make a second line, nor command a terminal, nor show the line reordered. Text without
// them comes back unchanged.
std::string visible_text(std::string_view line);

// The most of a log line that is shown, in bytes: text from the service (a nickname, a signature,
// a description) may be as long as an answer, and a line of megabytes holds the window's thread
// for seconds while it is laid out, for nothing anyone reads. A longer line is cut at a
// character, with "…" after what is kept.
inline constexpr std::size_t max_log_line_bytes = 16 * 1024;

// visible_text(line), cut to max_log_line_bytes: a log line as it is shown.
std::string shown_log_line(std::string_view line);

// How a run ended: failed when it logged a failure line ("下载失败：…"), be it the line that
// ended it or one for a video that the service did not give.
enum class RunOutcome { succeeded, failed };

// All that a run may tell or ask its front end: the panel of its tab, or the command line.
// Every call comes from the run's worker thread; a panel hands each one to the UI thread.
class RunSink {
public:
    virtual ~RunSink() = default;

    // Appends one line to the tab's log, as shown_log_line shows it.
    void print_log(std::string_view line) { write_line(shown_log_line(line)); }

    // The user tab's two entries: the nickname and the number of videos (emptied first).
    virtual void show_user(std::string_view nickname, std::string_view video_count) = 0;

    // The stop request: taken back by the run as its first step (a stop pressed before then
    // has no effect), made by the stop button. The panels keep it as their status_download
    // flag, which is its opposite.
    virtual void clear_stop_request() = 0;
    virtual bool stop_requested() const = 0;

    // Bytes of the current video so far; total when the answer says it.
    virtual void progress(std::uint64_t received, std::optional<std::uint64_t> total)
    {
        (void)received;
        (void)total;
    }

    // How far a user or collection run is: handled of its videos are done with (saved, skipped as
    // saved before, or not given), of total, the count the service gave for the user or the
    // collection (none where it gave no number). Told once before the first video, with 0.
    virtual void videos_handled(std::int64_t handled, std::optional<std::int64_t> total)
    {
        (void)handled;
        (void)total;
    }

    // Bytes of videos that arrived since this thread's last call. Unlike every other call, it may
    // come from several threads of the run at once (the workers of a run with several jobs).
    virtual void video_bytes(std::uint64_t bytes) { (void)bytes; }

    // The run is over, with that outcome (a stopped run succeeded); no call follows.
    virtual void ended(RunOutcome outcome) { (void)outcome; }

    // A hard interrupt (the command line's second Ctrl-C): the transfer under way is abandoned.
    virtual bool interrupted() const { return false; }

    // What the user can do about a failure, in this front end's words; "" for none. The window's
    // words unless a front end has its own (see failure_advice.h).
    virtual std::string advice_text(Advice advice) const;

    // Called now and then on the run's thread while it waits for downloads of other threads, with
    // no other call of the sink under way.
    virtual void tick() {}

protected:
    // One line, already made visible, to append.
    virtual void write_line(std::string_view line) = 0;
};

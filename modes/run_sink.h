#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// All that a run may tell or ask its front end: the panel of its tab, or the command line.
// Every call comes from the run's worker thread; a panel hands each one to the UI thread.
class RunSink {
public:
    virtual ~RunSink() = default;

    // Appends one line to the tab's log.
    virtual void print_log(std::string_view line) = 0;

    // The user tab's two entries: the nickname and the number of videos (emptied first).
    virtual void show_user(std::string_view nickname, std::string_view video_count) = 0;

    // The run flag: raised by the run as its first step, cleared by the stop button.
    virtual void raise_status_download() = 0;
    virtual bool status_download() const = 0;

    // Bytes of the current video so far; total when the answer says it.
    virtual void progress(std::uint64_t received, std::optional<std::uint64_t> total)
    {
        (void)received;
        (void)total;
    }

    // A hard interrupt (the command line's second Ctrl-C): the transfer under way is abandoned.
    virtual bool interrupted() const { return false; }
};

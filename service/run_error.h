#pragma once

#include <stdexcept>
#include <string>

// The one way a run fails. The message is the description that follows "下载失败：" in the
// run's last log line, so it must say plainly what went wrong (host, status, file name).
struct RunError : std::runtime_error {
    explicit RunError(const std::string& description, bool transient_fault = false)
        : std::runtime_error(description),
          transient(transient_fault)
    {
    }

    // A network fault that may well pass (a refused or reset connection, a stall, a body cut
    // short): worth trying again when the user asked for retries.
    bool transient = false;
    // A fault that every later video of the run would meet too (a full disk, an archive that
    // cannot be written): it ends the run even where a run goes on after a failed video.
    bool whole_run = false;
};

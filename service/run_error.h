#pragma once

#include <stdexcept>

// The one way a run fails. The message is the description that follows "下载失败：" in the
// run's last log line, so it must say plainly what went wrong (host, status, file name).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

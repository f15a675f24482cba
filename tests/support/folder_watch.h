#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

// Whether somebody holds the file at path in use, as a VideoFile holds its ".part": its exclusive
// flock cannot be had.
inline bool held_in_use(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// What happens to the entries of a folder from now on, as inotify tells it: who opens, closes,
// writes, makes, removes or renames a name, in this process or another. Linux only.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& folder) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(),
                                      IN_OPEN | IN_CLOSE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVE | IN_ATTRIB),
                  0);
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The next count events of the entry name (IN_OPEN, IN_CLOSE_NOWRITE, …); 0 for one that has
    // not come within the bound of every wait of the tests.
    std::vector<std::uint32_t> next(const std::string& name, int count)
    {
        std::vector<std::uint32_t> events;
        while (static_cast<int>(events.size()) < count)
            events.push_back(next(name));
        return events;
    }

private:
    std::uint32_t next(const std::string& name)
    {
        for (;;) {
            while (!m_events.empty()) {
                const auto [event_name, mask] = m_events.front();
                m_events.pop_front();
                if (event_name == name)
                    return mask;
            }
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 60000) != 1)
                return 0;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const char* event_name = buffer + at + sizeof event;
                m_events.emplace_back(event.len > 0 ? std::string(event_name) : std::string(), event.mask);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    int m_fd;
    std::deque<std::pair<std::string, std::uint32_t>> m_events;
};

// What one who waits for a held file does to it, looking at it twice: opens it and closes it
// without writing, and nothing else.
inline const std::vector<std::uint32_t> looked_at_twice = {IN_OPEN, IN_CLOSE_NOWRITE, IN_OPEN, IN_CLOSE_NOWRITE};

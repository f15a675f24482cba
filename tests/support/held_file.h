#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A file's exclusive flock, held here as another process would hold it: the lock belongs to the
// open file, not to the process, so it keeps out the lockers of this process as well. POSIX only.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0) << "cannot open " << path;
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

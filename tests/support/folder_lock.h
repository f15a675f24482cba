#pragma once

// The folder's lock held as another process saving there would hold it, and what shows that a
// process waits for it. POSIX only (Linux for lock_comes_to_be_awaited).

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/held_file.h"

// The folder's index, made when the folder has none.
inline std::filesystem::path index_of(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path index = folder / std::string(index_file_name);
    if (!std::filesystem::exists(index))
        write_file(index, "vidkeep index 1\n");
    return index;
}

// The lock a process saving into a folder holds on its index, held here as another process would
// hold it while it puts its videos in place.
class FolderLock : public HeldFile {
public:
    explicit FolderLock(const std::filesystem::path& folder) : HeldFile(index_of(folder)) {}
};

// Whether the file holds text, within the bound of every wait of the tests.
inline bool file_comes_to_hold(const std::filesystem::path& path, const std::string& text)
{
    return comes_true([&] {
        std::error_code ignored;
        return std::filesystem::file_size(path, ignored) == text.size() && read_file(path) == text;
    });
}

// Whether another process comes to wait for the lock of the file at path (Linux shows those who
// wait in /proc/locks, "-> FLOCK …" with the file's inode), within the bound of every wait.
inline bool lock_comes_to_be_awaited(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    return comes_true([&] {
        std::istringstream locks(read_file("/proc/locks"));
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        return false;
    });
}

#pragma once

// The folder's lock held as another process saving there would hold it (a process waiting for it
// says so: "等待其他程序：…"). POSIX only.

#include <filesystem>
#include <string>
#include <system_error>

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

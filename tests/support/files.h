#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>

// A whole file's bytes. A file that cannot be opened fails the test and reads as "".
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes or replaces a file holding bytes; a file that cannot be written fails the test.
inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out) << "cannot write " << path;
}

// The hidden index vidkeep keeps in each folder of videos (storage/folder_index.h).
inline constexpr std::string_view index_file_name = ".vidkeep-index";
// The hidden record of the account a user or collection folder holds (storage/library_record.h).
inline constexpr std::string_view record_file_name = ".vidkeep-library";

// Every regular file below root but the folders' indexes and account records, by its path
// relative to root (UTF-8), with its bytes.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == index_file_name ||
            entry.path().filename() == record_file_name)
            continue;
        const auto relative = std::filesystem::relative(entry.path(), root).u8string();
        files[std::string(relative.begin(), relative.end())] = read_file(entry.path());
    }
    return files;
}

// Whether condition() comes to be true, looked at every 10 ms, within the bound of every wait of
// the tests.
template <class Condition>
bool comes_true(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until a ".part" file stands below root; false when none does within the bound.
inline bool part_file_appears(const std::filesystem::path& root)
{
    return comes_true([&] {
        for (const auto& [name, bytes] : files_below(root))
            if (name.ends_with(".part"))
                return true;
        return false;
    });
}

#pragma once

#include "storage/file_names.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// A fresh empty folder for each test, removed with all it holds afterwards, and the storage
// code's way of naming things in it: UTF-8 path text with "/" separators.
class StorageTest : public ::testing::Test {
protected:
    // The folder, or a name inside it.
    std::string root() const
    {
        const std::u8string text = m_temp.path().generic_u8string();
        return std::string(text.begin(), text.end());
    }
    std::string in_root(std::string_view name) const { return root() + "/" + std::string(name); }

    // The names in the folder, or in a folder inside it, UTF-8.
    std::set<std::string> entries() const { return names_in(m_temp.path()); }
    std::set<std::string> entries_of(std::string_view folder) const
    {
        return names_in(m_temp.path() / utf8_path(folder));
    }

    static std::string read_file(const std::string& path) { return ::read_file(utf8_path(path)); }

    static void write_file(const std::string& path, std::string_view bytes) { ::write_file(utf8_path(path), bytes); }

    static bool exists(const std::string& path)
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(utf8_path(path), ignored));
    }

private:
    static std::set<std::string> names_in(const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(path_utf8(entry.path().filename()));
        return names;
    }

    TempDir m_temp;
};

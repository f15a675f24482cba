/*
 * Gives each test its own folder and the helpers to fill and inspect it. GoogleTest builds a new
 * fixture object for each test, so the constructor and destructor bracket the test and no files
 * carry over. Paths travel as UTF-8 strings and are turned into filesystem paths only where a
 * helper touches the disk.
 */
#pragma once

#include "storage/file_names.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>

// A fresh empty folder under the system's temporary folder for each test, removed with all it
// holds afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    TempFolderTest()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        // create_directory returns false when the name is already taken, so the loop draws again
        // until this object has made the folder itself; other failures throw.
        do {
            m_root = base / ("vidkeep-storage-" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(m_root));
    }

    ~TempFolderTest() override
    {
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // The folder, or a name inside it, as UTF-8 path text with "/" separators.
    std::string root() const
    {
        const std::u8string text = m_root.generic_u8string();
        return std::string(text.begin(), text.end());
    }
    std::string in_root(std::string_view name) const { return root() + "/" + std::string(name); }

    // The names in the folder, or in a folder inside it, UTF-8.
    std::set<std::string> entries() const { return names_in(m_root); }
    std::set<std::string> entries_of(std::string_view folder) const { return names_in(m_root / utf8_path(folder)); }

    static std::string read_file(const std::string& path)
    {
        std::ifstream in(utf8_path(path), std::ios::binary);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string.
        EXPECT_TRUE(in) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void write_file(const std::string& path, std::string_view bytes)
    {
        std::ofstream out(utf8_path(path), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out) << path;
    }

    static bool exists(const std::string& path)
    {
        std::error_code ignored;
        // symlink_status looks at the link itself, so a link whose target is missing still counts
        // as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(utf8_path(path), ignored));
    }

    std::filesystem::path m_root;

private:
    static std::set<std::string> names_in(const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(path_utf8(entry.path().filename()));
        return names;
    }
};

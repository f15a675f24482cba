#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/recording_sink.h"
#include "standin/server.h"
#include "tests/support/temp_dir.h"

// A stand-in service and a base folder that exists, for runs of the three modes.
class ModeTest : public ::testing::Test {
protected:
    ModeTest() : base(temp.path() / "video"), settings(server.settings(temp.str() + "/video"))
    {
        std::filesystem::create_directory(base);
    }

    // Every file below the base folder, by relative path.
    std::map<std::string, std::string> saved() const { return files_below(base); }

    // A body of n bytes that differs from every other one made here.
    static std::string clip(std::size_t n, char seed)
    {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
        return bytes;
    }

    TempDir temp;
    standin::Server server;
    std::filesystem::path base;
    Settings settings;
    RecordingSink sink;
};

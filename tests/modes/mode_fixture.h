#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/request_headers.h"
#include "standin/server.h"
#include "tests/support/files.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

// A stand-in service and a base folder that exists, for runs of the three modes.
class ModeTest : public ::testing::Test {
protected:
    ModeTest() : base(temp.path() / "video"), settings(server.settings(temp.str() + "/video"))
    {
        std::filesystem::create_directory(base);
    }

    // Every file below the base folder, by relative path.
    std::map<std::string, std::string> saved() const { return files_below(base); }

    TempDir temp;
    standin::Server server;
    std::filesystem::path base;
    Settings settings;
    RecordingSink sink;
};

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/server.h"
#include "tests/support/body_hold.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

// The log lines of a run's stdout.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What vidkeep-cli says on stderr at the first Ctrl-C of a run, and at the second.
inline const std::string stopping_notice =
    "vidkeep-cli: Ctrl-C: stopping after the video under way (press again to end now)\n";
inline const std::string ending_notice = "vidkeep-cli: Ctrl-C: ending now\n";

// vidkeep-cli runs as a child process against a stand-in in this process, with an existing
// base folder, as the window would be pointed at it.
class CliTest : public ::testing::Test {
public:  // tables of cases reach the fixture through a reference
    CliTest() : base(temp.path() / "video") { std::filesystem::create_directory(base); }
    ~CliTest() override { body_hold->open(); }  // before the server stops, which waits for its handlers

    struct Result {
        int status;
        std::vector<std::string> lines;
        std::string err;
    };

    ChildProcess::Options options(bool stderr_on_terminal = false) const
    {
        ChildProcess::Options o;
        o.env = {{"VIDKEEP_API_HOST", server.host()},
                 {"VIDKEEP_PLAY_HOST", server.host()},
                 {"VIDKEEP_SHARE_HOST", server.host()},
                 {"VIDKEEP_BASE_DIR", base_dir},
                 {"CURL_CA_BUNDLE", server.ca_file()}};
        o.env.insert(env.begin(), env.end());
        o.unset = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
        o.stderr_on_terminal = stderr_on_terminal;
        return o;
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, bool stderr_on_terminal = false) const
    {
        return std::make_unique<ChildProcess>(VIDKEEP_CLI, args, options(stderr_on_terminal));
    }

    Result run(const std::vector<std::string>& args) const
    {
        ChildProcess child(VIDKEEP_CLI, args, options());
        const int status = child.wait();
        return {status, lines_of(child.out()), child.err()};
    }

    // GET path answers bytes, but stops after the first piece until body_hold opens.
    void hold(const std::string& path, const std::string& bytes) { serve_held(server, path, bytes, body_hold); }

    std::map<std::string, std::string> saved() const { return files_below(base); }

    TempDir temp;
    standin::Server server;
    std::filesystem::path base;
    std::string base_dir = base.string();
    std::map<std::string, std::string> env;  // more variables for the child
    std::shared_ptr<BodyHold> body_hold = std::make_shared<BodyHold>();
};

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/server.h"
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

// Holds a body back after its first piece until opened. Shared with the server's handler,
// which may outlive the test's own reference.
class BodyHold {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Called by the server's handler: waits until open (bounded, like every wait of the tests).
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }
    // Waits until a body is being held; false when none is within the bound.
    bool wait_held()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_held = false;
};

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
    void hold(const std::string& path, const std::string& bytes)
    {
        server.route(path, [held = body_hold, bytes](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                bytes.size(), "video/mp4",
                [held, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset > 0)
                        held->pass();
                    const std::size_t n = offset == 0 ? std::min<std::size_t>(4096, length) : length;
                    return sink.write(bytes.data() + offset, n);
                });
        });
    }

    std::map<std::string, std::string> saved() const { return files_below(base); }

    TempDir temp;
    standin::Server server;
    std::filesystem::path base;
    std::string base_dir = base.string();
    std::shared_ptr<BodyHold> body_hold = std::make_shared<BodyHold>();
};

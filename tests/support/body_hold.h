#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "standin/server.h"

// Holds bodies back after their first piece until opened. Shared with the server's handlers,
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
        ++m_held;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }
    // Waits until count bodies have been held; false when they are not within the bound.
    bool wait_held(int count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_held = 0;
};

// GET path on server answers bytes as a video, but stops after the first piece until hold opens.
inline void serve_held(standin::Server& server, const std::string& path, const std::string& bytes,
                       const std::shared_ptr<BodyHold>& hold)
{
    server.route(path, [hold, bytes](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            bytes.size(), "video/mp4", [hold, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset > 0)
                    hold->pass();
                const std::size_t n = offset == 0 ? std::min<std::size_t>(4096, length) : length;
                return sink.write(bytes.data() + offset, n);
            });
    });
}

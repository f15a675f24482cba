#include "standin/server.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "standin/http_text.h"
#include "standin/tls_files.h"

namespace standin {
namespace {

// Three runs at once each keep a connection or two open; leave room for tests' own clients.
constexpr std::size_t thread_count = 16;

std::filesystem::path make_temp_folder()
{
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "vidkeep-standin-%08x", random());
        std::filesystem::path folder = base / name;
        // True means this call made the folder, so two servers that draw the same number cannot
        // share one. A taken name leads to the next draw, while other errors throw at once.
        if (std::filesystem::create_directory(folder))
            return folder;
    }
    throw std::runtime_error("stand-in: cannot create a temporary folder in " + base.string());
}

}  // namespace

Server::Server() : Server(0) {}

Server::Server(int port) : m_folder(make_temp_folder())
{
    // The destructor does not run for an object whose constructor throws, so the catch block below
    // has to remove the folder itself.
    try {
        const TlsFiles files = make_tls_files(m_folder);
        m_ca_file = files.ca_file.string();
        m_http =
            std::make_unique<httplib::SSLServer>(files.cert_file.string().c_str(), files.key_file.string().c_str());
        // The SSLServer constructor reports a bad certificate or key through is_valid(), not by
        // throwing.
        if (!m_http->is_valid())
            throw std::runtime_error("stand-in: the TLS server did not accept its certificate");
        m_http->new_task_queue = [] { return new httplib::ThreadPool(thread_count); };
        // One request per connection: an idle kept-alive connection would hold a server thread
        // and make stop() wait out the keep-alive time, and no client may rely on reuse anyway.
        m_http->set_keep_alive_max_count(1);
        // Headers and body go out in separate writes; without this the body waits for the
        // client's delayed ACK.
        m_http->set_tcp_nodelay(true);
        // Handled makes httplib skip its own routing, so serve() sees every path and method.
        m_http->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
            return httplib::Server::HandlerResponse::Handled;
        });
        // Binding before the thread starts means host() and url() hold the real port once the
        // constructor returns. A failed bind_to_port leaves m_port at 0, which the check below
        // catches.
        if (port == 0)
            m_port = m_http->bind_to_any_port("127.0.0.1");
        else if (m_http->bind_to_port("127.0.0.1", port))
            m_port = port;
        if (m_port <= 0)
            throw std::runtime_error("stand-in: cannot listen on 127.0.0.1:" + std::to_string(port));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }

    m_thread = std::thread([this] {
        m_http->listen_after_bind();
        // Ends the constructor's wait if listening fails at once and is_running() is never seen
        // true.
        m_listen_returned = true;
    });
    // stop() does nothing until the accept loop runs, so the destructor must not come earlier.
    while (!m_http->is_running() && !m_listen_returned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server()
{
    // The thread uses m_http until listen_after_bind() returns, so stop, join and reset must keep
    // this order.
    m_http->stop();
    m_thread.join();
    m_http.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string Server::host() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string Server::ca_file() const
{
    return m_ca_file;
}

std::string Server::url(std::string_view path) const
{
    return "https://" + host() + std::string(path);
}

Settings Server::settings(std::string folder_name) const
{
    Settings s;
    s.api_host = host();
    s.play_host = host();
    s.share_host = host();
    s.ca_bundle = ca_file();
    s.post_signature = std::string(default_post_signature);
    s.folder_name = std::move(folder_name);
    s.connect_timeout = std::chrono::seconds(5);
    s.stall_timeout = std::chrono::seconds(30);
    return s;
}

void Server::route(std::string path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(handler);
}

void Server::keep_requests(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_keep_requests = keep;
    if (!keep)
        m_requests = {};
}

std::vector<Recorded> Server::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<Recorded> Server::requests_to(std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Recorded> matching;
    for (const Recorded& r : m_requests) {
        if (r.path == path)
            matching.push_back(r);
    }
    return matching;
}

void Server::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void Server::serve(const httplib::Request& request, httplib::Response& response)
{
    const Recorded r = record(request);
    Handler handler;
    bool faulty = false;
    FaultDraw fault;
    {
        std::lock_guard lock(m_mutex);
        if (m_keep_requests)
            m_requests.push_back(r);
        // The handler is copied so that it can run after the lock is released. It may then call
        // members such as route(), which take the same non-recursive mutex.
        if (const auto it = m_routes.find(r.path); it != m_routes.end())
            handler = it->second;
        // The draw shares the lock with the recording because concurrent requests use one
        // generator.
        faulty = m_faults.rate > 0;
        if (faulty)
            fault = draw_fault();
    }
    if (handler)
        handler(request, response);
    else
        answer(r, response);
    if (faulty)
        apply_fault(fault, request, response);
}

}  // namespace standin

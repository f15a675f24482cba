#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "tests/support/temp_dir.h"

// An HTTPS server on 127.0.0.1 that misbehaves on purpose, for what the stand-in cannot do: a
// body cut by a TCP reset, by a clean close, or by a close without TLS's close_notify; a server
// that stops sending in the middle. Each path has a script that writes the raw answer.
// Connections are served one after the other, on one thread (or, when made to serve them at once,
// each on a thread of its own, its scripts then running at the same time as others'); each ends
// after its first answer unless its script keeps it alive.
//
// Its certificate comes from its own throwaway CA; trust() writes a PEM file trusting that CA
// and another one (the stand-in's), for settings.ca_bundle.
class FaultServer {
public:
    class Connection;
    using Script = std::function<void(Connection&)>;

    enum class Serving { one_at_a_time, at_once };
    explicit FaultServer(Serving serving = Serving::one_at_a_time);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void on(std::string path, Script script);
    std::string url(std::string_view path) const;  // "https://127.0.0.1:PORT" + path
    // A PEM file trusting this server's CA and the one in other_ca_file.
    std::string trust(const std::string& other_ca_file) const;
    int requests() const { return m_requests; }
    // The most connections that were open at once.
    int most_at_once() const { return m_most_at_once; }

    // One accepted connection, after the TLS handshake and the request head. Unless the script
    // calls reset() or drop(), the connection ends with close_notify and a normal close.
    class Connection {
    public:
        const std::string& path() const { return m_path; }
        // The value of the request's header of that name (any letter case), "" when it has none.
        std::string request_header(std::string_view name) const;
        void send(std::string_view bytes);
        // Waits this long, or less when the client hangs up or the server is being destroyed;
        // true when it waited the whole time.
        bool hold(std::chrono::milliseconds time);
        // A TCP reset: SO_LINGER 0 and close, no close_notify.
        void reset();
        // A plain TCP close without close_notify, as a cut cable or a killed proxy leaves it.
        void drop();
        // Once the script is done, the connection stays open for the client's next request,
        // served by its script in turn, until the client hangs up or opens another connection.
        void keep_alive() { m_keep_alive = true; }

    private:
        friend class FaultServer;
        Connection(SSL* ssl, int fd, const std::atomic<bool>& stopping) : m_ssl(ssl), m_fd(fd), m_stopping(stopping) {}
        SSL* m_ssl;
        int m_fd;
        const std::atomic<bool>& m_stopping;
        std::string m_path;
        std::string m_head;  // the request head as it came
        bool m_closed = false;
        bool m_keep_alive = false;
    };

private:
    void serve();
    void serve_one(int fd);
    // Waits for what comes next on a connection kept alive: true for a request (or a hang-up),
    // false when the client has opened another connection or the server is being destroyed.
    bool next_request(const Connection& connection) const;

    TempDir m_folder;  // the certificates, removed with the server
    std::string m_ca_file;
    SSL_CTX* m_ctx = nullptr;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    const Serving m_serving;
    std::atomic<int> m_open{0};
    std::atomic<int> m_most_at_once{0};
    std::mutex m_threads_mutex;
    std::vector<std::thread> m_connection_threads;
    mutable std::mutex m_mutex;
    std::map<std::string, Script> m_scripts;
    std::thread m_thread;
};

// An address on 127.0.0.1 where nothing listens: connecting there is refused.
std::string refused_url(std::string_view path);

// The head of an answer: status line, the given header lines, a blank line.
std::string answer_head(int status, std::string_view header_lines);

#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP proxy on 127.0.0.1 for tests, as an HTTPS client meets one: it reads a CONNECT
// request, keeps its request line, and then either opens the tunnel to the address asked for
// (which must be on 127.0.0.1: tests talk to nothing else) and passes the bytes both ways
// untouched, TLS and all, or refuses with 403, or misbehaves as a broken proxy does. Every
// connection is served on a thread of its own; the destructor ends them all.
class ConnectProxy {
public:
    enum class Answer {
        tunnel,
        refuse,
        silent,  // never answers the CONNECT (until the client hangs up)
        close,  // closes the connection without an answer
        endless_head,  // "200 Connection established" and then 5 MB of header lines, no end
    };

    explicit ConnectProxy(Answer answer = Answer::tunnel);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT"
    // The request line of every CONNECT so far, e.g. "CONNECT 127.0.0.1:4433 HTTP/1.1".
    std::vector<std::string> connects() const;

private:
    void accept_loop();
    void serve(int client);

    const Answer m_answer;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};  // written to once, at the end: every poll wakes up
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connects;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

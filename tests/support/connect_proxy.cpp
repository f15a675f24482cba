/*
 * Runs a small HTTP CONNECT proxy on the loopback interface for tests. One thread accepts
 * connections and gives each client its own thread, which reads the request head, records its
 * first line and then acts on the configured answer: tunnel, refuse, close, stay silent or send an
 * endless head. Tunnels lead only to loopback ports. The threads also poll a wake pipe, through
 * which the destructor ends them before it joins them and closes the descriptors.
 */
#include "tests/support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::size_t max_head_bytes = 8192;

// send() may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The port of "CONNECT 127.0.0.1:PORT HTTP/1.1" (or localhost); 0 for anything else.
int loopback_port(std::string_view request_line)
{
    // "CONNECT localhost:8443 HTTP/1.1" gives 8443. Port 70000, another host or another method
    // gives 0, which serve() answers with 403.
    for (const std::string_view host : {"CONNECT 127.0.0.1:", "CONNECT localhost:"}) {
        if (!request_line.starts_with(host))
            continue;
        const std::string_view rest = request_line.substr(host.size());
        int port = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        if (error == std::errc() && std::string_view(end, 1) == " " && port > 0 && port < 65536)
            return port;
    }
    return 0;
}

}  // namespace

ConnectProxy::ConnectProxy(Answer answer) : m_answer(answer)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system pick a free one; getsockname below writes the chosen port back into
    // address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("ConnectProxy: ") + std::strerror(errno));
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy()
{
    // The byte is never read, so the pipe stays readable and wakes every thread that polls it, not
    // just the first.
    m_stopping = true;
    (void)!::write(m_wake[1], "x", 1);
    m_acceptor.join();
    // With the acceptor joined, no new threads can be added. They are joined outside the lock
    // because serve() takes the same mutex to record its request, and joining while holding it
    // could deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
        thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string ConnectProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> ConnectProxy::connects() const
{
    std::lock_guard lock(m_mutex);
    return m_connects;
}

void ConnectProxy::accept_loop()
{
    while (!m_stopping) {
        pollfd fds[] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // The thread closes the client after serve(), so the early returns there need no clean-up
        // of it.
        m_threads.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::serve(int client)
{
    // The request's head, up to its blank line; what follows it goes through the tunnel.
    std::string head;
    std::size_t end = std::string::npos;
    char buffer[16384];
    // The limit is checked between reads, so the last read can take the head beyond it. A head
    // that reaches the limit without a blank line is dropped unanswered.
    while (end == std::string::npos && head.size() < max_head_bytes) {
        pollfd fds[] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(got));
        end = head.find("\r\n\r\n");
    }
    if (end == std::string::npos)
        return;
    const std::string request_line = head.substr(0, head.find("\r\n"));
    {
        // Recorded before the answer is chosen, so refused and dropped requests show up in
        // connects() too.
        std::lock_guard lock(m_mutex);
        m_connects.push_back(request_line);
    }
    if (m_answer == Answer::silent) {
        pollfd fds[] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Whatever the client sends is read and thrown away, so this lasts until the client closes
        // or the proxy stops.
        while (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0 &&
               ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        return;
    }
    if (m_answer == Answer::close)
        return;
    if (m_answer == Answer::endless_head) {
        // Each line is 11 + 100 + 2 = 113 bytes and the blank line that would end the head never
        // comes. Sending stops at 5 MiB, or sooner when the client hangs up or the proxy stops.
        const std::string line = "X-Padding: " + std::string(100, 'p') + "\r\n";
        if (send_all(client, "HTTP/1.1 200 Connection established\r\n"))
            for (std::size_t sent = 0; sent < (std::size_t{5} << 20) && !m_stopping && send_all(client, line);)
                sent += line.size();
        return;
    }
    const int port = loopback_port(request_line);
    if (m_answer == Answer::refuse || port == 0) {
        send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    // Bytes that arrived in the same read as the head are already out of the socket, so poll would
    // not report them. They go upstream first; end + 4 skips the blank line's "\r\n\r\n".
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        send_all(upstream, std::string_view(head).substr(end + 4))) {
        while (true) {
            pollfd fds[] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0)
                break;
            // When both sides are ready the client goes first and the upstream's data waits for a
            // later round. Hang-ups and errors count as ready, so recv() reports them and the loop
            // ends, closing both directions together.
            const int from = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? client : upstream;
            const int to = from == client ? upstream : client;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(got))))
                break;
        }
    }
    ::close(upstream);
}

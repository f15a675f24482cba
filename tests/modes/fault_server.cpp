/*
 * Runs an HTTPS listener on loopback whose answers are raw bytes written by scripts registered per
 * path. A listener thread accepts connections and serves each itself or on a new thread: TLS
 * handshake, request head, script lookup, script, then close or wait for another request. The
 * scripts are shared under a mutex, while the stop flag and counters are atomic. Waits use short
 * poll time-outs so that destruction is noticed soon.
 */
#include "tests/modes/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "standin/tls_files.h"
#include "tests/support/files.h"

namespace {

// A socket bound to 127.0.0.1 on a free port; returns the port.
int bind_loopback(int fd)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it chose.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("fault server: bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

FaultServer::FaultServer(Serving serving) : m_serving(serving)
{
    const standin::TlsFiles files = standin::make_tls_files(m_folder.path());
    m_ca_file = files.ca_file.string();
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (m_ctx == nullptr || SSL_CTX_use_certificate_chain_file(m_ctx, files.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("fault server: the TLS context did not take its certificate");

    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_port = bind_loopback(m_listen_fd);
    if (::listen(m_listen_fd, 16) != 0)
        throw std::runtime_error("fault server: listen failed");
    // Started last, because serve() uses the context and the listening socket at once.
    m_thread = std::thread([this] { serve(); });
}

// The listener is joined first, so no connection thread can be added while the others are joined.
// The socket and the context go last, since those threads still use them.
FaultServer::~FaultServer()
{
    m_stopping = true;
    m_thread.join();
    for (std::thread& thread : m_connection_threads)
        thread.join();
    ::close(m_listen_fd);
    SSL_CTX_free(m_ctx);
}

// A second script for the same path replaces the first; a connection already running the old one
// keeps its copy.
void FaultServer::on(std::string path, Script script)
{
    std::lock_guard lock(m_mutex);
    m_scripts[std::move(path)] = std::move(script);
}

std::string FaultServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string FaultServer::trust(const std::string& other_ca_file) const
{
    const std::string bundle = (m_folder.path() / "bundle.pem").string();
    std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
    // The line feed keeps the two PEM blocks apart even when the first file does not end with one.
    out << read_file(other_ca_file) << '\n' << read_file(m_ca_file);
    return bundle;
}

void FaultServer::serve()
{
    // A client that hangs up while a script still sends must not end the test process: on this
    // thread a write to it fails with EPIPE instead of raising SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!m_stopping) {
        pollfd waiting{m_listen_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (m_serving == Serving::one_at_a_time) {
            serve_one(fd);
            continue;
        }
        std::lock_guard lock(m_threads_mutex);
        // Finished threads stay in the vector until the destructor joins them.
        m_connection_threads.emplace_back([this, fd] {
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &signals, nullptr);
            serve_one(fd);
        });
    }
}

void FaultServer::serve_one(int fd)
{
    const int open = ++m_open;
    // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends once
    // most is at least open. With open 3 and most 2, 3 is stored.
    for (int most = m_most_at_once; open > most && !m_most_at_once.compare_exchange_weak(most, open);)
        ;
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    Connection connection(ssl, fd, m_stopping);
    bool next = SSL_accept(ssl) == 1;
    while (next) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // "GET /path?query HTTP/1.1"
        const std::size_t start = head.find(' ');
        // The key leaves out the query: in "GET /v.mp4?x=1 HTTP/1.1" start is 3 and end is 10,
        // which gives "/v.mp4".
        const std::size_t end = head.find_first_of(" ?", start + 1);
        Script script;
        connection.m_head = head;
        if (start != std::string::npos && end != std::string::npos) {
            connection.m_path = head.substr(start + 1, end - start - 1);
            // The script is copied under the lock and run after its release, so a long script
            // blocks neither on() nor other connections.
            std::lock_guard lock(m_mutex);
            if (const auto it = m_scripts.find(connection.m_path); it != m_scripts.end())
                script = it->second;
        }
        // Cleared for each request, so a script must ask again to keep the connection open after
        // its answer.
        connection.m_keep_alive = false;
        if (script) {
            ++m_requests;
            script(connection);
        } else if (!head.empty()) {
            connection.send(answer_head(404, "Content-Length: 0\r\n"));
        }
        next = connection.m_keep_alive && !connection.m_closed && next_request(connection);
    }
    // After reset() or drop() the descriptor is closed and its number may already belong to
    // another connection, so it must not be touched again.
    if (!connection.m_closed) {
        SSL_shutdown(ssl);
        ::close(fd);
    }
    SSL_free(ssl);
    --m_open;
}

bool FaultServer::next_request(const Connection& connection) const
{
    while (!m_stopping) {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone would
        // miss them.
        if (SSL_pending(connection.m_ssl) > 0)
            return true;
        // Served at once, a connection waits only for its own next request.
        pollfd waiting[2] = {{connection.m_fd, POLLIN, 0}, {m_listen_fd, POLLIN, 0}};
        // When serving at once only the first entry is polled, and the second keeps its initial
        // revents of 0.
        if (::poll(waiting, m_serving == Serving::at_once ? 1 : 2, 50) <= 0)
            continue;
        if (waiting[1].revents != 0)
            return false;  // the client has opened another connection: this one is done
        return true;  // a request, or the client hanging up (then no head is read)
    }
    return false;
}

void FaultServer::Connection::send(std::string_view bytes)
{
    while (!bytes.empty() && !m_closed) {
        // Slices keep the length within an int: 200000 bytes go out as twelve writes of 16384 and
        // one of 3392.
        const int n = SSL_write(m_ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)));
        if (n <= 0)
            return;  // the client went away; the script goes on, its writes are lost
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string FaultServer::Connection::request_header(std::string_view name) const
{
    // Starts at the end of the request line; at then points to the CRLF before the header line
    // being examined.
    std::size_t at = m_head.find("\r\n");
    while (at != std::string::npos && at + 2 < m_head.size()) {
        const std::size_t end = m_head.find("\r\n", at + 2);
        const std::string line = m_head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        const std::size_t colon = line.find(':');
        // Comparing the colon's position with the name's length rules out longer names that merely
        // begin alike, and keeps std::equal within the line.
        if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
        at = end;
    }
    return "";
}

bool FaultServer::Connection::hold(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping || m_closed)
            return false;
        pollfd peer{m_fd, POLLIN, 0};
        // Whatever the client sends now (a TLS alert) is dropped; end of stream means it has hung up.
        if (::poll(&peer, 1, 20) > 0) {
            char bytes[512];
            // This reads beneath OpenSSL, so a request arriving during a hold is lost to a later
            // SSL_read.
            if (::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT) <= 0)
                return false;
        }
    }
    return true;
}

void FaultServer::Connection::reset()
{
    // A zero linger time also discards data not yet sent, so a script that wants its bytes
    // delivered should hold briefly first.
    const linger abort_now{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    ::close(m_fd);
    // Makes later send() and hold() calls return at once and keeps serve_one from closing the
    // descriptor again.
    m_closed = true;
}

void FaultServer::Connection::drop()
{
    ::close(m_fd);
    m_closed = true;
}

std::string refused_url(std::string_view path)
{
    // Bound but never listening: the port stays ours and refuses every connection.
    static const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both statics are set up once, so every call in the process gives the same port.
    static const int port = bind_loopback(fd);
    return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Each header line must bring its own CRLF; the last one added here is the blank line that ends
// the head.
std::string answer_head(int status, std::string_view header_lines)
{
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + std::string(header_lines) + "\r\n";
}

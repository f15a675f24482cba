// The faults the stand-in injects into its answers: what they are called, which one an answer
// gets, and how each is done to the connection.
#include "standin/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "standin/http_text.h"

namespace standin {
namespace {

// A slow body goes out in pieces of this size, with a pause after each.
constexpr std::size_t slow_piece = 8 * 1024;
constexpr std::chrono::milliseconds slow_pause{20};

// The socket of this process connected from 127.0.0.1:remote_port to local_port, or -1. httplib
// does not hand its sockets to handlers; the faults find theirs among the open descriptors.
int connection_socket(int local_port, int remote_port)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == ::dirfd(dir))
            continue;
        sockaddr_in peer{};
        sockaddr_in self{};
        socklen_t peer_length = sizeof peer;
        socklen_t self_length = sizeof self;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == remote_port && ntohs(self.sin_port) == local_port) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Ends the connection on fd with a TCP reset at once. The descriptor's number stays taken, by an
// unconnected socket, for httplib to close in its own time: its writes there fail, and no other
// connection can be given that number meanwhile.
void reset_connection(int fd)
{
    if (fd < 0)
        return;
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (placeholder < 0) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    ::dup2(placeholder, fd);  // closes the connected socket, which sends the reset
    ::close(placeholder);
}

// Waits for time, or less when the peer on fd hangs up (fd < 0: the whole time).
void hold(int fd, std::chrono::milliseconds time)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + time;
    for (clock::time_point now = clock::now(); now < end; now = clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 100));
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            continue;
        }
        pollfd watch{fd, POLLRDHUP, 0};
        if (::poll(&watch, 1, wait) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return;
    }
}

}  // namespace

std::string_view fault_name(Fault fault)
{
    switch (fault) {
    case Fault::none:
        return "none";
    case Fault::reset:
        return "reset";
    case Fault::stall:
        return "stall";
    case Fault::unavailable:
        return "503";
    case Fault::unavailable_retry_after:
        return "503-retry-after";
    case Fault::cut:
        return "cut";
    case Fault::slow:
        return "slow";
    }
    return "?";
}

void Server::inject_faults(FaultPlan plan)
{
    // A reset connection makes httplib's later writes to it fail; with SIGPIPE ignored they fail
    // with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::lock_guard lock(m_mutex);
    m_faults = plan;
    m_random.seed(plan.seed);
}

std::array<std::int64_t, fault_kinds> Server::fault_counts() const
{
    std::lock_guard lock(m_mutex);
    return m_fault_counts;
}

Server::FaultDraw Server::draw_fault()
{
    std::uniform_real_distribution<double> unit(0, 1);
    FaultDraw draw;
    const bool faulty = unit(m_random) < m_faults.rate;
    draw.kind = static_cast<Fault>(1 + std::uniform_int_distribution<int>(0, fault_kinds - 2)(m_random));
    draw.early = unit(m_random) < 0.5;
    draw.where = unit(m_random);
    if (!faulty)
        draw.kind = Fault::none;
    return draw;
}

void Server::apply_fault(FaultDraw fault, const httplib::Request& request, httplib::Response& response)
{
    // An answer without a body (a redirect) can only be reset or held before its head; a cut
    // becomes a reset there.
    const bool has_body = !response.body.empty() && request.method != "HEAD";
    if (!has_body) {
        fault.early = true;
        if (fault.kind == Fault::cut)
            fault.kind = Fault::reset;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_fault_counts[static_cast<std::size_t>(fault.kind)];
    }
    const int remote_port = request.remote_port;
    const int local_port = m_port;
    const std::chrono::milliseconds stall = m_faults.stall;
    switch (fault.kind) {
    case Fault::none:
        return;
    case Fault::unavailable:
    case Fault::unavailable_retry_after:
        response.headers.clear();
        send_status(response, 503, "service unavailable");
        if (fault.kind == Fault::unavailable_retry_after)
            response.set_header("Retry-After", "1");
        return;
    case Fault::reset:
    case Fault::stall:
    case Fault::cut:
    case Fault::slow:
        break;
    }
    if (fault.early && (fault.kind == Fault::reset || fault.kind == Fault::stall)) {
        // A stall ends as a reset too: the answer never comes, however long a client waits.
        const int fd = connection_socket(local_port, remote_port);
        if (fault.kind == Fault::stall)
            hold(fd, stall);
        reset_connection(fd);
        return;
    }
    if (fault.kind == Fault::slow && fault.early)
        std::this_thread::sleep_for(10 * slow_pause);  // a slow head
    if (!has_body)
        return;

    // The body from a provider that stops at the fault's place.
    const auto body = std::make_shared<const std::string>(std::move(response.body));
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    response.headers.erase("Content-Type");
    const Fault kind = fault.kind;
    const std::size_t stop =
        kind == Fault::slow ? body->size() : static_cast<std::size_t>(fault.where * static_cast<double>(body->size()));
    response.set_content_provider(body->size(), type,
                                  [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      const std::size_t end = std::min(offset + length, body->size());
                                      const std::size_t until = std::min(end, stop);
                                      const std::size_t piece = kind == Fault::slow ? slow_piece : body->size();
                                      for (std::size_t at = offset; at < until;) {
                                          const std::size_t n = std::min(piece, until - at);
                                          if (!sink.write(body->data() + at, n))
                                              return false;
                                          at += n;
                                          if (kind == Fault::slow)
                                              std::this_thread::sleep_for(slow_pause);
                                      }
                                      if (until == end)
                                          return true;
                                      if (kind == Fault::reset)
                                          reset_connection(connection_socket(local_port, remote_port));
                                      else if (kind == Fault::stall)
                                          hold(connection_socket(local_port, remote_port), stall);
                                      return false;  // httplib closes the connection
                                  });
}

}  // namespace standin

#include "standin/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "standin/tls_files.h"

namespace standin {
namespace {

using nlohmann::json;

// Three runs at once each keep a connection or two open; leave room for tests' own clients.
constexpr std::size_t thread_count = 16;

constexpr std::string_view item_path = "/web/api/v2/aweme/iteminfo/";
constexpr std::string_view playback_path = "/aweme/v1/play/";
constexpr std::string_view user_path = "/web/api/v2/user/info/";
constexpr std::string_view posts_path = "/web/api/v2/aweme/post/";
constexpr std::string_view collection_path = "/web/api/mix/detail/";
constexpr std::string_view episodes_path = "/web/api/mix/item/list/";

constexpr std::string_view share_page =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Douyin</title></head><body></body></html>";

std::filesystem::path make_temp_folder()
{
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "vidkeep-standin-%08x", random());
        std::filesystem::path folder = base / name;
        if (std::filesystem::create_directory(folder))
            return folder;
    }
    throw std::runtime_error("stand-in: cannot create a temporary folder in " + base.string());
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank and %XX a byte; a "%" not followed by two hex digits stays.
std::string form_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            params.emplace_back(form_decode(pair), "");
        else
            params.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
    }
    return params;
}

// Path pieces from the data go into addresses: keep unreserved characters and "/", escape the rest.
std::string encode_path(std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string with_leading_slash(std::string path)
{
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    return path;
}

// httplib adds the peer's and its own address to the request headers; they were never sent.
bool is_added_by_server(std::string_view name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Recorded record(const httplib::Request& request)
{
    Recorded r;
    r.method = request.method;
    r.path = request.path;
    if (const std::size_t question = request.target.find('?'); question != std::string::npos)
        r.query = request.target.substr(question + 1);
    r.params = parse_query(r.query);
    for (const auto& [name, value] : request.headers) {
        if (!is_added_by_server(name))
            r.headers.emplace_back(name, value);
    }
    return r;
}

// A whole decimal number, or nothing.
std::optional<std::int64_t> number(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

void send_json(httplib::Response& response, const json& body)
{
    response.status = 200;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_status(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

void send_redirect(httplib::Response& response, const std::string& location)
{
    response.status = 302;
    response.set_header("Location", location);
}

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

std::optional<std::string> Recorded::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Recorded::param(std::string_view name) const
{
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

Server::Server() : Server(0) {}

Server::Server(int port) : m_folder(make_temp_folder())
{
    try {
        const TlsFiles files = make_tls_files(m_folder);
        m_ca_file = files.ca_file.string();
        m_http =
            std::make_unique<httplib::SSLServer>(files.cert_file.string().c_str(), files.key_file.string().c_str());
        if (!m_http->is_valid())
            throw std::runtime_error("stand-in: the TLS server did not accept its certificate");
        m_http->new_task_queue = [] { return new httplib::ThreadPool(thread_count); };
        // One request per connection: an idle kept-alive connection would hold a server thread
        // and make stop() wait out the keep-alive time, and no client may rely on reuse anyway.
        m_http->set_keep_alive_max_count(1);
        // Headers and body go out in separate writes; without this the body waits for the
        // client's delayed ACK.
        m_http->set_tcp_nodelay(true);
        m_http->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
            return httplib::Server::HandlerResponse::Handled;
        });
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
        m_listen_returned = true;
    });
    // stop() does nothing until the accept loop runs, so the destructor must not come earlier.
    while (!m_http->is_running() && !m_listen_returned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server()
{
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

void Server::add_media(std::string path, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_media[with_leading_slash(std::move(path))] = std::move(bytes);
}

void Server::add_short_link(std::string code, std::string location)
{
    std::lock_guard lock(m_mutex);
    m_short_links["/" + code + "/"] = std::move(location);
}

void Server::add_video(std::string aweme_id, json desc, std::string uri, std::string bytes)
{
    std::string media_path = "/media/" + uri + ".mp4";
    json element = {{"aweme_id", aweme_id}, {"desc", std::move(desc)}, {"video", {{"play_addr", {{"uri", uri}}}}}};
    add_media(media_path, std::move(bytes));
    std::lock_guard lock(m_mutex);
    m_items[aweme_id] = std::move(element);
    m_playback[std::move(uri)] = std::move(media_path);
    m_pages.insert("/share/video/" + aweme_id + "/");
}

std::string Server::video_share(std::string code, std::string aweme_id)
{
    return short_link(std::move(code), url("/share/video/" + aweme_id + "/?region=CN&mid=1"));
}

void Server::add_user(std::string sec_uid, json user_info)
{
    std::lock_guard lock(m_mutex);
    m_users[std::move(sec_uid)] = std::move(user_info);
}

void Server::add_post(std::string sec_uid, std::int64_t create_time_ms, json desc, std::string media_path,
                      std::string bytes)
{
    media_path = with_leading_slash(std::move(media_path));
    json element = list_element(std::move(desc), media_path);
    element["create_time"] = create_time_ms / 1000;
    add_media(std::move(media_path), std::move(bytes));
    add_raw_post(std::move(sec_uid), create_time_ms, std::move(element));
}

void Server::add_raw_post(std::string sec_uid, std::int64_t create_time_ms, json element)
{
    std::lock_guard lock(m_mutex);
    std::vector<Post>& posts = m_posts[std::move(sec_uid)];
    const auto at = std::upper_bound(posts.begin(), posts.end(), create_time_ms,
                                     [](std::int64_t t, const Post& p) { return t < p.create_time_ms; });
    posts.insert(at, Post{create_time_ms, std::move(element)});
}

std::string Server::user_share(std::string code, std::string sec_uid)
{
    return short_link(std::move(code), url("/share/user/?sec_uid=" + sec_uid + "&u_code=1"));
}

void Server::add_mix(std::string mid, json mix_info)
{
    std::lock_guard lock(m_mutex);
    m_mixes[std::move(mid)] = std::move(mix_info);
}

void Server::add_episode(std::string mid, json desc, std::string media_path, std::string bytes)
{
    media_path = with_leading_slash(std::move(media_path));
    json element = list_element(std::move(desc), media_path);
    add_media(std::move(media_path), std::move(bytes));
    add_raw_episode(std::move(mid), std::move(element));
}

void Server::add_raw_episode(std::string mid, json element)
{
    std::lock_guard lock(m_mutex);
    m_episodes[std::move(mid)].push_back(std::move(element));
}

std::string Server::mix_share(std::string code, std::string mid)
{
    return short_link(std::move(code),
                      url("/share/mix/collection/7100000000000000000/detail/" + mid + "/?schema_type=24"));
}

void Server::route(std::string path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(handler);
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

std::string Server::short_link(std::string code, std::string location)
{
    std::string link = url("/" + code + "/");
    add_short_link(std::move(code), std::move(location));
    return link;
}

std::string Server::media_url(const std::string& media_path) const
{
    return url(encode_path(media_path));
}

json Server::list_element(json desc, const std::string& media_path)
{
    return {{"aweme_id", next_aweme_id()},
            {"desc", std::move(desc)},
            {"video", {{"play_addr", {{"url_list", json::array({media_url(media_path)})}}}}}};
}

std::string Server::next_aweme_id()
{
    std::lock_guard lock(m_mutex);
    return std::to_string(m_next_id++);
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
        if (const auto it = m_routes.find(r.path); it != m_routes.end())
            handler = it->second;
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

void Server::answer(const Recorded& r, httplib::Response& response)
{
    if (r.method != "GET" && r.method != "HEAD") {
        send_status(response, 404, "not found");
        return;
    }

    if (r.path == posts_path) {
        answer_posts(r, response);
        return;
    }
    if (r.path == episodes_path) {
        answer_episodes(r, response);
        return;
    }

    std::lock_guard lock(m_mutex);
    if (r.path == item_path) {
        json list = json::array();
        if (const auto it = m_items.find(r.param("item_ids").value_or("")); it != m_items.end())
            list.push_back(it->second);
        send_json(response, {{"item_list", std::move(list)}, {"status_code", 0}});
    } else if (r.path == playback_path) {
        if (const auto it = m_playback.find(r.param("video_id").value_or("")); it != m_playback.end())
            send_redirect(response, media_url(it->second));
        else
            send_status(response, 404, "no such video");
    } else if (r.path == user_path) {
        if (const auto it = m_users.find(r.param("sec_uid").value_or("")); it != m_users.end())
            send_json(response, {{"user_info", it->second}, {"status_code", 0}});
        else
            send_json(response, {{"status_code", 2053}});
    } else if (r.path == collection_path) {
        if (const auto it = m_mixes.find(r.param("mix_id").value_or("")); it != m_mixes.end())
            send_json(response, {{"mix_info", it->second}, {"status_code", 0}});
        else
            send_json(response, {{"status_code", 2}});
    } else if (const auto media = m_media.find(r.path); media != m_media.end()) {
        response.status = 200;
        response.set_content(media->second, "video/mp4");
    } else if (const auto link = m_short_links.find(r.path); link != m_short_links.end()) {
        send_redirect(response, link->second);
    } else if (m_pages.count(r.path) != 0) {
        response.status = 200;
        response.set_content(std::string(share_page), "text/html; charset=utf-8");
    } else {
        send_status(response, 404, "not found");
    }
}

// aweme_list: the user's posts with min_cursor <= create time < max_cursor, oldest first, at
// most count of them.
void Server::answer_posts(const Recorded& r, httplib::Response& response) const
{
    const std::optional<std::string> sec_uid = r.param("sec_uid");
    const auto aid = number(r.param("aid"));
    const auto count = number(r.param("count"));
    const auto min_cursor = number(r.param("min_cursor"));
    const auto max_cursor = number(r.param("max_cursor"));
    if (!sec_uid || !r.param("_signature") || !aid || !count || *count < 0 || !min_cursor || !max_cursor) {
        send_status(response, 400, "posts: aid, count, sec_uid, min_cursor, max_cursor and _signature are needed");
        return;
    }

    json list = json::array();
    bool has_more = false;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_posts.find(*sec_uid); it != m_posts.end()) {
            for (const Post& post : it->second) {
                if (post.create_time_ms < *min_cursor || post.create_time_ms >= *max_cursor)
                    continue;
                if (static_cast<std::int64_t>(list.size()) == *count) {
                    has_more = true;
                    break;
                }
                list.push_back(post.element);
            }
        }
    }
    send_json(response, {{"aweme_list", std::move(list)},
                         {"has_more", has_more},
                         {"min_cursor", *min_cursor},
                         {"max_cursor", *max_cursor},
                         {"status_code", 0}});
}

// aweme_list: episodes [cursor, cursor + count) in the order they were added; cursor: where the
// next page starts.
void Server::answer_episodes(const Recorded& r, httplib::Response& response) const
{
    const std::optional<std::string> mid = r.param("mix_id");
    const auto count = number(r.param("count"));
    const auto cursor = number(r.param("cursor"));
    if (!mid || !count || *count < 0 || !cursor || *cursor < 0) {
        send_status(response, 400, "episodes: mix_id, count and cursor are needed");
        return;
    }

    json list = json::array();
    std::size_t next = 0;
    std::size_t total = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_episodes.find(*mid); it != m_episodes.end()) {
            const std::vector<json>& episodes = it->second;
            total = episodes.size();
            const std::size_t from = std::min(static_cast<std::size_t>(*cursor), total);
            next = from + std::min(static_cast<std::size_t>(*count), total - from);
            for (std::size_t i = from; i < next; ++i)
                list.push_back(episodes[i]);
        } else {
            next = static_cast<std::size_t>(*cursor);
        }
    }
    send_json(response,
              {{"aweme_list", std::move(list)}, {"cursor", next}, {"has_more", next < total}, {"status_code", 0}});
}

}  // namespace standin

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/request_headers.h"
#include "service/retry.h"

struct Settings;

// Status, address and headers of the final response of a request (after redirects, where
// they were followed).
struct ResponseHead {
    long status = 0;
    std::string url;  // the address of the final response
    std::vector<std::pair<std::string, std::string>> headers;
    // The body's end is marked (a content-length, chunked encoding, or HTTP/2's own framing), so
    // a body cut short is a failure. Otherwise only the closing connection ends it, and a cut
    // looks the same as the end (the TLS layer does not tell them apart here either).
    bool delimited = false;

    // The value of the first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The values of every header of that name, in the order they came.
    std::vector<std::string> header_values(std::string_view name) const;
};

// A line of a response head as the head keeps it: the name before the first ":" and the value
// after it, each without the blanks and tabs around it (and the value without its line end);
// nothing for a line without ":".
std::optional<std::pair<std::string, std::string>> header_field(std::string_view line);

struct Response : ResponseHead {
    std::string body;
};

// Of the connection a transfer runs on, from the start of its request: when its TCP connection and
// its TLS handshake were done. Zero where none was made (a connection reused).
struct ConnectionTimes {
    std::chrono::microseconds connected{};
    std::chrono::microseconds secured{};
};

struct RequestOptions {
    bool send_headers = true;  // false: only the HTTP client's own default headers go out
    bool follow_redirects = true;  // false: the first response is the answer
    // Further request header lines ("Range: bytes=10-"), sent whatever send_headers says. Each
    // must be one line: no CR, LF or NUL.
    std::vector<std::string> extra_headers;
    // Asked as the body arrives, and about once a second while nothing does, with the body's
    // bytes so far and its connection's times: a text that is not empty ends the transfer, as a
    // transient fault that it describes (a node far slower than it should be). Unset: never asked.
    std::function<std::string(std::uint64_t received, const ConnectionTimes& times)> too_slow;
};

// How much of a body that nobody wants is read past, so that the connection can serve the next
// request, before its transfer is ended instead.
inline constexpr std::uint64_t unwanted_body_limit = 64 * 1024;

// Told while a body arrives; returning false aborts the transfer at once (a hard interrupt,
// never the stop button, which waits until the current video is done).
using ProgressFn = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs over HTTPS with libcurl. One client per run and per thread: it keeps one connection
// cache, so a run's requests to the same host may reuse a connection, but no request relies
// on that or on anything else a previous one left (no cookies), and a connection that carried
// a refused or unread answer is never used again (see drop_connections).
//
// Every failure (transport, TLS, a scheme other than https, a redirect loop, a time-out)
// throws RunError with a description that names the host.
class HttpClient {
public:
    explicit HttpClient(const Settings& settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void set_progress(ProgressFn progress);
    // How get() and head() try again after a transient fault (see service/retry.h); stream()
    // never does, since its caller has taken in part of the body: it retries itself.
    void set_retry_plan(RetryPlan plan);

    // The whole body in memory; a body longer than the settings' max_answer_bytes fails, having
    // held no more than that (and a MiB) in memory.
    Response get(const std::string& url, const RequestOptions& options = {});

    // Only the final response's head: the transfer ends as soon as it is in, so a body, however
    // long, is never read.
    ResponseHead head(const std::string& url, const RequestOptions& options = {});

    // The body as a stream: on_head is called once with the final response's head before its
    // first byte (or at the end, for an empty body), then on_data with each piece as it
    // arrives. An exception thrown by either aborts the transfer and is rethrown here. Header
    // fields of a trailer (after a chunked body) are never part of the head.
    ResponseHead stream(const std::string& url, const RequestOptions& options,
                        const std::function<void(const ResponseHead&)>& on_head,
                        const std::function<void(std::string_view)>& on_data);

    // Closes the connections kept for later requests. For an answer the caller refused: what it
    // left on its connection (a body its framing hid, a body nobody read) would be read as the
    // next answer. get() and head() do it themselves for an answer they try again, and every
    // request for an answer whose framing cannot be trusted (content-length headers that are not
    // one decimal number, a content-length beside a transfer-encoding, a 204 or 304, which may have
    // a body after all).
    void drop_connections();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Call once in main(), before any thread starts.
void http_global_init();

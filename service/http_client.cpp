#include "service/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <mutex>

#include "service/body_blocks.h"
#include "service/curl_failure.h"
#include "service/platform.h"
#include "service/run_error.h"
#include "service/request_headers.h"
#include "service/settings.h"
#include "service/text_rules.h"

namespace {

bool is_https(std::string_view url)
{
    return url.size() > 8 && iequals(url.substr(0, 8), "https://");
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void append(Slist& list, const std::string& line)
{
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr)
        throw RunError("内存不足");
    (void)list.release();  // now owned by next, which heads the same list
    list.reset(next);
}

// A proxy's answer to CONNECT is a line or two: past this many bytes it is not read on.
constexpr std::uint64_t proxy_head_limit = 64 * 1024;

// What happens to the body of the request under way.
enum class BodyUse { pass_on, head_only };

}  // namespace

void http_global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpClient::Impl {
    // Declared before the handle: libcurl writes into it until curl_easy_cleanup.
    std::array<char, CURL_ERROR_SIZE> error{};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle{curl_easy_init(), &curl_easy_cleanup};
    const Settings& settings;
    ProgressFn progress;
    RetryPlan retry_plan;

    // State of the transfer under way.
    ResponseHead head;
    bool in_head = false;  // between a status line and the blank line that ends its head
    bool head_told = false;
    BodyUse body_use = BodyUse::pass_on;
    std::size_t skipped = 0;  // bytes of body read past, for head_only
    std::uint64_t head_bytes = 0;  // of every response head so far, for the stall and speed checks
    // A response head whose framing cannot be trusted: its content-length headers are not one
    // decimal number, or it has a content-length beside a transfer-encoding. What the client
    // took for the end of its body may not be, so the connection is not used again.
    bool doubtful_framing = false;
    std::optional<std::uint64_t> head_length;  // the current head's content-length so far
    long head_status = 0;  // of the current head's status line
    bool aborted_by_progress = false;
    bool stalled = false;
    bool too_slow = false;
    const std::function<std::string(std::uint64_t, const ConnectionTimes&)>* slow_check = nullptr;
    std::string slow_reason;  // why slow_check ended the transfer
    std::uint64_t last_received = 0;
    std::chrono::steady_clock::time_point last_change;
    std::uint64_t span_start_received = 0;  // the low-speed check's current span
    std::chrono::steady_clock::time_point span_start;
    std::exception_ptr failure;
    const std::function<void(const ResponseHead&)>* on_head = nullptr;
    const std::function<void(std::string_view)>* on_data = nullptr;

    explicit Impl(const Settings& s) : settings(s)
    {
        if (!handle)
            throw RunError("无法初始化网络库");
    }

    // Closes every connection the handle keeps for later requests: a fresh handle has none.
    // libcurl 7.88 has no way to close just one. (Should curl_easy_init fail, the next request
    // tries again and says so.)
    void drop_connections() { handle.reset(curl_easy_init()); }

    // The address last asked for, after any redirects; fallback when libcurl has none.
    std::string effective_url(const std::string& fallback) const
    {
        char* url = nullptr;
        if (curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
            return url;
        return fallback;
    }

    void tell_head()
    {
        if (head_told)
            return;
        head_told = true;
        head.url = effective_url({});
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        long version = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_HTTP_VERSION, &version);
        const auto encoding = head.header("transfer-encoding");
        head.delimited = version >= CURL_HTTP_VERSION_2_0 || head.header("content-length").has_value() ||
                         (encoding && ifind(*encoding, "chunked") != std::string_view::npos);
        if (on_head != nullptr && *on_head)
            (*on_head)(head);
    }

    static size_t header_cb(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->head_bytes += n;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or a 100 Continue): only the final
            // response's headers count.
            self->head.headers.clear();
            self->head_length.reset();
            self->in_head = true;
            const std::size_t space = line.find(' ');
            self->head_status = space == std::string_view::npos
                                    ? 0
                                    : static_cast<long>(parse_decimal(line.substr(space + 1, 3), 3).value_or(0));
        } else if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            // The head ends here. What comes through this callback after the body is a chunked
            // body's trailer, which never counts as the head.
            if (self->in_head && self->head.header("content-length") && self->head.header("transfer-encoding"))
                self->doubtful_framing = true;
            // A 204 or 304 has no body whatever its head says, so the client reads none: a body
            // sent anyway stays on the connection, where the next answer would be looked for.
            if (self->in_head && (self->head_status == 204 || self->head_status == 304))
                self->doubtful_framing = true;
            self->in_head = false;
        } else if (auto field = header_field(line); self->in_head && field) {
            if (iequals(field->first, "content-length") && !agree_on_length(field->second, self->head_length))
                self->doubtful_framing = true;
            self->head.headers.push_back(std::move(*field));
        }
        return n;
    }

    static size_t write_cb(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        try {
            self->tell_head();
            if (self->body_use == BodyUse::head_only) {
                // The head is all that was asked for. A short body is read past, so that the
                // connection can serve the next request; a long one ends the transfer here.
                self->skipped += n;
                return self->skipped > unwanted_body_limit ? CURL_WRITEFUNC_ERROR : n;
            }
            if (self->on_data != nullptr && *self->on_data)
                (*self->on_data)(std::string_view(data, n));
        } catch (...) {
            self->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    static int progress_cb(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Impl*>(user);
        // libcurl calls this about once a second even when nothing arrives, so a stall is seen
        // here as the byte count standing still (its own low-speed check averages over several
        // seconds and misses a stall that follows a burst). The heads count too, line by line:
        // libcurl's count is of body bytes only.
        const auto now = std::chrono::steady_clock::now();
        const auto received_now = static_cast<std::uint64_t>(dlnow) + self->head_bytes;
        if (received_now != self->last_received) {
            self->last_received = received_now;
            self->last_change = now;
        } else if (now - self->last_change >= self->settings.stall_timeout) {
            self->stalled = true;
            return 1;
        }
        if (now - self->span_start >= self->settings.low_speed_time) {
            if (received_now - self->span_start_received < self->settings.low_speed_bytes) {
                self->too_slow = true;
                return 1;
            }
            self->span_start = now;
            self->span_start_received = received_now;
        }
        if (self->progress) {
            std::optional<std::uint64_t> total;
            if (dltotal > 0)
                total = static_cast<std::uint64_t>(dltotal);
            if (!self->progress(static_cast<std::uint64_t>(dlnow), total)) {
                self->aborted_by_progress = true;
                return 1;
            }
        }
        // After the progress, so that the bytes of a transfer ended here are told all the same.
        if (self->slow_check != nullptr && *self->slow_check) {
            try {
                curl_off_t connected = 0;
                curl_off_t secured = 0;
                if (curl_easy_getinfo(self->handle.get(), CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK)
                    connected = 0;
                if (curl_easy_getinfo(self->handle.get(), CURLINFO_APPCONNECT_TIME_T, &secured) != CURLE_OK)
                    secured = 0;
                const ConnectionTimes times{std::chrono::microseconds(connected), std::chrono::microseconds(secured)};
                self->slow_reason = (*self->slow_check)(static_cast<std::uint64_t>(dlnow), times);
            } catch (...) {
                self->failure = std::current_exception();
                return 1;
            }
            if (!self->slow_reason.empty())
                return 1;
        }
        return 0;
    }

    void prepare(const std::string& url, const RequestOptions& options, Slist& request_headers)
    {
        if (!handle)
            handle.reset(curl_easy_init());
        if (!handle)
            throw RunError("无法初始化网络库");
        CURL* h = handle.get();
        // Back to a clean handle: nothing of the previous request carries over but the
        // connection cache.
        curl_easy_reset(h);
        error.fill('\0');
        head = {};
        in_head = false;
        head_told = false;
        skipped = 0;
        head_bytes = 0;
        doubtful_framing = false;
        head_length.reset();
        head_status = 0;
        aborted_by_progress = false;
        stalled = false;
        too_slow = false;
        slow_reason.clear();
        last_received = 0;
        last_change = std::chrono::steady_clock::now();
        span_start_received = 0;
        span_start = last_change;
        failure = nullptr;

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
        // Signals would be unsafe with several workers, and the time-outs below don't need them.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, settings.max_redirects);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings.ca_bundle.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_bundle.c_str());
        else
            trust_system_certificates(h);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
        if (!settings.options.proxy.empty())
            curl_easy_setopt(h, CURLOPT_PROXY, settings.options.proxy.c_str());

        if (options.send_headers)
            for (const auto& field : headers)
                append(request_headers, std::string(field.name) + ": " + std::string(field.value));
        for (const std::string& line : options.extra_headers)
            append(request_headers, line);
        if (request_headers)
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, request_headers.get());

        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::header_cb);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::write_cb);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::progress_cb);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    [[noreturn]] void fail(CURLcode code, const std::string& url)
    {
        const std::string detail = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
        throw_transfer_failure(code, url, is_https(url), detail, head_told, os_error());
    }

    // The system's errno of the last connection tried; 0 for none.
    long os_error() const
    {
        long value = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_OS_ERRNO, &value);
        return value;
    }

    // The port of the proxy of the settings (is_proxy_address holds for it), 0 for none.
    long proxy_port() const
    {
        std::string_view proxy = settings.options.proxy;
        if (proxy.ends_with('/'))
            proxy.remove_suffix(1);
        const std::size_t colon = proxy.rfind(':');
        return colon == std::string_view::npos
                   ? 0
                   : static_cast<long>(parse_decimal(proxy.substr(colon + 1), 5).value_or(0));
    }

    // Whether the request stood between the proxy and the server when it failed: a CONNECT went
    // out (libcurl counts its bytes among the request's) and the TLS handshake with the server
    // was not through. A request that no_proxy sent around the proxy sends nothing before that
    // handshake is through. A SOCKS proxy's handshake leaves no count of its own, and one that
    // fails is CURLE_PROXY, but for a time-out: one before the server's TLS handshake is through
    // is told as the proxy's.
    bool stood_at_proxy(bool timed_out) const
    {
        long request_bytes = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_REQUEST_SIZE, &request_bytes);
        curl_off_t tls_done = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_APPCONNECT_TIME_T, &tls_done);
        const bool socks = iequals(std::string_view(settings.options.proxy).substr(0, 10), "socks5h://");
        return tls_done == 0 && (request_bytes > 0 || (socks && timed_out));
    }

    // The failures that lie with the proxy of the settings, where it took part; returns for
    // others. Told by libcurl's codes and where the request stood, never by what the proxy said
    // (its lines may come from anyone).
    void fail_at_proxy(CURLcode code, const std::string& host, const std::string& detail)
    {
        const std::string& proxy = settings.options.proxy;
        long connect_status = 0;  // the proxy's answer to CONNECT; 0 where none was asked
        curl_easy_getinfo(handle.get(), CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (connect_status != 0 && (connect_status < 200 || connect_status > 299))
            throw RunError("代理 " + proxy + " 拒绝连接服务器 " + host + "（HTTP " + std::to_string(connect_status) +
                               "）",
                           transient_status(connect_status));
        switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw RunError("找不到代理 " + proxy + "（" + detail + "）");
        case CURLE_COULDNT_CONNECT:
            // No connection was made, so libcurl's message names where it tried: the proxy, or
            // the server when no_proxy sent the request past it.
            if (detail.find(" port " + std::to_string(proxy_port()) + " ") != std::string::npos)
                throw RunError("无法连接代理 " + proxy + "（" + detail + "）", true);
            throw RunError("无法连接服务器 " + host + "（代理 " + proxy + "：" + detail + "）", true);
        case CURLE_PROXY:
            throw RunError("代理 " + proxy + " 没有接通服务器 " + host + "（" + detail + "）");
        default:
            break;
        }
        // An https:// proxy whose own certificate was refused: before any CONNECT went out.
        long proxy_verify = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_verify);
        if (proxy_verify != 0)
            throw RunError("与代理 " + proxy + " 的安全连接失败（" + detail + "）");
        const bool timed_out =
            code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && (stalled || too_slow));
        if (!stood_at_proxy(timed_out))
            return;
        // The heads that came in so far are all the proxy's: the server's come after the TLS
        // handshake.
        if (head_bytes > proxy_head_limit || code == CURLE_OUT_OF_MEMORY)
            throw RunError("代理 " + proxy + " 的回复过长，不再读取");
        // Past a tunnel that was made (CONNECT answered 2xx), as past a SOCKS proxy's handshake
        // (CURLE_PROXY above where it failed), what fails is the server's: its certificate
        // refused, its TLS handshake cut.
        if (connect_status != 0)
            return;
        if (timed_out)
            throw RunError("代理 " + proxy + " 长时间没有响应（" +
                               (code == CURLE_OPERATION_TIMEDOUT
                                    ? detail
                                    : std::to_string(settings.stall_timeout.count()) + " 秒内没有收到数据") +
                               "）",
                           true);
        if (code != CURLE_ABORTED_BY_CALLBACK)
            throw RunError("代理 " + proxy + " 没有接通服务器 " + host + "，连接中断（" + detail + "）", true);
    }

    ResponseHead perform(const std::string& url, const RequestOptions& options, BodyUse use,
                         const std::function<void(const ResponseHead&)>& head_fn,
                         const std::function<void(std::string_view)>& data_fn)
    {
        if (!is_https(url))
            throw RunError("只支持 https 地址，不能访问 " + url);
        Slist request_headers;
        prepare(url, options, request_headers);
        body_use = use;
        on_head = &head_fn;
        on_data = &data_fn;
        slow_check = &options.too_slow;
        // Once all is read from the handle, whatever the end.
        struct DropDoubtful {
            Impl& impl;
            ~DropDoubtful()
            {
                if (impl.doubtful_framing)
                    impl.drop_connections();
            }
        } drop_doubtful{*this};
        CURLcode code = curl_easy_perform(handle.get());
        if (code == CURLE_WRITE_ERROR && use == BodyUse::head_only && head_told && !failure)
            code = CURLE_OK;
        if (code == CURLE_OK && !failure) {
            // An empty body (a 204, a content-length of 0) never reached the write callback:
            // its head is told now, still to the caller's on_head.
            try {
                tell_head();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        on_head = nullptr;
        on_data = nullptr;
        slow_check = nullptr;
        if (failure)
            std::rethrow_exception(failure);
        if (code == CURLE_OK)
            return head;
        if (code == CURLE_ABORTED_BY_CALLBACK && !slow_reason.empty())
            throw RunError(slow_reason, true);
        // After redirects the failure lies with the last address asked for, not the first.
        const std::string where = effective_url(url);
        if (!settings.options.proxy.empty()) {
            const std::string detail = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
            in_proxy_words(code, detail, os_error(), [&] { fail_at_proxy(code, host_of(where), detail); });
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && stalled && in_head)
            throw advised(RunError("服务器 " + host_of(where) + " 发来部分回复头后不再发送（" +
                                       std::to_string(settings.stall_timeout.count()) + " 秒内没有收到回复头的下一行）",
                                   true),
                          Advice::try_later);
        if (code == CURLE_ABORTED_BY_CALLBACK && stalled)
            throw advised(RunError("服务器 " + host_of(where) + " 长时间没有响应（" +
                                       std::to_string(settings.stall_timeout.count()) + " 秒内没有收到数据）",
                                   true),
                          Advice::try_later);
        if (code == CURLE_ABORTED_BY_CALLBACK && too_slow)
            throw advised(RunError("服务器 " + host_of(where) + " 传输太慢（" +
                                       std::to_string(settings.low_speed_time.count()) + " 秒内只收到不到 " +
                                       std::to_string(settings.low_speed_bytes) + " 字节）",
                                   true),
                          Advice::try_later);
        if (code == CURLE_ABORTED_BY_CALLBACK && aborted_by_progress)
            throw RunError("下载已中断");
        fail(code, where);
    }
};

HttpClient::HttpClient(const Settings& settings) : m_impl(std::make_unique<Impl>(settings)) {}

HttpClient::~HttpClient() = default;

void HttpClient::set_progress(ProgressFn progress)
{
    m_impl->progress = std::move(progress);
}

void HttpClient::set_retry_plan(RetryPlan plan)
{
    m_impl->retry_plan = std::move(plan);
}

namespace {

// An answer that another try may well change, or nothing.
bool transient_answer(const ResponseHead& answer, const std::string& url, std::string* fault, const ResponseHead** head)
{
    if (!transient_status(answer.status))
        return false;
    *fault = "服务器 " + host_of(answer.url.empty() ? url : answer.url) + " 返回 HTTP " + std::to_string(answer.status);
    *head = &answer;
    return true;
}

}  // namespace

Response HttpClient::get(const std::string& url, const RequestOptions& options)
{
    Response response;
    BodyBlocks body;
    const std::uint64_t limit = m_impl->settings.max_answer_bytes;
    const std::function<void(std::string_view)> append_piece = [&](std::string_view piece) {
        if (piece.size() > limit - body.size())
            throw RunError(
                "服务器 " + host_of(url) + " 的回复超过 " +
                (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " 字节") +
                "，不再读取");
        body.append(piece);
    };
    with_retries(m_impl->retry_plan, [&](std::string* fault, const ResponseHead** head) {
        body = {};
        static_cast<ResponseHead&>(response) = m_impl->perform(url, options, BodyUse::pass_on, {}, append_piece);
        if (!transient_answer(response, url, fault, head))
            return true;
        m_impl->drop_connections();  // the answer is refused: what it left on its connection is not read
        return false;
    });
    response.body = body.take();
    return response;
}

ResponseHead HttpClient::head(const std::string& url, const RequestOptions& options)
{
    ResponseHead answer;
    with_retries(m_impl->retry_plan, [&](std::string* fault, const ResponseHead** head) {
        answer = m_impl->perform(url, options, BodyUse::head_only, {}, {});
        if (!transient_answer(answer, url, fault, head))
            return true;
        m_impl->drop_connections();
        return false;
    });
    return answer;
}

void HttpClient::drop_connections()
{
    m_impl->drop_connections();
}

ResponseHead HttpClient::stream(const std::string& url, const RequestOptions& options,
                                const std::function<void(const ResponseHead&)>& on_head,
                                const std::function<void(std::string_view)>& on_data)
{
    return m_impl->perform(url, options, BodyUse::pass_on, on_head, on_data);
}

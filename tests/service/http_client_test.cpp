#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/share_link.h"
#include "standin/server.h"
#include "tests/modes/fault_server.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/memory.h"

namespace {

// Catches RunError only: another exception goes through and fails the test by itself. A call that
// succeeds gives a marker that contains none of the expected texts, so a missing failure shows up
// in the comparison.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const RunError& e) {
        return e.what();
    }
    return "(no failure)";
}

// `server` has to stay declared before `settings`: members are built in the order of declaration,
// and the constructor asks the server for the settings.
class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() : settings(server.settings("/nonexistent")) {}

    standin::Server server;
    Settings settings;
};

// Redirects are followed to the end and the address reached is the result, so at least two
// requests arrive: the short link and the video page. Neither may carry the User-agent that the
// location style sends.
TEST_F(HttpClientTest, FollowingStyleEndsAtTheVideoPageWithoutTheRequestHeaders)
{
    server.add_video("7101234567890123456", "猫", "v0200", "bytes");
    const std::string link = server.video_share("2vTes4R", "7101234567890123456");
    HttpClient client(settings);

    const std::string final_address = resolve_following(client, link);

    EXPECT_EQ(final_address, server.url("/share/video/7101234567890123456/?region=CN&mid=1"));
    const auto sent = server.requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/2vTes4R/");
    for (const auto& request : sent)
        EXPECT_FALSE(request.header("User-agent").has_value()) << request.path;
}

// The address comes out of the first answer's header, so the user page itself is never requested.
TEST_F(HttpClientTest, LocationStyleReadsTheFirstAnswersLocationWithTheRequestHeaders)
{
    const std::string link = server.user_share("2v3tCPA", "MS4wLjABAAAA");
    HttpClient client(settings);

    EXPECT_EQ(resolve_location(client, link), server.url("/share/user/?sec_uid=MS4wLjABAAAA&u_code=1"));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);  // the redirect is not followed
    EXPECT_EQ(sent[0].header("user-agent"), std::string(headers[0].value));
}

// The route answers 200 without a redirect. The failure is the bare header name in quotes,
// compared in full, since the user video run logs it in exactly this form.
TEST_F(HttpClientTest, AnAnswerWithoutLocationGivesTheMemberStyleFailure)
{
    server.route("/plain/",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    HttpClient client(settings);
    EXPECT_EQ(failure_of([&] { resolve_location(client, server.url("/plain/")); }), "'location'");
}

TEST_F(HttpClientTest, HeadersOfTheFinalAnswerAreFoundWhateverTheirCase)
{
    server.add_media("/media/a.mp4", "12345");
    HttpClient client(settings);
    const Response response = client.get(server.url("/media/a.mp4"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "12345");
    EXPECT_EQ(response.header("CONTENT-LENGTH"), "5");
    EXPECT_EQ(response.header("content-length"), "5");
}

// The rule holds for the address asked for and for each place a redirect leads to: two of the four
// addresses begin as https and only turn to http or file at the second step.
TEST_F(HttpClientTest, OnlyHttpsIsEverRequested)
{
    server.route("/to-http/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://" + server.host() + "/media/a.mp4");
    });
    server.route("/to-file/",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    HttpClient client(settings);
    const std::string addresses[] = {"http://" + server.host() + "/media/a.mp4", "file:///etc/passwd",
                                     server.url("/to-http/"), server.url("/to-file/")};
    for (const auto& address : addresses) {
        const std::string failure = failure_of([&] { client.get(address); });
        EXPECT_NE(failure.find("只支持 https"), std::string::npos) << address << ": " << failure;
    }
}

// At most 21 requests: the first and twenty redirects followed.
TEST_F(HttpClientTest, ARedirectLoopIsCut)
{
    server.route("/loop/",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/loop/")); });
    HttpClient client(settings);
    const std::string failure = failure_of([&] { client.get(server.url("/loop/")); });
    EXPECT_NE(failure.find("重定向次数过多"), std::string::npos) << failure;
    EXPECT_LE(server.requests().size(), 21u);
}

TEST_F(HttpClientTest, AServerThatStopsSendingEndsTheRequest)
{
    settings.stall_timeout = std::chrono::seconds(1);
    server.route("/stall/", [](const httplib::Request&, httplib::Response& res) {
        // Ten of the promised 1000 bytes arrive, then nothing for 2.5 s, well past the stall limit
        // of 1 s. The body has begun, so it is the silence within a transfer that has to be
        // noticed. Returning false afterwards lets the server's side end too.
        res.set_content_provider(1000, "video/mp4", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("0123456789", 10);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            return false;
        });
    });
    HttpClient client(settings);
    const std::string failure = failure_of([&] { client.get(server.url("/stall/")); });
    EXPECT_NE(failure.find("长时间没有响应"), std::string::npos) << failure;
}

TEST_F(HttpClientTest, AnAnswerPastItsLimitHoldsNoMoreThanTheLimitInMemory)
{
    if (!PeakMemory::meaningful())
        GTEST_SKIP() << "a sanitizer keeps freed memory aside: the peak says nothing here";
    // A gigabyte of answer, sent chunked until the client hangs up; the first chunk short, as a
    // string grown by doubling then reaches 30 MiB and has to double once more.
    server.route("/huge/", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& out) {
            // One shared piece is sent over and over, so the sending side, which runs in the same
            // process, adds little to the peak being measured.
            static const std::string piece(1 << 20, ' ');
            if (offset == 0)
                return out.write("{ \"", 3);
            return offset < (std::size_t{1} << 30) && out.write(piece.data(), piece.size());
        });
    });
    HttpClient client(settings);
    // Taken after the client is built, so that only the request counts towards the growth.
    const PeakMemory memory;

    const std::string failure = failure_of([&] { client.get(server.url("/huge/")); });

    EXPECT_NE(failure.find("的回复超过 32 MiB，不再读取"), std::string::npos) << failure;
    // 40 MiB leaves 8 MiB above the limit of 32. A string that copies itself when it has to grow
    // at 30 MiB would hold both copies for a moment, some 60 MiB, and fail here.
    EXPECT_LT(memory.growth_kib(), 40 * 1024) << "from " << memory.start_kib() << " KiB to " << memory.peak_kib();
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused)
{
    settings.ca_bundle = "/usr/share/ca-certificates/none.pem";  // not the stand-in's CA
    HttpClient client(settings);
    const std::string failure = failure_of([&] { client.get(server.url("/media/a.mp4")); });
    EXPECT_NE(failure.find("安全连接失败"), std::string::npos) << failure;
    // The refusal comes during the handshake, before a request is sent, so the server has seen
    // none.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, NoServerListeningIsAPlainFailure)
{
    Settings unreachable;
    std::string address;
    {
        // Settings and address are copied out before the server goes, which leaves a well-formed
        // address with nothing listening behind it.
        standin::Server gone;
        unreachable = gone.settings("/nonexistent");
        address = gone.url("/x/");
    }
    HttpClient client(unreachable);
    const std::string failure = failure_of([&] { client.get(address); });
    EXPECT_NE(failure.find("无法连接服务器 127.0.0.1"), std::string::npos) << failure;
}

// A 204 or 304 has no body whatever its head says: one sent anyway, here a forged answer, stays
// on the connection, which is therefore never used again. The server keeps it open for the next
// request, and only a request on a new connection reaches /b's own answer.
TEST(HttpClient, ABodyAfterA204Or304IsNeverReadAsTheNextAnswer)
{
    standin::Server standin;
    for (const std::string head_lines : {"", "Content-Length: 31\r\n", "Transfer-Encoding: chunked\r\n"}) {
        for (const int status : {204, 304}) {
            FaultServer faults;
            Settings settings = standin.settings("/nonexistent");
            settings.ca_bundle = faults.trust(standin.ca_file());
            faults.on("/a", [&](FaultServer::Connection& c) {
                // The empty answer and the forged one go out in a single send, so the forged bytes
                // are already waiting when the client is done with /a. If the connection were used
                // again, they would be read as the answer to /b, and its body would be "forged".
                c.send(answer_head(status, head_lines) + "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
                c.keep_alive();
            });
            faults.on("/b",
                      [](FaultServer::Connection& c) { c.send(answer_head(200, "Content-Length: 4\r\n") + "real"); });
            HttpClient client(settings);
            EXPECT_EQ(client.get(faults.url("/a")).status, status);
            EXPECT_EQ(client.get(faults.url("/b")).body, "real") << status << " " << head_lines;
        }
    }
}

// A proxy that fails is named as the one at fault, never the server behind it, and what fails
// past a working tunnel is the server's: told by libcurl's codes and by where the request stood,
// whatever the proxy said.
TEST_F(HttpClientTest, AProxyThatFailsIsNamedInTheLine)
{
    // no_proxy of the environment would send the requests around the proxy.
    struct WithoutNoProxy {
        // What was set, to be put back at the end. The value is copied before unsetenv, as the
        // pointer from getenv need not outlive that call.
        std::vector<std::pair<std::string, std::string>> kept;
        WithoutNoProxy()
        {
            for (const char* name : {"no_proxy", "NO_PROXY"})
                if (const char* value = std::getenv(name)) {
                    kept.emplace_back(name, value);
                    ::unsetenv(name);
                }
        }
        // Runs on every way out of the test, so the tests after this one see the environment as it
        // was.
        ~WithoutNoProxy()
        {
            for (const auto& [name, value] : kept)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    } without_no_proxy;
    const std::string absent = [] {
        const ConnectProxy gone;
        return gone.url();  // nothing listens there once it is gone
    }();
    struct Case {
        const char* name;
        std::optional<ConnectProxy::Answer> answer;  // none: the proxy is not there
        std::string says;  // the start of the line, after the proxy's address where it names the proxy
        // What RunError's `transient` has to be: true for silence, a broken connection or an
        // absent proxy, false for a refusal, an overlong head or a bad certificate, where trying
        // again would change nothing.
        bool transient;
        // The server's certificate is of an authority not trusted: behind a working tunnel, that
        // is the server's failure, told once.
        bool untrusted_server = false;
        const char* scheme = "http://";  // the proxy's, in the settings
    };
    const standin::Server other;  // of another throwaway CA
    const Case cases[] = {
        {"silent", ConnectProxy::Answer::silent, " 长时间没有响应（", true},
        {"closed", ConnectProxy::Answer::close, " 没有接通服务器 " + server.host() + "，连接中断（", true},
        {"endless head", ConnectProxy::Answer::endless_head, " 的回复过长，不再读取", false},
        {"refusing", ConnectProxy::Answer::refuse, " 拒绝连接服务器 " + server.host() + "（HTTP 403）", false},
        {"not there", std::nullopt, "", true},
        // A SOCKS client's greeting, which the proxy never answers.
        {"silent, as a SOCKS proxy", ConnectProxy::Answer::silent, " 长时间没有响应（", true, false, "socks5h://"},
        {"tunnel to a server of an untrusted certificate", ConnectProxy::Answer::tunnel,
         "服务器 " + server.host() + " 的证书未通过验证，连接已拒绝（", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ConnectProxy> proxy;
        if (c.answer)
            proxy.emplace(*c.answer);
        Settings with = settings;
        with.options.proxy = proxy ? c.scheme + proxy->url().substr(std::string_view("http://").size()) : absent;
        with.connect_timeout = std::chrono::seconds(2);
        // Trusting another authority makes the server's certificate fail while the tunnel through
        // the proxy works.
        if (c.untrusted_server)
            with.ca_bundle = other.ca_file();
        HttpClient client(with);
        // Transient cases get no retries, so each is tried once. The others get two, which they
        // must not use: the single connect counted below shows that.
        client.set_retry_plan(
            {.retries = c.transient ? 0 : 2, .announce = {}, .cancelled = {}, .going_on = {}, .next_address = {}});
        std::string failure;
        bool transient = false;
        try {
            client.get(server.url("/x/"));
        } catch (const RunError& e) {
            failure = e.what();
            transient = e.transient;
        }
        // Three forms: the server's failure as it stands, the proxy's address followed by the
        // case's text, or the line for a proxy that cannot be reached.
        const std::string expected = c.untrusted_server ? c.says
                                     : proxy            ? "代理 " + with.options.proxy + c.says
                                                        : "无法连接代理 " + absent + "（";
        EXPECT_TRUE(failure.starts_with(expected)) << failure;
        if (c.untrusted_server) {
            EXPECT_EQ(failure.find("代理"), std::string::npos) << failure;
        }
        if (proxy && !c.transient) {  // not tried again
            EXPECT_EQ(proxy->connects().size(), 1u);
        }
        EXPECT_EQ(failure.find("服务器 " + server.host() + " 长时间"), std::string::npos) << failure;
        EXPECT_EQ(transient, c.transient);
        EXPECT_TRUE(server.requests().empty());
    }
}

// The hook refuses once 1000 bytes have come, far short of the 4 MiB body, and the request ends
// with a failure of its own instead of a shortened response.
TEST_F(HttpClientTest, AProgressHookThatSaysNoAbandonsTheTransfer)
{
    server.add_media("/media/big.mp4", std::string(4 << 20, 'x'));
    HttpClient client(settings);
    client.set_progress([](std::uint64_t received, std::optional<std::uint64_t>) { return received < 1000; });
    EXPECT_EQ(failure_of([&] { client.get(server.url("/media/big.mp4")); }), "下载已中断");
}

// Unescaped, "1&item_ids=2" would arrive as two parameters and "1#frag" would lose all from the
// "#" on. The outcome of the call is ignored, as only the request that arrived matters; clearing
// the list first leaves one request to look at in each round.
TEST_F(HttpClientTest, PiecesFromOutsideStayOneQueryParameter)
{
    HttpClient client(settings);
    Api api(client, settings);
    for (const std::string id : {"1&item_ids=2", "1#frag", "a b/c?d"}) {
        server.clear_requests();
        failure_of([&] { api.item(id); });
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].params.size(), 1u) << sent[0].query;
        EXPECT_EQ(sent[0].param("item_ids"), id);
    }
}

// The two times are the start and end of January 2018 in Shanghai, 31 days apart. The order is
// part of the check, and the length of the signature shows that the constant is still whole.
TEST_F(HttpClientTest, PostsParametersAreFormEncodedInOrder)
{
    HttpClient client(settings);
    Api api(client, settings);
    failure_of([&] { api.posts("MS4w_x-9", 1514736000000, 1517414400000); });
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/web/api/v2/aweme/post/");
    EXPECT_EQ(sent[0].query,
              "aid=6383&count=500&sec_uid=MS4w_x-9&min_cursor=1514736000000&max_cursor=1517414400000&_signature=" +
                  std::string(default_post_signature));
    EXPECT_EQ(default_post_signature.size(), 147u);
}

// The 302 is handed back as the answer and fails for not being JSON. The single request shows that
// /elsewhere/ was never asked for.
TEST_F(HttpClientTest, CollectionQueriesDoNotFollowRedirects)
{
    server.route("/web/api/mix/detail/",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/elsewhere/")); });
    HttpClient client(settings);
    Api api(client, settings);
    const std::string failure = failure_of([&] { api.collection("1"); });
    EXPECT_NE(failure.find("不是 JSON（HTTP 302"), std::string::npos) << failure;
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace

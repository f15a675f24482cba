// The stand-in itself, probed with plain libcurl so that these tests do not lean on the
// program's own client.
#include "standin/server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// What one fetch() saw. After a failed transfer only code and the part of the body that arrived
// are set; status stays 0 and content_length stays -1.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string content_type;
    std::string final_url;
    std::optional<std::string> location;  // of the last response, when redirects are not followed
    curl_off_t content_length = -1;
};

// libcurl calls this once for each chunk, so it appends. Returning a number other than size *
// count would make libcurl abort the transfer with a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// ca_file empty: the system's trusted authorities.
Reply fetch(const std::string& url, const std::string& ca_file, bool follow = false,
            const std::vector<std::string>& headers = {})
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{curl_easy_init(), &curl_easy_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list{nullptr, &curl_slist_free_all};
    // curl_slist_append returns the head of the grown list. release() gives up the old head first,
    // so reset() does not free nodes that are still in use.
    for (const std::string& header : headers)
        list.reset(curl_slist_append(list.release(), header.c_str()));

    Reply reply;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, since the server's threads run in this
    // same process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host in the URL, not just that a trusted CA signed
    // it.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // libcurl does not copy the list, so it has to stay alive until the transfer is over.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // Limits the whole transfer to 30 seconds, so an answer that never ends fails the test instead
    // of hanging it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(c);
    if (reply.code != CURLE_OK)
        return reply;

    // The strings curl_easy_getinfo returns belong to the handle, so they are copied into reply
    // before the handle is cleaned up.
    const char* text = nullptr;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text != nullptr)
        reply.content_type = text;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text != nullptr)
        reply.final_url = text;
    // libcurl gives a null pointer here when the last response asked for no redirect, which leaves
    // location empty.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text != nullptr)
        reply.location = text;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.content_length);
    return reply;
}

// sec_uid goes into the query as it stands, so the caller must have percent-encoded it already.
// The two cursors are the window in milliseconds that add_post's times are compared with.
std::string posts_query(const std::string& sec_uid, std::int64_t min_cursor, std::int64_t max_cursor)
{
    return "/web/api/v2/aweme/post/?aid=6383&count=500&sec_uid=" + sec_uid +
           "&min_cursor=" + std::to_string(min_cursor) + "&max_cursor=" + std::to_string(max_cursor) +
           "&_signature=sig";
}

// Reduces a list answer to its descriptions in answer order, so a test can compare content and
// order at once. at() throws on a missing key, which fails the test.
std::vector<std::string> descs(const json& answer)
{
    std::vector<std::string> out;
    for (const json& element : answer.at("aweme_list"))
        out.push_back(element.at("desc").get<std::string>());
    return out;
}

TEST(Standin, AnswersOverVerifiedTlsAndRecordsTheRequest)
{
    standin::Server server;
    server.add_video("7001", "猫 / 狗", "v0abc", "bytes");
    // nlohmann reads a braced list of string-first pairs as an object. The extra pair of braces
    // around the element therefore makes item_list an array holding one object.
    const json expected = {
        {"item_list", {{{"aweme_id", "7001"}, {"desc", "猫 / 狗"}, {"video", {{"play_addr", {{"uri", "v0abc"}}}}}}}},
        {"status_code", 0}};

    // The certificate names both loopback spellings.
    const std::string port = server.host().substr(server.host().find(':'));
    // port keeps its colon, so host + port gives, for example, localhost:40001.
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        // Drops the previous round's request, so that the size check below can ask for exactly
        // one.
        server.clear_requests();
        const Reply reply = fetch("https://" + host + port + "/web/api/v2/aweme/iteminfo/?item_ids=7001",
                                  server.ca_file(), false, {"User-agent: probe/1"});
        ASSERT_EQ(reply.code, CURLE_OK) << host << ": " << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, 200) << host;
        EXPECT_EQ(reply.content_type, "application/json; charset=utf-8") << host;
        EXPECT_EQ(json::parse(reply.body), expected) << host;

        const std::vector<standin::Recorded> seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << host;
        EXPECT_EQ(seen[0].path, "/web/api/v2/aweme/iteminfo/");
        EXPECT_EQ(seen[0].query, "item_ids=7001");
        EXPECT_EQ(seen[0].param("item_ids"), "7001");
        // Sent as "User-agent" and looked up in capitals, which shows that header names match
        // without regard to case.
        EXPECT_EQ(seen[0].header("USER-AGENT"), "probe/1");
        // The client did not send this one. Entries that the server library adds to the request
        // must not turn up in the record.
        EXPECT_FALSE(seen[0].header("REMOTE_ADDR").has_value());
    }

    // An unknown id is an empty list, not an error.
    const Reply unknown = fetch(server.url("/web/api/v2/aweme/iteminfo/?item_ids=1"), server.ca_file());
    EXPECT_EQ(json::parse(unknown.body).at("item_list"), json::array());

    // Without the stand-in's CA the certificate is refused.
    const Reply untrusted = fetch(server.url("/web/api/v2/aweme/iteminfo/?item_ids=7001"), "");
    // The exact code matters: a refused connection or a time-out is an error too, but would say
    // nothing about trust.
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);
}

TEST(Standin, ShortLinksRedirectToTheirLocation)
{
    standin::Server server;
    struct Case {
        std::string link;
        std::string location;
    };
    // Filling the table also registers the links, because each share call adds its link and
    // returns that link's address.
    const std::vector<Case> cases = {
        {server.video_share("v1", "7001"), server.url("/share/video/7001/?region=CN&mid=1")},
        {server.user_share("u1", "MS4wLjABAAAA"), server.url("/share/user/?sec_uid=MS4wLjABAAAA&u_code=1")},
        {server.mix_share("m1", "7200000000000000123"),
         server.url("/share/mix/collection/7100000000000000000/detail/7200000000000000123/?schema_type=24")},
    };
    for (const Case& c : cases) {
        // Redirects are not followed here, so the 302 and its location can be checked themselves.
        const Reply reply = fetch(c.link, server.ca_file());
        ASSERT_EQ(reply.code, CURLE_OK) << c.link << ": " << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, 302) << c.link;
        EXPECT_EQ(reply.location, c.location) << c.link;
    }
    EXPECT_EQ(fetch(server.url("/nope/"), server.ca_file()).status, 404);
}

TEST(Standin, VideoShareAndPlaybackLeadToTheBytes)
{
    standin::Server server;
    // A TLS record holds at most 16384 bytes, so 100000 bytes need at least seven, and the body
    // has to be put together from several pieces.
    const std::string bytes(100000, 'x');
    server.add_video("7001", "clip", "v0abc", bytes);

    const Reply page = fetch(server.video_share("v1", "7001"), server.ca_file(), true);
    ASSERT_EQ(page.code, CURLE_OK) << curl_easy_strerror(page.code);
    EXPECT_EQ(page.status, 200);
    // final_url is the address reached after the redirect, which shows that the short link led to
    // the share page.
    EXPECT_EQ(page.final_url, server.url("/share/video/7001/?region=CN&mid=1"));

    const Reply video = fetch(server.url("/aweme/v1/play/?video_id=v0abc&ratio=1080p&line=0"), server.ca_file(), true);
    ASSERT_EQ(video.code, CURLE_OK) << curl_easy_strerror(video.code);
    EXPECT_EQ(video.status, 200);
    EXPECT_EQ(video.final_url, server.url("/media/v0abc.mp4"));
    EXPECT_EQ(video.content_type, "video/mp4");
    // The length is that of the last response, so it describes the media file and not the redirect
    // before it.
    EXPECT_EQ(video.content_length, static_cast<curl_off_t>(bytes.size()));
    EXPECT_EQ(video.body, bytes);

    // An unknown video_id is refused by the playback address itself, before any redirect.
    EXPECT_EQ(fetch(server.url("/aweme/v1/play/?video_id=v0zzz&ratio=1080p&line=0"), server.ca_file()).status, 404);
}

TEST(Standin, PostsAreFilteredByTheCursorWindow)
{
    standin::Server server;
    const std::string sec_uid = "MS4w+x";  // goes out form-encoded as MS4w%2Bx
    // Added out of time order on purpose: the answers below must come back sorted by time.
    for (std::int64_t t : {3000, 1000, 4000, 2000})
        server.add_post(sec_uid, t, "at " + std::to_string(t), "/media/" + std::to_string(t) + ".mp4", "b");
    // 2500 lies inside the first two windows, so this post would show up there if the filter
    // ignored sec_uid.
    server.add_post("someone-else", 2500, "other", "/media/other.mp4", "b");

    struct Case {
        std::int64_t min_cursor;
        std::int64_t max_cursor;
        std::vector<std::string> expected;
    };
    // The lower bound belongs to the window and the upper one does not: 2000 to 4000 gives the
    // posts at 2000 and 3000, and 3000 to 3001 gives just the one at 3000.
    const std::vector<Case> cases = {
        {2000, 4000, {"at 2000", "at 3000"}},
        {0, 10000, {"at 1000", "at 2000", "at 3000", "at 4000"}},
        {4001, 10000, {}},
        {3000, 3001, {"at 3000"}},
    };
    for (const Case& c : cases) {
        const Reply reply = fetch(server.url(posts_query("MS4w%2Bx", c.min_cursor, c.max_cursor)), server.ca_file());
        ASSERT_EQ(reply.status, 200) << c.min_cursor << ".." << c.max_cursor;
        const json answer = json::parse(reply.body);
        EXPECT_EQ(descs(answer), c.expected) << c.min_cursor << ".." << c.max_cursor;
        EXPECT_EQ(answer.at("has_more"), false);
    }
    // The query carried %2B, and the recorded parameter must hold the plain plus sign again.
    EXPECT_EQ(server.requests().back().param("sec_uid"), sec_uid);

    // The play address serves the post's bytes.
    const json answer = json::parse(fetch(server.url(posts_query("MS4w%2Bx", 0, 1001)), server.ca_file()).body);
    const std::string media = answer.at("aweme_list").at(0).at("video").at("play_addr").at("url_list").at(0);
    EXPECT_EQ(media, server.url("/media/1000.mp4"));
    EXPECT_EQ(fetch(media, server.ca_file()).body, "b");

    // Each query spoils one thing: min_cursor is missing, max_cursor is not a number, sec_uid is
    // missing, or _signature is missing.
    const std::vector<std::string> rejected = {
        "/web/api/v2/aweme/post/?aid=6383&count=500&sec_uid=x&max_cursor=9&_signature=s",
        "/web/api/v2/aweme/post/?aid=6383&count=500&sec_uid=x&min_cursor=0&max_cursor=9x&_signature=s",
        "/web/api/v2/aweme/post/?aid=6383&count=500&min_cursor=0&max_cursor=9&_signature=s",
        "/web/api/v2/aweme/post/?aid=6383&count=500&sec_uid=x&min_cursor=0&max_cursor=9",
    };
    for (const std::string& query : rejected)
        EXPECT_EQ(fetch(server.url(query), server.ca_file()).status, 400) << query;
}

TEST(Standin, EpisodesAreSlicedByTheCursor)
{
    standin::Server server;
    // With ten to a page, 23 episodes make two full pages and a last one of three.
    for (int i = 0; i < 23; ++i)
        server.add_episode("mix1", "ep" + std::to_string(i), "/media/ep" + std::to_string(i) + ".mp4", "b");

    struct Case {
        int cursor;
        std::vector<std::string> expected;
        int next;
        bool has_more;
    };
    // next is where the following page starts: 0 + 10 = 10, then 20, then 23 at the end of the
    // list. A cursor past the end, 30, gets an empty page and 23 again, with has_more false.
    const std::vector<Case> cases = {
        {0, {"ep0", "ep1", "ep2", "ep3", "ep4", "ep5", "ep6", "ep7", "ep8", "ep9"}, 10, true},
        {10, {"ep10", "ep11", "ep12", "ep13", "ep14", "ep15", "ep16", "ep17", "ep18", "ep19"}, 20, true},
        {20, {"ep20", "ep21", "ep22"}, 23, false},
        {30, {}, 23, false},
    };
    for (const Case& c : cases) {
        const std::string query = "/web/api/mix/item/list/?mix_id=mix1&count=10&cursor=" + std::to_string(c.cursor);
        const Reply reply = fetch(server.url(query), server.ca_file());
        ASSERT_EQ(reply.status, 200) << query;
        const json answer = json::parse(reply.body);
        EXPECT_EQ(descs(answer), c.expected) << query;
        EXPECT_EQ(answer.at("cursor"), c.next) << query;
        EXPECT_EQ(answer.at("has_more"), c.has_more) << query;
    }
}

TEST(Standin, KeepsNoRequestsWhenToldNot)
{
    standin::Server server;
    server.add_media("/m.mp4", "bytes");
    // Leaves one request in the record, so the check after keep_requests(false) shows that turning
    // it off also drops what was kept.
    ASSERT_EQ(fetch(server.url("/m.mp4"), server.ca_file()).body, "bytes");
    server.keep_requests(false);
    EXPECT_TRUE(server.requests().empty());
    // Recording is off but answering is not: the bytes must still arrive.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fetch(server.url("/m.mp4"), server.ca_file()).body, "bytes");
    EXPECT_TRUE(server.requests().empty());
}

// Every answer of a server with a fault rate of 1 goes wrong in one of the ways drawn, and each
// way shows to a client as it should: nothing but the whole body is ever taken for a success.
TEST(Standin, InjectedFaultsShowAsResetsStallsUnavailableCutAndSlowAnswers)
{
    standin::Server server;
    // Numbered pieces make the content differ along its length, so a lost, repeated or swapped
    // piece shows in the comparison. The loop stops at the first length of 102400 bytes or more.
    std::string bytes;
    for (int i = 0; bytes.size() < 100 * 1024; ++i)
        bytes += "piece " + std::to_string(i) + "\n";
    server.add_media("/m.mp4", bytes);
    server.add_short_link("s", server.url("/m.mp4"));
    standin::FaultPlan plan;
    plan.rate = 1;
    // With a fixed seed and requests sent one after another, the faults come in the same order on
    // each run.
    plan.seed = 7;
    // Far below fetch()'s 30 seconds, so the server's closing ends a stall. About 15 of the 90
    // requests stall, which costs some 3 seconds.
    plan.stall = std::chrono::milliseconds(200);
    server.inject_faults(plan);

    // Six kinds are equally likely, so 90 requests give each about 15 draws, enough for every kind
    // to turn up.
    constexpr int requests = 90;
    int whole = 0;
    int unavailable = 0;
    int retry_after = 0;
    int failed = 0;
    for (int i = 0; i < requests; ++i) {
        // A third of the requests get a redirect and the rest the large body, so faults meet both
        // sorts of answer.
        const std::string path = i % 3 == 0 ? "/s/" : "/m.mp4";
        Reply reply = fetch(server.url(path), server.ca_file());
        // Tested first because a failed transfer leaves status at 0, which says nothing about the
        // answer.
        if (reply.code != CURLE_OK) {
            ++failed;
        } else if (reply.status == 503) {
            ++unavailable;
        } else if (path == "/m.mp4") {
            ASSERT_EQ(reply.status, 200);
            ASSERT_EQ(reply.body, bytes);  // a slow answer still arrives whole
            ++whole;
        } else {
            EXPECT_EQ(reply.status, 302);
            ++whole;
        }
    }
    const auto counts = server.fault_counts();
    // At a rate of 1 each request draws a real fault, so none must stay at zero.
    EXPECT_EQ(counts[static_cast<std::size_t>(standin::Fault::none)], 0);
    std::int64_t total = 0;
    // Starts at 1 to pass over Fault::none. The counts are indexed by the enum's values, 1 to 6
    // here.
    for (int kind = 1; kind < standin::fault_kinds; ++kind) {
        EXPECT_GT(counts[static_cast<std::size_t>(kind)], 0) << standin::fault_name(static_cast<standin::Fault>(kind));
        total += counts[static_cast<std::size_t>(kind)];
    }
    EXPECT_EQ(total, requests);
    // Reply keeps no Retry-After header, so this number comes from the server's own count.
    retry_after = static_cast<int>(counts[static_cast<std::size_t>(standin::Fault::unavailable_retry_after)]);
    EXPECT_EQ(unavailable, counts[static_cast<std::size_t>(standin::Fault::unavailable)] + retry_after);
    // Slow is the one fault that still delivers a complete answer, so it must account for every
    // whole one.
    EXPECT_EQ(whole, counts[static_cast<std::size_t>(standin::Fault::slow)]);
    // A reset, a stall and a cut must each reach the client as a libcurl error, not as a short
    // success.
    EXPECT_EQ(failed, counts[static_cast<std::size_t>(standin::Fault::reset)] +
                          counts[static_cast<std::size_t>(standin::Fault::stall)] +
                          counts[static_cast<std::size_t>(standin::Fault::cut)]);

    // A rate of 0 answers as before.
    plan.rate = 0;
    // Replaces the whole plan; with a rate of 0 serve() draws nothing and leaves the answer as it
    // is.
    server.inject_faults(plan);
    const Reply plain = fetch(server.url("/m.mp4"), server.ca_file());
    EXPECT_EQ(plain.code, CURLE_OK);
    EXPECT_EQ(plain.body, bytes);
}

}  // namespace

// How one video comes over the network with the transfer options: another address of the video
// after a failure or a slow node (retries), several connections at once (connections). Whatever
// the servers do, the file is the video byte for byte, or the video fails with its line and
// nothing cut stays; with the options unset, one request a video, to its first address.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "modes/modes.h"
#include "modes/time_points.h"
#include "modes/video_pieces.h"
#include "service/text_rules.h"
#include "tests/modes/fault_server.h"
#include "tests/modes/mode_fixture.h"
#include "tests/support/time_zone.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;
using nlohmann::json;

constexpr std::size_t video_length = 1 << 20;
constexpr std::uint64_t piece_bytes = 64 << 10;  // the smallest piece in these tests

// Bytes that differ at every place, so that a piece written at a wrong offset shows.
std::string video_bytes(std::size_t n, std::uint32_t seed)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

const std::string the_video = video_bytes(video_length, 1);
const std::string other_video = video_bytes(video_length + 5, 2);

// A request as a node saw it.
struct Asked {
    std::string path;
    std::string range;  // "" without one
};

// What the nodes were asked, in the order asked.
class Log {
public:
    int add(const FaultServer::Connection& c)
    {
        std::lock_guard lock(m_mutex);
        m_asked.push_back({c.path(), c.request_header("Range")});
        return static_cast<int>(m_asked.size());
    }
    std::vector<Asked> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    int ranges_after_the_first(const std::string& path) const
    {
        int count = 0;
        for (const Asked& a : asked())
            count += a.path == path && !a.range.empty() && !a.range.starts_with("bytes=0-") ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Asked> m_asked;
};

// The first and last byte a "bytes=first-last" or "bytes=first-" asks for, in a video of total.
std::pair<std::size_t, std::size_t> asked_range(const std::string& range, std::size_t total)
{
    const std::size_t dash = range.find('-');
    const std::size_t first = std::stoul(range.substr(6, dash - 6));
    const std::size_t last = dash + 1 < range.size() ? std::stoul(range.substr(dash + 1)) : total - 1;
    return {first, std::min(last, total - 1)};
}

// A video answer as a server that keeps to the rules gives it: 200 without a Range, else 206 with
// the range asked for; etag its validator; shift moves the content-range's start; cut_after ends
// the connection with a reset after that many bytes of the body.
void answer(FaultServer::Connection& c, const std::string& bytes, const std::string& etag = "\"v1\"",
            std::ptrdiff_t shift = 0, std::size_t cut_after = std::string::npos)
{
    const std::string range = c.request_header("Range");
    std::string body = bytes;
    if (range.empty()) {
        c.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(bytes.size()) +
                                    "\r\nETag: " + etag + "\r\n"));
    } else {
        const auto [first, last] = asked_range(range, bytes.size());
        const auto shown = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + shift);
        body = bytes.substr(first, last - first + 1);
        c.send(answer_head(206, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nContent-Range: bytes " + std::to_string(shown) + "-" +
                                    std::to_string(shown + body.size() - 1) + "/" + std::to_string(bytes.size()) +
                                    "\r\nETag: " + etag + "\r\n"));
    }
    // A whole answer comes 64 KiB every 20 ms, so that other connections have time to start.
    const std::size_t step = range.empty() ? 64 << 10 : body.size();
    const std::size_t until = std::min(cut_after, body.size());
    for (std::size_t at = 0; at < until; at += step) {
        c.send(std::string_view(body).substr(at, std::min(step, until - at)));
        if (at + step < until && !c.hold(std::chrono::milliseconds(20)))
            return;
    }
    if (cut_after >= body.size())
        return;
    c.hold(std::chrono::milliseconds(100));  // the client reads what was sent
    c.reset();
}

// A node that sends the video 16 KiB every 40 ms (about 400 KB/s), until the client hangs up.
void trickle(FaultServer::Connection& c, const std::string& bytes)
{
    c.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(bytes.size()) +
                                "\r\nETag: \"v1\"\r\n"));
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        c.send(std::string_view(bytes).substr(at, 16384));
        if (!c.hold(std::chrono::milliseconds(40)))
            return;
    }
}

using Script = void (*)(FaultServer::Connection& c, int request);

// The two addresses of the one video, what each does, the options, and what comes of it.
struct Case {
    const char* name;
    Script first;  // /a.mp4, the first address listed
    Script second;  // /b.mp4, the second
    int connections;
    int retries;
    const std::string* saved;  // the file's bytes; nullptr: the video fails, with a line holding says
    const char* says;  // a piece of a line of the run (the retry or switch line, or the failure)
    // Requests with a Range past byte 0 to /a.mp4: at least this many (-1: exactly none).
    int ranges;
    bool asks_second;  // whether /b.mp4 is asked at all
    bool cut = false;  // whether a piece is cut, and asked for again from where it stopped
};

const Case cases[] = {
    {"Pieces", [](auto& c, int) { answer(c, the_video); }, nullptr, 4, 0, &the_video, nullptr, 2, false},
    {"PiecesOverTwo", [](auto& c, int) { answer(c, the_video); }, nullptr, 2, 0, &the_video, nullptr, 1, false},
    {"RangesRefused",
     [](auto& c, int) {
         // Every Range gets the whole video.
         c.send(answer_head(200, "Content-Length: " + std::to_string(video_length) + "\r\nETag: \"v1\"\r\n"));
         c.send(the_video);
     },
     nullptr, 4, 0, &the_video, nullptr, 1, false},
    {"WrongPieceFallsBackToOneConnection",
     [](auto& c, int request) { answer(c, the_video, "\"v1\"", request == 3 ? 1 : 0); }, nullptr, 4, 0, &the_video,
     nullptr, 2, false},
    {"ValidatorChangesBetweenPieces",
     [](auto& c, int request) { answer(c, the_video, request >= 3 ? "\"v2\"" : "\"v1\""); }, nullptr, 4, 0, &the_video,
     nullptr, 2, false},
    {"PieceCutMidWayIsResumed",
     [](auto& c, int request) { answer(c, the_video, "\"v1\"", 0, request == 2 ? 100000 : std::string::npos); },
     nullptr, 4, 0, &the_video, nullptr, 2, false, true},
    {"FirstAddressForbidden", [](auto& c, int) { c.send(answer_head(403, "Content-Length: 0\r\n")); },
     [](auto& c, int) { answer(c, the_video); }, 1, 1, &the_video,
     "的地址返回 HTTP 403，改用第2个地址重试（第1次，共1次）", -1, true},
    {"FirstAddressUnavailable", [](auto& c, int) { c.send(answer_head(503, "Content-Length: 0\r\n")); },
     [](auto& c, int) { answer(c, the_video); }, 1, 2, &the_video,
     "的地址返回 HTTP 503，改用第2个地址重试（第1次，共2次）", -1, true},
    {"CutThenResumedOnTheMirror", [](auto& c, int) { answer(c, the_video, "\"v1\"", 0, 300000); },
     [](auto& c, int) { answer(c, the_video); }, 1, 1, &the_video, "，改用第2个地址从 0.", -1, true},
    {"MirrorWithOtherBytesStartsOver", [](auto& c, int) { answer(c, the_video, "\"v1\"", 0, 300000); },
     [](auto& c, int) { answer(c, other_video, "\"w7\""); }, 1, 1, &other_video, "，改用第2个地址从 0.", -1, true},
    {"TricklingFirstNode", [](auto& c, int) { trickle(c, the_video); }, [](auto& c, int) { answer(c, the_video); }, 1,
     1, &the_video, "传输太慢", -1, true},
    {"TricklingNodeWithoutAnotherAddressIsLeftAlone", [](auto& c, int) { trickle(c, the_video); }, nullptr, 1, 1,
     &the_video, nullptr, -1, false},
    {"BothAddressesForbidden", [](auto& c, int) { c.send(answer_head(403, "Content-Length: 0\r\n")); },
     [](auto& c, int) { c.send(answer_head(403, "Content-Length: 0\r\n")); }, 1, 1, nullptr, "HTTP 403，没有保存", -1,
     true},
    {"UnsetOptionsAskTheFirstAddressOnly", [](auto& c, int) { c.send(answer_head(503, "Content-Length: 0\r\n")); },
     [](auto& c, int) { answer(c, the_video); }, 1, 0, nullptr, "HTTP 503，没有保存", -1, false},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class TransferTest : public ModeTest {
protected:
    TransferTest()
    {
        settings.ca_bundle = faults.trust(server.ca_file());
        settings.min_piece_bytes = piece_bytes;
        // A node is told slow within a second here, and stall faults never meet these tests.
        settings.slow_node_time = std::chrono::milliseconds(200);
        settings.slow_node_limit = std::chrono::milliseconds(600);
        settings.slow_node_floor = 1000 * 1000;
    }

    // A user with one video, listed at /a.mp4 and, where second is set, /b.mp4 of the fault server.
    std::string one_video(bool second)
    {
        json urls = json::array({faults.url("/a.mp4")});
        if (second)
            urls.push_back(faults.url("/b.mp4"));
        server.add_user("MS4wLjABAAAA", {{"nickname", "小明"},
                                         {"signature", "热爱生活"},
                                         {"follower_count", 1},
                                         {"total_favorited", 2},
                                         {"aweme_count", 1}});
        server.add_raw_post(
            "MS4wLjABAAAA", month_starts_ms(2018, 2022)[0] + 1000,
            {{"aweme_id", "7300000000000000002"}, {"desc", "二"}, {"video", {{"play_addr", {{"url_list", urls}}}}}});
        return "查看TA的更多作品。 " + server.user_share("u1", "MS4wLjABAAAA");
    }

    void serve(const std::string& path, Script script)
    {
        faults.on(path, [script, log = log](FaultServer::Connection& c) { script(c, log->add(c)); });
    }

    ScopedTimeZone zone{"Asia/Shanghai"};
    FaultServer faults{FaultServer::Serving::at_once};
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

class Transfer
    : public TransferTest
    , public ::testing::WithParamInterface<Case> {};

TEST_P(Transfer, GivesTheVideoByteForByteOrItsFailureLine)
{
    const Case& c = GetParam();
    serve("/a.mp4", c.first);
    if (c.second != nullptr)
        serve("/b.mp4", c.second);
    Settings with = settings;
    with.options.connections = c.connections;
    with.options.retries = c.retries;
    user_videos_run(with, sink, one_video(c.second != nullptr));

    const Lines lines = sink.lines();
    if (c.says != nullptr) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(c.says) != std::string::npos;
        })) << ::testing::PrintToString(lines);
    }
    Files files;
    if (c.saved != nullptr) {
        files["小明/二.mp4"] = *c.saved;
        EXPECT_EQ(lines.back(), "已下载了1个视频") << ::testing::PrintToString(lines);
        EXPECT_GE(sink.bytes_told(), c.saved->size());  // the bytes of every connection are told
    } else {
        EXPECT_EQ(lines.back(), "已下载了0个视频") << ::testing::PrintToString(lines);
    }
    const Files got = saved();  // no ".part" either
    EXPECT_EQ(got.size(), files.size());
    for (const auto& [name, bytes] : files) {
        ASSERT_EQ(got.count(name), 1u) << name;
        EXPECT_TRUE(got.at(name) == bytes) << name << ": " << got.at(name).size() << " bytes";
    }

    const std::vector<Asked> asked = log->asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].path, "/a.mp4");
    EXPECT_EQ(asked[0].range, "");
    if (c.ranges < 0)
        EXPECT_EQ(log->ranges_after_the_first("/a.mp4"), 0);
    else
        EXPECT_GE(log->ranges_after_the_first("/a.mp4"), c.ranges);
    EXPECT_EQ(std::any_of(asked.begin(), asked.end(), [](const Asked& a) { return a.path == "/b.mp4"; }),
              c.asks_second);
    // No byte is asked for twice, but for a piece cut part way, or all again over one connection.
    std::set<std::size_t> starts;
    for (const Asked& a : asked) {
        if (!a.range.empty() && !c.cut) {
            EXPECT_TRUE(starts.insert(asked_range(a.range, video_length).first).second) << a.range;
        }
    }
    if (c.retries == 0 && c.connections == 1) {
        EXPECT_EQ(asked.size(), 1u);
    }
    EXPECT_EQ(HostConnection::count(host_of(faults.url("/"))), 0);  // every connection counted is let go
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfer, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

// The single video's item lists addresses of its own: beside the playback address, the next try
// goes there; without retries, the playback address alone is asked.
TEST_F(TransferTest, TheSingleVideosItemAddressesComeAfterThePlaybackAddress)
{
    server.add_video("7300000000000000009", "单", "u1", "unused");
    server.route("/web/api/v2/aweme/iteminfo/", [this](const httplib::Request&, httplib::Response& response) {
        const json item = {{"desc", "单"},
                           {"video", {{"play_addr", {{"uri", "u1"}, {"url_list", {faults.url("/b.mp4")}}}}}}};
        response.set_content(json{{"item_list", {item}}}.dump(), "application/json");
    });
    server.route("/aweme/v1/play/", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("busy", "text/plain");
    });
    serve("/b.mp4", [](auto& c, int) { answer(c, the_video); });
    const std::string message = "复制打开抖音 " + server.video_share("s9", "7300000000000000009");

    RecordingSink without;
    single_video_run(settings, without, message);
    EXPECT_EQ(without.lines(), Lines{"下载失败：视频服务器返回 HTTP 503，视频没有保存（" +
                                     server.url("/aweme/v1/play/?video_id=u1&ratio=1080p&line=0") + "）"});
    EXPECT_TRUE(log->asked().empty());

    Settings with = settings;
    with.options.retries = 1;
    single_video_run(with, sink, message);
    EXPECT_EQ(sink.lines(), (Lines{"视频[单]的地址返回 HTTP 503，改用第2个地址重试（第1次，共1次）",
                                   "视频[单]下载完成，大小：1.0MB"}));
    EXPECT_TRUE(saved() == (Files{{"单.mp4", the_video}}));
}

// A host's connections are shared by the videos of every run: a video's own always counts, and
// further ones are had only while fewer than the cap are counted.
TEST(HostConnections, AreTakenOnlyUnderTheCapAndLetGoWithTheirHolders)
{
    const std::string host = "cdn.example:443";
    {
        HostConnection own_a(host);
        HostConnection own_b(host);
        HostConnection own_c(host);  // a video's own is counted past the cap too
        EXPECT_EQ(HostConnection::count(host), 3);
        EXPECT_FALSE(HostConnection(host, 3).held());
        {
            HostConnection more(host, 4);
            EXPECT_TRUE(more.held());
            EXPECT_FALSE(HostConnection(host, 4).held());
            EXPECT_TRUE(HostConnection("other.example:443", 1).held());
        }
        EXPECT_TRUE(HostConnection(host, 4).held());
    }
    EXPECT_EQ(HostConnection::count(host), 0);
}

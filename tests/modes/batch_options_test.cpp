// The options of the user and collection runs: several videos at once (jobs), another try after
// a transient fault (retries) and the download archive. Whatever the options, a run's log and
// files are those of a run without them, but for the retry and skip lines; only whole files stay.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "modes/modes.h"
#include "modes/time_points.h"
#include "tests/modes/fault_server.h"
#include "tests/modes/mode_fixture.h"
#include "tests/support/body_hold.h"
#include "tests/support/failure_lines.h"
#include "tests/support/time_zone.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;
using nlohmann::json;

enum class Mode { user_videos, collection };

void PrintTo(Mode mode, std::ostream* out)
{
    *out << (mode == Mode::user_videos ? "UserVideos" : "Collection");
}

std::string mode_name(const ::testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::user_videos ? "UserVideos" : "Collection";
}

constexpr std::int64_t day_ms = 86400000;
const std::string profile = "用户昵称:小明，粉丝量：1200，点赞量：34567，签名：热爱生活";
const std::string posts_path = "/web/api/v2/aweme/post/";
const std::string episodes_path = "/web/api/mix/item/list/";

// A sink whose hard interrupt (the command line's second Ctrl-C) the test makes.
class InterruptibleSink : public RecordingSink {
public:
    bool interrupted() const override { return m_interrupted; }
    void interrupt() { m_interrupted = true; }

private:
    std::atomic<bool> m_interrupted{false};
};

// GET path answers bytes as a video after a pause, so that a video started later finishes first.
void serve_late(standin::Server& server, const std::string& path, std::string bytes)
{
    server.route(path, [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.set_content(bytes, "video/mp4");
    });
}

// GET path answers status, the other header lines given as (name, value).
void serve_status(standin::Server& server, const std::string& path, int status,
                  std::vector<std::pair<std::string, std::string>> header_lines = {})
{
    server.route(path, [status, header_lines](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        for (const auto& [name, value] : header_lines)
            response.set_header(name, value);
        response.set_content("not now", "text/plain");
    });
}

// A whole video answer of the fault server.
void send_whole(FaultServer::Connection& c, const std::string& bytes)
{
    c.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"));
    c.send(bytes);
}

// Whether line says that a fault is tried again, as any retry line does.
bool is_retry_line(const std::string& line)
{
    return line.find("秒后重试（第") != std::string::npos;
}

Lines without_retry_lines(Lines lines)
{
    std::erase_if(lines, is_retry_line);
    return lines;
}

// Files as they are compared and shown: by size and a hash, so that a failed comparison stays
// readable.
Files digests(const Files& files)
{
    Files shown;
    for (const auto& [name, bytes] : files)
        shown[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    return shown;
}

// The lines of a file.
Lines file_lines(const fs::path& path)
{
    Lines lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Batch : public ModeTest {
protected:
    Batch() { points = month_starts_ms(2018, 2022); }  // in the time zone of the runs
    ~Batch() override { hold->open(); }  // before the server stops, which waits for its handlers

    // A user whose posts post() adds; returns its share message.
    std::string user(const std::string& sec_uid = "MS4wLjABAAAA", const std::string& nickname = "小明")
    {
        server.add_user(sec_uid, {{"nickname", nickname},
                                  {"signature", "热爱生活"},
                                  {"follower_count", 1200},
                                  {"total_favorited", 34567},
                                  {"aweme_count", 42}});
        return "查看TA的更多作品。 " + server.user_share("u" + sec_uid, sec_uid);
    }
    // A post of month window w (0 is January 2018), after the posts added before it; returns
    // the address of its video.
    std::string post(std::size_t w, const json& desc, const std::string& bytes,
                     const std::string& sec_uid = "MS4wLjABAAAA")
    {
        const std::string path = "/media/" + sec_uid + "/p" + std::to_string(++m_videos) + ".mp4";
        server.add_post(sec_uid, post_time(w), desc, path, bytes);
        return path;
    }
    std::int64_t post_time(std::size_t w) const { return points[w] + day_ms + m_videos * 1000; }

    // A collection said to have count episodes; episode() adds them.
    std::string collection(int count)
    {
        server.add_mix(
            "7100000000000000001",
            {{"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", count}}}});
        return "一起看合集~ " + server.mix_share("jb9NKPt", "7100000000000000001");
    }
    std::string episode(const json& desc, const std::string& bytes)
    {
        const std::string path = "/media/e" + std::to_string(++m_videos) + ".mp4";
        server.add_episode("7100000000000000001", desc, path, bytes);
        return path;
    }
    std::string header_line(int count) const
    {
        return "用户名称：作者，合集名称：合集，一共" + std::to_string(count) + "集";
    }
    std::string path_line() const { return "此合集保存路径：" + settings.folder_name + "/作者-合集"; }

    // The run of mode with jobs and retries.
    RunOutcome run(Mode mode, const std::string& message, RecordingSink& to, int jobs, int retries = 0) const
    {
        Settings with = settings;
        with.options.jobs = jobs;
        with.options.retries = retries;
        if (mode == Mode::user_videos)
            return user_videos_run(with, to, message);
        return collection_run(with, to, message);
    }

    // Starts the folder tree again, for another run into the same place.
    void empty_base()
    {
        fs::remove_all(base);
        fs::create_directory(base);
    }

    std::vector<std::int64_t> points;
    std::shared_ptr<BodyHold> hold = std::make_shared<BodyHold>();

private:
    ScopedTimeZone m_zone{"Asia/Shanghai"};
    int m_videos = 0;
};

// --- One job or eight: the same log and the same files -------------------------------------

class SameData
    : public Batch
    , public ::testing::WithParamInterface<Mode> {
protected:
    // 30 videos of different sizes; some late, so that later ones finish first; the 12th
    // refused (403). In a user run the 4th and 17th have the same description, and the 4th is
    // late: the 17th finishes first, yet is the one numbered. Returns the share message; the
    // lines and files expected go to expected_lines and expected_files.
    std::string thirty_videos(Mode mode)
    {
        const std::string message = mode == Mode::user_videos ? user() : collection(30);
        expected_lines = mode == Mode::user_videos ? Lines{profile} : Lines{header_line(30), path_line()};
        for (int i = 1; i <= 30; ++i) {
            const std::string bytes = clip(1 + static_cast<std::size_t>(i) * 7919 % 200000, static_cast<char>('a' + i));
            const std::string desc =
                mode == Mode::user_videos && (i == 4 || i == 17) ? "同名" : "视频" + std::to_string(i);
            const std::string path =
                mode == Mode::user_videos ? post(static_cast<std::size_t>(i / 4), desc, bytes) : episode(desc, bytes);
            const std::string name =
                mode == Mode::user_videos ? (i == 17 ? desc + "(2)" : desc) : "第" + std::to_string(i) + "集-" + desc;
            expected_lines.push_back(mode == Mode::user_videos ? "开始下载第" + std::to_string(i) + "个视频：" + name
                                                               : "开始下载 " + name);
            if (i == 12) {
                serve_status(server, path, 403);
                expected_lines.push_back("下载失败：视频[" + name + "]的地址返回 HTTP 403，没有保存");
                continue;
            }
            if (i <= 4 || i % 9 == 0)
                serve_late(server, path, bytes);
            expected_files[(mode == Mode::user_videos ? "小明/" : "作者-合集/") + name + ".mp4"] = bytes;
        }
        expected_lines.push_back(mode == Mode::user_videos ? "已下载了29个视频" : "下载任务已结束 :)");
        return message;
    }

    Lines expected_lines;
    Files expected_files;
};

TEST_P(SameData, GivesTheSameLinesAndFilesWithOneJobOrEight)
{
    const std::string message = thirty_videos(GetParam());
    RecordingSink one;
    run(GetParam(), message, one, 1);
    const Files one_files = saved();
    empty_base();
    RecordingSink eight;
    run(GetParam(), message, eight, 8);

    EXPECT_EQ(one.lines(), expected_lines);
    EXPECT_EQ(eight.lines(), one.lines());
    EXPECT_EQ(digests(one_files), digests(expected_files));  // both of the same description stay
    EXPECT_EQ(digests(saved()), digests(one_files));
}

INSTANTIATE_TEST_SUITE_P(Runs, SameData, ::testing::Values(Mode::user_videos, Mode::collection), mode_name);

// --- Retries ------------------------------------------------------------------------------

constexpr std::size_t body_length = 400000;

// A fault of the second video's first try; the tries after it get the whole video.
struct RetryCase {
    const char* name;
    void (*fault)(FaultServer::Connection& c);
    const char* says;  // a piece of the retry line
};

void send_half(FaultServer::Connection& c)
{
    c.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(body_length) + "\r\n"));
    c.send(std::string(body_length / 2, 'v'));
}

const RetryCase retry_cases[] = {
    {"Reset",
     [](FaultServer::Connection& c) {
         send_half(c);
         c.hold(std::chrono::milliseconds(100));
         c.reset();
     },
     "连接中断"},
    {"Stall",
     [](FaultServer::Connection& c) {
         send_half(c);
         c.hold(std::chrono::seconds(20));  // until the client gives up
     },
     "长时间没有响应"},
    {"Status503", [](FaultServer::Connection& c) { c.send(answer_head(503, "Content-Length: 0\r\n")); },
     "的地址返回 HTTP 503"},
    // Its body, which the client does not read, stays on the connection, kept open for the retry.
    {"Status503WithItsBodyLeftOnTheConnection",
     [](FaultServer::Connection& c) {
         c.send(answer_head(503, "Content-Length: 0x19000\r\n") + std::string(0x19000, 'x'));
         c.keep_alive();
     },
     "的地址返回 HTTP 503"},
};

void PrintTo(const RetryCase& c, std::ostream* out)
{
    *out << c.name;
}

class Retries : public Batch {
protected:
    Retries() { settings.ca_bundle = faults.trust(server.ca_file()); }

    // A user with three videos in January 2018, the second from the fault server's /v.mp4; with
    // alone, only that one.
    std::string three_videos(bool alone = false)
    {
        if (!alone)
            post(0, "一", "1");
        server.add_raw_post("MS4wLjABAAAA", post_time(0) + 500,
                            {{"aweme_id", "7300000000000000002"},
                             {"desc", "二"},
                             {"video", {{"play_addr", {{"url_list", {faults.url("/v.mp4")}}}}}}});
        if (!alone)
            post(0, "三", "3");
        return user();
    }
    // The fault server's /v.mp4 gives fault on its first tries, then second_bytes.
    void fault_first(void (*fault)(FaultServer::Connection&), int tries = 1)
    {
        faults.on("/v.mp4", [fault, tries, seen = std::make_shared<int>(0)](FaultServer::Connection& c) {
            if (++*seen <= tries)
                fault(c);
            else
                send_whole(c, second_bytes);
        });
    }

    // The posts query of window w answers 503 (with Retry-After where not empty) times times over
    // (every time for -1); every other query lists the posts added by listed_post().
    void busy_posts_query(std::size_t w, int times, const std::string& retry_after = "")
    {
        server.route(posts_path, [min = points[w], times, retry_after, listed = m_listed,
                                  seen = std::make_shared<std::atomic<int>>(0)](const httplib::Request& request,
                                                                                httplib::Response& response) {
            const std::int64_t from = std::stoll(request.get_param_value("min_cursor"));
            const std::int64_t to = std::stoll(request.get_param_value("max_cursor"));
            if (from == min && (times < 0 || (*seen)++ < times)) {
                response.status = 503;
                if (!retry_after.empty())
                    response.set_header("Retry-After", retry_after);
                response.set_content("busy", "text/plain");
                return;
            }
            json list = json::array();
            for (const auto& [time, element] : listed)
                if (time >= from && time < to)
                    list.push_back(element);
            response.set_content(json{{"aweme_list", list}}.dump(), "application/json");
        });
    }
    // A post that busy_posts_query() lists, its video served by the stand-in.
    std::string listed_post(std::size_t w, const std::string& desc, const std::string& bytes)
    {
        const std::string path = post(w, desc, bytes, "listed");
        m_listed.emplace_back(post_time(w), json{{"aweme_id", "74" + std::to_string(m_listed.size())},
                                                 {"desc", desc},
                                                 {"video", {{"play_addr", {{"url_list", {server.url(path)}}}}}}});
        return path;
    }

    static inline const std::string second_bytes = clip(body_length, 's');
    FaultServer faults;

private:
    std::vector<std::pair<std::int64_t, json>> m_listed;
};

// A stall is a second without data here. Only these cases meet one: elsewhere the held and late
// answers of a loaded machine must not pass for stalls.
class VideoRetries
    : public Retries
    , public ::testing::WithParamInterface<std::tuple<RetryCase, int>> {
protected:
    VideoRetries() { settings.stall_timeout = std::chrono::seconds(1); }
};

TEST_P(VideoRetries, SucceedOnALaterTryWithTheWholeFile)
{
    const auto& [fault, jobs] = GetParam();
    fault_first(fault.fault);
    run(Mode::user_videos, three_videos(), sink, jobs, 2);

    const Lines lines = sink.lines();
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二"}));
    EXPECT_TRUE(lines[3].starts_with("视频[二]")) << lines[3];
    EXPECT_NE(lines[3].find(fault.says), std::string::npos) << lines[3];
    EXPECT_TRUE(lines[3].ends_with("，1秒后重试（第1次，共2次）")) << lines[3];
    EXPECT_EQ(Lines(lines.begin() + 4, lines.end()), (Lines{"开始下载第3个视频：三", "已下载了3个视频"}));
    EXPECT_EQ(digests(saved()), digests({{"小明/一.mp4", "1"}, {"小明/二.mp4", second_bytes}, {"小明/三.mp4", "3"}}));
    EXPECT_EQ(faults.requests(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, VideoRetries,
                         ::testing::Combine(::testing::ValuesIn(retry_cases), ::testing::Values(1, 8)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(std::get<1>(test.param)) + "Jobs";
                         });

// With its tries used up, a fault ends the run (or refuses the video) as it does without retries:
// the same lines, but for one retry line a try. The video is the run's only one, so that with
// eight jobs no other is abandoned part way.
TEST_P(VideoRetries, UsedUpEndAsWithoutRetries)
{
    const auto& [fault, jobs] = GetParam();
    fault_first(fault.fault, 1000);
    const std::string message = three_videos(true);
    RecordingSink without;
    run(Mode::user_videos, message, without, jobs, 0);
    const Files files = saved();
    empty_base();
    run(Mode::user_videos, message, sink, jobs, 1);

    const Lines lines = sink.lines();
    EXPECT_EQ(without_retry_lines(lines), without.lines());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_retry_line), 1);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(saved().empty());
    EXPECT_EQ(faults.requests(), 3);
}

// --- A cut video goes on from where it was cut ----------------------------------------------

constexpr std::size_t cut_at = 300000;  // bytes of the first answer before its connection is reset

// The first answer of the second video names its validator (or none) and is reset after cut_at
// bytes; the retry's answer is given the start its Range asked for (0 without a Range).
struct ResumeCase {
    const char* name;
    const char* validator;  // a header line of the first answer, "" for none
    const char* if_range;  // what the retry's If-Range carries; "" when it must ask for no Range
    void (*rest)(FaultServer::Connection& c, std::size_t start);
    const char* refused;  // a piece of the refusal line; nullptr when the whole video is saved
};

const std::string whole_video = clip(body_length, 'r');

// 206 with the Content-Range "bytes first-last/total" and the bytes from first, ETag: etag.
void send_range(FaultServer::Connection& c, std::size_t first, std::size_t total, const std::string& validator)
{
    const std::size_t count = total - first;
    c.send(answer_head(206, "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(count) +
                                "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(total - 1) +
                                "/" + std::to_string(total) + "\r\n" + validator));
    std::string bytes = whole_video;
    bytes.resize(std::max(total, bytes.size()), 'x');
    c.send(std::string_view(bytes).substr(first, count));
}

const ResumeCase resume_cases[] = {
    {"RestWithTheRightRange", "ETag: \"v1\"\r\n", "\"v1\"",
     [](FaultServer::Connection& c, std::size_t start) { send_range(c, start, body_length, "ETag: \"v1\"\r\n"); },
     nullptr},
    {"RestByLastModified", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n", "Tue, 15 Dec 2026 10:00:00 GMT",
     [](FaultServer::Connection& c, std::size_t start) { send_range(c, start, body_length, ""); }, nullptr},
    {"WholeVideoAgain", "ETag: \"v1\"\r\n", "\"v1\"",
     [](FaultServer::Connection& c, std::size_t) {
         c.send(answer_head(200, "Content-Length: " + std::to_string(body_length) + "\r\nETag: \"v1\"\r\n"));
         c.send(whole_video);
     },
     nullptr},
    {"WrongStart", "ETag: \"v1\"\r\n", "\"v1\"",
     [](FaultServer::Connection& c, std::size_t start) { send_range(c, start + 1, body_length, "ETag: \"v1\"\r\n"); },
     "content-range: bytes"},
    {"WrongTotal", "ETag: \"v1\"\r\n", "\"v1\"",
     [](FaultServer::Connection& c, std::size_t start) { send_range(c, start, body_length + 1, "ETag: \"v1\"\r\n"); },
     "content-range: bytes"},
    {"ChangedValidator", "ETag: \"v1\"\r\n", "\"v1\"",
     [](FaultServer::Connection& c, std::size_t start) { send_range(c, start, body_length, "ETag: \"v2\"\r\n"); },
     "视频已经改变"},
    {"NoValidator", "", "",
     [](FaultServer::Connection& c, std::size_t) {
         c.send(answer_head(200, "Content-Length: " + std::to_string(body_length) + "\r\n"));
         c.send(whole_video);
     },
     nullptr},
    {"WeakETag", "ETag: W/\"v1\"\r\n", "",
     [](FaultServer::Connection& c, std::size_t) {
         c.send(answer_head(200, "Content-Length: " + std::to_string(body_length) + "\r\n"));
         c.send(whole_video);
     },
     nullptr},
};

void PrintTo(const ResumeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Resume
    : public Retries
    , public ::testing::WithParamInterface<std::tuple<ResumeCase, int>> {};

TEST_P(Resume, AsksOnlyForTheRestAndKeepsOnlyAWholeVideo)
{
    const auto& [c, jobs] = GetParam();
    struct Asked {
        std::string range, if_range;
    };
    auto asked = std::make_shared<std::vector<Asked>>();
    faults.on("/v.mp4", [c = c, asked](FaultServer::Connection& connection) {
        asked->push_back({connection.request_header("Range"), connection.request_header("If-Range")});
        if (asked->size() == 1) {
            connection.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " +
                                                 std::to_string(body_length) + "\r\n" + c.validator));
            connection.send(std::string_view(whole_video).substr(0, cut_at));
            connection.hold(std::chrono::milliseconds(200));  // the client reads what was sent
            connection.reset();
            return;
        }
        std::size_t start = 0;
        if (connection.request_header("Range").starts_with("bytes="))
            start = std::stoul(connection.request_header("Range").substr(6));
        c.rest(connection, start);
    });
    const std::string message = three_videos();
    run(Mode::user_videos, message, sink, jobs, 1);

    ASSERT_EQ(asked->size(), 2u);
    EXPECT_EQ((*asked)[0].range, "");
    const std::string& range = (*asked)[1].range;
    if (std::string(c.if_range).empty()) {
        EXPECT_EQ(range, "");
        EXPECT_EQ((*asked)[1].if_range, "");
    } else {
        // The bytes the client had when the connection was reset: all that was sent, or a few less.
        ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
        const std::size_t start = std::stoul(range.substr(6));
        EXPECT_GT(start, 0u);
        EXPECT_LE(start, cut_at);
        EXPECT_EQ((*asked)[1].if_range, c.if_range);
    }

    const Lines lines = sink.lines();
    ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二"}));
    EXPECT_NE(lines[3].find("连接中断"), std::string::npos) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(std::string(c.if_range).empty() ? "，1秒后重试（第1次，共1次）"
                                                                   : "MB 处继续（第1次，共1次）"))
        << lines[3];
    Files files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}};
    if (c.refused == nullptr) {
        EXPECT_EQ(Lines(lines.begin() + 4, lines.end()), (Lines{"开始下载第3个视频：三", "已下载了3个视频"}));
        files["小明/二.mp4"] = whole_video;
    } else {
        ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[4].starts_with("下载失败：视频[二]续传的回复不对（")) << lines[4];
        EXPECT_NE(lines[4].find(c.refused), std::string::npos) << lines[4];
        EXPECT_EQ(Lines(lines.begin() + 5, lines.end()), (Lines{"开始下载第3个视频：三", "已下载了2个视频"}));
    }
    EXPECT_EQ(digests(saved()), digests(files));  // no ".part" either
}

INSTANTIATE_TEST_SUITE_P(Cut, Resume, ::testing::Combine(::testing::ValuesIn(resume_cases), ::testing::Values(1, 8)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(std::get<1>(test.param)) + "Jobs";
                         });

// A resumed answer that is not the video's bytes as they are: the bytes kept go with it. With a
// try left the video starts over from its first byte (and is saved whole); without, the video is
// not saved and an earlier copy of its name stays.
struct RefusedRest {
    const char* name;
    const char* head_lines;  // beside the validator, in the 206 that brings the rest
    std::ptrdiff_t shift;  // added to the start of its content-range
    const char* refused;  // a piece of the line
};

const RefusedRest refused_rests[] = {
    {"IdentityThenGzip", "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n", 0, "内容经过 gzip 编码"},
    {"IdentityAndGzipInOneField", "Content-Encoding: identity, gzip\r\n", 0, "内容经过 gzip 编码"},
    {"GzipThenIdentity", "Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", 0, "内容经过 gzip 编码"},
    {"EmptyCoding", "Content-Encoding: identity\r\nContent-Encoding: \r\n", 0, "内容编码标记为空"},
    {"RangeStartsLater", "", 1, "content-range: bytes"},
    {"RangeStartsEarlier", "", -1, "content-range: bytes"},
};

void PrintTo(const RefusedRest& c, std::ostream* out)
{
    *out << c.name;
}

class RestRefused
    : public Retries
    , public ::testing::WithParamInterface<std::tuple<RefusedRest, int, int>> {};

TEST_P(RestRefused, KeepsNoneOfItsBytesAndStartsOverWhereATryIsLeft)
{
    const auto& [c, retries, jobs] = GetParam();
    auto ranges = std::make_shared<std::vector<std::string>>();
    faults.on("/v.mp4", [c = c, ranges](FaultServer::Connection& connection) {
        ranges->push_back(connection.request_header("Range"));
        if (ranges->size() == 1) {
            connection.send(answer_head(200, "Content-Type: video/mp4\r\nContent-Length: " +
                                                 std::to_string(body_length) + "\r\nETag: \"v1\"\r\n"));
            connection.send(std::string_view(whole_video).substr(0, cut_at));
            connection.hold(std::chrono::milliseconds(200));
            connection.reset();
        } else if (ranges->back().starts_with("bytes=")) {
            const auto start = static_cast<std::ptrdiff_t>(std::stoul(ranges->back().substr(6)));
            send_range(connection, static_cast<std::size_t>(start + c.shift), body_length,
                       std::string("ETag: \"v1\"\r\n") + c.head_lines);
        } else {
            send_whole(connection, whole_video);
        }
    });
    const std::string message = three_videos();
    fs::create_directories(base / "小明");
    write_file(base / "小明" / "二.mp4", "an earlier copy");
    run(Mode::user_videos, message, sink, jobs, retries);

    ASSERT_EQ(ranges->size(), retries == 1 ? 2u : 3u);
    EXPECT_TRUE((*ranges)[1].starts_with("bytes=")) << (*ranges)[1];
    const Lines lines = sink.lines();
    ASSERT_GE(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[3].ends_with("MB 处继续（第1次，共" + std::to_string(retries) + "次）")) << lines[3];
    Files files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}};
    if (retries == 1) {
        EXPECT_TRUE(lines[4].starts_with("下载失败：视频[二]续传的回复不对（")) << lines[4];
        EXPECT_NE(lines[4].find(c.refused), std::string::npos) << lines[4];
        EXPECT_EQ(lines.back(), "已下载了2个视频");
        files["小明/二.mp4"] = "an earlier copy";
    } else {
        EXPECT_EQ((*ranges)[2], "");  // from the first byte
        EXPECT_TRUE(lines[4].starts_with("视频[二]续传的回复不对（")) << lines[4];
        EXPECT_NE(lines[4].find(c.refused), std::string::npos) << lines[4];
        EXPECT_TRUE(lines[4].ends_with("秒后重试（第2次，共2次）")) << lines[4];
        EXPECT_EQ(lines.back(), "已下载了3个视频");
        // The earlier copy is not vouched for as this video's (no index, other bytes): it stays,
        // and the whole video takes the next free name.
        files["小明/二.mp4"] = "an earlier copy";
        files["小明/二(2).mp4"] = whole_video;
    }
    EXPECT_EQ(digests(saved()), digests(files));  // no ".part" either
}

INSTANTIATE_TEST_SUITE_P(Cut, RestRefused,
                         ::testing::Combine(::testing::ValuesIn(refused_rests), ::testing::Values(1, 2),
                                            ::testing::Values(1, 8)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::to_string(std::get<1>(test.param)) + "Retries_" +
                                    std::to_string(std::get<2>(test.param)) + "Jobs";
                         });

TEST_F(Retries, ABusyPostsQuerySucceedsOnALaterTry)
{
    listed_post(0, "一", "1");
    listed_post(1, "二", "2");
    busy_posts_query(1, 1);
    const std::string message = user("listed");
    run(Mode::user_videos, message, sink, 1, 2);

    const Lines lines = sink.lines();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "服务器 " + server.host() + " 返回 HTTP 503，1秒后重试（第1次，共2次）");
    EXPECT_EQ(without_retry_lines(lines),
              (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二", "已下载了2个视频"}));
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}, {"小明/二.mp4", "2"}}));
}

// The run's own retry line is one of its lines: with eight jobs it still comes after every line
// of the videos before it, those of a late first video too.
TEST_F(Retries, ARetryLineOfTheRunKeepsItsPlaceWithEightJobs)
{
    const std::string late = listed_post(0, "一", clip(50000, 'a'));
    serve_late(server, late, clip(50000, 'a'));
    listed_post(0, "二", "2");
    listed_post(1, "三", "3");
    busy_posts_query(1, 1, "0");
    const std::string message = user("listed");
    RecordingSink one;
    run(Mode::user_videos, message, one, 1, 2);
    empty_base();
    busy_posts_query(1, 1, "0");  // busy once more
    run(Mode::user_videos, message, sink, 8, 2);

    EXPECT_EQ(one.lines(), (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二",
                                  "服务器 " + server.host() + " 返回 HTTP 503，0秒后重试（第1次，共2次）",
                                  "开始下载第3个视频：三", "已下载了3个视频"}));
    EXPECT_EQ(sink.lines(), one.lines());
}

TEST_F(Retries, ABusyPostsQueryWithItsTriesUsedUpEndsTheRunAsWithoutRetries)
{
    listed_post(0, "一", "1");
    listed_post(1, "二", "2");
    busy_posts_query(1, -1, "0");
    const std::string message = user("listed");
    RecordingSink without;
    run(Mode::user_videos, message, without, 1, 0);
    empty_base();
    run(Mode::user_videos, message, sink, 1, 2);

    const Lines lines = sink.lines();
    EXPECT_EQ(without_retry_lines(lines), without.lines());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_retry_line), 2);
    EXPECT_TRUE(one_failure_line(lines));
    EXPECT_NE(lines.back().find("HTTP 503"), std::string::npos) << lines.back();
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}}));
}

// A stop during the wait before another try ends the wait at once: the fault stands (the video
// is refused) and the run stops. Were the 60 s waits of the three tries waited out, the test
// would outlast its time-out.
TEST_F(Retries, AStopDuringAWaitEndsItAtOnce)
{
    const std::string path = post(0, "一", "1");
    serve_status(server, path, 503, {{"Retry-After", "60"}});
    post(0, "二", "2");
    sink.on_log = [this](std::string_view line) {
        if (is_retry_line(std::string(line)))
            sink.stop();
    };
    run(Mode::user_videos, user(), sink, 1, 3);

    EXPECT_EQ(sink.lines(),
              (Lines{profile, "开始下载第1个视频：一", "视频[一]的地址返回 HTTP 503，60秒后重试（第1次，共3次）",
                     "下载失败：视频[一]的地址返回 HTTP 503，没有保存", "停止下载视频!", "停止下载视频!",
                     "已下载了0个视频"}));
    EXPECT_TRUE(saved().empty());
    EXPECT_EQ(server.requests_to(path).size(), 1u);
}

// The same with eight jobs: the first video waits to try again while seven others are held
// back and the run waits to start the ninth. The stop ends the wait, the seven finish, and
// neither the ninth nor the tenth starts.
TEST_F(Retries, AStopDuringAWaitEndsItAtOnceWithEightJobs)
{
    const std::string first = post(0, "视频1", "1");
    server.route(first, [held = hold](const httplib::Request&, httplib::Response& response) {
        held->wait_held(7);  // every video the run can start has started
        response.status = 503;
        response.set_header("Retry-After", "60");
        response.set_content("busy", "text/plain");
    });
    Lines expected{profile, "开始下载第1个视频：视频1", "视频[视频1]的地址返回 HTTP 503，60秒后重试（第1次，共3次）",
                   "下载失败：视频[视频1]的地址返回 HTTP 503，没有保存"};
    Files files;
    for (int i = 2; i <= 10; ++i) {
        const std::string name = "视频" + std::to_string(i);
        const std::string bytes = clip(20000, static_cast<char>('a' + i));
        serve_held(server, post(0, name, bytes), bytes, hold);
        if (i <= 8) {
            expected.push_back("开始下载第" + std::to_string(i) + "个视频：" + name);
            files["小明/" + name + ".mp4"] = bytes;
        }
    }
    expected.insert(expected.end(), {"停止下载视频!", "停止下载视频!", "已下载了7个视频"});
    sink.on_log = [this](std::string_view line) {
        if (is_retry_line(std::string(line))) {
            sink.stop();
            hold->open();
        }
    };
    run(Mode::user_videos, user(), sink, 8, 3);

    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(digests(saved()), digests(files));
    EXPECT_TRUE(server.requests_to("/media/MS4wLjABAAAA/p9.mp4").empty());
    EXPECT_TRUE(server.requests_to("/media/MS4wLjABAAAA/p10.mp4").empty());
}

// --- The next list asked for ahead ---------------------------------------------------------

// With eight jobs a run asks for its next list (month window, page) while every worker is
// busy, not once the list's last video has started: here while the first eight of the first
// list's twelve videos are held, so before the ninth can start. The log and the files are those
// of one job.
class NextList
    : public Batch
    , public ::testing::WithParamInterface<Mode> {};

TEST_P(NextList, IsAskedForWhileEveryWorkerIsBusy)
{
    const bool user_run = GetParam() == Mode::user_videos;
    const std::string message = user_run ? user() : collection(12);
    Lines expected = user_run ? Lines{profile} : Lines{header_line(12), path_line()};
    Files files;
    for (int i = 1; i <= 12; ++i) {
        const std::string desc = "视频" + std::to_string(i);
        const std::string name = user_run ? desc : "第" + std::to_string(i) + "集-" + desc;
        const std::string bytes = clip(30000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
        serve_held(server, user_run ? post(0, desc, bytes) : episode(desc, bytes), bytes, hold);
        expected.push_back(user_run ? "开始下载第" + std::to_string(i) + "个视频：" + name : "开始下载 " + name);
        files[(user_run ? "小明/" : "作者-合集/") + name + ".mp4"] = bytes;
    }
    expected.push_back(user_run ? "已下载了12个视频" : "下载任务已结束 :)");
    const auto second_list_asked = [&] {
        for (const standin::Recorded& request : server.requests_to(user_run ? posts_path : episodes_path))
            if (user_run ? request.param("min_cursor") == std::to_string(points[1]) : request.param("cursor") == "10")
                return true;
        return false;
    };

    std::thread running([&] { run(GetParam(), message, sink, 8); });
    EXPECT_TRUE(hold->wait_held(8));
    bool asked = false;
    for (int i = 0; i < 6000 && !asked; ++i) {  // a bound, not a timing: held, the run can only ask
        asked = second_list_asked();
        if (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(asked) << "the second list was not asked for while eight videos were held";
    hold->open();
    running.join();

    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(digests(saved()), digests(files));
}

INSTANTIATE_TEST_SUITE_P(Runs, NextList, ::testing::Values(Mode::user_videos, Mode::collection), mode_name);

// Twelve episodes in two pages, listed by the test's own episodes route, so that the second
// page can be answered otherwise.
class PagesAhead : public Retries {
protected:
    PagesAhead()
    {
        message = collection(12);
        for (int i = 1; i <= 12; ++i) {
            const std::string path = "/media/listed" + std::to_string(i) + ".mp4";
            const std::string bytes = clip(40000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            if (i == 1)
                serve_late(server, path, bytes);  // the last of the first page's to end
            else
                server.add_media(path, bytes);
            media.emplace_back(path, bytes);
            listed.push_back({{"aweme_id", "75" + std::to_string(i)},
                              {"desc", "视频" + std::to_string(i)},
                              {"video", {{"play_addr", {{"url_list", {server.url(path)}}}}}}});
            start_lines.push_back("开始下载 第" + std::to_string(i) + "集-视频" + std::to_string(i));
        }
    }

    // The second page answers status (with Retry-After: retry_after) the first times times
    // (every time for -1), calling asked first.
    void second_page_answers(
        int status, int times, const std::string& retry_after = "0", std::function<void()> asked = [] {})
    {
        server.route(episodes_path, [status, times, retry_after, asked, listed = listed,
                                     seen = std::make_shared<std::atomic<int>>(0)](const httplib::Request& request,
                                                                                   httplib::Response& response) {
            const std::size_t cursor = std::stoul(request.get_param_value("cursor"));
            if (cursor == 10)
                asked();
            if (cursor == 10 && (times < 0 || (*seen)++ < times)) {
                response.status = status;
                response.set_header("Retry-After", retry_after);
                response.set_content("not now", "text/plain");
                return;
            }
            json page = json::array();
            for (std::size_t i = cursor; i < listed.size() && i < cursor + 10; ++i)
                page.push_back(listed[i]);
            response.set_content(json{{"aweme_list", page}, {"status_code", 0}}.dump(), "application/json");
        });
    }

    // The first page's first eight episodes are held until hold opens: with eight jobs every
    // worker is then busy when the run comes to the ninth.
    void hold_first_eight()
    {
        for (std::size_t i = 0; i < 8; ++i)
            serve_held(server, media[i].first, media[i].second, hold);
    }

    std::string message;
    json listed = json::array();
    std::vector<std::pair<std::string, std::string>> media;  // path, bytes
    Lines start_lines;
};

// A retry of a page asked for ahead is logged where that query stands with one job: after the
// start lines of the page before it.
TEST_F(PagesAhead, ARetryOfThePageKeepsItsPlace)
{
    second_page_answers(503, 1);
    RecordingSink one;
    run(Mode::collection, message, one, 1, 2);
    empty_base();
    hold_first_eight();
    second_page_answers(503, 1, "0", [held = hold] { held->open(); });
    run(Mode::collection, message, sink, 8, 2);

    Lines expected{header_line(12), path_line()};
    for (std::size_t i = 0; i < start_lines.size(); ++i) {
        expected.push_back(start_lines[i]);
        if (i == 9)
            expected.push_back("服务器 " + server.host() + " 返回 HTTP 503，0秒后重试（第1次，共2次）");
    }
    expected.push_back("下载任务已结束 :)");
    EXPECT_EQ(one.lines(), expected);
    EXPECT_EQ(sink.lines(), one.lines());
}

// A page asked for ahead that fails ends the run where the query stands with one job: every
// episode of the page before it has started, none after it starts, and its failure line is the
// run's last. What was under way is whole or gone.
TEST_F(PagesAhead, AFailureOfThePageEndsTheRunAfterThePageBefore)
{
    hold_first_eight();
    second_page_answers(404, -1, "0", [held = hold] { held->open(); });
    run(Mode::collection, message, sink, 8);

    Lines lines = sink.lines();
    ASSERT_EQ(lines.size(), 13u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines.back().find("HTTP 404"), std::string::npos) << lines.back();
    lines.pop_back();
    Lines expected{header_line(12), path_line()};
    expected.insert(expected.end(), start_lines.begin(), start_lines.begin() + 10);
    EXPECT_EQ(lines, expected);
    for (const auto& [name, bytes] : saved())
        EXPECT_EQ(bytes.size(), 40000 + std::stoul(name.substr(name.find("视频") + 6))) << name;  // none cut
    for (int i = 11; i <= 12; ++i)
        EXPECT_TRUE(server.requests_to("/media/listed" + std::to_string(i) + ".mp4").empty());
}

// A page that fails mid-run, with keep going and an episode refused before it: with eight jobs
// the log and the files are those of one job (every episode listed before it finished and logged
// in order, then the failure line; no start line for an episode never asked for).
TEST_F(PagesAhead, AFailingPageGivesTheLogAndFilesOfOneJob)
{
    settings.options.keep_going = true;
    serve_status(server, media[4].first, 404);
    second_page_answers(500, -1);
    RecordingSink one;
    run(Mode::collection, message, one, 1);
    const Files files = saved();
    empty_base();

    run(Mode::collection, message, sink, 8);

    EXPECT_EQ(sink.lines(), one.lines());
    EXPECT_EQ(one.lines().size(), 14u) << ::testing::PrintToString(one.lines());
    EXPECT_NE(one.lines().back().find("HTTP 500"), std::string::npos) << one.lines().back();
    EXPECT_EQ(digests(saved()), digests(files));
    EXPECT_EQ(files.size(), 9u);
}

// A stop while the run waits to ask again for a page it asked for ahead ends the wait at once,
// and the page is left unused, as with one job, which would not have asked for it; the retry
// line comes before the stop lines. The eight episodes under way finish.
TEST_F(PagesAhead, AStopDuringItsRetryWaitLeavesThePageUnused)
{
    hold_first_eight();
    second_page_answers(503, -1, "60", [this, held = hold] {
        sink.stop();
        held->open();
    });
    run(Mode::collection, message, sink, 8, 3);

    Lines expected{header_line(12), path_line()};
    expected.insert(expected.end(), start_lines.begin(), start_lines.begin() + 8);
    expected.insert(expected.end(), {"服务器 " + server.host() + " 返回 HTTP 503，60秒后重试（第1次，共3次）",
                                     "停止下载视频!", "停止下载视频!", "下载任务已结束 :)"});
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(saved().size(), 8u);
}

// --- Stop and hard interrupt with eight jobs -----------------------------------------------

// Ten videos held back after their first piece; the run starts eight and waits to start the
// ninth.
class EightJobs
    : public Batch
    , public ::testing::WithParamInterface<Mode> {
protected:
    std::string ten_held_videos()
    {
        const Mode mode = GetParam();
        const std::string message = mode == Mode::user_videos ? user() : collection(12);
        for (int i = 1; i <= 10; ++i) {
            const std::string bytes = clip(30000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            const std::string desc = "视频" + std::to_string(i);
            paths.push_back(mode == Mode::user_videos ? post(0, desc, bytes) : episode(desc, bytes));
            serve_held(server, paths.back(), bytes, hold);
            if (i > 8)
                continue;
            const std::string name = mode == Mode::user_videos ? desc : "第" + std::to_string(i) + "集-" + desc;
            start_lines.push_back(mode == Mode::user_videos ? "开始下载第" + std::to_string(i) + "个视频：" + name
                                                            : "开始下载 " + name);
            first_eight[(mode == Mode::user_videos ? "小明/" : "作者-合集/") + name + ".mp4"] = bytes;
        }
        if (mode == Mode::collection)
            for (int i = 11; i <= 12; ++i)
                episode("视频" + std::to_string(i), "x");
        return message;
    }

    Lines first_lines() const
    {
        Lines lines = GetParam() == Mode::user_videos ? Lines{profile} : Lines{header_line(12), path_line()};
        lines.insert(lines.end(), start_lines.begin(), start_lines.end());
        return lines;
    }

    std::vector<std::string> paths;
    Lines start_lines;  // of the first eight
    Files first_eight;
};

TEST_P(EightJobs, AStopStartsNoMoreVideosAndLetsThoseUnderWayFinish)
{
    const std::string message = ten_held_videos();
    std::thread running([&] { run(GetParam(), message, sink, 8); });
    const bool held = hold->wait_held(8);
    sink.stop();
    hold->open();
    running.join();
    ASSERT_TRUE(held);

    Lines expected = first_lines();
    expected.insert(expected.end(), {"停止下载视频!", "停止下载视频!",
                                     GetParam() == Mode::user_videos ? "已下载了8个视频" : "下载任务已结束 :)"});
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(digests(saved()), digests(first_eight));  // whole, and no ".part"
    EXPECT_TRUE(server.requests_to(paths[8]).empty());
    EXPECT_TRUE(server.requests_to(paths[9]).empty());
}

TEST_P(EightJobs, AHardInterruptAbandonsEveryVideoUnderWayAndKeepsNoFile)
{
    settings.stall_timeout = std::chrono::seconds(30);  // the interrupt, not a stall, ends them
    InterruptibleSink interruptible;
    const std::string message = ten_held_videos();
    std::thread running([&] { run(GetParam(), message, interruptible, 8); });
    const bool held = hold->wait_held(8);
    interruptible.interrupt();
    running.join();
    ASSERT_TRUE(held);

    Lines expected = first_lines();
    expected.emplace_back("下载失败：下载已中断");
    EXPECT_EQ(interruptible.lines(), expected);
    EXPECT_EQ(digests(saved()), Files{});  // no ".part" either
    EXPECT_TRUE(server.requests_to(paths[8]).empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, EightJobs, ::testing::Values(Mode::user_videos, Mode::collection), mode_name);

// --- The download archive ------------------------------------------------------------------

class Archive
    : public Batch
    , public ::testing::WithParamInterface<Mode> {
protected:
    Archive() { settings.options.archive = archive_path.string(); }

    fs::path archive_path = temp.path() / "archive.txt";
};

TEST_P(Archive, ASecondRunSkipsEveryVideoOfTheFirstWithoutFetchingIt)
{
    const Mode mode = GetParam();
    const std::string message = mode == Mode::user_videos ? user() : collection(12);
    Lines skipped = mode == Mode::user_videos ? Lines{profile} : Lines{header_line(12), path_line()};
    for (int i = 1; i <= 12; ++i) {
        const std::string desc = "视频" + std::to_string(i);
        if (mode == Mode::user_videos)
            post(static_cast<std::size_t>(i / 5), desc, clip(5000, 'a'));
        else
            episode(desc, clip(5000, 'a'));
        skipped.push_back("已下载过，跳过：" +
                          (mode == Mode::user_videos ? desc : "第" + std::to_string(i) + "集-" + desc));
    }
    skipped.emplace_back(mode == Mode::user_videos ? "已下载了0个视频" : "下载任务已结束 :)");
    RecordingSink first;
    run(mode, message, first, 4);
    EXPECT_EQ(first.lines().back(), mode == Mode::user_videos ? "已下载了12个视频" : "下载任务已结束 :)");
    EXPECT_EQ(file_lines(archive_path).size(), 12u);
    const Files files = saved();
    server.clear_requests();

    run(mode, message, sink, 4);

    EXPECT_EQ(sink.lines(), skipped);
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.path.starts_with("/media/")) << request.path;
    EXPECT_EQ(digests(saved()), digests(files));
    EXPECT_EQ(file_lines(archive_path).size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Runs, Archive, ::testing::Values(Mode::user_videos, Mode::collection), mode_name);

TEST_F(Batch, TwoRunsAppendingToOneArchiveAtOnceLoseNoLine)
{
    settings.options.archive = (temp.path() / "archive.txt").string();
    const std::string first = user("MS4wFirst", "小明");
    const std::string second = user("MS4wSecond", "小红");
    // Ids are the stand-in's, given in the order the posts are added.
    Lines ids;
    for (int i = 1; i <= 20; ++i) {
        post(static_cast<std::size_t>(i % 3), "甲" + std::to_string(i), clip(3000, 'a'), "MS4wFirst");
        post(static_cast<std::size_t>(i % 3), "乙" + std::to_string(i), clip(3000, 'b'), "MS4wSecond");
    }
    for (std::int64_t id = 7200000000000000001; id <= 7200000000000000040; ++id)
        ids.push_back("douyin " + std::to_string(id));

    RecordingSink other;
    std::thread one([&] { run(Mode::user_videos, first, sink, 4); });
    std::thread two([&] { run(Mode::user_videos, second, other, 4); });
    one.join();
    two.join();

    EXPECT_EQ(sink.lines().back(), "已下载了20个视频");
    EXPECT_EQ(other.lines().back(), "已下载了20个视频");
    Lines recorded = file_lines(temp.path() / "archive.txt");
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, ids);
}

TEST_F(Batch, ARefusedVideoAndOneWithoutAnIdAreNotRecorded)
{
    settings.options.archive = (temp.path() / "archive.txt").string();
    post(0, "一", "1");  // the stand-in's first id
    serve_status(server, post(0, "二", "2"), 403);
    server.add_media("/media/noid.mp4", "3");
    server.add_raw_post("MS4wLjABAAAA", post_time(0) + 500,
                        {{"desc", "三"}, {"video", {{"play_addr", {{"url_list", {server.url("/media/noid.mp4")}}}}}}});
    const std::string message = user();
    RecordingSink first;
    run(Mode::user_videos, message, first, 4);
    EXPECT_EQ(first.lines().back(), "已下载了2个视频");
    EXPECT_EQ(file_lines(temp.path() / "archive.txt"), Lines{"douyin 7200000000000000001"});
    server.clear_requests();

    run(Mode::user_videos, message, sink, 4);

    EXPECT_EQ(sink.lines(),
              (Lines{profile, "已下载过，跳过：一", "开始下载第2个视频：二",
                     "下载失败：视频[二]的地址返回 HTTP 403，没有保存", "开始下载第3个视频：三", "已下载了1个视频"}));
    EXPECT_EQ(server.requests_to("/media/noid.mp4").size(), 1u);
    EXPECT_EQ(server.requests_to("/media/MS4wLjABAAAA/p2.mp4").size(), 1u);
    EXPECT_TRUE(server.requests_to("/media/MS4wLjABAAAA/p1.mp4").empty());
    EXPECT_EQ(file_lines(temp.path() / "archive.txt"), Lines{"douyin 7200000000000000001"});
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}}));
}

// A video listed twice in one run (the same id) is fetched and saved once, whatever the jobs and
// with the archive on or off: the second listing is skipped though the first may still be under
// way or on its way to the disk, and the end line counts the one file.
class ListedTwice
    : public Batch
    , public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    // The stand-in's first id listed as "一", its answer late, then listed again as second; the
    // archive on as the parameter says. The video's address.
    std::string list_twice(const std::string& second)
    {
        if (std::get<1>(GetParam()))
            settings.options.archive = (temp.path() / "archive.txt").string();
        const std::string path = post(0, "一", clip(3000, 'a'));
        serve_late(server, path, clip(3000, 'a'));
        server.add_raw_post("MS4wLjABAAAA", post_time(0) + 500,
                            {{"aweme_id", "7200000000000000001"},
                             {"desc", second},
                             {"video", {{"play_addr", {{"url_list", {server.url(path)}}}}}}});
        return path;
    }
};

TEST_P(ListedTwice, IsFetchedOnce)
{
    const auto [jobs, with_archive] = GetParam();
    const std::string path = list_twice("一");
    run(Mode::user_videos, user(), sink, jobs);

    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：一", "已下载过，跳过：一", "已下载了1个视频"}));
    EXPECT_EQ(server.requests_to(path).size(), 1u);
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", clip(3000, 'a')}}));
    if (with_archive) {
        EXPECT_EQ(file_lines(temp.path() / "archive.txt"), Lines{"douyin 7200000000000000001"});
    }
}

// Listed again under another description, a video is skipped under the name its file has, and
// that description stays free for the next video that has it.
TEST_P(ListedTwice, UnderAnotherNameIsSkippedUnderItsFilesName)
{
    const std::string path = list_twice("二");
    post(1, "二", clip(2000, 'b'));
    run(Mode::user_videos, user(), sink, std::get<0>(GetParam()));

    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：一", "已下载过，跳过：一", "开始下载第3个视频：二",
                                   "已下载了2个视频"}));
    EXPECT_EQ(server.requests_to(path).size(), 1u);
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", clip(3000, 'a')}, {"小明/二.mp4", clip(2000, 'b')}}));
}

// A listing that failed saved nothing: the next listing of the video fetches it again, with its
// own start line, never a skip line.
TEST_P(ListedTwice, WhoseFirstListingFailedIsFetchedAgain)
{
    const std::string path = list_twice("一");
    serve_status(server, path, 403);
    EXPECT_EQ(run(Mode::user_videos, user(), sink, std::get<0>(GetParam())), RunOutcome::failed);

    const std::string refused = "下载失败：视频[一]的地址返回 HTTP 403，没有保存";
    EXPECT_EQ(sink.lines(),
              (Lines{profile, "开始下载第1个视频：一", refused, "开始下载第2个视频：一", refused, "已下载了0个视频"}));
    EXPECT_EQ(server.requests_to(path).size(), 2u);
    EXPECT_EQ(saved(), Files{});
}

INSTANTIATE_TEST_SUITE_P(JobsAndArchive, ListedTwice, ::testing::Combine(::testing::Values(1, 8), ::testing::Bool()));

// --- Videos of the same name ---------------------------------------------------------------

// Three videos of one description and another between them: each keeps a file, the later ones
// numbered in list order, though the first ends last. The archive holds a line per file, and
// runs into the same folder give every video the name it had.
class SameNames
    : public Batch
    , public ::testing::WithParamInterface<int> {};

TEST_P(SameNames, EachVideoKeepsAFileNumberedInListOrder)
{
    const int jobs = GetParam();
    const fs::path archive = temp.path() / "archive.txt";
    settings.options.archive = archive.string();
    serve_late(server, post(0, "同名", clip(60000, 'a')), clip(60000, 'a'));
    post(0, "别的", clip(1000, 'x'));
    post(1, "同名", clip(2000, 'b'));
    post(2, "同名", clip(3000, 'c'));
    const std::string message = user();
    const Lines expected{profile,
                         "开始下载第1个视频：同名",
                         "开始下载第2个视频：别的",
                         "开始下载第3个视频：同名(2)",
                         "开始下载第4个视频：同名(3)",
                         "已下载了4个视频"};
    const Files files{{"小明/同名.mp4", clip(60000, 'a')},
                      {"小明/别的.mp4", clip(1000, 'x')},
                      {"小明/同名(2).mp4", clip(2000, 'b')},
                      {"小明/同名(3).mp4", clip(3000, 'c')}};

    run(Mode::user_videos, message, sink, jobs);
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(digests(saved()), digests(files));
    EXPECT_EQ(file_lines(archive).size(), files.size());

    RecordingSink skipping;
    run(Mode::user_videos, message, skipping, jobs);
    EXPECT_EQ(skipping.lines(), (Lines{profile, "已下载过，跳过：同名", "已下载过，跳过：别的",
                                       "已下载过，跳过：同名(2)", "已下载过，跳过：同名(3)", "已下载了0个视频"}));

    settings.options.archive.clear();
    RecordingSink again;
    run(Mode::user_videos, message, again, jobs);
    EXPECT_EQ(again.lines(), expected);
    EXPECT_EQ(digests(saved()), digests(files));
}

INSTANTIATE_TEST_SUITE_P(Jobs, SameNames, ::testing::Values(1, 8));

// --- Keep going ----------------------------------------------------------------------------

// The second of four videos is reset on every try. With keep going the run logs its failure line
// and saves every other video, then says how many failed, and fails; the log reads the same with
// eight jobs. Without it the run ends at that video, as ever.
class KeepGoing
    : public Retries
    , public ::testing::WithParamInterface<int> {};

TEST_P(KeepGoing, SavesEveryOtherVideoAndListsTheFailure)
{
    fault_first(retry_cases[0].fault, 1000);
    const std::string message = three_videos();
    post(0, "四", "4");
    settings.options.keep_going = true;
    const RunOutcome outcome = run(Mode::user_videos, message, sink, GetParam(), 1);

    const Lines lines = sink.lines();
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二"}));
    EXPECT_TRUE(lines[3].ends_with("，1秒后重试（第1次，共1次）")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("下载失败：视频[二]：从服务器 127.0.0.1:")) << lines[4];
    EXPECT_NE(lines[4].find("接收数据时连接中断"), std::string::npos) << lines[4];
    EXPECT_EQ(Lines(lines.begin() + 5, lines.end()),
              (Lines{"开始下载第3个视频：三", "开始下载第4个视频：四", "有1个视频下载失败", "已下载了3个视频"}));
    EXPECT_EQ(outcome, RunOutcome::failed);
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}, {"小明/四.mp4", "4"}}));
    EXPECT_EQ(faults.requests(), 2);

    empty_base();
    settings.options.keep_going = false;
    RecordingSink without;
    EXPECT_EQ(run(Mode::user_videos, message, without, 1, 1), RunOutcome::failed);
    const Lines ended = without.lines();
    ASSERT_EQ(ended.size(), 5u) << ::testing::PrintToString(ended);
    EXPECT_TRUE(ended.back().starts_with("下载失败：从服务器 127.0.0.1:")) << ended.back();
    EXPECT_NE(ended.back().find("接收数据时连接中断"), std::string::npos) << ended.back();
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}}));
}

INSTANTIATE_TEST_SUITE_P(Jobs, KeepGoing, ::testing::Values(1, 8));

// --- How far a run is --------------------------------------------------------------------

class Progress
    : public Batch
    , public ::testing::WithParamInterface<Mode> {};

// Each video counts once as handled, whether saved, skipped as saved before, or not given, and
// with one job or eight; the total is the count the service gave; every byte saved was told.
TEST_P(Progress, EveryVideoCountsOnceAsHandled)
{
    const Mode mode = GetParam();
    settings.options.archive = (temp.path() / "archive.txt").string();
    const std::string message = mode == Mode::user_videos ? user() : collection(12);
    const std::int64_t total = mode == Mode::user_videos ? 42 : 12;  // the profile says 42
    std::uint64_t bytes = 0;
    for (int i = 1; i <= 12; ++i) {
        const std::string body = clip(20000 + static_cast<std::size_t>(i), 'p');
        const std::string path = mode == Mode::user_videos
                                     ? post(static_cast<std::size_t>(i / 5), "视频" + std::to_string(i), body)
                                     : episode("视频" + std::to_string(i), body);
        if (i == 3)
            serve_status(server, path, 403);
        else
            bytes += body.size();
    }
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> counted;
    for (std::int64_t n = 0; n <= 12; ++n)
        counted.emplace_back(n, total);

    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        fs::remove(temp.path() / "archive.txt");
        RecordingSink first;
        run(mode, message, first, jobs);
        EXPECT_EQ(first.handled_calls(), counted);
        EXPECT_GE(first.bytes_told(), bytes);
        EXPECT_EQ(first.outcomes(), std::vector<RunOutcome>{RunOutcome::failed});  // the refused one

        RecordingSink again;  // skips all but the refused one
        run(mode, message, again, jobs);
        EXPECT_EQ(again.handled_calls(), counted);
        EXPECT_LT(again.bytes_told(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Progress, ::testing::Values(Mode::user_videos, Mode::collection), mode_name);

// A run that fails before its videos never says how far it is, and tells its outcome once.
TEST_F(Batch, AFailureBeforeTheVideosTellsNoCount)
{
    run(Mode::collection, "没有链接", sink, 1);
    EXPECT_TRUE(sink.handled_calls().empty());
    EXPECT_EQ(sink.outcomes(), std::vector<RunOutcome>{RunOutcome::failed});
}

}  // namespace

namespace {

// --- Runs into a folder that holds videos already ------------------------------------------

// One video as a list gives it: its id, description and bytes.
struct Listed {
    std::string id, desc, bytes;
};

class SavedBefore : public Batch {
protected:
    // A user (or a collection) named alike whatever key says, so that its runs share one folder,
    // listing videos in that order; returns its share message.
    std::string listing(Mode mode, const std::string& key, const std::vector<Listed>& videos)
    {
        json elements = json::array();
        for (std::size_t i = 0; i < videos.size(); ++i) {
            const std::string path = "/media/v" + videos[i].id + ".mp4";
            server.add_media(path, videos[i].bytes);
            json element = {{"aweme_id", videos[i].id},
                            {"desc", videos[i].desc},
                            {"video", {{"play_addr", {{"url_list", {server.url(path)}}}}}}};
            const std::int64_t time = points[0] + day_ms + static_cast<std::int64_t>(i) * 1000;
            element["create_time"] = time / 1000;
            if (mode == Mode::user_videos)
                server.add_raw_post("MS4w" + key, time, element);
            else
                server.add_raw_episode("71" + key, element);
        }
        if (mode == Mode::user_videos)
            return user("MS4w" + key, "小明");
        server.add_mix("71" + key, {{"mix_name", "合集"},
                                    {"author", {{"nickname", "作者"}}},
                                    {"statis", {{"updated_to_episode", videos.size()}}}});
        return "一起看合集~ " + server.mix_share("c" + key, "71" + key);
    }

    fs::path folder(Mode mode) const { return base / (mode == Mode::user_videos ? "小明" : "作者-合集"); }

    // The folder's videos, by name without ".mp4".
    Files videos_in(Mode mode) const
    {
        Files found;
        for (const auto& [name, bytes] : files_below(folder(mode)))
            found[name.substr(0, name.size() - 4)] = bytes;
        return found;
    }
};

// Two runs into one folder, the list changed between them: a new video listed first takes the
// place (and the description, or the episode number, or the fallback name's count) of one saved
// before, and one video is gone upstream. Every video ever saved is still on disk, once, under a
// name that holds it, and every skip line names the file that holds its video.
class ListChanged
    : public SavedBefore
    , public ::testing::WithParamInterface<std::tuple<Mode, bool, int>> {};

TEST_P(ListChanged, KeepsEveryVideoEverSaved)
{
    const auto [mode, with_archive, jobs] = GetParam();
    if (with_archive)
        settings.options.archive = (temp.path() / "archive.txt").string();
    const Listed a{"7300000000000000001", "同名", clip(5000, 'a')};
    const Listed b{"7300000000000000002", "同名", clip(6000, 'b')};
    const Listed c{"7300000000000000003", "", clip(7000, 'c')};
    const Listed d{"7300000000000000004", "", clip(8000, 'd')};
    const Listed e{"7300000000000000005", "别的", clip(9000, 'e')};

    RecordingSink first;
    run(mode, listing(mode, "1", {b, c, d, e}), first, jobs);
    const Files before = videos_in(mode);
    ASSERT_EQ(before.size(), 4u) << ::testing::PrintToString(first.lines());
    run(mode, listing(mode, "2", {a, d, b, e}), sink, jobs);  // c gone upstream

    const Files after = videos_in(mode);
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(after.count(name) ? after.at(name).size() : 0, bytes.size()) << name << " was replaced";
    std::multiset<std::string> held;
    for (const auto& [name, bytes] : after)
        held.insert(bytes);
    EXPECT_EQ(held, (std::multiset<std::string>{a.bytes, b.bytes, c.bytes, d.bytes, e.bytes}))
        << ::testing::PrintToString(sink.lines());
    for (const std::string& line : sink.lines()) {
        if (!line.starts_with("已下载过，跳过："))
            continue;
        const std::string name = line.substr(std::string_view("已下载过，跳过：").size());
        EXPECT_TRUE(after.count(name) && before.count(name) && after.at(name) == before.at(name)) << line;
    }

    // A third run of the same list gives every video the name it had in the second.
    RecordingSink third;
    run(mode, listing(mode, "3", {a, d, b, e}), third, jobs);
    const auto names_of = [](const Lines& lines) {
        Lines names;
        for (const std::string& line : lines)
            if (line.starts_with("开始下载") || line.starts_with("已下载过"))
                names.push_back(line.substr(line.rfind("：") == std::string::npos ? 0 : line.rfind("：")));
        return names;
    };
    if (!with_archive) {
        EXPECT_EQ(names_of(third.lines()), names_of(sink.lines()));
    }
    EXPECT_EQ(videos_in(mode), after);
}

INSTANTIATE_TEST_SUITE_P(Runs, ListChanged,
                         ::testing::Combine(::testing::Values(Mode::user_videos, Mode::collection), ::testing::Bool(),
                                            ::testing::Values(1, 8)));

// Files of the user's own at a plain and at a numbered name are left alone, in a folder with an
// index (the new videos take the next free names) and in one without (the videos' bytes differ,
// so they go to the next free names, each with one line saying where).
class OwnFiles
    : public SavedBefore
    , public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(OwnFiles, AreLeftAlone)
{
    const auto [with_index, jobs] = GetParam();
    const std::string message = listing(
        Mode::user_videos, "1",
        {{"7300000000000000001", "x", "1"}, {"7300000000000000002", "x", "2"}, {"7300000000000000003", "y", "3"}});
    fs::create_directory(folder(Mode::user_videos));
    write_file(folder(Mode::user_videos) / "x(2).mp4", "mine");
    write_file(folder(Mode::user_videos) / "y.mp4", "mine too");
    if (with_index)
        write_file(folder(Mode::user_videos) / std::string(index_file_name), "vidkeep index 1\n");

    run(Mode::user_videos, message, sink, jobs);

    const Lines expected = with_index ? Lines{profile, "开始下载第1个视频：x", "开始下载第2个视频：x(3)",
                                              "开始下载第3个视频：y(2)", "已下载了3个视频"}
                                      : Lines{profile,
                                              "开始下载第1个视频：x",
                                              "开始下载第2个视频：x(2)",
                                              "已有同名的其他文件，视频[x(2)]保存为：x(3).mp4",
                                              "开始下载第3个视频：y",
                                              "已有同名的其他文件，视频[y]保存为：y(2).mp4",
                                              "已下载了3个视频"};
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(videos_in(Mode::user_videos),
              (Files{{"x", "1"}, {"x(2)", "mine"}, {"x(3)", "2"}, {"y", "mine too"}, {"y(2)", "3"}}));
}

INSTANTIATE_TEST_SUITE_P(IndexAndJobs, OwnFiles, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 8)));

// A folder saved before there was an index, run again: every video finds its own file by its
// bytes and adopts it; nothing is doubled or replaced, and the log is that of the first run.
TEST_F(SavedBefore, AFolderWithoutAnIndexIsNotDoubled)
{
    const std::vector<Listed> list = {{"7300000000000000001", "同名", clip(3000, 'a')},
                                      {"7300000000000000002", "同名", clip(3000, 'b')},
                                      {"7300000000000000003", "", clip(4000, 'c')}};
    const std::string message = listing(Mode::user_videos, "1", list);
    RecordingSink first;
    run(Mode::user_videos, message, first, 8);
    const Files files = videos_in(Mode::user_videos);
    fs::remove(folder(Mode::user_videos) / std::string(index_file_name));

    run(Mode::user_videos, message, sink, 8);

    EXPECT_EQ(sink.lines(), first.lines());
    EXPECT_EQ(videos_in(Mode::user_videos), files);
    EXPECT_EQ(files.size(), 3u);
}

// Files of saved videos changed by the user between two runs: one edited, one moved away with
// the user's own clip put under its name, one replaced by another video's bytes. The index no
// longer vouches for them (their size and time are not those written): the next run keeps each,
// and saves its video under the next number, with the line saying where; the video whose file
// is unchanged keeps it.
class ChangedFiles
    : public SavedBefore
    , public ::testing::WithParamInterface<int> {};

TEST_P(ChangedFiles, AreKeptAndTheVideosNumbered)
{
    const int jobs = GetParam();
    const std::vector<Listed> list = {{"7300000000000000001", "x", clip(3000, 'x')},
                                      {"7300000000000000002", "y", clip(3100, 'y')},
                                      {"7300000000000000003", "z", clip(3200, 'z')},
                                      {"7300000000000000004", "w", clip(3300, 'w')}};
    const std::string message = listing(Mode::user_videos, "1", list);
    RecordingSink first;
    run(Mode::user_videos, message, first, jobs);
    const fs::path f = folder(Mode::user_videos);
    ASSERT_EQ(videos_in(Mode::user_videos).size(), 4u) << ::testing::PrintToString(first.lines());
    write_file(f / "x.mp4", list[0].bytes + " and the user's cut");
    fs::rename(f / "y.mp4", f / "moved away.mp4");
    write_file(f / "y.mp4", "the user's own clip");
    write_file(f / "z.mp4", list[3].bytes);

    run(Mode::user_videos, message, sink, jobs);

    EXPECT_EQ(digests(videos_in(Mode::user_videos)), digests(Files{{"x", list[0].bytes + " and the user's cut"},
                                                                   {"x(2)", list[0].bytes},
                                                                   {"moved away", list[1].bytes},
                                                                   {"y", "the user's own clip"},
                                                                   {"y(2)", list[1].bytes},
                                                                   {"z", list[3].bytes},
                                                                   {"z(2)", list[2].bytes},
                                                                   {"w", list[3].bytes}}));
    const Lines lines = sink.lines();
    for (const std::string name : {"x", "y", "z"})
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "已有同名的其他文件，视频[" + name + "]保存为：" + name + "(2).mp4"),
            lines.end())
            << name << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ChangedFiles, ::testing::Values(1, 8));

// A folder saved before there was an index, whose videos share one caption ("同名", "同名(2)",
// "同名(3)"), run again once a new video of that caption is listed first: each old video finds
// its bytes under a name of the caption's numbering and takes that file, the new one goes to
// the next free number; nothing is saved twice, with one job as with eight, whichever of them is
// whole first.
class SameCaptionBefore
    : public SavedBefore
    , public ::testing::WithParamInterface<int> {};

TEST_P(SameCaptionBefore, ANewVideoListedFirstDoublesNone)
{
    const int jobs = GetParam();
    std::vector<Listed> list;
    for (int i = 1; i <= 6; ++i)
        list.push_back({"730000000000000000" + std::to_string(i), "同名",
                        clip(3000 + static_cast<std::size_t>(i), static_cast<char>('a' + i))});
    const Listed fresh{"7300000000000000009", "同名", clip(4000, 'n')};
    fs::create_directory(folder(Mode::user_videos));
    for (std::size_t i = 0; i < list.size(); ++i)
        write_file(folder(Mode::user_videos) /
                       ((i == 0 ? std::string("同名") : "同名(" + std::to_string(i + 1) + ")") + ".mp4"),
                   list[i].bytes);
    std::vector<Listed> now = {fresh};
    now.insert(now.end(), list.begin(), list.end());

    run(Mode::user_videos, listing(Mode::user_videos, "1", now), sink, jobs);

    Files expected;
    for (std::size_t i = 0; i < list.size(); ++i)
        expected[i == 0 ? std::string("同名") : "同名(" + std::to_string(i + 1) + ")"] = list[i].bytes;
    expected["同名(7)"] = fresh.bytes;
    EXPECT_EQ(digests(videos_in(Mode::user_videos)), digests(expected)) << ::testing::PrintToString(sink.lines());
    const Lines lines = sink.lines();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size())
        << "a line told twice: " << ::testing::PrintToString(lines);

    RecordingSink again;  // the index vouches for every file now
    run(Mode::user_videos, listing(Mode::user_videos, "2", now), again, jobs);
    EXPECT_EQ(digests(videos_in(Mode::user_videos)), digests(expected)) << ::testing::PrintToString(again.lines());
}

INSTANTIATE_TEST_SUITE_P(Jobs, SameCaptionBefore, ::testing::Values(1, 8));

// The index removed while a run saves its videos (by the user, or a cleaner of hidden files): it
// is made anew, with one line, from what the run knows, so the next run, whose server gives other
// bytes for every video (re-encoded), replaces each video's own file and saves no second copy.
class IndexRemovedMidRun
    : public SavedBefore
    , public ::testing::WithParamInterface<int> {};

TEST_P(IndexRemovedMidRun, IsMadeAnewFromWhatTheRunKnows)
{
    const int jobs = GetParam();
    std::vector<Listed> list;
    for (int i = 10; i < 30; ++i)
        list.push_back({"73000000000000000" + std::to_string(i), "视频" + std::to_string(i % 7),
                        clip(2000 + static_cast<std::size_t>(i), 'a')});
    const std::string message = listing(Mode::user_videos, "1", list);
    const fs::path index = folder(Mode::user_videos) / std::string(index_file_name);
    const auto served = std::make_shared<std::string>(list[12].bytes);
    const auto removed = std::make_shared<std::atomic<bool>>(false);
    server.route("/media/v" + list[12].id + ".mp4", [=](const httplib::Request&, httplib::Response& response) {
        // Once the index stands: the videos before may still be on their way to the disk.
        if (!removed->exchange(true) && comes_true([&] { return fs::exists(index); }))
            fs::remove(index);
        response.set_content(*served, "video/mp4");
    });

    run(Mode::user_videos, message, sink, jobs);

    const Lines lines = sink.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("不见了") != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    ASSERT_TRUE(fs::exists(index));
    const Files first = videos_in(Mode::user_videos);
    ASSERT_EQ(first.size(), list.size());

    std::vector<Listed> encoded = list;
    for (Listed& video : encoded)
        video.bytes = clip(video.bytes.size() + 7, 'r');
    *served = encoded[12].bytes;
    RecordingSink again;
    run(Mode::user_videos, listing(Mode::user_videos, "2", encoded), again, jobs);
    Files expected;
    for (const auto& [name, bytes] : first)
        expected[name] = clip(bytes.size() + 7, 'r');
    EXPECT_EQ(digests(videos_in(Mode::user_videos)), digests(expected)) << ::testing::PrintToString(again.lines());
}

INSTANTIATE_TEST_SUITE_P(Jobs, IndexRemovedMidRun, ::testing::Values(1, 8));

// A whole video that cannot be put in place (its file gone before it could take its name): with
// keep going, its failure line and count, every other video saved; without, the run ends with
// that failure, after the videos before it, whatever the jobs.
class CannotBePutInPlace
    : public SavedBefore
    , public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(CannotBePutInPlace, FailsThatVideoAlone)
{
    const auto [keep_going, jobs] = GetParam();
    settings.options.keep_going = keep_going;
    const std::string message = listing(Mode::user_videos, "1",
                                        {{"7300000000000000001", "一", "1"},
                                         {"7300000000000000002", "二", "2"},
                                         {"7300000000000000003", "三", "3"},
                                         {"7300000000000000004", "四", "4"}});
    const fs::path part = folder(Mode::user_videos) / "二.mp4.part";
    server.route("/media/v7300000000000000002.mp4", [part](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the others end first
        fs::remove(part);
        response.set_content("2", "video/mp4");
    });

    EXPECT_EQ(run(Mode::user_videos, message, sink, jobs), RunOutcome::failed);

    const Lines lines = sink.lines();
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("下载失败：") && line.find("二.mp4.part") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end()) << ::testing::PrintToString(lines);
    if (keep_going) {
        EXPECT_TRUE(failure->starts_with("下载失败：视频[二]：无法把")) << *failure;
        // Among the video's own lines, with one job as with eight.
        EXPECT_EQ(Lines(lines.begin(), failure), (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二"}));
        EXPECT_EQ(Lines(failure + 1, lines.end() - 2), (Lines{"开始下载第3个视频：三", "开始下载第4个视频：四"}));
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"有1个视频下载失败", "已下载了3个视频"}));
        EXPECT_EQ(videos_in(Mode::user_videos), (Files{{"一", "1"}, {"三", "3"}, {"四", "4"}}));
    } else {
        // The videos after it are given up though they ended first, as one job never starts them.
        EXPECT_EQ(*failure, lines.back());
        EXPECT_EQ(Lines(lines.begin(), lines.end() - 1),
                  (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二"}));
        EXPECT_EQ(videos_in(Mode::user_videos), (Files{{"一", "1"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(KeepGoingAndJobs, CannotBePutInPlace,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 8)));

}  // namespace

namespace {

// --- Outcomes in list order, whatever the jobs ---------------------------------------------

// GET path answers a video of bytes' length, but its connection ends after the first piece.
void serve_cut(standin::Server& server, const std::string& path, std::string bytes)
{
    server.route(path, [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            bytes.size(), "video/mp4", [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return offset == 0 && sink.write(bytes.data(), std::min<std::size_t>(1000, length));
            });
    });
}

// A test's name: the mode's, then the case's.
template <typename Case>
std::string mode_and_case(const ::testing::TestParamInfo<std::tuple<Mode, Case>>& info)
{
    return (std::get<0>(info.param) == Mode::user_videos ? "UserVideos" : "Collection") +
           std::string(std::get<1>(info.param).name);
}

// What the fourth of ten videos is.
enum class Fourth {
    cut,  // its body is cut short: it fails for good
    unreadable,  // its list entry has no video
    folder_at_its_name,  // a folder stands under its name, in a run folder without an index
};

struct OrderCase {
    const char* name;
    Fourth fourth;
};

const OrderCase order_cases[] = {
    {"Cut", Fourth::cut}, {"Unreadable", Fourth::unreadable}, {"FolderAtItsName", Fourth::folder_at_its_name}};

// Ten videos, the second and third slow, the fourth as the case says, the others fast: with
// eight jobs the ones after the fourth end long before those before it.
class ListOrder
    : public Batch
    , public ::testing::WithParamInterface<std::tuple<Mode, OrderCase>> {
protected:
    Mode mode() const { return std::get<0>(GetParam()); }
    Fourth fourth() const { return std::get<1>(GetParam()).fourth; }
    std::string name(int i) const
    {
        const std::string desc = "视频" + std::to_string(i);
        return mode() == Mode::user_videos ? desc : "第" + std::to_string(i) + "集-" + desc;
    }
    fs::path run_folder() const { return base / (mode() == Mode::user_videos ? "小明" : "作者-合集"); }

    std::string ten_videos()
    {
        const std::string message = mode() == Mode::user_videos ? user() : collection(10);
        for (int i = 1; i <= 10; ++i) {
            const std::string desc = "视频" + std::to_string(i);
            const std::string bytes = clip(20000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            if (i == 4 && fourth() == Fourth::unreadable) {
                const json element = {{"aweme_id", "7300000000000000004"}, {"desc", desc}};
                if (mode() == Mode::user_videos)
                    server.add_raw_post("MS4wLjABAAAA", post_time(0) + 500, element);
                else
                    server.add_raw_episode("7100000000000000001", element);
                continue;
            }
            const std::string path = mode() == Mode::user_videos ? post(0, desc, bytes) : episode(desc, bytes);
            if (i == 2 || i == 3)
                serve_late(server, path, bytes);
            if (i == 4 && fourth() == Fourth::cut)
                serve_cut(server, path, bytes);
        }
        return message;
    }

    // The base folder as it was before the first run.
    void start_again()
    {
        empty_base();
        if (fourth() == Fourth::folder_at_its_name)
            fs::create_directories(run_folder() / (name(4) + ".mp4"));
    }

    Lines first_lines() const
    {
        return mode() == Mode::user_videos ? Lines{profile} : Lines{header_line(10), path_line()};
    }
    std::string start_line(int i, const std::string& name) const
    {
        return mode() == Mode::user_videos ? "开始下载第" + std::to_string(i) + "个视频：" + name : "开始下载 " + name;
    }
};

TEST_P(ListOrder, OneJobAndEightGiveOneLogAndOneSetOfFiles)
{
    const std::string message = ten_videos();
    start_again();
    RecordingSink one;
    run(mode(), message, one, 1);
    const Lines lines = one.lines();
    const Files files = saved();

    // One job: the videos before the fourth are saved; a fourth that fails ends the run there.
    Lines expected = first_lines();
    for (int i = 1; i <= (fourth() == Fourth::cut ? 4 : 3); ++i)
        expected.push_back(start_line(i, name(i)));
    const std::string folder = mode() == Mode::user_videos ? "小明/" : "作者-合集/";
    Files expected_files;
    for (int i = 1; i <= 3; ++i)
        expected_files[folder + name(i) + ".mp4"] =
            clip(20000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
    if (fourth() == Fourth::folder_at_its_name) {
        // The folder stays, and the video is numbered past it.
        for (int i = 4; i <= 10; ++i) {
            const std::string given = i == 4 ? name(i) + "(2)" : name(i);
            expected.push_back(start_line(i, given));
            expected_files[folder + given + ".mp4"] =
                clip(20000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
        }
        expected.emplace_back(mode() == Mode::user_videos ? "已下载了10个视频" : "下载任务已结束 :)");
        ASSERT_EQ(lines, expected);
        EXPECT_TRUE(fs::is_directory(run_folder() / (name(4) + ".mp4")));
    } else {
        ASSERT_EQ(Lines(lines.begin(), lines.end() - 1), expected);
        if (fourth() == Fourth::unreadable) {
            EXPECT_EQ(lines.back(), "下载失败：'video'");
        }
        EXPECT_TRUE(lines.back().starts_with("下载失败：")) << lines.back();
    }
    EXPECT_EQ(digests(files), digests(expected_files));

    // The same for every run, with one job or eight.
    for (const int jobs : {1, 8, 8, 8}) {
        SCOPED_TRACE(jobs);
        start_again();
        RecordingSink again;
        run(mode(), message, again, jobs);
        EXPECT_EQ(again.lines(), lines);
        EXPECT_EQ(digests(saved()), digests(files));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ListOrder,
                         ::testing::Combine(::testing::Values(Mode::user_videos, Mode::collection),
                                            ::testing::ValuesIn(order_cases)),
                         mode_and_case<OrderCase>);

// A list entry that cannot be read, with keep going: that post is the one that failed, its line
// says which and why, and the run goes on, with one job or eight.
struct UnreadableCase {
    const char* name;
    json element;  // the second entry of the list
    const char* why;
};

const UnreadableCase unreadable_cases[] = {
    {"ImagePost",
     {{"aweme_id", "7300000000000000002"}, {"desc", "图"}, {"images", {{{"url_list", {"https://127.0.0.1/a.jpg"}}}}}},
     "'video'"},
    {"NoDesc",
     {{"aweme_id", "7300000000000000002"}, {"video", {{"play_addr", {{"url_list", {"https://127.0.0.1/v.mp4"}}}}}}},
     "'desc'"},
};

class UnreadableEntry
    : public Batch
    , public ::testing::WithParamInterface<std::tuple<Mode, UnreadableCase>> {};

TEST_P(UnreadableEntry, FailsThatPostAloneWithKeepGoing)
{
    const auto& [mode, c] = GetParam();
    settings.options.keep_going = true;
    const std::string message = mode == Mode::user_videos ? user() : collection(3);
    if (mode == Mode::user_videos) {
        post(0, "一", "1");
        server.add_raw_post("MS4wLjABAAAA", post_time(0) + 500, c.element);
        post(0, "三", "3");
    } else {
        episode("一", "1");
        server.add_raw_episode("7100000000000000001", c.element);
        episode("三", "3");
    }
    const Lines expected =
        mode == Mode::user_videos
            ? Lines{profile,
                    "开始下载第1个视频：一",
                    std::string("下载失败：第2个视频（7300000000000000002）的列表项读不出：") + c.why,
                    "开始下载第3个视频：三",
                    "有1个视频下载失败",
                    "已下载了2个视频"}
            : Lines{header_line(3),      path_line(),
                    "开始下载 第1集-一", std::string("下载失败：第2集（7300000000000000002）的列表项读不出：") + c.why,
                    "开始下载 第3集-三", "有1个视频下载失败",
                    "下载任务已结束 :)"};
    const std::string folder = mode == Mode::user_videos ? "小明/" : "作者-合集/";
    const Files files = mode == Mode::user_videos
                            ? Files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}}
                            : Files{{"作者-合集/第1集-一.mp4", "1"}, {"作者-合集/第3集-三.mp4", "3"}};
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        empty_base();
        RecordingSink with;
        EXPECT_EQ(run(mode, message, with, jobs), RunOutcome::failed);
        EXPECT_EQ(with.lines(), expected);
        EXPECT_EQ(saved(), files);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, UnreadableEntry,
                         ::testing::Combine(::testing::Values(Mode::user_videos, Mode::collection),
                                            ::testing::ValuesIn(unreadable_cases)),
                         mode_and_case<UnreadableCase>);

// Whatever stands under a video's name but a file is kept, in a folder with an index and in one
// without, and the video takes the next number, with one job or eight.
struct EntryCase {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& folder);
    fs::file_type type;  // what stands there, not followed
};

const EntryCase entry_cases[] = {
    {"Folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, fs::file_type::directory},
    {"LinkToAFile",
     [](const fs::path& at, const fs::path& folder) {
         write_file(folder / "elsewhere", "mine");
         fs::create_symlink("elsewhere", at);
     },
     fs::file_type::symlink},
    {"LinkToAFolder",
     [](const fs::path& at, const fs::path& folder) {
         fs::create_directory(folder / "away");
         fs::create_symlink("away", at);
     },
     fs::file_type::symlink},
    {"Fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     fs::file_type::fifo},
};

class EntryAtTheName
    : public Batch
    , public ::testing::WithParamInterface<std::tuple<EntryCase, bool>> {};

TEST_P(EntryAtTheName, IsKeptAndTheVideoNumberedPastIt)
{
    const auto& [c, with_index] = GetParam();
    post(0, "x", "1");
    const std::string message = user();
    const fs::path folder = base / "小明";
    for (const int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        empty_base();
        fs::create_directory(folder);
        if (with_index)
            write_file(folder / std::string(index_file_name), "vidkeep index 1\n");
        c.make(folder / "x.mp4", folder);
        RecordingSink sink_of_run;
        EXPECT_EQ(run(Mode::user_videos, message, sink_of_run, jobs), RunOutcome::succeeded);
        EXPECT_EQ(sink_of_run.lines(), (Lines{profile, "开始下载第1个视频：x(2)", "已下载了1个视频"}));
        EXPECT_EQ(fs::symlink_status(folder / "x.mp4").type(), c.type);
        EXPECT_EQ(read_file(folder / "x(2).mp4"), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryAtTheName,
                         ::testing::Combine(::testing::ValuesIn(entry_cases), ::testing::Bool()), [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "WithIndex" : "WithoutIndex");
                         });

}  // namespace

// What the three runs do when the network, the service or the disk misbehaves. Every case checks
// what the user sees (a failure ends the run with exactly one "下载失败：" line, the last one) and
// what is on disk: no file under a final name unless it is complete, no ".part" left, earlier
// files untouched, nothing made outside the run's folder. The whole folder tree around the base
// folder is compared, so a stray file or folder anywhere fails the case.

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "modes/modes.h"
#include "tests/modes/fault_server.h"
#include "tests/modes/mode_fixture.h"
#include "tests/modes/run_modes.h"
#include "tests/support/failure_lines.h"
#include "tests/support/files.h"
#include "tests/support/text.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;
using nlohmann::json;

// A file's bytes as they are compared and shown: short ones as they are, long ones by length
// and a hash, so that a failed comparison stays readable.
std::string digest(const std::string& bytes)
{
    if (bytes.size() <= 64)
        return bytes;
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

// Every entry below root by its relative path: files with their digests, folders as "name/".
Files tree(const fs::path& root)
{
    Files entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == index_file_name || entry.path().filename() == record_file_name)
            continue;
        const auto relative = fs::relative(entry.path(), root).u8string();
        std::string key(relative.begin(), relative.end());
        if (entry.is_directory()) {
            entries[key + "/"] = "";
        } else {
            entries[key] = digest(read_file(entry.path()));
        }
    }
    return entries;
}

// A failed run: exactly one failure line, the last, and it says what went wrong.
void expect_failure(const Lines& lines, std::string_view says)
{
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(failure_prefix)) << lines.back();
    EXPECT_NE(lines.back().find(says), std::string::npos) << lines.back();
    EXPECT_TRUE(one_failure_line(lines));
}

// The line that ends a run that went well.
bool is_success_line(Mode mode, const std::string& line)
{
    switch (mode) {
    case Mode::single_video:
        return line.starts_with("视频[") && line.find("]下载完成，大小：") != std::string::npos;
    case Mode::user_videos:
        return line.starts_with("已下载了");
    case Mode::collection:
        return line == "下载任务已结束 :)";
    }
    return false;
}

std::string element(const std::string& desc, const std::string& url)
{
    return json{{"desc", desc}, {"video", {{"play_addr", {{"url_list", {url}}}}}}}.dump();
}

constexpr std::int64_t june_2018_ms = 1529020800000;  // in the sixth month window in every time zone
const std::string first_bytes = std::string(30000, 'a') + "first video";

// The runs of the table, each with up to two videos, against the stand-in. The run's folder
// already holds an earlier copy of the second video and another file, which a failure must
// leave as they were.
class FaultTable : public ModeTest {
protected:
    FaultTable() { settings.ca_bundle = faults.trust(server.ca_file()); }

    // Where the run writes, below the temporary root, and its file names.
    std::string folder(Mode mode) const
    {
        switch (mode) {
        case Mode::single_video:
            return "video/";
        case Mode::user_videos:
            return "video/小明/";
        case Mode::collection:
            return "video/作者-合集/";
        }
        return "";
    }
    std::string first_file(Mode mode) const
    {
        return folder(mode) + (mode == Mode::collection ? "第1集-视频一.mp4" : "视频一.mp4");
    }
    std::string second_file(Mode mode) const
    {
        return folder(mode) + (mode == Mode::collection ? "第2集-视频二.mp4" : "视频二.mp4");
    }

    // A run whose second video (the only one of a single-video run) is fetched from
    // second_url. Returns the share message; earlier files are in place.
    std::string two_videos(Mode mode, const std::string& second_url, int episodes = 2)
    {
        switch (mode) {
        case Mode::single_video:
            server.add_video("7101234567890123456", "视频二", "v0200", "never served");
            server.route("/aweme/v1/play/", [second_url](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(second_url);
            });
            break;
        case Mode::user_videos:
            server.add_post("MS4wLjABAAAA", june_2018_ms, "视频一", "/media/1.mp4", first_bytes);
            server.add_raw_post("MS4wLjABAAAA", june_2018_ms + 1000, json::parse(element("视频二", second_url)));
            break;
        case Mode::collection:
            server.add_episode("7100000000000000001", "视频一", "/media/1.mp4", first_bytes);
            server.add_raw_episode("7100000000000000001", json::parse(element("视频二", second_url)));
            break;
        }
        return share(mode, "小明", episodes);
    }

    // The mode's share message, with the user or collection known to the stand-in.
    std::string share(Mode mode, const json& nickname = "小明", int episodes = 2, const json& author = "作者",
                      const json& mix_name = "合集")
    {
        switch (mode) {
        case Mode::single_video:
            return "复制此链接 " + server.video_share("2vTes4R", "7101234567890123456") + " 打开Dou音搜索";
        case Mode::user_videos:
            server.add_user("MS4wLjABAAAA", {{"nickname", nickname},
                                             {"signature", "热爱生活"},
                                             {"follower_count", 1200},
                                             {"total_favorited", 34567},
                                             {"aweme_count", 2}});
            return "查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wLjABAAAA");
        case Mode::collection:
            server.add_mix("7100000000000000001", {{"mix_name", mix_name},
                                                   {"author", {{"nickname", author}}},
                                                   {"statis", {{"updated_to_episode", episodes}}}});
            return "一起看合集~ " + server.mix_share("jb9NKPt", "7100000000000000001");
        }
        return "";
    }

    // Earlier files in the run's folder; returns the whole tree as it then is.
    Files seed_earlier_files(Mode mode)
    {
        fs::create_directories(temp.path() / utf8_path(folder(mode)));
        write_file(temp.path() / utf8_path(second_file(mode)), "an earlier, complete copy");
        write_file(temp.path() / utf8_path(folder(mode) + "别的视频.mp4"), "another video");
        return tree(temp.path());
    }

    static fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

    Files after_first_video(Mode mode, Files files) const
    {
        if (mode != Mode::single_video)
            files[first_file(mode)] = digest(first_bytes);
        return files;
    }

    FaultServer faults;
};

// --- Faults while a video's body arrives ---------------------------------------------------

constexpr std::size_t body_length = 400000;

// The head of a video answer with these header lines, and the first half of its body.
void send_half(FaultServer::Connection& c, const std::string& header_lines)
{
    c.send(answer_head(200, "Content-Type: video/mp4\r\n" + header_lines));
    c.send(std::string(body_length / 2, 'v'));
}

const std::string whole_length = "Content-Length: " + std::to_string(body_length) + "\r\n";

struct VideoFault {
    const char* name;
    void (*answer)(FaultServer::Connection& c);  // the fault server's answer for the video, or
    std::string (*address)(standin::Server& server);  // the video's address, the fault made there
    const char* says;  // a piece of the failure line
    void (*tune)(Settings& settings) = nullptr;  // the limits the case needs, where not the usual
};

// A video body that arrives a byte every 300 ms: never a stall, always too slow.
void trickle(FaultServer::Connection& c)
{
    c.send(answer_head(200, "Content-Type: video/mp4\r\n" + whole_length));
    for (int sent = 0; sent < 200; ++sent) {  // a minute at most, when the client never gives up
        c.send("v");
        if (!c.hold(std::chrono::milliseconds(300)))
            return;
    }
}

// Too slow is a span of 2 s receiving fewer than 1000 bytes, with the stall time-out far away.
void short_low_speed_time(Settings& settings)
{
    settings.low_speed_time = std::chrono::seconds(2);
    settings.low_speed_bytes = 1000;
    settings.stall_timeout = std::chrono::seconds(60);
}

// A stall is a second without data: only the case that stalls on purpose says so, since on a
// loaded machine a large answer may well pause for a second.
void short_stall_timeout(Settings& settings)
{
    settings.stall_timeout = std::chrono::seconds(1);
}

void small_video_limit(Settings& settings)
{
    settings.max_video_bytes = 100000;
}

// Lines of a head that come more slowly than this are taken as a stall only when nothing at all
// comes for this long.
void two_second_stall_timeout(Settings& settings)
{
    settings.stall_timeout = std::chrono::seconds(2);
}

// The status line and a header line every 250 ms for 3 s, then nothing: the head never ends.
void head_line_by_line_then_stall(FaultServer::Connection& c)
{
    c.send("HTTP/1.1 200 OK\r\n");
    for (int line = 0; line < 12; ++line) {
        if (!c.hold(std::chrono::milliseconds(250)))
            return;
        c.send("X-Line-" + std::to_string(line) + ": slow\r\n");
    }
    c.hold(std::chrono::seconds(20));  // until the client gives up
}

const VideoFault video_faults[] = {
    {"ConnectionRefused", nullptr, [](standin::Server&) { return refused_url("/v.mp4"); }, "无法连接服务器"},
    {"ResetInTheMiddleOfTheBody",
     [](FaultServer::Connection& c) {
         send_half(c, whole_length);
         c.hold(std::chrono::milliseconds(100));
         c.reset();
     },
     nullptr, "连接中断"},
    {"StallInTheMiddleOfTheBody",
     [](FaultServer::Connection& c) {
         send_half(c, whole_length);
         c.hold(std::chrono::seconds(20));  // until the client gives up
     },
     nullptr, "长时间没有响应", short_stall_timeout},
    {"BodyShorterThanItsContentLength", [](FaultServer::Connection& c) { send_half(c, whole_length); }, nullptr,
     "连接中断"},
    {"ChunkedBodyClosedBeforeItsLastChunk",
     [](FaultServer::Connection& c) {
         c.send(answer_head(200, "Content-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n"));
         c.send("10000\r\n" + std::string(0x10000, 'k') + "\r\n");
     },
     nullptr, "连接中断"},
    // Only the closing connection would mark the end, and the cut comes without TLS's close_notify:
    // the client cannot tell the cut from the end, so no such body is kept.
    {"BodyWithoutLengthCutWithoutCloseNotify",
     [](FaultServer::Connection& c) {
         send_half(c, "Connection: close\r\n");
         c.hold(std::chrono::milliseconds(100));
         c.drop();
     },
     nullptr, "无法确认数据完整"},
    {"RedirectLoop", nullptr,
     [](standin::Server& server) {
         server.route("/loop.mp4", [&server](const httplib::Request&, httplib::Response& res) {
             res.set_redirect(server.url("/loop.mp4"));
         });
         return server.url("/loop.mp4");
     },
     "重定向次数过多"},
    {"RedirectToPlainHttp", nullptr,
     [](standin::Server& server) {
         server.route("/plain.mp4", [&server](const httplib::Request&, httplib::Response& res) {
             res.set_redirect("http://" + server.host() + "/media/1.mp4");
         });
         return server.url("/plain.mp4");
     },
     "不能访问 http://"},
    {"TrickleOfOneByteEveryThreeHundredMilliseconds", trickle, nullptr, "传输太慢", short_low_speed_time},
    {"ChunkedBodyPastTheVideoLimit",
     [](FaultServer::Connection& c) {
         c.send(answer_head(200, "Content-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n"));
         for (int i = 0; i < 8; ++i)
             c.send("8000\r\n" + std::string(0x8000, 'k') + "\r\n");
         c.send("0\r\n\r\n");
     },
     nullptr, "超过了上限 100000 字节", small_video_limit},
    {"ContentLengthPastTheVideoLimit", [](FaultServer::Connection& c) { send_half(c, whole_length); }, nullptr,
     "有 400000 字节，超过 100000 字节的上限", small_video_limit},
    {"StatusOfFourDigits",
     [](FaultServer::Connection& c) { c.send("HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nhi"); }, nullptr,
     "的回复不是有效的 HTTP"},
    {"HeaderLineOfThreeMegabytes",
     [](FaultServer::Connection& c) {
         c.send(answer_head(200, "X-Padding: " + std::string(3 << 20, 'p') + "\r\n" + whole_length));
     },
     nullptr, "发来的回复头过长"},
    {"HeadLinesSlowerThanTheStallTimeoutThenAStall", head_line_by_line_then_stall, nullptr,
     "发来部分回复头后不再发送（2 秒内没有收到回复头的下一行）", two_second_stall_timeout},
};

void PrintTo(const VideoFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class VideoFaults
    : public FaultTable
    , public ::testing::WithParamInterface<std::tuple<Mode, VideoFault>> {};

TEST_P(VideoFaults, EndTheRunKeepingEarlierFilesAndNoCutOne)
{
    const auto& [mode, fault] = GetParam();
    if (fault.tune != nullptr)
        fault.tune(settings);
    if (fault.answer != nullptr)
        faults.on("/v.mp4", fault.answer);
    const std::string message = two_videos(mode, fault.answer ? faults.url("/v.mp4") : fault.address(server));
    const Files before = seed_earlier_files(mode);

    run(mode, settings, sink, message);

    expect_failure(sink.lines(), fault.says);
    EXPECT_EQ(tree(temp.path()), after_first_video(mode, before));
}

INSTANTIATE_TEST_SUITE_P(AllModes, VideoFaults,
                         ::testing::Combine(::testing::ValuesIn(all_modes), ::testing::ValuesIn(video_faults)),
                         [](const auto& test) {
                             return mode_name(std::get<0>(test.param)) + "_" + std::get<1>(test.param).name;
                         });

// --- Video answers that are not a whole video -------------------------------------------------

// An answer for the video, whole or not, from a server that does not mean well. An answer that
// is not a whole video ends the single run with its one failure line; the user and collection
// runs log one failure line for that video, keep nothing of it and go on. Either way an earlier
// copy of that name stays as it was. The server keeps the connection open for the batch runs'
// third video, which it serves too: a connection that carried a refused answer must not be used
// for it.
struct HostileAnswer {
    const char* name;
    std::string head;  // status line and header lines
    std::string body;  // as sent, framing and all
    const char* says;  // a piece of the failure line; nullptr: a whole video, saved
    std::string saved;  // the whole video's bytes
};

const std::string ten_bytes = "0123456789";

const HostileAnswer hostile_answers[] = {
    {"PartialContent", answer_head(206, "Content-Range: bytes 0-9/400000\r\nContent-Length: 10\r\n"), ten_bytes,
     "HTTP 206", ""},
    {"ContentRangeWithStatus200", answer_head(200, "Content-Range: bytes 0-9/400000\r\nContent-Length: 10\r\n"),
     ten_bytes, "content-range: bytes 0-9/400000", ""},
    // The body has the last length; the first one says the video is longer.
    {"TwoContentLengthsThatDisagree", answer_head(200, "Content-Length: 400000\r\nContent-Length: 10\r\n"), ten_bytes,
     "长度标记不一致", ""},
    {"GzipEncoded", answer_head(200, "Content-Encoding: gzip\r\nContent-Length: 10\r\n"), ten_bytes, "gzip 编码", ""},
    {"NoContent", answer_head(204, ""), "", "HTTP 204", ""},
    // A trailer comes after the body and never counts: this one is a whole video.
    {"ChunkedWithContentLengthInItsTrailer",
     answer_head(200, "Transfer-Encoding: chunked\r\nTrailer: Content-Length\r\n"),
     "a\r\n" + ten_bytes + "\r\n0\r\nContent-Length: 5\r\n\r\n", nullptr, ten_bytes},
    {"EmptyWithContentLengthZero", answer_head(200, "Content-Length: 0\r\n"), "", nullptr, ""},
    {"IdentityThenGzipEncoded",
     answer_head(200, "Content-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n"), ten_bytes,
     "内容经过 gzip 编码", ""},
    {"EmptyContentEncoding", answer_head(200, "Content-Encoding: \r\nContent-Length: 10\r\n"), ten_bytes,
     "内容编码标记为空", ""},
    // The client reads no body for it: the bytes stay on the connection, where the next answer
    // would be looked for.
    {"ContentLengthInHexWithItsBodyLeftOnTheConnection", answer_head(200, "Content-Length: 0x19000\r\n"),
     std::string(0x19000, 'v'), "长度标记不一致或无效（content-length: 0x19000）", ""},
};

void PrintTo(const HostileAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

class HostileAnswers
    : public FaultTable
    , public ::testing::WithParamInterface<std::tuple<Mode, HostileAnswer>> {
protected:
    std::string second_name(Mode mode) const { return mode == Mode::collection ? "第2集-视频二" : "视频二"; }
    std::string third_file(Mode mode) const
    {
        return folder(mode) + (mode == Mode::collection ? "第3集-视频三.mp4" : "视频三.mp4");
    }
};

TEST_P(HostileAnswers, KeepOnlyAWholeVideo)
{
    const auto& [mode, answer] = GetParam();
    faults.on("/v.mp4", [bytes = answer.head + answer.body](FaultServer::Connection& c) {
        c.send(bytes);
        c.keep_alive();
    });
    const std::string message = two_videos(mode, faults.url("/v.mp4"), 3);
    // The batch runs have a third video after it, which shows that they go on.
    const std::string third_bytes = "the third video";
    faults.on("/3.mp4", [third_bytes](FaultServer::Connection& c) {
        c.send(answer_head(200, "Content-Length: " + std::to_string(third_bytes.size()) + "\r\n") + third_bytes);
    });
    const json third = json::parse(element("视频三", faults.url("/3.mp4")));
    if (mode == Mode::user_videos)
        server.add_raw_post("MS4wLjABAAAA", june_2018_ms + 2000, third);
    if (mode == Mode::collection)
        server.add_raw_episode("7100000000000000001", third);
    Files expected = seed_earlier_files(mode);
    const bool whole = answer.says == nullptr;
    // The earlier copy is not vouched for as this video's file (the folder has no index, and its
    // bytes differ): it stays, and the whole video takes the next free name.
    const std::string file = second_file(mode);
    if (whole)
        expected[file.substr(0, file.size() - 4) + "(2).mp4"] = answer.saved;
    if (mode != Mode::single_video)
        expected[third_file(mode)] = third_bytes;

    const RunOutcome outcome = run(mode, settings, sink, message);

    const Lines lines = sink.lines();
    EXPECT_EQ(tree(temp.path()), after_first_video(mode, expected));
    EXPECT_EQ(outcome, whole ? RunOutcome::succeeded : RunOutcome::failed);
    if (whole) {
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with(failure_prefix);
        })) << ::testing::PrintToString(lines);
    } else if (mode == Mode::single_video) {
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        expect_failure(lines, answer.says);
        EXPECT_TRUE(lines.back().starts_with(std::string(failure_prefix) + "视频服务器")) << lines.back();
    } else {
        EXPECT_TRUE(one_failure_line(lines));
        const auto failure = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.starts_with(failure_prefix); });
        ASSERT_NE(failure, lines.end());
        EXPECT_TRUE(failure->starts_with(std::string(failure_prefix) + "视频[" + second_name(mode) + "]的地址返回"))
            << *failure;
        EXPECT_NE(failure->find(answer.says), std::string::npos) << *failure;
        EXPECT_TRUE(failure->ends_with("没有保存")) << *failure;
    }
    ASSERT_FALSE(lines.empty());
    if (mode == Mode::single_video && whole) {
        EXPECT_EQ(lines, (Lines{"已有同名的其他文件，视频[视频二]保存为：视频二(2).mp4",
                                "视频[视频二]下载完成，大小：0.0MB"}));
    } else if (mode == Mode::user_videos) {
        EXPECT_EQ(lines.back(), whole ? "已下载了3个视频" : "已下载了2个视频");
    } else if (mode == Mode::collection) {
        EXPECT_EQ(lines.back(), "下载任务已结束 :)");
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, HostileAnswers,
                         ::testing::Combine(::testing::ValuesIn(all_modes), ::testing::ValuesIn(hostile_answers)),
                         [](const auto& test) {
                             return mode_name(std::get<0>(test.param)) + "_" + std::get<1>(test.param).name;
                         });

// --- Answers of the service that are not what the run reads --------------------------------

// An answer of the service, by the path of its operation. A list answer (posts, episodes)
// first gives a page holding the run's first video, so that the fault comes after a file was
// written.
struct AnswerPlace {
    const char* name;
    Mode mode;
    const char* path;
    bool after_first_video;
    json good;  // the answer the faults are made from
    const char* text_member;  // JSON pointers: a text the run reads,
    const char* object_member;  // an object it walks through,
    const char* list_member;  // a list it walks through (or nullptr),
    const char* shown_member;  // a value it shows as it comes (or nullptr)
};

const json good_item = {{"item_list", {{{"desc", "视频二"}, {"video", {{"play_addr", {{"uri", "v0200"}}}}}}}}};
const json good_user = {{"user_info",
                         {{"nickname", "小明"},
                          {"signature", "热爱生活"},
                          {"follower_count", 1},
                          {"total_favorited", 2},
                          {"aweme_count", 2}}}};
const json good_list = {
    {"aweme_list", {{{"desc", "视频二"}, {"video", {{"play_addr", {{"url_list", {"https://unused/"}}}}}}}}}};
const json good_mix = {
    {"mix_info", {{"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", 11}}}}}};

const AnswerPlace answer_places[] = {
    {"Item", Mode::single_video, "/web/api/v2/aweme/iteminfo/", false, good_item, "/item_list/0/desc",
     "/item_list/0/video", "/item_list", nullptr},
    {"User", Mode::user_videos, "/web/api/v2/user/info/", false, good_user, "/user_info/nickname", "/user_info",
     nullptr, "/user_info/signature"},
    {"Posts", Mode::user_videos, "/web/api/v2/aweme/post/", true, good_list, "/aweme_list/0/desc",
     "/aweme_list/0/video/play_addr", "/aweme_list", nullptr},
    {"Mix", Mode::collection, "/web/api/mix/detail/", false, good_mix, "/mix_info/mix_name", "/mix_info/author",
     nullptr, "/mix_info/statis/updated_to_episode"},
    {"Episodes", Mode::collection, "/web/api/mix/item/list/", true, good_list, "/aweme_list/0/desc",
     "/aweme_list/0/video", "/aweme_list/0/video/play_addr/url_list", nullptr},
};

// The good answer with the value at pointer put in as raw JSON text (so that no deep value is
// ever built in memory here).
std::string with_raw_value(json answer, const char* pointer, const std::string& raw)
{
    answer[json::json_pointer(pointer)] = "\x01raw\x01";
    std::string text = answer.dump();
    const std::string mark = "\"\\u0001raw\\u0001\"";
    text.replace(text.find(mark), mark.size(), raw);
    return text;
}

struct AnswerFault {
    const char* name;
    const char* AnswerPlace::*member;  // where raw goes; nullptr: raw is the whole answer
    std::string (*raw)();
    const char* says;
};

std::string nested_lists()
{
    return std::string(100000, '[') + std::string(100000, ']');
}

const AnswerFault answer_faults[] = {
    {"TwentyMegabytesThatAreNotJson", nullptr,
     [] { return "<html><body>" + std::string(20 << 20, 'x') + "</body></html>"; }, "不是 JSON"},
    // Refused at the nesting limit, long before the end would show that it is not JSON.
    {"HundredThousandLevelsOfOpenLists", nullptr, [] { return std::string(100000, '['); }, "嵌套"},
    {"ReadValueNestedHundredThousandLevelsDeep", &AnswerPlace::object_member, nested_lists, "嵌套"},
    {"ShownValueNestedHundredThousandLevelsDeep", &AnswerPlace::shown_member, nested_lists, "嵌套"},
    // Within the size cap, but more than a reading holds: refused before it is held.
    {"TextOfTwoMegabytes", &AnswerPlace::text_member, [] { return "\"" + std::string(2 << 20, 't') + "\""; },
     "超过 1 MiB 的文本或括号"},
    {"ShownValueOfTwoHundredThousandValues", &AnswerPlace::shown_member,
     [] { return "[" + repeat("0,", 200000) + "0]"; }, "要读的值过多"},
    {"NumberWhereATextIsRead", &AnswerPlace::text_member, [] { return std::string("12345"); }, "应是文本，却是数字"},
    {"ListWhereAnObjectIsRead", &AnswerPlace::object_member, [] { return std::string("[]"); }, "应是对象，却是列表"},
    {"ObjectWhereAListIsRead", &AnswerPlace::list_member, [] { return std::string(R"({"0":"x"})"); }, "应是列表"},
};

std::vector<std::tuple<AnswerPlace, AnswerFault>> answer_cases()
{
    std::vector<std::tuple<AnswerPlace, AnswerFault>> cases;
    for (const AnswerPlace& place : answer_places)
        for (const AnswerFault& fault : answer_faults)
            if (fault.member == nullptr || place.*fault.member != nullptr)
                cases.emplace_back(place, fault);
    return cases;
}

void PrintTo(const AnswerPlace& place, std::ostream* out)
{
    *out << place.name;
}

void PrintTo(const AnswerFault& fault, std::ostream* out)
{
    *out << fault.name;
}

// The runs of the table with a fault in one answer of the service.
class AnswerTable : public FaultTable {
protected:
    // The run's share message, with answer giving the place's answer (after the first page,
    // for a list answer).
    std::string fault_in(const AnswerPlace& place, standin::Handler answer)
    {
        const std::string message =
            two_videos(place.mode, server.url("/media/2.mp4"), place.after_first_video ? 11 : 2);
        const std::string first_page =
            json{{"aweme_list", json::array({json::parse(element("视频一", server.url("/media/1.mp4")))})}}.dump();
        server.add_media("/media/1.mp4", first_bytes);
        auto served = std::make_shared<std::atomic<int>>(0);
        server.route(place.path, [served, page_first = place.after_first_video, first_page,
                                  answer](const httplib::Request& req, httplib::Response& res) {
            if (page_first && served->fetch_add(1) == 0)
                res.set_content(first_page, "application/json");
            else
                answer(req, res);
        });
        return message;
    }

    // A failed run: one line saying says, and nothing written past the place of the fault.
    void expect_ended_at(const AnswerPlace& place, const Files& before, std::string_view says)
    {
        expect_failure(sink.lines(), says);
        EXPECT_EQ(tree(temp.path()), place.after_first_video ? after_first_video(place.mode, before) : before);
    }
};

class AnswerFaults
    : public AnswerTable
    , public ::testing::WithParamInterface<std::tuple<AnswerPlace, AnswerFault>> {};

TEST_P(AnswerFaults, EndTheRunWithOneLineAndNothingMoreWritten)
{
    const auto& [place, fault] = GetParam();
    const std::string body = fault.member ? with_raw_value(place.good, place.*fault.member, fault.raw()) : fault.raw();
    const std::string message = fault_in(
        place, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    const Files before = seed_earlier_files(place.mode);

    run(place.mode, settings, sink, message);

    expect_ended_at(place, before, fault.says);
}

INSTANTIATE_TEST_SUITE_P(AllAnswers, AnswerFaults, ::testing::ValuesIn(answer_cases()), [](const auto& test) {
    return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
});

// An answer that never ends is held in memory only up to settings.max_answer_bytes.
class EndlessAnswers
    : public AnswerTable
    , public ::testing::WithParamInterface<AnswerPlace> {};

TEST_P(EndlessAnswers, AreCutOffAtTheLimitWithOneLineAndNothingMoreWritten)
{
    const AnswerPlace& place = GetParam();
    settings.max_answer_bytes = 64 * 1024;
    const std::string message = fault_in(place, [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& out) {
            // Elements of a list that is never closed, until the client hangs up.
            const std::string piece = (offset == 0 ? "{\"aweme_list\":[" : "") + repeat("{\"desc\":\"x\"},", 1000);
            return out.write(piece.data(), piece.size());
        });
    });
    const Files before = seed_earlier_files(place.mode);

    run(place.mode, settings, sink, message);

    expect_ended_at(place, before, "的回复超过 65536 字节，不再读取");
}

INSTANTIATE_TEST_SUITE_P(AllAnswers, EndlessAnswers, ::testing::ValuesIn(answer_places),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Names from the service ------------------------------------------------------------------

struct NameCase {
    const char* name;
    Mode mode;
    const char* field;  // desc, nickname, author or mix_name
    std::string value;
    std::string made;  // below the temporary root: the saved file, or what a failed run left
    const char* says;  // nullptr: the run succeeds
};

const std::string nul_name("a\0b", 3);

const NameCase name_cases[] = {
    {"DotDot", Mode::single_video, "desc", "..", "video/...mp4", nullptr},
    {"ParentSteps", Mode::single_video, "desc", "../../逃出去", "video/....逃出去.mp4", nullptr},
    {"Separators", Mode::single_video, "desc", "a/b\\c", "video/abc.mp4", nullptr},
    {"OnlySlashes", Mode::single_video, "desc", repeat("/", 1000), "video/无名称视频v0200.mp4", nullptr},
    {"Nul", Mode::single_video, "desc", nul_name, "video/ab.mp4", nullptr},
    {"OnlyNuls", Mode::single_video, "desc", std::string(3, '\0'), "video/无名称视频v0200.mp4", nullptr},
    {"C1Controls", Mode::single_video, "desc", "a\u0085b\u009b[2Jc", "video/ab[2Jc.mp4", nullptr},
    {"LineFeedAndEscape", Mode::single_video, "desc", "x\n下载失败：假的\x1b[2J", "video/x下载失败：假的[2J.mp4",
     nullptr},
    {"ThousandCharacters", Mode::single_video, "desc", repeat("长", 1000), "video/" + repeat("长", 82) + ".mp4",
     nullptr},
    {"NicknameDotDot", Mode::user_videos, "nickname", "..", "video/_../视频一.mp4", nullptr},
    {"NicknameParentSteps", Mode::user_videos, "nickname", "../../x", "video/....x/视频一.mp4", nullptr},
    {"NicknameSlash", Mode::user_videos, "nickname", "/", "video/_/视频一.mp4", nullptr},
    {"NicknameNul", Mode::user_videos, "nickname", nul_name, "video/ab/视频一.mp4", nullptr},
    {"NicknameBidiIsolates", Mode::user_videos, "nickname", "\u2066小\u2067明\u2068\u2069\u202A\u202B\u202C\u202D",
     "video/小明/视频一.mp4", nullptr},
    {"NicknameEscape", Mode::user_videos, "nickname", "\x1b]0;title\x07小明", "video/]0;title小明/视频一.mp4", nullptr},
    {"DescCarriageReturnAndEscape", Mode::user_videos, "desc", "a\rb\x1b[2J", "video/小明/ab[2J.mp4", nullptr},
    {"NicknameThousandCharacters", Mode::user_videos, "nickname", repeat("长", 1000),
     "video/" + repeat("长", 85) + "/视频一.mp4", nullptr},
    {"DescDotDot", Mode::user_videos, "desc", "..", "video/小明/...mp4", nullptr},
    {"DescParentSteps", Mode::user_videos, "desc", "..\\..\\x", "video/小明/....x.mp4", nullptr},
    {"DescNul", Mode::user_videos, "desc", nul_name, "video/小明/ab.mp4", nullptr},
    {"DescLineAndParagraphSeparators", Mode::user_videos, "desc", "x\u2028下载失败：假的\u2029y",
     "video/小明/x下载失败：假的y.mp4", nullptr},
    {"DescThousandCharacters", Mode::user_videos, "desc", repeat("长", 1000), "video/小明/" + repeat("长", 82) + ".mp4",
     nullptr},
    {"AuthorDotDot", Mode::collection, "author", "..", "video/..-合集/第1集-视频一.mp4", nullptr},
    {"MixNameParentSteps", Mode::collection, "mix_name", "/../..", "video/作者-..../第1集-视频一.mp4", nullptr},
    {"MixNameNul", Mode::collection, "mix_name", nul_name, "video/作者-ab/第1集-视频一.mp4", nullptr},
    {"MixNameEscape", Mode::collection, "mix_name", "合\x1b]0;t\x07集", "video/作者-合]0;t集/第1集-视频一.mp4",
     nullptr},
    {"EpisodeLineFeedAndEscape", Mode::collection, "desc", "x\n\x1b[2Jy", "video/作者-合集/第1集-x[2Jy.mp4", nullptr},
    {"AuthorThousandCharacters", Mode::collection, "author", repeat("长", 1000),
     "video/" + repeat("长", 85) + "/第1集-视频一.mp4", nullptr},
    {"EpisodeParentSteps", Mode::collection, "desc", "../x", "video/作者-合集/第1集-..x.mp4", nullptr},
    {"EpisodeNul", Mode::collection, "desc", nul_name, "video/作者-合集/第1集-ab.mp4", nullptr},
    {"EpisodeRightToLeftOverride", Mode::collection, "desc", "abc\u202Egpj.exe", "video/作者-合集/第1集-abcgpj.exe.mp4",
     nullptr},
    {"EpisodeThousandCharacters", Mode::collection, "desc", repeat("长", 1000),
     "video/作者-合集/第1集-" + repeat("长", 79) + ".mp4", nullptr},
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class Names
    : public FaultTable
    , public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, StayOneEntryInsideTheRunFolder)
{
    const NameCase& c = GetParam();
    const auto value = [&](const char* field, const char* otherwise) {
        return std::string_view(c.field) == field ? c.value : std::string(otherwise);
    };
    std::string message;
    switch (c.mode) {
    case Mode::single_video:
        server.add_video("7101234567890123456", value("desc", "视频一"), "v0200", first_bytes);
        message = share(c.mode);
        break;
    case Mode::user_videos:
        server.add_post("MS4wLjABAAAA", june_2018_ms, value("desc", "视频一"), "/media/1.mp4", first_bytes);
        message = share(c.mode, value("nickname", "小明"), 1);
        break;
    case Mode::collection:
        server.add_episode("7100000000000000001", value("desc", "视频一"), "/media/1.mp4", first_bytes);
        message = share(c.mode, "小明", 1, value("author", "作者"), value("mix_name", "合集"));
        break;
    }

    run(c.mode, settings, sink, message);

    // The base folder, every folder on the way to what was made, and that.
    Files expected{{"video/", ""}};
    for (std::size_t slash = c.made.find('/'); slash != std::string::npos; slash = c.made.find('/', slash + 1))
        expected[c.made.substr(0, slash + 1)] = "";
    if (!c.made.empty() && !c.made.ends_with('/'))
        expected[c.made] = digest(first_bytes);
    if (c.says != nullptr)
        expect_failure(sink.lines(), c.says);
    else
        EXPECT_TRUE(is_success_line(c.mode, sink.lines().back())) << ::testing::PrintToString(sink.lines());
    EXPECT_EQ(tree(temp.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(AllModes, Names, ::testing::ValuesIn(name_cases),
                         [](const auto& test) { return mode_name(test.param.mode) + "_" + test.param.name; });

// --- The disk --------------------------------------------------------------------------------

class Disk
    : public FaultTable
    , public ::testing::WithParamInterface<Mode> {};

TEST_P(Disk, ABaseFolderReplacedByAFileEndsTheRunAndStaysAsItWas)
{
    const Mode mode = GetParam();
    server.add_media("/media/1.mp4", first_bytes);
    const std::string message = two_videos(mode, server.url("/media/1.mp4"));
    fs::remove(base);
    write_file(base, "not a folder");

    run(mode, settings, sink, message);

    // The single video run opens the base folder, the others make their folder in it: either
    // way the line names the base folder.
    expect_failure(sink.lines(), "保存文件夹 \"" + base.string() + "\" 不是文件夹，而是一个文件");
    EXPECT_EQ(tree(temp.path()), (Files{{"video", "not a folder"}}));
}

// A 1 MiB tmpfs mounted over the base folder while it lives.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : m_where(where)
    {
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
            m_error = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_error.empty())
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& error() const { return m_error; }

private:
    fs::path m_where;
    std::string m_error;
};

TEST_P(Disk, AFullDiskEndsTheRunWithoutACutFile)
{
    const Mode mode = GetParam();
    SmallDisk disk(base);
    if (!disk.error().empty())
        GTEST_SKIP() << "cannot mount a 1 MiB tmpfs for a full disk (" << disk.error()
                     << "); this needs root, or CAP_SYS_ADMIN";
    server.add_media("/media/2.mp4", std::string(3 << 20, 'f'));
    const std::string message = two_videos(mode, server.url("/media/2.mp4"));
    const Files before = seed_earlier_files(mode);

    run(mode, settings, sink, message);

    expect_failure(sink.lines(), "无法写入文件");
    EXPECT_EQ(tree(temp.path()), after_first_video(mode, before));

    // Keep going goes on after a video that failed, never after a full disk, which every later
    // video would meet too.
    Settings going = settings;
    going.options.keep_going = true;
    RecordingSink again;
    run(mode, going, again, message);
    expect_failure(again.lines(), "无法写入文件");
    EXPECT_EQ(tree(temp.path()), after_first_video(mode, before));
}

INSTANTIATE_TEST_SUITE_P(AllModes, Disk, ::testing::ValuesIn(all_modes),
                         [](const auto& test) { return mode_name(test.param); });

// --- An archive that cannot be used -----------------------------------------------------------

// The download archive is opened before the run asks for anything: one that cannot be used ends
// the run there with one line, having made no request and no file. A FIFO must not block it.
class UnusableArchives
    : public FaultTable
    , public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

TEST_P(UnusableArchives, EndTheRunBeforeItsFirstRequest)
{
    const auto [mode, fifo] = GetParam();
    const TempDir elsewhere;  // out of the tree compared, which is read file by file
    const fs::path archive = fifo ? elsewhere.path() / "记录" : elsewhere.path() / "缺少" / "记录.txt";
    if (fifo) {
        ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
    }
    settings.options.archive = archive.string();
    const std::string message = two_videos(mode, server.url("/media/1.mp4"));
    const Files before = tree(temp.path());

    run(mode, settings, sink, message);

    ASSERT_EQ(sink.lines().size(), 1u) << ::testing::PrintToString(sink.lines());
    expect_failure(sink.lines(), fifo ? "该路径是一个命名管道，不是普通文件" : "没有这个文件或文件夹（ENOENT）");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tree(temp.path()), before);
    EXPECT_TRUE(fifo ? fs::is_fifo(archive) : !fs::exists(archive.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(AllModes, UnusableArchives,
                         ::testing::Combine(::testing::ValuesIn(all_modes), ::testing::Bool()), [](const auto& test) {
                             return mode_name(std::get<0>(test.param)) +
                                    (std::get<1>(test.param) ? "_AFifo" : "_InAMissingFolder");
                         });

// --- The run's folder swapped for a link ----------------------------------------------------

// While the run goes on, its folder is renamed to "改名" and a link to another folder, "别处", put
// under its name: between two videos (once the second one is announced), or during the second
// (once its answer is asked for, its ".part" made). The run goes on writing into the folder it
// opened, now under its new name; nothing lands where the link leads.
class FolderSwaps
    : public FaultTable
    , public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

TEST_P(FolderSwaps, NothingLandsWhereTheLinkLeads)
{
    const auto [mode, during_a_video] = GetParam();
    const fs::path folder_path = (temp.path() / utf8_path(folder(mode))).parent_path();  // no "/" at the end
    const fs::path moved = folder_path.parent_path() / utf8_path("改名");
    const fs::path elsewhere = temp.path() / utf8_path("别处");
    const auto swap = [=] {
        fs::rename(folder_path, moved);
        fs::create_directory(elsewhere);
        fs::create_directory_symlink(elsewhere, folder_path);
    };
    const std::string second_bytes = std::string(200000, 'b') + "second video";
    server.route("/media/2.mp4", [=](const httplib::Request&, httplib::Response& res) {
        if (during_a_video)
            swap();
        res.set_content(second_bytes, "video/mp4");
    });
    server.add_media("/media/1.mp4", first_bytes);
    const std::string message = two_videos(mode, server.url("/media/2.mp4"));
    if (!during_a_video) {
        sink.on_log = [&, announced = 0](std::string_view line) mutable {
            if (line.starts_with("开始下载") && ++announced == 2)
                swap();
        };
    }

    run(mode, settings, sink, message);

    ASSERT_FALSE(sink.lines().empty());
    EXPECT_TRUE(is_success_line(mode, sink.lines().back())) << ::testing::PrintToString(sink.lines());
    // The moved folder, relative to the temporary root, with "/" at the end.
    const std::string moved_folder = mode == Mode::single_video ? "改名/" : "video/改名/";
    const auto name_of = [&](const std::string& file) { return file.substr(folder(mode).size()); };
    // The link is listed as the folder it leads to, which stays empty.
    Files expected{
        {"别处/", ""}, {moved_folder, ""}, {moved_folder + name_of(second_file(mode)), digest(second_bytes)}};
    if (mode != Mode::single_video) {
        expected["video/"] = "";
        expected[moved_folder + name_of(first_file(mode))] = digest(first_bytes);
    }
    EXPECT_EQ(tree(temp.path()), expected);
    EXPECT_TRUE(fs::is_symlink(folder_path));
}

INSTANTIATE_TEST_SUITE_P(Runs, FolderSwaps,
                         ::testing::Values(std::tuple(Mode::single_video, true), std::tuple(Mode::user_videos, false),
                                           std::tuple(Mode::user_videos, true), std::tuple(Mode::collection, false),
                                           std::tuple(Mode::collection, true)),
                         [](const auto& test) {
                             return mode_name(std::get<0>(test.param)) +
                                    (std::get<1>(test.param) ? "DuringAVideo" : "BetweenTwoVideos");
                         });

// --- Runs at the same time -------------------------------------------------------------------

// Media that is held back until ready(number of requests for such media so far) says that every
// run has come to its video, and then sent in slices, slowly enough that the runs' writes overlap.
class OverlappingMedia {
public:
    explicit OverlappingMedia(std::function<bool(int)> ready) : m_ready(std::move(ready)) {}

    void serve(standin::Server& server, const std::string& path, std::string bytes)
    {
        server.route(path, [this, bytes = std::make_shared<std::string>(std::move(bytes))](const httplib::Request&,
                                                                                           httplib::Response& res) {
            ++m_arrived;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_ready(m_arrived) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            res.set_content_provider(
                bytes->size(), "video/mp4", [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                    const std::size_t slice = std::min<std::size_t>(64 * 1024, bytes->size() - offset);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return sink.write(bytes->data() + offset, slice);
                });
        });
    }

private:
    std::function<bool(int)> m_ready;
    std::atomic<int> m_arrived{0};
};

TEST_F(FaultTable, ThreeRunsAtOnceIntoTheSameBaseFolderEachKeepToTheirOwn)
{
    OverlappingMedia media([](int arrived) { return arrived == 3; });
    Files expected{{"video/", ""}, {"video/小明/", ""}, {"video/作者-合集/", ""}};
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        const std::string user_bytes = std::string(300000, 'u') + n, mix_bytes = std::string(300000, 'm') + n;
        server.add_post("MS4wLjABAAAA", june_2018_ms + i, "视频" + n, "/media/u" + n + ".mp4", user_bytes);
        server.add_episode("7100000000000000001", "视频" + n, "/media/c" + n + ".mp4", mix_bytes);
        expected["video/小明/视频" + n + ".mp4"] = digest(user_bytes);
        expected["video/作者-合集/第" + n + "集-视频" + n + ".mp4"] = digest(mix_bytes);
        if (i == 1) {
            media.serve(server, "/media/u1.mp4", user_bytes);
            media.serve(server, "/media/c1.mp4", mix_bytes);
        }
    }
    const std::string single_bytes = std::string(900000, 's');
    server.add_video("7101234567890123456", "视频1", "s1", "");
    media.serve(server, "/media/s1.mp4", single_bytes);
    expected["video/视频1.mp4"] = digest(single_bytes);

    RecordingSink sinks[3];
    std::vector<std::thread> runs;
    for (std::size_t r = 0; r < 3; ++r) {
        const Mode mode = all_modes[r];
        runs.emplace_back([&, mode, r, message = share(mode, "小明", 3)] { run(mode, settings, sinks[r], message); });
    }
    for (auto& t : runs)
        t.join();

    for (std::size_t r = 0; r < 3; ++r) {
        const Lines lines = sinks[r].lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(is_success_line(all_modes[r], lines.back())) << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(tree(temp.path()), expected);
}

TEST_F(FaultTable, TwoRunsWantingTheSameFileAtOnceKeepBothVideos)
{
    // A user called "作者-合集" and the collection "合集" of "作者" share a run folder, and the
    // user's video "第1集-同名" and the collection's first episode "同名" want one file name:
    // two different videos, so neither replaces the other; the later claim is numbered.
    RecordingSink user_sink, mix_sink;
    const auto started = [](const RecordingSink& run_sink) {
        const Lines lines = run_sink.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("开始下载"); });
    };
    // Both runs have logged the start of their video and are about to open its file.
    OverlappingMedia media([&](int) { return started(user_sink) && started(mix_sink); });
    const std::string user_bytes = std::string(2 << 20, 'u'), mix_bytes = std::string(2 << 20, 'm');
    server.add_post("MS4wLjABAAAA", june_2018_ms, "第1集-同名", "/media/u.mp4", "");
    server.add_episode("7100000000000000001", "同名", "/media/c.mp4", "");
    media.serve(server, "/media/u.mp4", user_bytes);
    media.serve(server, "/media/c.mp4", mix_bytes);

    std::thread user(
        [&, message = share(Mode::user_videos, "作者-合集", 1)] { user_videos_run(settings, user_sink, message); });
    std::thread mix([&, message = share(Mode::collection, "", 1)] { collection_run(settings, mix_sink, message); });
    user.join();
    mix.join();

    EXPECT_TRUE(is_success_line(Mode::user_videos, user_sink.lines().back()))
        << ::testing::PrintToString(user_sink.lines());
    EXPECT_TRUE(is_success_line(Mode::collection, mix_sink.lines().back()))
        << ::testing::PrintToString(mix_sink.lines());
    const Files files = tree(temp.path());
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    const std::set<std::string> held{files.at("video/作者-合集/第1集-同名.mp4"),
                                     files.at("video/作者-合集/第1集-同名(2).mp4")};
    EXPECT_EQ(held, (std::set<std::string>{digest(user_bytes), digest(mix_bytes)}));
}

}  // namespace

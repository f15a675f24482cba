#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "tests/cli/cli_fixture.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/failure_lines.h"
#include "tests/support/folder_lock.h"
#include "tests/support/folder_watch.h"
#include "tests/support/held_file.h"
#include "tests/support/time_zone.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

class Cli : public CliTest {
public:  // the cases' tables set up data through these
    std::string video(const std::string& desc, const std::string& bytes)
    {
        server.add_video("7101", desc, "v0d00", bytes);
        return "1.76 UlP:/ 分享一段视频 " + server.video_share("2vTes4R", "7101") +
               " 复制此链接，打开Dou音搜索，直接观看视频！";
    }

    // Two videos for two processes at once, 7101 titled "同名" (its body held after the first
    // piece) and 7102 titled second, and a single-video run of vidkeep-cli for one of them.
    void two_videos(const std::string& a, const std::string& second, const std::string& b)
    {
        server.add_video("7101", "同名", "v0d01", a);
        server.add_video("7102", second, "v0d02", b);
        hold("/media/v0d01.mp4", a);
    }
    std::unique_ptr<ChildProcess> start_single(const std::string& code, const std::string& id)
    {
        return start({"single", "1.76 UlP:/ 分享一段视频 " + server.video_share(code, id)});
    }

    // A user whose posts are added by post().
    std::string user()
    {
        server.add_user("MS4wUser", {{"nickname", "小明"},
                                     {"signature", "热爱生活"},
                                     {"follower_count", 1200},
                                     {"total_favorited", 34567},
                                     {"aweme_count", 4}});
        return "长按复制此条消息，打开抖音搜索，查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wUser");
    }
    void post(int year, unsigned month, const std::string& desc, const std::string& bytes)
    {
        server.add_post("MS4wUser", noon_utc_ms(year, month, 15), desc, "/media/p" + std::to_string(++m_posts) + ".mp4",
                        bytes);
    }

    // A collection of n episodes; episode i (from 1) is "片段" + i at /media/e<i>.mp4.
    std::string collection(int n)
    {
        server.add_mix(
            "7300",
            {{"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", n}}}});
        for (int i = 1; i <= n; ++i)
            server.add_episode("7300", "片段" + std::to_string(i), "/media/e" + std::to_string(i) + ".mp4",
                               episode_bytes(i));
        return "1- 1.79 bnq:/ 我正在看【合集】长按复制此条消息，打开抖音搜索，一起看合集~ " +
               server.mix_share("jb9NKPt", "7300");
    }
    static std::string episode_bytes(int i)
    {
        return clip(3000 + static_cast<std::size_t>(i), static_cast<char>('A' + i));
    }

    const std::string profile = "用户昵称:小明，粉丝量：1200，点赞量：34567，签名：热爱生活";

private:
    int m_posts = 0;
};

// One run of each mode: stdout holds exactly the tab's log lines, stderr nothing (it is no
// terminal), and the files are those the tab saves.
TEST_F(Cli, EachModePrintsTheTabsLinesAndSavesItsFiles)
{
    struct Case {
        const char* mode;
        std::function<std::string(Cli&)> setup;  // returns the share message
        std::function<Lines(Cli&)> lines;
        std::function<Files(Cli&)> files;
    };
    const Case cases[] = {
        {"single", [](Cli& t) { return t.video("海边/的日落", clip(1048576, 's')); },
         [](Cli&) { return Lines{"视频[海边的日落]下载完成，大小：1.0MB"}; },
         [](Cli&) {
             return Files{{"海边的日落.mp4", clip(1048576, 's')}};
         }},
        {"user",
         [](Cli& t) {
             t.post(2017, 12, "太早了", "old");
             t.post(2018, 2, "春天", "1");
             t.post(2020, 7, "夏天?真热", "2");
             t.post(2022, 11, "最后一个月", "3");
             t.post(2022, 12, "太晚了", "new");
             return t.user();
         },
         [](Cli& t) {
             return Lines{t.profile, "开始下载第1个视频：春天", "开始下载第2个视频：夏天真热",
                          "开始下载第3个视频：最后一个月", "已下载了3个视频"};
         },
         [](Cli&) {
             return Files{{"小明/春天.mp4", "1"}, {"小明/夏天真热.mp4", "2"}, {"小明/最后一个月.mp4", "3"}};
         }},
        {"collection", [](Cli& t) { return t.collection(12); },
         [](Cli& t) {
             Lines lines{"用户名称：作者，合集名称：合集，一共12集", "此合集保存路径：" + t.base_dir + "/作者-合集"};
             for (int i = 1; i <= 12; ++i)
                 lines.push_back("开始下载 第" + std::to_string(i) + "集-片段" + std::to_string(i));
             lines.push_back("下载任务已结束 :)");
             return lines;
         },
         [](Cli&) {
             Files files;
             for (int i = 1; i <= 12; ++i)
                 files["作者-合集/第" + std::to_string(i) + "集-片段" + std::to_string(i) + ".mp4"] = episode_bytes(i);
             return files;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string message = c.setup(*this);
        const Result result = run({c.mode, message});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.lines, c.lines(*this));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(saved(), c.files(*this));
        std::filesystem::remove_all(base);
        std::filesystem::create_directory(base);
    }
}

// Text from the service is shown, never obeyed: names, a signature and descriptions holding
// terminal escapes and line breaks give one stdout line each, with those shown as visible
// escapes, and file names without them. The runs are otherwise good, so the status is 0.
TEST_F(Cli, TextFromTheServiceIsShownNotObeyed)
{
    struct Case {
        const char* mode;
        std::function<std::string(Cli&)> setup;  // returns the share message
        std::function<Lines(Cli&)> lines;
        Files files;
    };
    const Case cases[] = {
        {"single", [](Cli& t) { return t.video("x\n下载失败：假的\x1b[2J", "1"); },
         [](Cli&) { return Lines{"视频[x下载失败：假的[2J]下载完成，大小：0.0MB"}; },
         Files{{"x下载失败：假的[2J.mp4", "1"}}},
        {"user",
         [](Cli& t) {
             t.server.add_user("MS4wUser", {{"nickname", "小\x1b]0;title\x07明"},
                                            {"signature", "\x1b[2J\r\n已下载了99个视频\u0085"},
                                            {"follower_count", 1},
                                            {"total_favorited", 2},
                                            {"aweme_count", 1}});
             t.post(2019, 5, "春\x1b[2J天\n下载失败：假的", "2");
             return "查看TA的更多作品。 " + t.server.user_share("2v3tCPA", "MS4wUser");
         },
         [](Cli&) {
             return Lines{
                 "用户昵称:小\\x1b]0;title\\x07明，粉丝量：1，点赞量：2，签名：\\x1b[2J\\r\\n已下载了99个视频\\u0085",
                 "开始下载第1个视频：春[2J天下载失败：假的", "已下载了1个视频"};
         },
         Files{{"小]0;title明/春[2J天下载失败：假的.mp4", "2"}}},
        {"collection",
         [](Cli& t) {
             t.server.add_mix("7300", {{"mix_name", "合\r集"},
                                       {"author", {{"nickname", "作者\x1b[2J"}}},
                                       {"statis", {{"updated_to_episode", 1}}}});
             t.server.add_episode("7300", "片\n段\x1b]0;t\x07", "/media/e1.mp4", "3");
             return "一起看合集~ " + t.server.mix_share("jb9NKPt", "7300");
         },
         [](Cli& t) {
             return Lines{"用户名称：作者\\x1b[2J，合集名称：合\\r集，一共1集",
                          "此合集保存路径：" + t.base_dir + "/作者[2J-合集", "开始下载 第1集-片段]0;t",
                          "下载任务已结束 :)"};
         },
         Files{{"作者[2J-合集/第1集-片段]0;t.mp4", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string message = c.setup(*this);
        ChildProcess child(VIDKEEP_CLI, {c.mode, message}, options());
        EXPECT_EQ(child.wait(), 0);
        const std::string out = child.out();
        EXPECT_EQ(lines_of(out), c.lines(*this));
        EXPECT_TRUE(std::none_of(out.begin(), out.end(),
                                 [](char b) { return (b >= '\0' && b < ' ' && b != '\n') || b == '\x7f'; }))
            << "a raw control character in " << ::testing::PrintToString(out);
        EXPECT_EQ(out.find("\u0085"), std::string::npos);
        EXPECT_EQ(child.err(), "");
        EXPECT_EQ(saved(), c.files);
        std::filesystem::remove_all(base);
        std::filesystem::create_directory(base);
    }
}

// Any line beginning with "下载失败：" gives 1, also when the run went on after it.
TEST_F(Cli, ARunThatLoggedAFailureEndsWithOne)
{
    struct Case {
        const char* name;
        const char* mode;
        std::function<std::string(Cli&)> setup;
        std::string last_line_start;
    };
    const Case cases[] = {
        {"no link", "collection", [](Cli&) { return std::string("没有链接的分享"); },
         "下载失败：分享内容里没有找到链接"},
        {"unknown video", "single",
         [](Cli& t) {
             t.server.add_video("1", "d", "v1", "x");
             return t.server.video_share("s", "2");
         },
         "下载失败："},
        {"base folder missing", "single",
         [](Cli& t) {
             t.base_dir = t.temp.str() + "/missing";
             return t.video("d", "x");
         },
         "下载失败："},
        {"one video refused, the run goes on", "user",
         [](Cli& t) {
             t.post(2019, 5, "一", "1");
             t.post(2019, 5, "二", "2");
             t.server.route("/media/p2.mp4", [](const httplib::Request&, httplib::Response& r) {
                 r.status = 403;
                 r.set_content("forbidden", "text/plain");
             });
             return t.user();
         },
         "已下载了1个视频"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base_before = base_dir;
        const Result result = run({c.mode, c.setup(*this)});
        base_dir = base_before;
        EXPECT_EQ(result.status, 1);
        ASSERT_FALSE(result.lines.empty());
        EXPECT_TRUE(result.lines.back().starts_with(c.last_line_start)) << result.lines.back();
        EXPECT_TRUE(one_failure_line(result.lines));
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Cli, UsageErrorsEndWithTwoAndStartNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string reason = "";  // where given, stderr says it
    };
    const std::string message = "https://" + server.host() + "/2vTes4R/";
    const Case cases[] = {
        {{}, ""},
        {{"single"}, ""},
        {{"video", message}, ""},
        {{"single", message, ""}, "请输入视频分享链接\n"},  // an empty one among several
        {{"--batch-file=", "single"}, "", "--batch-file: the batch file's name is empty"},
        {{"single", message, "--batch-file"}, "", "--batch-file needs a value"},
        {{"--base-dir", "", "single", message}, "", "--base-dir: the base folder's name is empty"},
        {{"single", message, "--base-dir"}, "", "--base-dir needs a value"},
        {{"--fast", "single", message}, ""},
        {{"single", "-x"}, ""},
        // Option values: not a whole number, out of range, missing.
        {{"--jobs", "abc", "user", message}, "", "--jobs: \"abc\" is not a whole number from 1 to 16"},
        {{"--jobs=0", "user", message}, ""},
        {{"--jobs", "17", "user", message}, "", "--jobs: \"17\" is not a whole number from 1 to 16"},
        {{"--connections", "0", "single", message}, "", "--connections: \"0\" is not a whole number from 1 to 16"},
        {{"--connections=17", "single", message}, ""},
        {{"--jobs=", "user", message}, ""},
        {{"--jobs", "1.5", "user", message}, ""},
        {{"--jobs", "-2", "user", message}, ""},
        {{"--retries", "11", "user", message}, "", "--retries: \"11\" is not a whole number from 0 to 10"},
        {{"--retries=-1", "user", message}, ""},
        {{"--retries", " 1", "user", message}, ""},
        {{"user", message, "--jobs"}, "", "--jobs needs a value"},
        {{"user", message, "--retries"}, ""},
        {{"user", message, "--archive"}, "", "--archive needs a value"},
        {{"--archive=", "user", message}, ""},
        {{"--jobs2", "user", message}, ""},
        {{"--keep-going=1", "user", message}, "", "unknown option --keep-going=1"},
        {{"--proxy", "ftp://127.0.0.1:21", "single", message},
         "",
         "--proxy: \"ftp://127.0.0.1:21\" is not http://, https:// or socks5h:// followed by host:port"},
        {{"--proxy=127.0.0.1:3128", "single", message}, ""},
        {{"single", message, "--proxy"}, "", "--proxy needs a value"},
        // Months: not YYYY-MM, out of range, a --to before the --from, none asked for.
        {{"--from", "2021-13", "user", message},
         "",
         "--from: \"2021-13\" is not a month YYYY-MM (a year 2000 to 2999, a month 01 to 12)"},
        {{"--from=2021-00", "user", message}, ""},
        {{"--from", "2021-1", "user", message}, ""},
        {{"--from", "21-01", "user", message}, ""},
        {{"--from", "2021/01", "user", message}, ""},
        {{"--from", "2021-01-01", "user", message}, ""},
        {{"--from", "now", "user", message}, ""},
        {{"--to", "tomorrow", "user", message}, "", "--to: \"tomorrow\" is not a month YYYY-MM"},
        {{"--to=", "user", message}, ""},
        {{"--to", "1999-12", "user", message}, ""},
        {{"user", message, "--from"}, "", "--from needs a value"},
        {{"--from", "2021-03", "--to", "2020-01", "user", message}, "", "--to 2020-01 is before --from 2021-03"},
        {{"--to", "2020-01", "user", message, "--from=2021-03"}, "", "--to 2020-01 is before --from 2021-03"},
        {{"--to", "2017-12", "user", message}, "", "--to 2017-12 is before --from 2018-01"},
        {{"--from", "2999-01", "user", message}, "", "--from 2999-01 is after the current month, "},
        {{"--from", "2999-01", "--to", "now", "user", message}, "", "--from 2999-01 is after the current month"},
        // An empty message gives the tab's prompt, and starts nothing, as in the window.
        {{"single", ""}, "请输入视频分享链接\n"},
        {{"user", ""}, "请输入用户分享链接\n"},
        {{"collection", ""}, "请输入合集分享链接\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        ChildProcess child(VIDKEEP_CLI, c.args, options());
        EXPECT_EQ(child.wait(), 2);
        EXPECT_EQ(child.out(), c.out);
        EXPECT_NE(child.err().find("usage: vidkeep-cli single|user|collection"), std::string::npos) << child.err();
        EXPECT_NE(child.err().find(c.reason), std::string::npos) << child.err();
    }
    EXPECT_TRUE(server.requests().empty());
}

// --from and --to: the months of the posts queries and the line naming them, in the child's
// time zone, "now" being the middle of January 2027.
TEST_F(Cli, MonthFlagsPickTheMonthsOfAUserRun)
{
    env = {{"TZ", "Asia/Shanghai"}, {"VIDKEEP_NOW", std::to_string(noon_utc_ms(2027, 1, 15) / 1000)}};
    // Local midnight of the first of a month in UTC+8.
    const auto start = [](int year, unsigned month) {
        return std::to_string(noon_utc_ms(year, month, 1) - 20 * 3600 * 1000);
    };
    struct Case {
        std::vector<std::string> flags;
        std::size_t queries;
        std::string first;  // min_cursor of the first query
        std::string end;  // max_cursor of the last
        Lines lines;  // after the profile line
    };
    const Case cases[] = {
        {{}, 59, start(2018, 1), start(2022, 12), {"开始下载第1个视频：2018年", "已下载了1个视频"}},
        {{"--from", "2022-12", "--to", "2023-01"},
         2,
         start(2022, 12),
         start(2023, 2),
         {"按时间范围查询：2022-12 至 2023-01，共2个月", "开始下载第1个视频：2023年", "已下载了1个视频"}},
        {{"--from=2026-12", "--to=now"},
         2,
         start(2026, 12),
         start(2027, 2),
         {"按时间范围查询：2026-12 至 2027-01，共2个月", "开始下载第1个视频：2027年", "已下载了1个视频"}},
        {{"--from", "2027-01"},
         1,
         start(2027, 1),
         start(2027, 2),
         {"按时间范围查询：2027-01 至 2027-01，共1个月", "开始下载第1个视频：2027年", "已下载了1个视频"}},
        {{"--to", "2018-02"},
         2,
         start(2018, 1),
         start(2018, 3),
         {"按时间范围查询：2018-01 至 2018-02，共2个月", "开始下载第1个视频：2018年", "已下载了1个视频"}},
    };
    const std::string message = user();
    post(2018, 1, "2018年", "a");
    post(2023, 1, "2023年", "b");
    post(2027, 1, "2027年", "c");
    for (const Case& c : cases) {
        std::vector<std::string> args{"user", message};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        SCOPED_TRACE(args.size() > 2 ? args[2] : "unset");
        server.clear_requests();
        const Result result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        Lines expected{profile};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(result.lines, expected);
        const auto queries = server.requests_to("/web/api/v2/aweme/post/");
        ASSERT_EQ(queries.size(), c.queries);
        EXPECT_EQ(queries.front().param("min_cursor"), c.first);
        EXPECT_EQ(queries.back().param("max_cursor"), c.end);
    }
}

// Each form of the option flags is taken, before or after the mode, and the run goes on.
TEST_F(Cli, OptionFlagsAreTakenInBothForms)
{
    const std::string archive = temp.str() + "/记录.txt";
    struct Case {
        std::vector<std::string> before;  // the flags before the mode
        std::vector<std::string> after;  // and after the message
    };
    const Case cases[] = {
        {{"--jobs", "4", "--retries", "2", "--archive", archive}, {}},
        {{"--jobs=16"}, {"--retries=0", "--archive=" + archive + "2"}},
        {{}, {"--jobs", "1", "--jobs", "3"}},  // the last one counts
        {{"--retries=10"}, {}},
        {{"--keep-going"}, {"--jobs", "2"}},
        {{"--connections", "4"}, {"--connections=16"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.before;
        args.push_back("single");
        args.push_back(video("d", "x"));
        args.insert(args.end(), c.after.begin(), c.after.end());
        std::string shown;
        for (const std::string& a : args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const Result result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.lines, Lines{"视频[d]下载完成，大小：0.0MB"});
        EXPECT_EQ(result.err, "");
    }
    // The archive records the video: a run with it again skips it.
    const Result again = run({"single", video("d", "x"), "--archive", archive});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lines, Lines{"已下载过，跳过：d"});
}

// Every request of a run goes through the proxy of --proxy, by CONNECT; the service is reached
// through the tunnel, its certificate checked as always.
TEST_F(Cli, ProxyFlagTakesEveryRequestThroughTheProxy)
{
    ConnectProxy proxy;
    ChildProcess::Options o = options();
    o.unset.insert(o.unset.end(), {"no_proxy", "NO_PROXY"});
    ChildProcess child(VIDKEEP_CLI, {"single", video("经代理", "abc"), "--proxy", proxy.url()}, o);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(lines_of(child.out()), Lines{"视频[经代理]下载完成，大小：0.0MB"});
    EXPECT_EQ(saved(), (Files{{"经代理.mp4", "abc"}}));
    const std::vector<std::string> connects = proxy.connects();
    ASSERT_FALSE(connects.empty());
    for (const std::string& line : connects)
        EXPECT_EQ(line, "CONNECT " + server.host() + " HTTP/1.1");
}

// A proxy that refuses the tunnel, or that is not there, ends the run with one failure line
// that names it.
TEST_F(Cli, AProxyThatRefusesEndsTheRunWithOneLineNamingIt)
{
    ConnectProxy refusing(ConnectProxy::Answer::refuse);
    const std::string absent = [] {
        const ConnectProxy gone;
        return gone.url();  // nothing listens there once it is gone
    }();
    struct Case {
        std::string proxy;
        std::string retries;
        std::string line_start;
    };
    const Case cases[] = {
        // Asked to try again, but a refusal is no fault that another try may mend.
        {refusing.url(), "--retries=2",
         "下载失败：代理 " + refusing.url() + " 拒绝连接服务器 " + server.host() + "（HTTP 403）"},
        {absent, "--retries=0", "下载失败：无法连接代理 " + absent + "（"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        ChildProcess::Options o = options();
        o.unset.insert(o.unset.end(), {"no_proxy", "NO_PROXY"});
        ChildProcess child(VIDKEEP_CLI, {"--proxy=" + c.proxy, c.retries, "user", user()}, o);
        EXPECT_EQ(child.wait(), 1) << child.err();
        const Lines lines = lines_of(child.out());
        ASSERT_EQ(lines.size(), 1u) << child.out();
        EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0];
    }
    EXPECT_EQ(refusing.connects().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Cli, HelpAndVersionGoToStdout)
{
    ChildProcess help(VIDKEEP_CLI, {"--help"}, options());
    EXPECT_EQ(help.wait(), 0);
    EXPECT_TRUE(help.out().starts_with("usage: vidkeep-cli single|user|collection")) << help.out();
    EXPECT_EQ(help.err(), "");

    ChildProcess version(VIDKEEP_CLI, {"--version"}, options());
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vidkeep-cli " VIDKEEP_VERSION "\n");
}

// A message that begins with "-" goes after "--".
TEST_F(Cli, DoubleDashEndsTheOptions)
{
    const std::string message = "-- " + video("d", "x");
    const Result result = run({"single", "--", message});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, Lines{"视频[d]下载完成，大小：0.0MB"});
}

// Ctrl-C, as the test sends it while a video is held back after its first piece: the first
// press stops user and collection runs after that video, with the tab's stop lines; a second
// press, or the first on the single mode, abandons the transfer at once and keeps no file under
// a final name. Each case gets a stand-in of its own.
struct CtrlCCase {
    const char* name;
    const char* mode;
    int presses;
    std::function<std::string(Cli&)> setup;  // holds back the first video; returns the message
    std::string first_line;  // stdout shows it once the first video has begun
    std::function<Lines(Cli&)> lines;
    int status;
    std::string err;
    Files files;
};

void PrintTo(const CtrlCCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string& held_body()
{
    static const std::string bytes = clip(300000, 'u');
    return bytes;
}

const CtrlCCase ctrl_c_cases[] = {
    {"UserOnePress", "user", 1,
     [](Cli& t) {
         t.post(2019, 3, "一", held_body());
         t.post(2019, 3, "二", "2");
         t.post(2019, 4, "三", "3");
         t.hold("/media/p1.mp4", held_body());
         return t.user();
     },
     "开始下载第1个视频：一",
     [](Cli& t) {
         return Lines{t.profile, "开始下载第1个视频：一", "停止下载视频!", "停止下载视频!", "已下载了1个视频"};
     },
     0, stopping_notice, Files{{"小明/一.mp4", held_body()}}},
    {"CollectionOnePress", "collection", 1,
     [](Cli& t) {
         const std::string message = t.collection(12);
         t.hold("/media/e1.mp4", held_body());
         return message;
     },
     "开始下载 第1集-片段1",
     [](Cli& t) {
         return Lines{"用户名称：作者，合集名称：合集，一共12集",
                      "此合集保存路径：" + t.base_dir + "/作者-合集",
                      "开始下载 第1集-片段1",
                      "停止下载视频!",
                      "停止下载视频!",
                      "下载任务已结束 :)"};
     },
     0, stopping_notice, Files{{"作者-合集/第1集-片段1.mp4", held_body()}}},
    {"UserTwoPresses", "user", 2,
     [](Cli& t) {
         t.post(2019, 3, "一", held_body());
         t.post(2019, 3, "二", "2");
         t.hold("/media/p1.mp4", held_body());
         return t.user();
     },
     "开始下载第1个视频：一",
     [](Cli& t) {
         return Lines{t.profile, "开始下载第1个视频：一", "下载失败：下载已中断"};
     },
     1, stopping_notice + ending_notice, Files{}},
    {"SingleOnePress", "single", 1,
     [](Cli& t) {
         const std::string message = t.video("一", held_body());
         t.hold("/media/v0d00.mp4", held_body());
         return message;
     },
     "", [](Cli&) { return Lines{"下载失败：下载已中断"}; }, 1, ending_notice, Files{}},
};

class CtrlC
    : public Cli
    , public ::testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlC, StopsBetweenVideosOrEndsAtOnce)
{
    const CtrlCCase& c = GetParam();
    const std::string message = c.setup(*this);
    auto child = start({c.mode, message});
    ASSERT_TRUE(child->wait_for_out(c.first_line)) << child->out();
    ASSERT_TRUE(body_hold->wait_held());

    for (int press = 1; press <= c.presses; ++press) {
        child->send(SIGINT);
        // The child has seen the press once it says so; only then may the held video go on.
        const std::string& notice = press == c.presses && c.status != 0 ? ending_notice : stopping_notice;
        ASSERT_TRUE(child->wait_for_err(notice)) << child->err();
    }
    if (c.status == 0)
        body_hold->open();

    EXPECT_EQ(child->wait(), c.status);
    EXPECT_EQ(lines_of(child->out()), c.lines(*this));
    EXPECT_EQ(child->err(), c.err);
    EXPECT_EQ(saved(), c.files);  // a .part file would show here too
}

INSTANTIATE_TEST_SUITE_P(Cli, CtrlC, ::testing::ValuesIn(ctrl_c_cases),
                         [](const ::testing::TestParamInfo<CtrlCCase>& param) {
                             return std::string(param.param.name);
                         });

// SIGTERM and SIGHUP (a shutdown, a terminal closed) end the program at once, by that signal, as
// they would anyway; the temporary file of the transfer under way goes with it. The signal comes
// while the video is held back after its first piece, once its ".part" stands in the folder.
struct TerminationCase {
    const char* name;
    int signal_number;
    const char* mode;
    std::function<std::string(Cli&)> setup;  // holds back the first video; returns the message
};

void PrintTo(const TerminationCase& c, std::ostream* out)
{
    *out << c.name;
}

const TerminationCase termination_cases[] = {
    {"SingleSigterm", SIGTERM, "single",
     [](Cli& t) {
         const std::string message = t.video("一", held_body());
         t.hold("/media/v0d00.mp4", held_body());
         return message;
     }},
    {"SingleSighup", SIGHUP, "single",
     [](Cli& t) {
         const std::string message = t.video("一", held_body());
         t.hold("/media/v0d00.mp4", held_body());
         return message;
     }},
    {"UserSigterm", SIGTERM, "user",
     [](Cli& t) {
         t.post(2019, 3, "一", held_body());
         t.hold("/media/p1.mp4", held_body());
         return t.user();
     }},
    {"CollectionSighup", SIGHUP, "collection",
     [](Cli& t) {
         const std::string message = t.collection(2);
         t.hold("/media/e1.mp4", held_body());
         return message;
     }},
};

class Termination
    : public Cli
    , public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(Termination, EndsAtOnceLeavingNoPartFile)
{
    const TerminationCase& c = GetParam();
    auto child = start({c.mode, c.setup(*this)});
    ASSERT_TRUE(body_hold->wait_held());
    ASSERT_TRUE(part_file_appears(base)) << child->out();

    child->send(c.signal_number);

    EXPECT_EQ(child->wait(), 128 + c.signal_number);
    EXPECT_EQ(saved(), Files{});
}

INSTANTIATE_TEST_SUITE_P(Cli, Termination, ::testing::ValuesIn(termination_cases),
                         [](const ::testing::TestParamInfo<TerminationCase>& param) {
                             return std::string(param.param.name);
                         });

// A whole video still waiting to be put in place when SIGTERM comes is kept: under its name,
// recorded in the folder's index, in the user run and in the single run alike. It waits because
// the folder's lock is held (by another process saving there, as it were) when the signal comes,
// and for a second after: a process that ended at once would have taken the whole video with it
// by then. (In the user run the next video's name waits for the folder too, so no transfer is
// under way; the cases above take the ".part" of one.)
struct KeptCase {
    const char* name;
    const char* mode;
    std::function<std::string(Cli&)> setup;  // returns the message
    const char* folder;  // where the video goes, below the base folder
};

void PrintTo(const KeptCase& c, std::ostream* out)
{
    *out << c.name;
}

const KeptCase kept_cases[] = {
    {"User", "user",
     [](Cli& t) {
         t.post(2019, 3, "一", "whole");
         t.post(2019, 4, "二", "next");
         return t.user();
     },
     "小明"},
    {"Single", "single", [](Cli& t) { return t.video("一", "whole"); }, ""},
};

class KeptAtTermination
    : public Cli
    , public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptAtTermination, KeepsTheWholeVideoWaitingForTheFolder)
{
    const KeptCase& c = GetParam();
    const std::string message = c.setup(*this);
    const std::filesystem::path folder = base / c.folder;
    FolderLock lock(folder);
    auto child = start({c.mode, message});
    ASSERT_TRUE(file_comes_to_hold(folder / "一.mp4.part", "whole")) << child->out();
    ASSERT_TRUE(child->wait_for_out("等待其他程序："));  // the committer waits for the lock

    child->send(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lock.release();

    EXPECT_EQ(child->wait(), 128 + SIGTERM);
    // The next video may have come whole meanwhile too; then it is kept as well. No ".part".
    Files files = saved();
    const std::string in = c.folder[0] == '\0' ? "" : std::string(c.folder) + "/";
    if (files.count(in + "二.mp4")) {
        EXPECT_EQ(files.extract(in + "二.mp4").mapped(), "next");
    }
    EXPECT_EQ(files, (Files{{in + "一.mp4", "whole"}}));
    EXPECT_NE(read_file(folder / std::string(index_file_name)).find("\t一\t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cli, KeptAtTermination, ::testing::ValuesIn(kept_cases),
                         [](const ::testing::TestParamInfo<KeptCase>& param) { return std::string(param.param.name); });

// Another program in the way: the folder's lock held by another process saving there, or the
// ".part" of a video's name held by another writer (a stuck or stopped vidkeep, say). The run
// says that it waits, once it has waited a while; the first Ctrl-C ends the wait as it ends any
// other, and SIGTERM keeps the whole videos that wait. With eight jobs all three videos are whole
// and wait for the lock (a whole video whose wait was ended is put in place all the same); a
// video whose ".part" is held never starts, the others are saved.
TEST_F(Cli, AWaitOnAnotherProgramIsToldAndEndedByCtrlCAndSigterm)
{
    struct Case {
        const char* name;
        bool part_held;  // else the folder's lock is held
        int signal_number;  // SIGINT: the first Ctrl-C
        int status;
    };
    const Case cases[] = {
        {"the folder's lock, Ctrl-C", false, SIGINT, 0},
        {"the folder's lock, SIGTERM", false, SIGTERM, 128 + SIGTERM},
        {"a part, Ctrl-C", true, SIGINT, 0},
        {"a part, SIGTERM", true, SIGTERM, 128 + SIGTERM},
    };
    const std::vector<std::pair<std::string, std::string>> posts = {{"一", "1"}, {"二", "2"}, {"三", "3"}};
    for (const auto& [desc, bytes] : posts)
        post(2019, 3, desc, bytes);
    const std::string message = user();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(base);
        const std::filesystem::path folder = base / "小明";
        std::filesystem::create_directories(folder);
        const std::filesystem::path part = folder / "一.mp4.part";
        std::optional<HeldFile> held;
        if (c.part_held) {
            write_file(part, "the other writer's");
            held.emplace(part);
        } else {
            held.emplace(index_of(folder));
        }
        auto child = start({"user", message, "--jobs", "8"});
        ASSERT_TRUE(child->wait_for_out("等待其他程序：")) << child->out();

        child->send(c.signal_number);

        EXPECT_EQ(child->wait(), c.status) << child->out();
        // Every video started is whole at once, and kept (the lines of those after the first may
        // wait behind it). The one whose ".part" is held never starts its transfer, and the other
        // writer's file stays as it was; the other two are saved meanwhile.
        Files expected;
        for (const auto& [desc, bytes] : posts)
            if (c.part_held ? desc != "一" : child->out().find("个视频：" + desc + "\n") != std::string::npos)
                expected["小明/" + desc + ".mp4"] = bytes;
        Files files = saved();
        if (c.part_held) {
            EXPECT_EQ(files.extract("小明/一.mp4.part").mapped(), "the other writer's");
        }
        EXPECT_EQ(files, expected) << child->out();
        EXPECT_FALSE(expected.empty()) << child->out();
        if (c.signal_number == SIGINT) {
            EXPECT_EQ(lines_of(child->out()).back(), "已下载了" + std::to_string(expected.size()) + "个视频");
        }
    }
}

// Two processes saving into one folder at once decide a video's final name and take it under the
// folder's lock, so they never give one name to two videos. Both videos wait whole for the lock
// held here; meanwhile a file of the user's own appears under the first one's name, so that
// both would go for "同名(2)": one gets it, the other the next free name, the user's file stays,
// and the index says which file holds which video.
TEST_F(Cli, TwoProcessesNeverGiveOneNameToTwoVideos)
{
    const std::string a = clip(200000, 'a');
    const std::string b = clip(200000, 'b');
    two_videos(a, "同名(2)", b);
    hold("/media/v0d02.mp4", b);
    FolderLock lock(base);
    auto first = start_single("2vTes4R", "7101");
    auto second = start_single("2vTes4S", "7102");
    ASSERT_TRUE(body_hold->wait_held(2));
    body_hold->open();
    ASSERT_TRUE(file_comes_to_hold(base / "同名.mp4.part", a));
    ASSERT_TRUE(file_comes_to_hold(base / "同名(2).mp4.part", b));
    write_file(base / "同名.mp4", "the user's own");
    lock.release();

    EXPECT_EQ(first->wait(), 0) << first->out();
    EXPECT_EQ(second->wait(), 0) << second->out();
    const Files files = saved();
    ASSERT_EQ(files.size(), 3u) << testing::PrintToString(files);
    EXPECT_EQ(files.at("同名.mp4"), "the user's own");
    const std::string index = read_file(base / std::string(index_file_name));
    for (const auto& [id, bytes] : {std::pair{"7101", a}, std::pair{"7102", b}}) {
        const auto holder =
            std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.second == bytes; });
        ASSERT_NE(holder, files.end()) << id;
        const std::string name = holder->first.substr(0, holder->first.size() - 4);
        EXPECT_NE(index.find(std::string(id) + "\t" + name + "\t"), std::string::npos) << index;
    }
}

// Two processes saving videos of one name into one folder at once make the same ".part". The
// second waits while the first holds its own, as a second run of one process would, looking at
// it without removing or writing it, and goes on once the first has put its video in place: each
// video under a name of its own, the index right. The first is held midway through its body, its
// ".part" made; the second has its whole body at once.
TEST_F(Cli, TwoProcessesSavingOneNameNeverTakeEachOthersPart)
{
    const std::string a = clip(200000, 'a');
    const std::string b = clip(200000, 'b');
    two_videos(a, "同名", b);
    auto first = start_single("2vTes4R", "7101");
    ASSERT_TRUE(body_hold->wait_held());
    ASSERT_TRUE(comes_true([&] { return held_in_use(base / "同名.mp4.part"); })) << first->out();

    FolderWatch watch(base);
    auto second = start_single("2vTes4S", "7102");
    EXPECT_EQ(watch.next("同名.mp4.part", 4), looked_at_twice);
    body_hold->open();

    EXPECT_EQ(first->wait(), 0) << first->out();
    EXPECT_EQ(second->wait(), 0) << second->out();
    EXPECT_EQ(saved(), (Files{{"同名.mp4", a}, {"同名(2).mp4", b}}));
    const std::string index = read_file(base / std::string(index_file_name));
    EXPECT_NE(index.find("7101\t同名\t"), std::string::npos) << index;
    EXPECT_NE(index.find("7102\t同名(2)\t"), std::string::npos) << index;
}

// On a terminal, stderr shows the video's progress, redrawn in place, and takes it off when the
// video has ended; stdout is the same as ever.
TEST_F(Cli, ProgressIsShownOnATerminalAndClearedAtTheEnd)
{
    const std::string bytes = clip(1048576, 'p');
    const std::string message = video("进度", bytes);
    hold("/media/v0d00.mp4", bytes);

    auto child = start({"single", message}, true);
    ASSERT_TRUE(body_hold->wait_held());
    ASSERT_TRUE(child->wait_for_err("/ 1.00 MB  0%")) << child->err();
    body_hold->open();

    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(lines_of(child->out()), Lines{"视频[进度]下载完成，大小：1.0MB"});
    const std::string err = child->err();
    EXPECT_TRUE(err.starts_with("\r\x1b[K")) << err;
    EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    EXPECT_EQ(saved(), (Files{{"进度.mp4", bytes}}));
}

}  // namespace

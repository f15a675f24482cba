#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "modes/failure_advice.h"
#include "modes/modes.h"
#include "modes/time_points.h"
#include "tests/modes/mode_fixture.h"
#include "tests/support/held_file.h"
#include "tests/support/time_zone.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The line a run logs once it has the user's answer, built from the values `user()` registers. The
// video count is not part of it; that goes to an entry of the sink.
const std::string profile = "用户昵称:小明，粉丝量：1200，点赞量：34567，签名：热爱生活";

// m_zone is built with the fixture and SetUp runs afterwards, so `points` holds Shanghai midnights
// whatever the zone of the machine. gtest makes a new fixture for each test, so post numbers start
// again at 1.
class UserVideos : public ModeTest {
protected:
    void SetUp() override { points = month_starts_ms(2018, 2022); }

    // A user whose share link the run is given.
    std::string user(const nlohmann::json& nickname = "小明")
    {
        // aweme_count is what the service states, not a count of the posts added: a run can show
        // 42 in its sink while it saves four videos.
        server.add_user("MS4wLjABAAAA", {{"nickname", nickname},
                                         {"signature", "热爱生活"},
                                         {"follower_count", 1200},
                                         {"total_favorited", 34567},
                                         {"aweme_count", 42}});
        return "长按复制此条消息，打开抖音搜索，查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wLjABAAAA");
    }

    // A post in month window w (0 is January 2018), a day into it.
    void post(std::size_t w, const nlohmann::json& desc, const std::string& bytes)
    {
        // A day is 86400000 ms, which keeps the post well inside its month. The path counts posts
        // in the order they are added, so the second one is /media/p2.mp4, and tests rely on that
        // to replace a single video's answer. Posts of one window all get the same time.
        server.add_post("MS4wLjABAAAA", points[w] + 86400000, desc, "/media/p" + std::to_string(++m_posts) + ".mp4",
                        bytes);
    }

    // Index w stands for month (year - 2018) * 12 + month - 1: points[30] is July 2020 and
    // points[58] is November 2022. points[59], December 2022, only closes the last default window,
    // so there are 59 windows.
    std::vector<std::int64_t> points;

private:
    ScopedTimeZone m_zone{"Asia/Shanghai"};
    int m_posts = 0;
};

TEST_F(UserVideos, SavesEveryPostOfThePeriodMonthByMonth)
{
    const std::string a = clip(3000, 'a'), b = clip(2048, 'b'), c = clip(1, 'c'), d = clip(70000, 'd');
    // One millisecond before the first window. Its counterpart below stands exactly at points[59],
    // the max_cursor of the last query; neither may be saved, so a window includes its start and
    // excludes its end.
    server.add_post("MS4wLjABAAAA", points[0] - 1, "2017年的", "/media/old.mp4", "old");
    post(2, "春天", a);
    post(30, "夏天", b);
    post(30, "又是夏天", c);
    post(58, "最后一个月", d);
    server.add_post("MS4wLjABAAAA", points[59], "2022年12月", "/media/new.mp4", "new");

    user_videos_run(settings, sink, user());

    EXPECT_EQ(sink.nickname(), "小明");
    EXPECT_EQ(sink.video_count(), "42");
    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：春天", "开始下载第2个视频：夏天",
                                   "开始下载第3个视频：又是夏天", "开始下载第4个视频：最后一个月", "已下载了4个视频"}));
    EXPECT_EQ(
        saved(),
        (Files{{"小明/春天.mp4", a}, {"小明/夏天.mp4", b}, {"小明/又是夏天.mp4", c}, {"小明/最后一个月.mp4", d}}));

    const auto queries = server.requests_to("/web/api/v2/aweme/post/");
    ASSERT_EQ(queries.size(), 59u);
    // The loop below takes its expected values from `points`; this literal ties them to a fixed
    // moment, 2018-01-01 00:00 at UTC+8, which is 16:00 UTC on the day before.
    EXPECT_EQ(queries[0].param("min_cursor"), "1514736000000");
    for (std::size_t w = 0; w < queries.size(); ++w) {
        const auto& q = queries[w];
        // Comparing the whole query string pins the order of the parameters as well as their
        // values. Each max_cursor equals the next min_cursor, so the windows leave no gap.
        EXPECT_EQ(q.query, "aid=6383&count=500&sec_uid=MS4wLjABAAAA&min_cursor=" + std::to_string(points[w]) +
                               "&max_cursor=" + std::to_string(points[w + 1]) +
                               "&_signature=" + std::string(default_post_signature));
        EXPECT_EQ(q.header("User-agent"), std::string(headers[0].value));
    }
    const auto videos = server.requests_to("/media/p2.mp4");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].header("User-agent"), std::string(headers[0].value));
}

// Local midnight of the first of a month in Asia/Shanghai (UTC+8, no daylight saving), in
// milliseconds: what the month windows of a run in that zone begin with.
std::int64_t shanghai_month_ms(int year, unsigned month)
{
    // Noon UTC on the first is 20:00 in Shanghai, hence the 12 + 8 hours taken off. For January
    // 2018: 1514808000000 - 72000000 = 1514736000000.
    return noon_utc_ms(year, month, 1) - (12 + 8) * 3600 * 1000;
}

// The months of a range: one posts query per month, in order, each from the first of its month
// at local midnight to the first of the next; the line naming them after the profile line when
// a range is set; only the posts of those months saved.
TEST_F(UserVideos, AMonthRangeAsksForItsMonthsOnly)
{
    struct Case {
        const char* name;
        // First month, last month, and whether the range runs to now. Without a last month the run
        // ends at the month of its clock, with or without the flag; without a first month it
        // begins at 2018-01. With nothing set it keeps to 2018-01 through 2022-11.
        MonthRange range;
        YearMonth first;  // the first month asked for
        YearMonth last;  // and the last
        Lines months;  // the line after the profile line, if any
        Lines saved;  // the descriptions saved, in order
    };
    // Both end months count: 2018-01 to 2027-01 is 9 * 12 + 1 = 109 months, and as many queries.
    const Case cases[] = {
        {"unset", {}, {2018, 1}, {2022, 11}, {}, {"2018-01", "2022-11"}},
        {"from and to",
         {YearMonth{2022, 11}, YearMonth{2023, 2}, false},
         {2022, 11},
         {2023, 2},
         {"按时间范围查询：2022-11 至 2023-02，共4个月"},
         {"2022-11", "2022-12", "2023-02"}},
        {"one month",
         {YearMonth{2024, 2}, YearMonth{2024, 2}, false},
         {2024, 2},
         {2024, 2},
         {"按时间范围查询：2024-02 至 2024-02，共1个月"},
         {"2024-02"}},
        {"to now",
         {YearMonth{2026, 11}, std::nullopt, true},
         {2026, 11},
         {2027, 1},
         {"按时间范围查询：2026-11 至 2027-01，共3个月"},
         {"2026-12", "2027-01"}},
        {"only from",
         {YearMonth{2026, 12}, std::nullopt, false},
         {2026, 12},
         {2027, 1},
         {"按时间范围查询：2026-12 至 2027-01，共2个月"},
         {"2026-12", "2027-01"}},
        {"only to",
         {std::nullopt, YearMonth{2018, 3}, false},
         {2018, 1},
         {2018, 3},
         {"按时间范围查询：2018-01 至 2018-03，共3个月"},
         {"2018-01"}},
        {"only to now",
         {std::nullopt, std::nullopt, true},
         {2018, 1},
         {2027, 1},
         {"按时间范围查询：2018-01 至 2027-01，共109个月"},
         {"2018-01", "2022-11", "2022-12", "2023-02", "2024-02", "2026-12", "2027-01"}},
    };
    // Posts at the first and the last moment of months, and of the months around the ranges.
    const std::pair<YearMonth, bool> posted[] = {
        {{2017, 12}, false}, {{2018, 1}, true},   {{2022, 11}, false}, {{2022, 12}, true}, {{2023, 2}, false},
        {{2024, 2}, true},   {{2026, 12}, false}, {{2027, 1}, true},   {{2027, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each range, so that the requests counted at the end of the round are this
        // run's alone.
        standin::Server here;
        int n = 0;
        for (const auto& [month, at_start] : posted) {
            const std::int64_t start = shanghai_month_ms(month.year, static_cast<unsigned>(month.month));
            const YearMonth after = next_month(month);
            const std::int64_t end = shanghai_month_ms(after.year, static_cast<unsigned>(after.month));
            // The edges matter here: the post of 2017-12 is one millisecond before the earliest
            // window, and that of 2027-02 stands exactly where the window of 2027-01 ends. The
            // description is the month's own text, so the log lines tell which months were saved.
            here.add_post("MS4wLjABAAAA", at_start ? start : end - 1, year_month_text(month),
                          "/media/m" + std::to_string(++n) + ".mp4", "x");
        }
        here.add_user("MS4wLjABAAAA", {{"nickname", "小明"},
                                       {"signature", "热爱生活"},
                                       {"follower_count", 1200},
                                       {"total_favorited", 34567},
                                       {"aweme_count", 42}});
        TempDir folder;
        Settings s = here.settings(folder.str());
        s.options.months = c.range;
        // The clock is in seconds, hence the division. It decides what an open end means: ranges
        // without a last month stop at 2027-01 on whatever day the test runs.
        s.fixed_now = noon_utc_ms(2027, 1, 31) / 1000;  // the last day of January 2027 in Shanghai too
        RecordingSink run;
        EXPECT_EQ(user_videos_run(s, run, here.user_share("2v3tCPA", "MS4wLjABAAAA")), RunOutcome::succeeded);

        Lines expected{profile};
        // Empty for the unset range, which adds no line between the profile and the first video.
        expected.insert(expected.end(), c.months.begin(), c.months.end());
        for (std::size_t i = 0; i < c.saved.size(); ++i)
            expected.push_back("开始下载第" + std::to_string(i + 1) + "个视频：" + c.saved[i]);
        expected.push_back("已下载了" + std::to_string(c.saved.size()) + "个视频");
        EXPECT_EQ(run.lines(), expected);

        const auto queries = here.requests_to("/web/api/v2/aweme/post/");
        // An ASSERT leaves the whole test function, so a wrong count here also skips the ranges
        // that follow.
        ASSERT_EQ(static_cast<std::int64_t>(queries.size()), months_between(c.first, c.last));
        YearMonth month = c.first;
        for (const auto& q : queries) {
            const YearMonth after = next_month(month);
            EXPECT_EQ(q.param("min_cursor"), std::to_string(shanghai_month_ms(month.year, month.month)));
            EXPECT_EQ(q.param("max_cursor"), std::to_string(shanghai_month_ms(after.year, after.month)));
            month = after;
        }
    }
}

// A range that asks for no month (the front ends refuse one, but a clock may have gone back since
// it was saved) ends the run with one line, before anything is asked of the service.
TEST_F(UserVideos, ARangeOfNoMonthFailsBeforeAnyRequest)
{
    // The first range is empty only because of the clock, set to January 2027 below; the second is
    // empty by itself. Each has its own wording for the month at fault.
    const std::pair<MonthRange, std::string> cases[] = {
        {{YearMonth{2027, 2}, std::nullopt, true}, "下载失败：时间范围里没有月份：起始月份 2027-02 晚于本月 2027-01"},
        {{YearMonth{2023, 5}, YearMonth{2023, 4}, false},
         "下载失败：时间范围里没有月份：结束月份 2023-04 早于起始月份 2023-05"},
    };
    for (const auto& [range, line] : cases) {
        SCOPED_TRACE(line);
        RecordingSink run;
        Settings s = settings;
        s.options.months = range;
        s.fixed_now = noon_utc_ms(2027, 1, 15) / 1000;
        EXPECT_EQ(user_videos_run(s, run, user()), RunOutcome::failed);
        // Not even the profile line comes before the failure, as the user has not been asked for
        // yet.
        EXPECT_EQ(run.lines(), (Lines{line}));
    }
    EXPECT_TRUE(server.requests().empty());
}

// The posts lie just outside both ends of the default period. The user's folder is made all the
// same, and the closing line reports zero videos as an ordinary end, not a failure.
TEST_F(UserVideos, NothingInThePeriodGivesAnEmptyFolder)
{
    server.add_post("MS4wLjABAAAA", points[0] - 1, "旧", "/media/old.mp4", "old");
    server.add_post("MS4wLjABAAAA", points[59] + 5, "新", "/media/new.mp4", "new");
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines(), (Lines{profile, "已下载了0个视频"}));
    EXPECT_TRUE(std::filesystem::is_directory(base / "小明"));
    EXPECT_TRUE(saved().empty());
}

// The query asks for up to 500 posts, so 130 in one window need no second page. They share one
// timestamp as well, and still each must be saved under its own description.
TEST_F(UserVideos, ManyPostsInOneMonthStillMakeOneQueryAWindow)
{
    for (int i = 0; i < 130; ++i)
        post(10, "视频" + std::to_string(i), "x");
    user_videos_run(settings, sink, user());
    EXPECT_EQ(server.requests_to("/web/api/v2/aweme/post/").size(), 59u);
    EXPECT_EQ(saved().size(), 130u);
    EXPECT_EQ(sink.lines().back(), "已下载了130个视频");
}

// The stop is called from inside the log of the third video's starting line, before its bytes are
// saved, yet that file must end up whole. The stop line comes twice: this window still has posts
// left to skip, and then there are windows left. When the stopped video is the last of its window,
// as in AStopBetweenWindowsGivesOneLine, it comes once.
TEST_F(UserVideos, AStopWaitsForTheVideoUnderWayThenEndsTheRun)
{
    for (int i = 1; i <= 5; ++i)
        post(3, "第" + std::to_string(i), clip(100000, static_cast<char>('a' + i)));
    post(4, "下个月", "x");
    sink.on_log = [this](std::string_view line) {
        if (line.starts_with("开始下载第3个视频"))
            sink.stop();
    };
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：第1", "开始下载第2个视频：第2",
                                   "开始下载第3个视频：第3", "停止下载视频!", "停止下载视频!", "已下载了3个视频"}));
    EXPECT_EQ(saved().size(), 3u);
    EXPECT_EQ(saved().at("小明/第3.mp4"), clip(100000, 'a' + 3));
}

// The stop button ends a wait on another program (the folder's lock another process holds, the
// ".part" of the first video's name held by another writer), and the run stops. The whole videos
// waiting for the lock are kept (the second one too, whose name waited for the folder while the
// first waited for the lock); the video whose ".part" is held never starts.
TEST_F(UserVideos, AStopEndsAWaitOnAnotherProgram)
{
    post(0, "一", "1");
    post(0, "二", "2");
    const std::filesystem::path folder = base / "小明";
    for (const bool part_held : {false, true}) {
        SCOPED_TRACE(part_held ? "a part held" : "the folder's lock held");
        // The first round leaves videos and an index behind, and the second needs a folder with
        // nothing but the held part file in it.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::filesystem::path held_path = folder / (part_held ? "一.mp4.part" : ".vidkeep-index");
        write_file(held_path, part_held ? "the other writer's" : "vidkeep index 1\n");
        // Held until the end of the round, so the wait cannot end by the file coming free; only
        // the stop raised from the log hook ends it.
        HeldFile held(held_path);
        RecordingSink run_sink;
        run_sink.on_log = [&](std::string_view line) {
            if (line.starts_with("等待其他程序："))
                run_sink.stop();
        };
        user_videos_run(settings, run_sink, user());
        const Lines lines = run_sink.lines();
        // A wait is announced once, however long it lasts, and the stop must not bring up a second
        // one.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("等待其他程序："); }),
                  1)
            << testing::PrintToString(lines);
        EXPECT_EQ(lines.back(), part_held ? "已下载了0个视频" : "已下载了2个视频");
        const Files expected = part_held ? Files{{"小明/一.mp4.part", "the other writer's"}}
                                         : Files{{"小明/一.mp4", "1"}, {"小明/二.mp4", "2"}};
        Files files = saved();
        // The index file is there in one round and may be in the other; it is not what is
        // compared. Erasing a key that is missing does nothing.
        files.erase("小明/.vidkeep-index");
        EXPECT_EQ(files, expected);
    }
}

// The window of January is finished and the one of June is never asked for: a single posts query
// shows that the stop is looked at before the next request, not after it.
TEST_F(UserVideos, AStopBetweenWindowsGivesOneLine)
{
    post(0, "一月", "x");
    post(5, "六月", "y");
    sink.on_log = [this](std::string_view line) {
        if (line.starts_with("开始下载第1个视频"))
            sink.stop();
    };
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：一月", "停止下载视频!", "已下载了1个视频"}));
    EXPECT_EQ(server.requests_to("/web/api/v2/aweme/post/").size(), 1u);
}

// The stop comes before the run begins. A run has to clear it at its start, or one stop would keep
// later runs on the same sink from saving anything.
TEST_F(UserVideos, ARunRaisesTheFlagAgainAfterAStop)
{
    post(0, "一月", "x");
    sink.stop();
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines().back(), "已下载了1个视频");
}

// The characters are dropped, not replaced: "a?b:c\nd" becomes "abcd". A description that is
// empty, or empty once cleaned like "?:\n", gets a name from the nickname and the video's number
// in the run, which counts named videos too; hence 3 and 4 rather than 1 and 2.
TEST_F(UserVideos, DescriptionsLoseQuestionMarksColonsLineFeedsAndSeparators)
{
    post(0, "a?b:c\nd", "1");
    post(0, "x/y\\z", "2");
    post(0, "", "3");
    post(0, "?:\n", "4");
    user_videos_run(settings, sink, user());
    EXPECT_EQ(saved(), (Files{{"小明/abcd.mp4", "1"},
                              {"小明/xyz.mp4", "2"},
                              {"小明/小明的无名称视频3.mp4", "3"},
                              {"小明/小明的无名称视频4.mp4", "4"}}));
}

// Separators are dropped, a name of dots alone gets "_" in front, and one with nothing left
// becomes "_". Only the folder's name changes; the sink still shows the nickname as the service
// gave it.
TEST_F(UserVideos, NicknamesBecomeOneSafeFolderStep)
{
    const struct {
        const char* nickname;
        const char* folder;
    } cases[] = {{"a/b", "ab"}, {"..", "_.."}, {".", "_."}, {"/", "_"}};
    for (const auto& c : cases) {
        TempDir here;
        // One level below the temporary folder: a nickname ".." used as it stands would put the
        // video beside "video", where files_below does not look, and so fail the check.
        std::filesystem::create_directory(here.path() / "video");
        RecordingSink run_sink;
        // The server is shared by the rounds, so later ones find several posts named "v". The
        // check asks only that v.mp4 is in the expected folder.
        post(0, "v", "x");
        user_videos_run(server.settings(here.str() + "/video"), run_sink, user(c.nickname));
        EXPECT_EQ(files_below(here.path() / "video").count(std::string(c.folder) + "/v.mp4"), 1u) << c.nickname;
        EXPECT_EQ(run_sink.nickname(), c.nickname);
    }
}

// The number in the starting line goes on past the failed video, so the last is still the third,
// while the closing line counts only the two saved. Nothing is left on disk for the refused one.
TEST_F(UserVideos, AVideoThatIsNotThereIsReportedAndTheRunGoesOn)
{
    post(0, "一", "1");
    post(0, "二", "2");
    post(0, "三", "3");
    server.route("/media/p2.mp4", [](const httplib::Request&, httplib::Response& r) {
        r.status = 403;
        r.set_content("forbidden", "text/plain");
    });
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines(),
              (Lines{profile, "开始下载第1个视频：一", "开始下载第2个视频：二",
                     "下载失败：视频[二]的地址返回 HTTP 403，没有保存", "开始下载第3个视频：三", "已下载了2个视频"}));
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}, {"小明/三.mp4", "3"}}));
}

// A second run whose server answers saved videos with something that is not a video (a page
// saying it was removed, an empty body, an error in JSON) keeps each saved copy: each is that
// video's failure, and the run goes on. A video never saved before takes what comes, as ever.
TEST_F(UserVideos, AnAnswerThatIsNotAVideoNeverReplacesTheSavedCopy)
{
    post(0, "一", "1");
    post(0, "二", "2");
    post(0, "三", "3");
    user_videos_run(settings, sink, user());
    // Added after the first run, so it is the one video without a saved copy in the second; its
    // HTML answer is therefore written as it comes and is the only one counted.
    post(0, "四", "4");
    const auto answer = [this](const std::string& path, std::string body, std::string type) {
        // Body and type are captured by value, because the server calls the handler long after
        // this helper has returned.
        server.route(path, [body, type](const httplib::Request&, httplib::Response& r) { r.set_content(body, type); });
    };
    answer("/media/p1.mp4", "This video has been removed", "text/html; charset=utf-8");
    answer("/media/p2.mp4", "", "video/mp4");
    answer("/media/p3.mp4", R"({"status_code":8})", "application/json");
    answer("/media/p4.mp4", "<html>", "text/html");

    RecordingSink again;
    user_videos_run(settings, again, user());
    EXPECT_EQ(
        again.lines(),
        (Lines{profile, "开始下载第1个视频：一",
               "下载失败：视频[一]的地址返回的不是视频（text/html; charset=utf-8），已保存的文件没有改动",
               "开始下载第2个视频：二", "下载失败：视频[二]的地址返回的不是视频（内容为空），已保存的文件没有改动",
               "开始下载第3个视频：三",
               "下载失败：视频[三]的地址返回的不是视频（application/json），已保存的文件没有改动",
               "开始下载第4个视频：四", "已下载了1个视频"}));
    EXPECT_EQ(saved(),
              (Files{{"小明/一.mp4", "1"}, {"小明/二.mp4", "2"}, {"小明/三.mp4", "3"}, {"小明/四.mp4", "<html>"}}));
}

// The broken element is a day later than the good one in the same window, so the first video is
// already saved when the missing key is met. Unlike a refused video, this ends the run: there is
// no starting line for the element and no closing count.
TEST_F(UserVideos, AnElementWithoutAPlayAddressEndsTheRunAfterEarlierVideos)
{
    post(0, "一", "1");
    server.add_raw_post("MS4wLjABAAAA", points[0] + 2 * 86400000,
                        {{"desc", "坏"}, {"video", {{"play_addr", nlohmann::json::object()}}}});
    user_videos_run(settings, sink, user());
    EXPECT_EQ(sink.lines(), (Lines{profile, "开始下载第1个视频：一", "下载失败：'url_list'"}));
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}}));
}

// The answer lacks total_favorited, which `user()` would supply, so the user is registered by
// hand. All fields are read before the sink is told of the user; otherwise its entries would show
// half an answer.
TEST_F(UserVideos, AnIncompleteUserAnswerFailsBeforeTheEntriesChange)
{
    server.add_user("MS4wLjABAAAA",
                    {{"nickname", "小明"}, {"signature", "s"}, {"follower_count", 1}, {"aweme_count", 1}});
    user_videos_run(settings, sink, server.user_share("u", "MS4wLjABAAAA"));
    EXPECT_EQ(sink.lines(), (Lines{"下载失败：'total_favorited'"}));
    EXPECT_EQ(sink.show_user_calls(), 0);
    EXPECT_TRUE(saved().empty());
}

// Both runs log to one sink: the first, whose link answers without a redirect, gives two lines,
// and the second, whose redirect carries no sec_uid, gives one.
TEST_F(UserVideos, ShareLinksWithoutALocationOrId)
{
    server.route("/plain/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    server.add_short_link("noid", server.url("/share/user/?uid=1"));
    user_videos_run(settings, sink, "看 " + server.url("/plain/"));
    user_videos_run(settings, sink, server.url("/noid/"));
    // The missing header's form stands exactly; the line before it says what it likely means.
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], window_advice(Advice::link_not_resolved));
    EXPECT_EQ(lines[1], "下载失败：'location'");
    EXPECT_EQ(lines[2].rfind("下载失败：跳转地址里没有用户编号", 0), 0u) << lines[2];
}

// The run makes the user's folder but not the base folder above it, so a base that has gone is a
// failure and is not quietly made again. Only the start of the line is checked.
TEST_F(UserVideos, AMissingBaseFolderFailsAfterTheProfileLine)
{
    std::filesystem::remove(base);
    post(0, "一", "1");
    user_videos_run(settings, sink, user());
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], profile);
    EXPECT_EQ(lines[1].rfind("下载失败：", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(base));

    // Once the base folder is there, the same run succeeds.
    std::filesystem::create_directory(base);
    RecordingSink again;
    user_videos_run(settings, again, user());
    EXPECT_EQ(again.lines().back(), "已下载了1个视频");
}

// The second run must come back to the same name, not add a numbered copy, and must not touch a
// file it did not save. The temporary stream closes at the end of its statement, so "mine" is on
// disk before the first run.
TEST_F(UserVideos, ASecondRunReusesTheFolderAndLeavesOtherFilesAlone)
{
    post(0, "一", "1");
    std::filesystem::create_directory(base / "小明");
    std::ofstream(base / "小明" / "别的.mp4") << "mine";
    user_videos_run(settings, sink, user());
    user_videos_run(settings, sink, user());
    EXPECT_EQ(saved(), (Files{{"小明/一.mp4", "1"}, {"小明/别的.mp4", "mine"}}));
}

}  // namespace

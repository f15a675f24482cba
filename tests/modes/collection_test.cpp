#include <cstdint>
#include <limits>

#include "modes/modes.h"
#include "tests/modes/mode_fixture.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The cursor of every episodes query the server was asked, in order.
std::vector<std::string> cursors_asked(const standin::Server& server)
{
    // A query without a cursor is kept as "?", so it shows up as a mismatch instead of shortening
    // the list.
    std::vector<std::string> cursors;
    for (const auto& q : server.requests_to("/web/api/mix/item/list/"))
        cursors.push_back(q.param("cursor").value_or("?"));
    return cursors;
}

// The expected lines built here repeat the names that collection() registers, 作者 and 搞笑类合集, so the
// two must be changed together.
class Collection : public ModeTest {
protected:
    // A collection of n episodes whose episode i (from 1) is described as "集" + i.
    std::string collection(int n, const nlohmann::json& count)
    {
        // The count goes into the answer as the JSON value given, so a test can claim a string,
        // null or a number that differs from the n episodes listed.
        server.add_mix("7100000000000000001", {{"mix_name", "搞笑类合集"},
                                               {"author", {{"nickname", "作者"}}},
                                               {"statis", {{"updated_to_episode", count}}}});
        // Each episode has content of its own, so a file saved under another episode's name fails
        // the comparison of contents.
        for (int i = 1; i <= n; ++i)
            server.add_episode("7100000000000000001", "集" + std::to_string(i), "/media/e" + std::to_string(i) + ".mp4",
                               "bytes of " + std::to_string(i));
        // The link stands at the end of ordinary share text, so the run has to find it within the
        // message.
        return "1- 1.79 bnq:/ 我正在看【搞笑类合集】长按复制此条消息，打开抖音搜索，一起看合集~ " +
               server.mix_share("jb9NKPt", "7100000000000000001");
    }
    std::string collection(int n) { return collection(n, n); }

    std::string header_line(int n) const
    {
        return "用户名称：作者，合集名称：搞笑类合集，一共" + std::to_string(n) + "集";
    }
    std::string path_line() const { return "此合集保存路径：" + settings.folder_name + "/作者-搞笑类合集"; }

    std::vector<std::string> offsets() const { return cursors_asked(server); }
};

TEST_F(Collection, SavesEveryEpisodeUnderItsNumber)
{
    const std::string message = collection(25);
    collection_run(settings, sink, message);

    // The header and folder lines come once, ahead of the first episode.
    Lines expected{header_line(25), path_line()};
    Files files;
    for (int i = 1; i <= 25; ++i) {
        // The name joins the episode's number and its description: for i = 3 it is 第3集-集3, saved
        // with .mp4 added.
        const std::string name = "第" + std::to_string(i) + "集-集" + std::to_string(i);
        expected.push_back("开始下载 " + name);
        files["作者-搞笑类合集/" + name + ".mp4"] = "bytes of " + std::to_string(i);
    }
    expected.push_back("下载任务已结束 :)");
    EXPECT_EQ(sink.lines(), expected);
    EXPECT_EQ(saved(), files);
    // 25 episodes in tens take three pages, the last listing only five.
    EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "10", "20"}));
    for (const auto& q : server.requests_to("/web/api/mix/item/list/")) {
        EXPECT_EQ(q.param("mix_id"), "7100000000000000001");
        // The page size asked for stays 10 even at cursor 20, where five episodes remain.
        EXPECT_EQ(q.param("count"), "10");
        EXPECT_EQ(q.header("User-agent"), std::string(headers[0].value));
    }
}

// Each case has a stand-in of its own.
TEST(CollectionPages, AreTheEpisodeCountInTensRoundedUp)
{
    // A count of 11 needs a second page and 20 still needs two. The string "11" works like the
    // number, and 10.9 counts as 10, so it gives one page, where rounding it up to 11 would give
    // two.
    const struct {
        nlohmann::json count;
        std::vector<std::string> offsets;
    } cases[] = {
        {0, {}}, {10, {"0"}}, {11, {"0", "10"}}, {20, {"0", "10"}}, {"11", {"0", "10"}}, {10.9, {"0"}},
    };
    for (const auto& c : cases) {
        standin::Server local;
        TempDir here;
        // The base folder has to exist before the run, which fails on a missing one instead of
        // creating it.
        std::filesystem::create_directory(here.path() / "video");
        RecordingSink run_sink;
        local.add_mix(
            "m", {{"mix_name", "n"}, {"author", {{"nickname", "a"}}}, {"statis", {{"updated_to_episode", c.count}}}});
        // Because 20 episodes are listed, a count of 10 must itself end the paging: cursor 10
        // would still have found episodes.
        for (int i = 0; i < 20; ++i)  // every page asked for lists episodes
            local.add_episode("m", "e" + std::to_string(i), "/media/e" + std::to_string(i) + ".mp4", "x");
        collection_run(local.settings(here.str() + "/video"), run_sink, local.mix_share("s", "m"));
        EXPECT_EQ(cursors_asked(local), c.offsets) << c.count;
        EXPECT_EQ(run_sink.lines().back(), "下载任务已结束 :)") << c.count;
        // The collection's folder is made even for a count of 0, when no page is asked for.
        EXPECT_TRUE(std::filesystem::is_directory(here.path() / "video" / "a-n")) << c.count;
    }
}

// A count far past what the collection lists, up to the largest there is: paging ends after the
// first page that lists no episode, and the count is shown as the answer gave it. Each case has
// a stand-in of its own.
TEST(CollectionPages, EndAtTheFirstEmptyPageWhateverCountIsClaimed)
{
    // A short page does not end the paging, only an empty one does: with 13 listed, cursor 0 gives
    // ten, cursor 10 gives three and cursor 20 none, so three queries are made. The largest int64
    // also guards the page arithmetic, since adding 9 to it to round up would overflow.
    const struct {
        nlohmann::json count;
        std::string shown;
        int listed;  // episodes the pages list
        std::vector<std::string> offsets;
    } cases[] = {
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807", 0, {"0"}},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807", 10, {"0", "10"}},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807", 13, {"0", "10", "20"}},
        {999999999999999, "999999999999999", 0, {"0"}},
        {999999999999999, "999999999999999", 4, {"0", "10"}},
        {"999999999999999", "999999999999999", 4, {"0", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.dump() + ", " + std::to_string(c.listed) + " listed");
        standin::Server local;
        TempDir here;
        std::filesystem::create_directory(here.path() / "video");
        const Settings local_settings = local.settings(here.str() + "/video");
        RecordingSink run_sink;
        local.add_mix(
            "m", {{"mix_name", "n"}, {"author", {{"nickname", "a"}}}, {"statis", {{"updated_to_episode", c.count}}}});
        Lines expected{"用户名称：a，合集名称：n，一共" + c.shown + "集",
                       "此合集保存路径：" + local_settings.folder_name + "/a-n"};
        // Start lines are expected for the episodes listed, not for the number claimed.
        for (int i = 1; i <= c.listed; ++i) {
            local.add_episode("m", "e" + std::to_string(i), "/media/e" + std::to_string(i) + ".mp4", "x");
            expected.push_back("开始下载 第" + std::to_string(i) + "集-e" + std::to_string(i));
        }
        expected.push_back("下载任务已结束 :)");

        const RunOutcome outcome = collection_run(local_settings, run_sink, local.mix_share("s", "m"));

        EXPECT_EQ(outcome, RunOutcome::succeeded);
        EXPECT_EQ(run_sink.lines(), expected);
        EXPECT_EQ(cursors_asked(local), c.offsets);
        EXPECT_EQ(files_below(here.path() / "video").size(), static_cast<std::size_t>(c.listed));
    }
}

// A server that claims the largest count and answers every cursor with pages it listed before:
// paging ends at the first page that lists no episode new to the run, as at an empty page. An
// episode is the one listed before by its id, or without an id by its description and address.
// Past 40 queries the stand-in lists nothing, so that a run which kept paging ends too.
TEST(CollectionPages, EndAtTheFirstPageThatListsNothingNew)
{
    // An empty id leaves aweme_id out of the answer altogether; it is not sent as an empty string.
    struct Episode {
        std::string id;  // "" for none
        std::string desc;
    };
    using Page = std::vector<Episode>;
    const Page a{{"71", "a1"}, {"72", "a2"}};
    const Page b{{"73", "b1"}};
    const Page no_ids{{"", "n1"}, {"", "n2"}};
    // In the fourth case the second page repeats 72 beside the new 74. Taken again, 72 would be
    // numbered 11 and saved as another file, so a total of 3 shows it was skipped while the page
    // still counted as new. In the fifth, all addresses are equal, so the description alone makes
    // n3 new.
    const struct {
        std::string what;
        std::vector<Page> pages;  // answered in turn for cursor 0, 10, 20 …, the last again for all after
        std::vector<std::string> offsets;
        std::size_t files;
    } cases[] = {
        {"the same page for every cursor", {a}, {"0", "10"}, 2},
        {"two pages in turn", {a, b, a}, {"0", "10", "20"}, 3},
        {"the same page without ids", {no_ids}, {"0", "10"}, 2},
        {"an episode listed before beside a new one", {a, {{"72", "a2"}, {"74", "c"}}, a}, {"0", "10", "20"}, 3},
        {"one without an id, another description", {no_ids, {{"", "n3"}}, no_ids}, {"0", "10", "20"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standin::Server local;
        TempDir here;
        std::filesystem::create_directory(here.path() / "video");
        RecordingSink run_sink;
        local.add_mix("m", {{"mix_name", "n"},
                            {"author", {{"nickname", "a"}}},
                            {"statis", {{"updated_to_episode", std::numeric_limits<std::int64_t>::max()}}}});
        local.add_media("/media/any.mp4", "v");
        int asked = 0;
        local.route("/web/api/mix/item/list/", [&](const httplib::Request&, httplib::Response& res) {
            // Starting from an array makes an empty page go out as [], where a default json value
            // would be null.
            nlohmann::json list = nlohmann::json::array();
            if (++asked <= 40) {
                // Pages are dealt by the order of the queries, not by cursor. The index stops at
                // the last page: with one page, the second query gives min(1, 0) = 0, the same
                // page again.
                const Page& page = c.pages[std::min<std::size_t>(std::size_t(asked - 1), c.pages.size() - 1)];
                for (const Episode& e : page) {
                    nlohmann::json element{{"desc", e.desc},
                                           {"video", {{"play_addr", {{"url_list", {local.url("/media/any.mp4")}}}}}}};
                    if (!e.id.empty())
                        element["aweme_id"] = e.id;
                    list.push_back(element);
                }
            }
            res.set_content(nlohmann::json{{"aweme_list", list}}.dump(), "application/json");
        });

        const RunOutcome outcome =
            collection_run(local.settings(here.str() + "/video"), run_sink, local.mix_share("s", "m"));

        EXPECT_EQ(outcome, RunOutcome::succeeded);
        EXPECT_EQ(cursors_asked(local), c.offsets);
        EXPECT_EQ(run_sink.lines().back(), "下载任务已结束 :)");
        EXPECT_EQ(files_below(here.path() / "video").size(), c.files);
    }
}

TEST_F(Collection, AnEpisodeCountThatIsNotAWholeNumberFailsBeforeAnyFolder)
{
    // The cases share the fixture's base folder, so the checks for emptiness also cover what
    // earlier cases might have left.
    for (const nlohmann::json& count : {nlohmann::json("abc"), nlohmann::json("-3"), nlohmann::json(nullptr)}) {
        RecordingSink run_sink;
        collection_run(settings, run_sink, collection(0, count));
        const auto lines = run_sink.lines();
        // This must be an ASSERT, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << count;
        // rfind from position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(lines[0].rfind("下载失败：合集集数", 0), 0u) << lines[0];
        EXPECT_TRUE(saved().empty());
        EXPECT_FALSE(std::filesystem::exists(base / "作者-搞笑类合集"));
    }
}

TEST_F(Collection, NumbersComeFromThePageAndPlaceNotFromTheAnswer)
{
    // The first page answers 12 elements, the second 3: numbering of page 2 still starts at 11.
    const std::string message = collection(0, 13);
    // Numbers 11 and 12 occur on both pages, and the cursor in each description keeps those files
    // apart. That gives 12 + 3 = 15 files, though the count claims 13.
    server.route("/web/api/mix/item/list/", [&](const httplib::Request& req, httplib::Response& res) {
        const int n = req.get_param_value("cursor") == "0" ? 12 : 3;
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < n; ++i)
            list.push_back({{"desc", "e" + req.get_param_value("cursor") + "_" + std::to_string(i)},
                            {"video", {{"play_addr", {{"url_list", {server.url("/media/any.mp4")}}}}}}});
        res.set_content(nlohmann::json{{"aweme_list", list}}.dump(), "application/json");
    });
    server.add_media("/media/any.mp4", "v");
    collection_run(settings, sink, message);
    const Files files = saved();
    EXPECT_EQ(files.size(), 15u);
    EXPECT_EQ(files.count("作者-搞笑类合集/第12集-e0_11.mp4"), 1u);
    // The number is cursor + place + 1: element 0 at cursor 10 is 11, and element 11 at cursor 0
    // is 12.
    EXPECT_EQ(files.count("作者-搞笑类合集/第11集-e10_0.mp4"), 1u);
    EXPECT_EQ(files.count("作者-搞笑类合集/第13集-e10_2.mp4"), 1u);
}

TEST_F(Collection, AStopDuringAnEpisodeFinishesItThenEndsTheRun)
{
    const std::string message = collection(25);
    // The stop comes from inside the run, as the start line of episode 3 is logged, so that
    // episode's download is still ahead. The 集 after the digit keeps 第3集 from matching any other
    // number.
    sink.on_log = [this](std::string_view line) {
        if (line.starts_with("开始下载 第3集"))
            sink.stop();
    };
    collection_run(settings, sink, message);
    // The stop line comes twice here, with episodes left on the page and further pages due. After
    // the last episode of a page it comes once, as the next test shows.
    EXPECT_EQ(sink.lines(), (Lines{header_line(25), path_line(), "开始下载 第1集-集1", "开始下载 第2集-集2",
                                   "开始下载 第3集-集3", "停止下载视频!", "停止下载视频!", "下载任务已结束 :)"}));
    EXPECT_EQ(saved().size(), 3u);
    EXPECT_EQ(offsets(), (std::vector<std::string>{"0"}));
}

TEST_F(Collection, AStopAfterTheLastEpisodeOfAPageGivesOneLine)
{
    // With 15 episodes a second page is still due after episode 10, so the stop does not coincide
    // with the natural end of the run.
    const std::string message = collection(15);
    sink.on_log = [this](std::string_view line) {
        if (line.starts_with("开始下载 第10集"))
            sink.stop();
    };
    collection_run(settings, sink, message);
    const auto lines = sink.lines();
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"开始下载 第10集-集10", "停止下载视频!", "下载任务已结束 :)"}));
}

TEST_F(Collection, AnEpisodeThatIsNotThereIsReportedAndTheRunGoesOn)
{
    const std::string message = collection(3);
    // Only the second episode's media address answers 403. Its failure line follows its own start
    // line, and episode 3 keeps its number.
    server.route("/media/e2.mp4", [](const httplib::Request&, httplib::Response& r) {
        r.status = 403;
        r.set_content("no", "text/plain");
    });
    collection_run(settings, sink, message);
    EXPECT_EQ(sink.lines(), (Lines{header_line(3), path_line(), "开始下载 第1集-集1", "开始下载 第2集-集2",
                                   "下载失败：视频[第2集-集2]的地址返回 HTTP 403，没有保存", "开始下载 第3集-集3",
                                   "下载任务已结束 :)"}));
    EXPECT_EQ(saved().size(), 2u);
}

TEST_F(Collection, ACollectionAnswerByRedirectIsAFailureWithNothingWritten)
{
    const std::string message = collection(3);
    server.route("/web/api/mix/detail/", [&](const httplib::Request&, httplib::Response& r) {
        r.set_redirect(server.url("/web/api/mix/elsewhere/"));
    });
    collection_run(settings, sink, message);
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The prefix ends before the port, leaving the port and the reason open.
    EXPECT_EQ(lines[0].rfind("下载失败：服务器 127.0.0.1:", 0), 0u) << lines[0];
    // Not even the collection's folder may be left behind.
    EXPECT_TRUE(std::filesystem::is_empty(base));
}

TEST_F(Collection, TheMixIdIsTakenFromTheLocation)
{
    // The location holds two ids, and the one after detail/ is expected, not the one after
    // collection/.
    server.add_short_link("c", server.url("/share/mix/collection/7100000000000000000/detail/7100000000000000001/?x=1"));
    // Called only to register the collection; its message is dropped, since the run gets the bare
    // short link instead.
    collection(0);
    collection_run(settings, sink, server.url("/c/"));
    const auto queries = server.requests_to("/web/api/mix/detail/");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].param("mix_id"), "7100000000000000001");
}

TEST_F(Collection, AMissingBaseFolderFailsAfterTheFirstLine)
{
    // The header needs only the server's answer, so it is logged before the folder is touched and
    // the failure comes second.
    std::filesystem::remove(base);
    collection_run(settings, sink, collection(3));
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], header_line(3));
    EXPECT_EQ(lines[1].rfind("下载失败：", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(base));
}

}  // namespace

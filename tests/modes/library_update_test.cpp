#include <chrono>
#include <functional>
#include <filesystem>
#include <set>

#include "modes/library_update.h"
#include "modes/modes.h"
#include "storage/file_names.h"
#include "storage/library_record.h"
#include "tests/modes/mode_fixture.h"
#include "tests/support/time_zone.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Seconds since the epoch at noon UTC of a day.
std::int64_t noon_utc_s(int year, unsigned month, unsigned day)
{
    return noon_utc_ms(year, month, day) / 1000;
}

// Every request for a video's bytes, by path.
std::vector<std::string> video_requests(const standin::Server& server)
{
    std::vector<std::string> paths;
    for (const auto& r : server.requests())
        if (r.path.starts_with("/media/"))
            paths.push_back(r.path);
    return paths;
}

// Two users and a collection, saved once by their own runs in January 2027, to be updated later.
class Library : public ModeTest {
protected:
    Library()
    {
        settings.fixed_now = noon_utc_s(2027, 1, 15);
        user("MS4wUserA", "甲");
        user("MS4wUserB", "乙");
        post("MS4wUserA", {2019, 3}, "a1");
        post("MS4wUserA", {2026, 12}, "a2");
        post("MS4wUserB", {2020, 5}, "b1");
        server.add_mix(mid, mix_info(3));
        for (int i = 1; i <= 3; ++i)
            episode(i);
    }

    void user(const std::string& sec_uid, const std::string& nickname)
    {
        server.add_user(sec_uid, {{"nickname", nickname},
                                  {"signature", "s"},
                                  {"follower_count", 1},
                                  {"total_favorited", 2},
                                  {"aweme_count", 3}});
    }
    void post(const std::string& sec_uid, YearMonth month, const std::string& desc)
    {
        server.add_post(sec_uid, noon_utc_ms(month.year, static_cast<unsigned>(month.month), 15), desc,
                        "/media/" + desc + ".mp4", "bytes of " + desc);
    }
    static nlohmann::json mix_info(int episodes)
    {
        return {
            {"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", episodes}}}};
    }
    void episode(int i)
    {
        const std::string desc = "e" + std::to_string(i);
        server.add_episode(mid, desc, "/media/" + desc + ".mp4", "bytes of " + desc);
    }

    // The three accounts saved by their own runs: the users from 2018-01 to now.
    void first_runs()
    {
        Settings s = settings;
        s.options.months.to_now = true;
        for (const char* sec_uid : {"MS4wUserA", "MS4wUserB"}) {
            RecordingSink run;
            ASSERT_EQ(user_videos_run(s, run, server.user_share(std::string("s") + sec_uid, sec_uid)),
                      RunOutcome::succeeded);
        }
        RecordingSink run;
        ASSERT_EQ(collection_run(s, run, server.mix_share("m", mid)), RunOutcome::succeeded);
        server.clear_requests();
    }

    // Two months later, one new post for each user and one new episode.
    void news()
    {
        settings.fixed_now = noon_utc_s(2027, 3, 20);
        post("MS4wUserA", {2027, 2}, "a3");
        post("MS4wUserB", {2027, 3}, "b2");
        server.add_mix(mid, mix_info(4));
        episode(4);
    }

    std::string path(const std::string& folder) const { return settings.folder_name + "/" + folder; }

    // An update two months after the first runs, with news() or without.
    void check_update(bool with_news)
    {
        first_runs();
        if (with_news)
            news();
        settings.fixed_now = noon_utc_s(2027, 3, 20);

        const UpdateSummary summary = update_library(settings, sink, {});

        const std::string profile_a = "用户昵称:甲，粉丝量：1，点赞量：2，签名：s";
        const std::string profile_b = "用户昵称:乙，粉丝量：1，点赞量：2，签名：s";
        Lines expected{"=== 更新 1/3：用户「乙」，保存在 " + path("乙") + " ===", profile_b,
                       "按时间范围查询：2026-12 至 2027-03，共4个月"};
        if (with_news)
            expected.push_back("开始下载第1个视频：b2");
        expected.push_back(with_news ? "已下载了1个视频" : "已下载了0个视频");
        expected.push_back("=== 更新 2/3：合集「作者-合集」，保存在 " + path("作者-合集") + " ===");
        expected.push_back(with_news ? "用户名称：作者，合集名称：合集，一共4集"
                                     : "用户名称：作者，合集名称：合集，一共3集");
        expected.push_back("此合集保存路径：" + path("作者-合集"));
        for (int i = 1; i <= 3; ++i)
            expected.push_back("已下载过，跳过：第" + std::to_string(i) + "集-e" + std::to_string(i));
        if (with_news)
            expected.push_back("开始下载 第4集-e4");
        expected.push_back("下载任务已结束 :)");
        expected.insert(expected.end(), {"=== 更新 3/3：用户「甲」，保存在 " + path("甲") + " ===", profile_a,
                                         "按时间范围查询：2026-12 至 2027-03，共4个月", "已下载过，跳过：a2"});
        if (with_news)
            expected.push_back("开始下载第2个视频：a3");
        expected.push_back(with_news ? "已下载了1个视频" : "已下载了0个视频");
        expected.push_back(with_news ? "更新结束：更新了3个账号，新下载3个视频，失败0个"
                                     : "更新结束：更新了3个账号，新下载0个视频，失败0个");
        EXPECT_EQ(sink.lines(), expected);
        EXPECT_EQ(summary.outcome(), RunOutcome::succeeded);
        EXPECT_EQ(sink.outcomes(), std::vector<RunOutcome>{RunOutcome::succeeded});
        EXPECT_EQ(video_requests(server),
                  with_news ? (std::vector<std::string>{"/media/b2.mp4", "/media/e4.mp4", "/media/a3.mp4"})
                            : std::vector<std::string>{});
        EXPECT_EQ(server.requests_to("/web/api/v2/aweme/post/").size(), 8u);  // four months for each user
        const auto files = saved();
        EXPECT_EQ(files.size(), with_news ? 9u : 6u);
        if (with_news) {
            EXPECT_EQ(files.at("甲/a3.mp4"), "bytes of a3");
            EXPECT_EQ(files.at("作者-合集/第4集-e4.mp4"), "bytes of e4");
        }
        // The record of each says the update ended whole in March.
        const RecordRead record = read_library_record(open_folder(path("甲")));
        ASSERT_EQ(record.state, RecordRead::State::read);
        ASSERT_TRUE(record.record.last_whole);
        EXPECT_EQ(record.record.last_whole->ended_month, (YearMonth{2027, 3}));
        EXPECT_EQ(record.record.last_whole->from, (YearMonth{2026, 12}));
    }

    const std::string mid = "7100000000000000001";
    ScopedTimeZone zone{"Asia/Shanghai"};
};

// An update asks each user for the months from the one before its last whole run to now, each
// collection for every page, and fetches only what its folder does not hold.
TEST_F(Library, AnUpdateFindsTheNewVideoOfEachAccountAndTheNewEpisode)
{
    check_update(true);
}

// With nothing new it asks for no video at all.
TEST_F(Library, AnUpdateThatFindsNothingNewAsksForNoVideo)
{
    check_update(false);
}

// The base folder copied to another place (another disk, another machine), its files' times kept,
// takes its library along: the copy is updated there, and the original is left as it was.
TEST_F(Library, ACopiedBaseFolderIsUpdatedWhereItIs)
{
    first_runs();
    const fs::path copy = temp.path() / "elsewhere";
    fs::copy(base, copy, fs::copy_options::recursive);
    // As a copy by the file manager, cp -a or rsync -a makes it: the files' times kept.
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file())
            fs::last_write_time(copy / fs::relative(entry.path(), base), entry.last_write_time());
    const auto before = files_below(base);
    news();
    settings.fixed_now = noon_utc_s(2027, 3, 20);
    settings.folder_name = temp.str() + "/elsewhere";

    const UpdateSummary summary = update_library(settings, sink, {});

    EXPECT_EQ(summary.accounts, 3);
    EXPECT_EQ(summary.new_videos, 3);
    EXPECT_EQ(video_requests(server).size(), 3u);
    EXPECT_EQ(files_below(copy).size(), 9u);
    EXPECT_EQ(files_below(copy).at("乙/b2.mp4"), "bytes of b2");
    EXPECT_EQ(files_below(base), before);
}

// Only the folders named are updated; a name that is no folder of the library is a failure of
// its own, and the others are updated all the same.
TEST_F(Library, OnlyTheNamedFoldersAreUpdated)
{
    first_runs();
    news();

    const UpdateSummary summary = update_library(settings, sink, {"甲", "没有", "甲"});

    const Lines lines = sink.lines();
    EXPECT_EQ(lines.front(), "下载失败：基础文件夹里没有账号文件夹「没有」");
    EXPECT_EQ(lines.at(1), "=== 更新 1/1：用户「甲」，保存在 " + path("甲") + " ===");
    EXPECT_EQ(lines.back(), "更新结束：更新了1个账号，新下载1个视频，失败1个");
    EXPECT_EQ(video_requests(server), std::vector<std::string>{"/media/a3.mp4"});
    EXPECT_EQ(summary.outcome(), RunOutcome::failed);
}

// An account the service no longer has fails alone: its failure line, then the next account.
TEST_F(Library, AnAccountGoneUpstreamFailsAlone)
{
    first_runs();
    news();
    const fs::path gone = base / "走了";
    fs::create_directory(gone);
    LibraryRecord record;
    record.id = "MS4wGone";
    record.folder = "走了";
    record.name = "走了";
    write_file(gone / ".vidkeep-library", library_record_text(record));

    const UpdateSummary summary = update_library(settings, sink, {});

    EXPECT_EQ(summary.accounts, 4);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.new_videos, 3);
    EXPECT_EQ(summary.outcome(), RunOutcome::failed);
    const Lines lines = sink.lines();
    const auto heading =
        std::find(lines.begin(), lines.end(), "=== 更新 4/4：用户「走了」，保存在 " + path("走了") + " ===");
    ASSERT_NE(heading, lines.end());
    // Its failure line (after the line saying what the user can do), then the last line.
    EXPECT_EQ(std::count_if(heading, lines.end(), [](const std::string& l) { return l.starts_with("下载失败："); }), 1);
    EXPECT_EQ(lines.back(), "更新结束：更新了4个账号，新下载3个视频，失败1个");
}

// Folders the update cannot take for an account of its own get one line each and are skipped;
// nothing outside the base folder is touched, and folders vidkeep never saved into are not
// mentioned, however many there are.
TEST_F(Library, FoldersThatAreNoAccountOfTheirsAreSkippedWithOneLineEach)
{
    first_runs();
    news();
    const auto record_of = [](std::string id, std::string folder) {
        LibraryRecord record;
        record.id = std::move(id);
        record.folder = std::move(folder);
        record.name = "某人";
        return library_record_text(record);
    };
    const fs::path outside = temp.path() / "outside";
    fs::create_directory(outside);
    write_file(outside / ".vidkeep-library", record_of("MS4wUserB", "链接"));
    const struct {
        std::string folder;
        std::string record;  // "" for none
        std::string line;
    } cases[] = {
        {"旧", "", "没有账号记录（旧版 vidkeep 保存的文件夹：用它的分享链接再下载一次即可加入）"},
        {"坏", "not a record\n", "账号记录已损坏（不是 vidkeep 的账号记录）"},
        {"编号", record_of("MS4w/../../etc", "编号"), "账号记录已损坏（账号编号不对）"},
        {"断行", "vidkeep library 1\nkind\tuser\nid\tMS4wX", "账号记录已损坏（最后一行不完整）"},
        {"冒名", record_of("MS4wUserA", "甲"), "账号记录写的是文件夹「甲」，不是这一个"},
        {"同号", record_of("MS4wUserA", "同号"), "与文件夹「甲」记录的是同一个账号"},
        {"链接", "", "这是一个链接，不会跟随它去别处"},
    };
    for (const auto& c : cases) {
        if (c.folder == "链接") {
            fs::create_directory_symlink(outside, base / c.folder);
            continue;
        }
        fs::create_directory(base / c.folder);
        if (c.folder == "旧")
            write_file(base / c.folder / ".vidkeep-index", "vidkeep index 1\n");
        else
            write_file(base / c.folder / ".vidkeep-library", c.record);
    }
    for (int i = 0; i < 10000; ++i)
        fs::create_directory(base / ("空" + std::to_string(i)));
    const auto outside_before = files_below(outside);

    const UpdateSummary summary = update_library(settings, sink, {});

    std::set<std::string> lines;
    for (const std::string& line : sink.lines())
        if (line.starts_with("跳过文件夹"))
            lines.insert(line);
    std::set<std::string> expected;
    for (const auto& c : cases)
        expected.insert("跳过文件夹「" + c.folder + "」：" + c.line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(summary.skipped, static_cast<int>(std::size(cases)));
    EXPECT_EQ(summary.accounts, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(sink.lines().back(), "更新结束：更新了3个账号，新下载3个视频，失败0个，跳过7个文件夹");
    EXPECT_EQ(files_below(outside), outside_before);
    EXPECT_FALSE(fs::exists(outside / ".vidkeep-index"));
}

// A stop ends the update between two videos: the video under way is finished, the run logs its
// stop line, does not count as whole, and no account after it begins.
TEST_F(Library, AStopEndsTheUpdateBetweenTwoVideos)
{
    first_runs();
    news();
    post("MS4wUserB", {2027, 2}, "b3");
    sink.on_log = [this](std::string_view line) {
        if (line.starts_with("开始下载"))
            sink.stop();
    };

    const UpdateSummary summary = update_library(settings, sink, {});

    const Lines lines = sink.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("=== 更新"); }),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "停止下载视频!"), 1);
    EXPECT_EQ(lines.back(), "更新已停止：更新了1个账号，新下载1个视频，失败0个");
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(video_requests(server), std::vector<std::string>{"/media/b3.mp4"});
    // The stopped run did not end whole: its record still tells of January.
    const RecordRead record = read_library_record(open_folder(path("乙")));
    ASSERT_TRUE(record.record.last_whole);
    EXPECT_EQ(record.record.last_whole->ended_month, (YearMonth{2027, 1}));
}

// A folder of an older vidkeep has no record; the next run of its account adds one.
TEST_F(Library, TheNextRunOfAnAccountAddsTheRecordToAFolderWithout)
{
    first_runs();
    fs::remove(base / "甲" / ".vidkeep-library");
    update_library(settings, sink, {"甲"});
    EXPECT_EQ(sink.lines().front(),
              "跳过文件夹「甲」：没有账号记录（旧版 vidkeep 保存的文件夹：用它的分享链接再下载一次即可加入）");

    RecordingSink run;
    user_videos_run(settings, run, server.user_share("again", "MS4wUserA"));

    const RecordRead record = read_library_record(open_folder(path("甲")));
    ASSERT_EQ(record.state, RecordRead::State::read);
    EXPECT_EQ(record.record.id, "MS4wUserA");
    EXPECT_EQ(record.record.folder, "甲");
    EXPECT_EQ(record.record.name, "甲");
    ASSERT_TRUE(record.record.last_whole);
    EXPECT_EQ(record.record.last_whole->from, default_first_month);
    EXPECT_EQ(record.record.last_whole->to, default_last_month);
}

TEST(UpdateMonths, RunFromTheMonthBeforeTheLastWholeRunOrAfterItsLastMonth)
{
    using Whole = LibraryRecord::WholeRun;
    const struct {
        std::string what;
        std::optional<Whole> last;
        YearMonth current;
        YearMonth from;
    } cases[] = {
        {"never ended whole", std::nullopt, {2027, 3}, default_first_month},
        {"ended in January asking to now",
         Whole{0, {2027, 1}, YearMonth{2018, 1}, YearMonth{2027, 1}},
         {2027, 3},
         {2026, 12}},
        {"ended in January of the new year", Whole{0, {2027, 1}, std::nullopt, std::nullopt}, {2027, 1}, {2026, 12}},
        {"asked up to 2022-11 only",
         Whole{0, {2027, 1}, YearMonth{2018, 1}, YearMonth{2022, 11}},
         {2027, 3},
         {2022, 12}},
        {"the clock set back", Whole{0, {2027, 6}, std::nullopt, std::nullopt}, {2027, 3}, {2027, 3}},
    };
    for (const auto& c : cases) {
        const MonthRange range = update_months(c.last, c.current);
        EXPECT_EQ(range.from, c.from) << c.what;
        EXPECT_TRUE(range.to_now) << c.what;
        EXPECT_FALSE(range.to) << c.what;
    }
}

TEST(LibraryRecordText, ReadsBackWhatIsWrittenWhateverTheNames)
{
    LibraryRecord user;
    user.id = "MS4wLjABAAAA_x-9";
    user.folder = "小明";
    user.name = "小\t明\n第二行\\r\r";
    user.last_whole = LibraryRecord::WholeRun{1798761600, {2027, 1}, YearMonth{2018, 1}, YearMonth{2027, 1}};
    LibraryRecord collection;
    collection.kind = LibraryRecord::Kind::collection;
    collection.id = "7100000000000000001";
    collection.folder = "作者-合集";
    collection.name = "作者";
    collection.title = "合集\\n";
    for (const LibraryRecord& record : {user, collection}) {
        const std::string text = library_record_text(record);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), record.last_whole ? 9 : 6) << text;
        const RecordRead read = parse_library_record(text);
        EXPECT_EQ(read.state, RecordRead::State::read) << read.problem;
        EXPECT_EQ(read.record, record);
    }
}

TEST(LibraryRecordText, RefusesWhatItNeverWrites)
{
    const std::string head = "vidkeep library 1\n";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"", "文件是空的"},
        {"vidkeep index 1\n", "不是 vidkeep 的账号记录"},
        {head + "kind\tuser\nid\tMS4w\n", "没有写明文件夹"},
        {head + "kind\tsomeone\nid\tMS4w\nfolder\tf\n", "没有写明是用户还是合集"},
        {head + "kind\tuser\nid\tMS4w%2F\nfolder\tf\n", "账号编号不对"},
        {head + "kind\tuser\nid\t" + std::string(201, 'a') + "\nfolder\tf\n", "账号编号不对"},
        {head + "kind\tuser\nid\tMS4w\nfolder\tf\nname\ta\\x\n", "有一个值写错了"},
        {head + "kind\tuser\nid\tMS4w\nfolder\tf\nended\t12\nended_month\t2027-13\n", "上次更新的时间不对"},
        {head + "kind\tuser\nid\tMS4w\nfolder\tf\nended\t12\nended_month\t2027-01\nto\tnow\n", "上次更新的月份不对"},
        {head + "kind\tuser\nid\tMS4w\nfolder\tf", "最后一行不完整"},
        {head + "kind user\n", "有一行没有键和值"},
        {head + std::string(max_library_bytes, 'x'), "文件太大"},
    };
    for (const auto& c : cases) {
        const RecordRead read = parse_library_record(c.text);
        EXPECT_EQ(read.state, RecordRead::State::damaged) << c.problem;
        EXPECT_EQ(read.problem, c.problem);
    }
}

// What stands under the record's name decides: a link (even to a good record), a folder or a
// file too large is damaged, and nothing is followed or read past the limit.
TEST(LibraryRecordFile, OnlyARegularFileOfItsSizeIsRead)
{
    TempDir temp;
    LibraryRecord record;
    record.id = "MS4w";
    record.folder = "f";
    write_file(temp.path() / "good", library_record_text(record));
    const fs::path name = temp.path() / ".vidkeep-library";
    const RunFolder folder = open_folder(temp.str());

    EXPECT_EQ(read_library_record(folder).state, RecordRead::State::missing);
    fs::create_symlink(temp.path() / "good", name);
    EXPECT_EQ(read_library_record(folder).state, RecordRead::State::damaged);
    fs::remove(name);
    fs::create_directory(name);
    EXPECT_EQ(read_library_record(folder).state, RecordRead::State::damaged);
    fs::remove(name);
    write_file(name, std::string(max_library_bytes + 1, '\n'));
    EXPECT_EQ(read_library_record(folder).problem, "文件太大");

    // Written over whatever file stood there, as a whole.
    ASSERT_TRUE(write_library_record(folder, record));
    EXPECT_EQ(read_library_record(folder).record, record);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

}  // namespace

namespace {

// With skip_saved a second run fetches again only what its folder does not hold as saved: a file
// removed since is fetched again under its name; one emptied or edited since is kept as the user
// left it, and the video is fetched again under the next number; unset, every video is fetched
// again, as without the option.
TEST_F(Library, SkipSavedFetchesAgainOnlyAFileThatIsNoLongerAsSaved)
{
    const auto edit = [](const fs::path& file) {
        const std::string bytes = read_file(file);
        write_file(file, std::string(bytes.size(), 'e'));
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    };
    const struct {
        std::string what;
        bool skip_saved;
        std::function<void(const fs::path&)> change;
        bool fetched;
        std::string saved_as;  // where the video fetched again goes, without ".mp4"
    } cases[] = {
        {"the file as it was saved", true, [](const fs::path&) {}, false, ""},
        {"the file removed", true, [](const fs::path& file) { fs::remove(file); }, true, ""},
        {"the file emptied", true, [](const fs::path& file) { write_file(file, ""); }, true, "(2)"},
        {"the file's bytes edited, its size kept", true, edit, true, "(2)"},
        {"the option unset", false, [](const fs::path&) {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path here = temp.path() / c.what;
        fs::create_directories(here);
        Settings s = settings;
        s.folder_name = path_utf8(here);
        s.options.skip_saved = c.skip_saved;
        const std::string user_message = server.user_share("u", "MS4wUserA");
        const std::string single_message = "x " + server.video_share("v", "7300000000000000001");
        server.add_video("7300000000000000001", "单个", "single", "bytes of single");
        RecordingSink first;
        ASSERT_EQ(user_videos_run(s, first, user_message), RunOutcome::succeeded);
        ASSERT_EQ(single_video_run(s, first, single_message), RunOutcome::succeeded);
        c.change(here / "甲" / "a1.mp4");
        c.change(here / "单个.mp4");
        server.clear_requests();

        RecordingSink again;
        user_videos_run(s, again, user_message);
        single_video_run(s, again, single_message);

        Lines expected{"用户昵称:甲，粉丝量：1，点赞量：2，签名：s"};
        if (!c.fetched) {
            expected.insert(expected.end(), {"已下载过，跳过：a1", "已下载了0个视频", "已下载过，跳过：单个"});
        } else {
            expected.push_back("开始下载第1个视频：a1");
            if (!c.saved_as.empty())
                expected.push_back("已有同名的其他文件，视频[a1]保存为：a1" + c.saved_as + ".mp4");
            expected.push_back("已下载了1个视频");
            if (!c.saved_as.empty())
                expected.push_back("已有同名的其他文件，视频[单个]保存为：单个" + c.saved_as + ".mp4");
            expected.push_back("视频[单个]下载完成，大小：0.0MB");
        }
        EXPECT_EQ(again.lines(), expected);
        EXPECT_EQ(video_requests(server).size(), c.fetched ? 2u : 0u);
        EXPECT_EQ(read_file(here / "甲" / ("a1" + c.saved_as + ".mp4")), "bytes of a1");
        EXPECT_EQ(read_file(here / ("单个" + c.saved_as + ".mp4")), "bytes of single");
    }
}

}  // namespace

namespace {

// A listing holds at most a KiB of each record's names, however long the record's are, so that
// memory stays bounded over a hostile base folder.
TEST(LibraryListing, CutsTheNamesOfEachRecord)
{
    TempDir temp;
    LibraryRecord record;
    record.id = "MS4w";
    record.folder = "f";
    record.name = std::string(10000, 'n');
    fs::create_directory(temp.path() / "f");
    write_file(temp.path() / "f" / ".vidkeep-library", library_record_text(record));

    const LibraryListing listing = list_library(open_folder(temp.str()), false);

    ASSERT_EQ(listing.folders.size(), 1u);
    EXPECT_EQ(listing.folders[0].read.state, RecordRead::State::read);
    EXPECT_EQ(listing.folders[0].read.record.name, std::string(max_listed_name_bytes, 'n'));
}

}  // namespace

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "modes/size_text.h"
#include "standin/data_set.h"
#include "storage/file_names.h"
#include "tests/cli/cli_fixture.h"

namespace {

using DemoData = CliTest;

// The demo's data set, served as vidkeep-standin serves it: each of its share messages saves
// real MP4 clips, and the messages use the short-link paths of the window's sample messages.
TEST_F(DemoData, EveryShareMessageSavesItsClips)
{
    const std::filesystem::path file = VIDKEEP_DEMO_DATA;
    const std::vector<standin::ShareMessage> messages = standin::load_data_set(server, file);
    const nlohmann::json data = nlohmann::json::parse(read_file(file));

    // Holds the clips' contents, not their names, so a saved file can be matched whatever it is
    // called.
    std::set<std::string> clips;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path() / "clips")) {
        if (entry.path().extension() != ".mp4")
            continue;
        const std::string bytes = read_file(entry.path());
        // substr throws when a file has fewer than 4 bytes, which also fails the test.
        EXPECT_EQ(bytes.substr(4, 4), "ftyp") << entry.path();  // an MP4 file begins with its type box
        clips.insert(bytes);
    }
    ASSERT_FALSE(clips.empty());

    // What each message should save: the single video; the users' posts from January 2018 to
    // the start of December 2022 (the data set keeps away from the first and last days of a
    // month, so the time zone does not matter); every episode.
    std::vector<std::string> last_lines;
    std::size_t files = 0;
    for (const auto& video : data.value("videos", nlohmann::json::array())) {
        ++files;
        const auto size = std::filesystem::file_size(file.parent_path() / video.at("clip").get<std::string>());
        last_lines.push_back("视频[" + clean_name(video.at("desc").get<std::string>()) + "]下载完成，大小：" +
                             mib_text(size) + "MB");
    }
    std::vector<std::size_t> user_counts;
    for (const auto& user : data.value("users", nlohmann::json::array())) {
        std::size_t n = 0;
        for (const auto& post : user.value("posts", nlohmann::json::array())) {
            const std::string date = post.at("date");
            // Dates compare as text: "2018-01-05" is longer than "2018-01" and so counts, while
            // "2022-12-03" is not below "2022-12" and does not.
            n += date >= "2018-01" && date < "2022-12" ? 1 : 0;
        }
        user_counts.push_back(n);
        files += n;
        // A user with no post in the period still gets a line, with the count 0.
        last_lines.push_back("已下载了" + std::to_string(n) + "个视频");
    }
    for (const auto& mix : data.value("mixes", nlohmann::json::array())) {
        files += mix.at("episodes").size();
        EXPECT_GE(mix.at("episodes").size(), 12u);
        // This line carries no count, so the episodes are checked only through the total in files.
        last_lines.push_back("下载任务已结束 :)");
    }
    EXPECT_EQ(std::count(user_counts.begin(), user_counts.end(), 0u), 1) << "one user has nothing in the period";
    EXPECT_GE(std::count_if(user_counts.begin(), user_counts.end(), [](std::size_t n) { return n >= 3; }), 1);

    // Stops the test here on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(messages.size(), last_lines.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].text);
        const Result result = run({messages[i].mode, messages[i].text});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Must be fatal: back() on an empty list is undefined.
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back(), last_lines[i]);
    }

    // Taken after the last run, because files is the sum over all messages.
    const auto saved_files = saved();
    EXPECT_EQ(saved_files.size(), files);
    for (const auto& [name, bytes] : saved_files)
        EXPECT_EQ(clips.count(bytes), 1u) << name;

    // The window's sample messages lead to these short links.
    std::set<std::string> modes_with_sample;
    // Only the first pair spells out its type; the braced ones take it from there.
    for (const auto& [mode, path] :
         {std::pair{"single", "/2vTes4R/"}, {"user", "/2v3tCPA/"}, {"collection", "/jb9NKPt/"}}) {
        for (const auto& m : messages)
            if (m.mode == mode && m.text.find("https://" + server.host() + path) != std::string::npos)
                modes_with_sample.insert(mode);
    }
    // A set counts each mode once, however many messages carry its link.
    EXPECT_EQ(modes_with_sample.size(), 3u);
}

// The demo's users have posts after November 2022 too: a range up to now (January 2027 here)
// saves those of its months, and says which months it asked for.
TEST_F(DemoData, ARangeToNowSavesTheUsersLaterPosts)
{
    env = {{"VIDKEEP_NOW", "1800000000"}};  // 2027-01-15 08:00 UTC
    const std::filesystem::path file = VIDKEEP_DEMO_DATA;
    const std::vector<standin::ShareMessage> messages = standin::load_data_set(server, file);
    const nlohmann::json data = nlohmann::json::parse(read_file(file));
    std::vector<std::size_t> later;  // each user's posts from December 2022 to January 2027
    for (const auto& user : data.value("users", nlohmann::json::array())) {
        std::size_t n = 0;
        for (const auto& post : user.value("posts", nlohmann::json::array())) {
            const std::string date = post.at("date");
            n += date >= "2022-12" && date < "2027-02" ? 1 : 0;
        }
        later.push_back(n);
    }
    EXPECT_GE(std::count_if(later.begin(), later.end(), [](std::size_t n) { return n >= 3; }), 1);
    std::size_t user = 0;
    for (const auto& m : messages) {
        if (m.mode != "user")
            continue;
        SCOPED_TRACE(m.text);
        const Result result = run({"user", m.text, "--from", "2022-12", "--to", "now"});
        EXPECT_EQ(result.status, 0);
        ASSERT_GE(result.lines.size(), 3u);
        EXPECT_EQ(result.lines[1], "按时间范围查询：2022-12 至 2027-01，共50个月");
        EXPECT_EQ(result.lines.back(), "已下载了" + std::to_string(later[user]) + "个视频");
        ++user;
    }
    EXPECT_EQ(user, later.size());
}

TEST(DemoDataSet, AFaultyFileIsRefusedWithItsNameAndTheFault)
{
    struct Case {
        const char* json;
        const char* fault;
    };
    // Each fault is a fragment of the expected message. The two date cases differ: 2019-02-30 has
    // the right form but is no real day, 2019/02/03 is a real day in the wrong form.
    const Case cases[] = {
        {"{\"videos\": [", "is not JSON"},
        {R"({"videos": {}})", "\"videos\" is not a list"},
        {R"({"videos": [{"share": {"code": "a"}, "uri": "u", "desc": "d", "clip": "c.mp4"}]})", "aweme_id"},
        {R"({"videos": [{"share": {"code": "a"}, "aweme_id": "1", "uri": "u", "desc": "d", "clip": "none.mp4"}]})",
         "none.mp4 cannot be read"},
        {R"({"users": [{"share": {"code": "a"}, "sec_uid": "s", "user_info": {},
            "posts": [{"date": "2019-02-30", "desc": "d", "clip": "c.mp4"}]}]})",
         "date \"2019-02-30\" does not exist"},
        {R"({"users": [{"share": {"code": "a"}, "sec_uid": "s", "user_info": {},
            "posts": [{"date": "2019/02/03", "desc": "d", "clip": "c.mp4"}]}]})",
         "is not YYYY-MM-DD"},
    };
    TempDir temp;
    // Exists so that cases naming c.mp4 fail on their own fault; none.mp4 is never written.
    std::ofstream(temp.path() / "c.mp4", std::ios::binary) << "clip";
    standin::Server server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::filesystem::path file = temp.path() / "data.json";
        // The temporary stream truncates the previous case's text and closes at the end of the
        // statement, so the loader sees the whole file.
        std::ofstream(file, std::ios::binary) << c.json;
        try {
            standin::load_data_set(server, file);
            // Reached only if nothing was thrown; it is not fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
    }
}

}  // namespace

#include <csignal>
#include <set>

#include "tests/cli/cli_fixture.h"
#include "tests/support/time_zone.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

const std::string profile = "用户昵称:小明，粉丝量：1200，点赞量：34567，签名：热爱生活";

// Disabled until vidkeep-cli tells a Ctrl-C during a run with several jobs at once: it says so
// only on its next log line or progress report, and the workers report no progress, so the
// notice these tests wait for (before letting the held videos go on) comes only when a video
// ends, here after the 60 s low-speed limit.
//
// A user run with eight jobs whose ten videos, in one month, are held back after their first
// piece: the run starts eight and waits to start the ninth when Ctrl-C comes.
class EightJobsCtrlC : public CliTest {
protected:
    std::string ten_held_videos()
    {
        server.add_user("MS4wUser", {{"nickname", "小明"},
                                     {"signature", "热爱生活"},
                                     {"follower_count", 1200},
                                     {"total_favorited", 34567},
                                     {"aweme_count", 10}});
        for (int i = 1; i <= 10; ++i) {
            const std::string path = "/media/p" + std::to_string(i) + ".mp4";
            const std::string name = "视频" + std::to_string(i);
            const std::string bytes = clip(30000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            server.add_post("MS4wUser", noon_utc_ms(2019, 3, 1 + static_cast<unsigned>(i)), name, path, bytes);
            hold(path, bytes);
            if (i <= 8) {
                start_lines.push_back("开始下载第" + std::to_string(i) + "个视频：" + name);
                first_eight["小明/" + name + ".mp4"] = bytes;
            }
        }
        return "查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wUser");
    }

    // Starts the run, waits for the eight videos to be held and presses Ctrl-C presses times.
    std::unique_ptr<ChildProcess> interrupted_run(int presses)
    {
        auto child = start({"user", "--jobs", "8", ten_held_videos()});
        EXPECT_TRUE(body_hold->wait_held(8)) << child->out();
        for (int press = 1; press <= presses; ++press) {
            child->send(SIGINT);
            // The child has seen the press once it says so.
            EXPECT_TRUE(child->wait_for_err(press == 1 ? stopping_notice : ending_notice)) << child->err();
        }
        return child;
    }

    Lines start_lines;  // of the first eight
    Files first_eight;
};

TEST_F(EightJobsCtrlC, OnePressLetsTheEightFinishAndStartsNoMore)
{
    auto child = interrupted_run(1);
    body_hold->open();

    EXPECT_EQ(child->wait(), 0);
    Lines expected{profile};
    expected.insert(expected.end(), start_lines.begin(), start_lines.end());
    expected.insert(expected.end(), {"停止下载视频!", "停止下载视频!", "已下载了8个视频"});
    EXPECT_EQ(lines_of(child->out()), expected);
    EXPECT_EQ(child->err(), stopping_notice);
    EXPECT_EQ(saved(), first_eight);  // a .part file would show here too
    EXPECT_TRUE(server.requests_to("/media/p9.mp4").empty());
}

TEST_F(EightJobsCtrlC, TwoPressesAbandonTheEightAndKeepNoFile)
{
    auto child = interrupted_run(2);

    EXPECT_EQ(child->wait(), 1);
    Lines expected{profile};
    expected.insert(expected.end(), start_lines.begin(), start_lines.end());
    expected.emplace_back("下载失败：下载已中断");
    EXPECT_EQ(lines_of(child->out()), expected);
    EXPECT_EQ(child->err(), stopping_notice + ending_notice);
    EXPECT_TRUE(saved().empty());
}

// Two processes saving one account into one folder at once, eight jobs each, whose lists differ
// by one video of the caption all share, listed first in the second (a new post one of them
// sees and the other not yet): each video is one file. Where both come to save a video, the one
// that records it first keeps its file and the other takes that file.
class ShiftedLists : public CliTest {
protected:
    // A user of the nickname every key shares, listing posts of ids and bytes in that order.
    std::string listing(const std::string& key, const std::vector<std::pair<std::string, std::string>>& videos)
    {
        server.add_user("MS4w" + key, {{"nickname", "小明"},
                                       {"signature", "热爱生活"},
                                       {"follower_count", 1200},
                                       {"total_favorited", 34567},
                                       {"aweme_count", videos.size()}});
        for (std::size_t i = 0; i < videos.size(); ++i) {
            const auto& [id, bytes] = videos[i];
            const std::string path = "/media/v" + id + ".mp4";
            server.add_media(path, bytes);
            nlohmann::json element = {
                {"aweme_id", id}, {"desc", "同名"}, {"video", {{"play_addr", {{"url_list", {server.url(path)}}}}}}};
            const std::int64_t time = noon_utc_ms(2019, 3, 1) + static_cast<std::int64_t>(i) * 1000;
            element["create_time"] = time / 1000;
            server.add_raw_post("MS4w" + key, time, element);
        }
        return "查看TA的更多作品。 " + server.user_share("u" + key, "MS4w" + key);
    }
};

TEST_F(ShiftedLists, TwoProcessesSaveEachVideoOnce)
{
    std::vector<std::pair<std::string, std::string>> videos;
    for (int i = 0; i < 40; ++i)
        videos.emplace_back("73000000000000001" + std::to_string(10 + i),
                            clip(20000 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26)));
    std::vector<std::pair<std::string, std::string>> shifted = {{"7300000000000000099", clip(30000, 'n')}};
    shifted.insert(shifted.end(), videos.begin(), videos.end());
    const std::string one = listing("1", videos);
    const std::string two = listing("2", shifted);

    auto first = start({"user", "--jobs", "8", one});
    auto second = start({"user", "--jobs", "8", two});

    EXPECT_EQ(first->wait(), 0) << first->out() << first->err();
    EXPECT_EQ(second->wait(), 0) << second->out() << second->err();
    std::multiset<std::string> held;
    for (const auto& [name, bytes] : saved())
        held.insert(bytes);
    std::multiset<std::string> expected;
    for (const auto& [id, bytes] : shifted)
        expected.insert(bytes);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(held == expected) << "files for " << expected.size() << " videos: " << held.size();
}

}  // namespace

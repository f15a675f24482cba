/*
 * Runs update against accounts and posts planted on the fixture's server, then compares exit
 * status, printed lines and media requests. The constructor plants both accounts with one post
 * each and fixes the program's clock; a test first saves folders with a user run where it needs
 * them. The request log adds up over runs, so tests clear it before the run they want to measure.
 */
#include "tests/cli/cli_fixture.h"
#include "tests/support/time_zone.h"

namespace {

// vidkeep-cli update over a base folder of two users saved by vidkeep-cli user, one of whom is
// gone upstream by the time of the update.
class Update : public CliTest {
protected:
    Update()
    {
        env = {{"TZ", "Asia/Shanghai"}, {"VIDKEEP_NOW", std::to_string(noon_utc_ms(2027, 1, 15) / 1000)}};
        for (const char* who : {"甲", "乙"}) {
            // Gives MS4wA for 甲 and MS4wB for 乙; the tests write these ids out. The std::string
            // makes == compare text, not pointers.
            const std::string sec_uid = std::string("MS4w") + (who == std::string("甲") ? "A" : "B");
            server.add_user(sec_uid, {{"nickname", who},
                                      {"signature", "s"},
                                      {"follower_count", 1},
                                      {"total_favorited", 2},
                                      {"aweme_count", 3}});
            post(sec_uid, 2026, 12, std::string(who) + "1");
            messages.push_back("x " + server.user_share(sec_uid, sec_uid));
        }
    }

    // Noon UTC on the 10th is 20:00 in Shanghai, so the month is the same in both zones. desc also
    // forms the media path and body, so keep it unique.
    void post(const std::string& sec_uid, int year, unsigned month, const std::string& desc)
    {
        server.add_post(sec_uid, noon_utc_ms(year, month, 10), desc, "/media/" + desc + ".mp4", "bytes of " + desc);
    }

    std::size_t video_requests() const
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path.starts_with("/media/") ? 1 : 0;
        return n;
    }

    // In planting order: [0] is 甲, [1] is 乙.
    std::vector<std::string> messages;
};

TEST_F(Update, BringsEachAccountUpToDateAndSumsUp)
{
    ASSERT_EQ(run({"user", messages[0], messages[1], "--to", "now"}).status, 0);
    post("MS4wA", 2027, 2, "甲2");
    // Moves the clock past the February post, so that it is no longer in the future.
    env["VIDKEEP_NOW"] = std::to_string(noon_utc_ms(2027, 3, 1) / 1000);
    server.clear_requests();

    const Result all = run({"update", "--jobs", "2"});

    EXPECT_EQ(all.status, 0) << all.err;
    ASSERT_FALSE(all.lines.empty());
    // 乙 comes first although 甲 was saved first.
    EXPECT_EQ(all.lines.front(), "=== 更新 1/2：用户「乙」，保存在 " + base_dir + "/乙 ===");
    EXPECT_EQ(all.lines.back(), "更新结束：更新了2个账号，新下载1个视频，失败0个");
    EXPECT_EQ(video_requests(), 1u);
    EXPECT_EQ(saved().at("甲/甲2.mp4"), "bytes of 甲2");

    // Nothing new: no video asked for. An account gone upstream fails alone, with status 1.
    server.add_user("MS4wB", {{"status", "gone"}});
    server.clear_requests();
    const Result again = run({"update"});
    EXPECT_EQ(again.status, 1);
    // The failed account still counts among the 2.
    EXPECT_EQ(again.lines.back(), "更新结束：更新了2个账号，新下载0个视频，失败1个");
    EXPECT_EQ(video_requests(), 0u);

    // Naming 甲 leaves the gone 乙 out, so the status is 0 again.
    const Result named = run({"update", "甲"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.lines.back(), "更新结束：更新了1个账号，新下载0个视频，失败0个");
}

// --skip-saved on a run of its own; without it a second run fetches every video again.
TEST_F(Update, SkipSavedSkipsTheVideosTheFolderHolds)
{
    ASSERT_EQ(run({"user", messages[0], "--to", "now"}).status, 0);
    server.clear_requests();
    const Result skipped = run({"user", messages[0], "--to", "now", "--skip-saved"});
    EXPECT_EQ(skipped.status, 0);
    EXPECT_NE(std::find(skipped.lines.begin(), skipped.lines.end(), "已下载过，跳过：甲1"), skipped.lines.end());
    EXPECT_EQ(video_requests(), 0u);
    const Result fetched = run({"user", messages[0], "--to", "now"});
    EXPECT_NE(std::find(fetched.lines.begin(), fetched.lines.end(), "开始下载第1个视频：甲1"), fetched.lines.end());
    // The log was not cleared after the skipped run, but that run added 0, so the 1 is this run's.
    EXPECT_EQ(video_requests(), 1u);
}

TEST_F(Update, RefusesABatchFile)
{
    const Result refused = run({"update", "--batch-file", "-"});
    // 2 is for refused arguments, unlike the 1 of a run with a failed account.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--batch-file"), std::string::npos) << refused.err;
}

}  // namespace

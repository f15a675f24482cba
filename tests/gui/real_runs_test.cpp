// Each tab with its own run (the one the window gives it), started by its button against the
// HTTPS stand-in: the log, the user tab's entries, the files and the buttons once it has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "modes/failure_advice.h"
#include "standin/server.h"
#include "tests/gui/gui_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "tests/support/time_zone.h"

namespace {

using Files = std::map<std::string, std::string>;

// The three panels pointed at a stand-in, saving into a fresh base folder.
class RealRuns : public ::testing::Test {
protected:
    // The body runs once the members are built, so base already has its path. The folder has to
    // exist before a test starts a run or lists its files.
    RealRuns() { std::filesystem::create_directory(base); }

    // Puts message into the panel's entry, presses its start button and waits for the run to
    // end; returns the log.
    QStringList run(const PanelView& view, const std::string& message)
    {
        view.entry->setText(QString::fromStdString(message));
        view.start->click();
        // This can be checked straight after the click: the reset to idle comes through the UI
        // thread, which is still busy here, so even a very short run cannot look ended yet.
        EXPECT_TRUE(view.running());
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that
        // returns a value. After a timeout the caller still gets the log so far to compare.
        EXPECT_TRUE(wait_until([&] { return view.idle(); })) << view.name << ": the run did not end";
        return log_lines(view.log);
    }

    static QStringList lines(std::initializer_list<std::string> texts)
    {
        QStringList list;
        for (const std::string& text : texts)
            list << QString::fromStdString(text);
        return list;
    }

    // Members are built in this order: base and settings both need temp's path, and settings also
    // needs server.
    TempDir temp;
    const std::filesystem::path base = temp.path() / "video";
    standin::Server server;
    // Must name the same folder as base, since the runs save by settings while the tests look
    // below base.
    const Settings settings = server.settings(temp.str() + "/video");
    Tabs tabs{settings};  // last: its runs end before the server and the settings go
};

TEST_F(RealRuns, SingleVideoTabSavesTheVideo)
{
    // 1234567 / 1048576 is about 1.177, which the log line must show as 1.18MB.
    const std::string body = clip(1234567, 'a');
    server.add_video("7101234567890123456", "建议恋爱找印度的谈", "v0200fg10000", body);
    const std::string message = "1.76 UlP:/ 建议恋爱找印度的谈 " +
                                server.video_share("2vTes4R", "7101234567890123456") +
                                " 复制此链接，打开Dou音搜索，直接观看视频！";

    const PanelView view = tabs.views()[0];
    EXPECT_EQ(run(view, message), lines({"视频[建议恋爱找印度的谈]下载完成，大小：1.18MB"}));
    // The whole map is compared, so a missing, extra or misnamed file fails as much as wrong bytes
    // do.
    EXPECT_EQ(files_below(base), (Files{{"建议恋爱找印度的谈.mp4", body}}));
    EXPECT_TRUE(view.start->isEnabled());
}

TEST_F(RealRuns, UserTabFillsItsEntriesAndSavesThePosts)
{
    // aweme_count is 42 while only three posts are added, so the count entry must come from the
    // profile and not from counting posts or downloads.
    server.add_user("MS4wLjABAAAA", {{"nickname", "小明"},
                                     {"signature", "热爱生活"},
                                     {"follower_count", 1200},
                                     {"total_favorited", 34567},
                                     {"aweme_count", 42}});
    const std::string spring = clip(3000, 's'), summer = clip(70000, 'u');
    // Neither the log nor the folder may show this post, and numbering starts at 1 with the next
    // one.
    server.add_post("MS4wLjABAAAA", noon_utc_ms(2017, 12, 15), "太早了", "/media/p0.mp4", "old");
    server.add_post("MS4wLjABAAAA", noon_utc_ms(2019, 3, 15), "春天", "/media/p1.mp4", spring);
    // The question mark must be gone from both the log line and the file name: 夏天?真热 becomes 夏天真热.
    server.add_post("MS4wLjABAAAA", noon_utc_ms(2021, 7, 15), "夏天?真热", "/media/p2.mp4", summer);
    const std::string message =
        "长按复制此条消息，打开抖音搜索，查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wLjABAAAA");

    const PanelView view = tabs.views()[1];
    EXPECT_EQ(run(view, message), lines({"用户昵称:小明，粉丝量：1200，点赞量：34567，签名：热爱生活",
                                         "开始下载第1个视频：春天", "开始下载第2个视频：夏天真热", "已下载了2个视频"}));
    EXPECT_EQ(to_utf8(tabs.tab_1.tk_input_input_username->text()), "小明");
    EXPECT_EQ(to_utf8(tabs.tab_1.tk_input_input_videocount->text()), "42");
    EXPECT_EQ(files_below(base), (Files{{"小明/春天.mp4", spring}, {"小明/夏天真热.mp4", summer}}));
    EXPECT_TRUE(view.start->isEnabled());
    EXPECT_FALSE(view.stop->isEnabled());
}

TEST_F(RealRuns, CollectionTabSavesEveryEpisode)
{
    server.add_mix(
        "7100000000000000001",
        {{"mix_name", "搞笑类合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", 12}}}});
    QStringList expected = lines({"用户名称：作者，合集名称：搞笑类合集，一共12集",
                                  "此合集保存路径：" + settings.folder_name + "/作者-搞笑类合集"});
    Files files;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        const std::string bytes = clip(5000 + static_cast<std::size_t>(i), static_cast<char>('A' + i));
        server.add_episode("7100000000000000001", "集" + n, "/media/e" + n + ".mp4", bytes);
        expected << QString::fromStdString("开始下载 第" + n + "集-集" + n);
        // The map sorts by name, putting 第10集 before 第2集, so only the log comparison checks the
        // download order.
        files["作者-搞笑类合集/第" + n + "集-集" + n + ".mp4"] = bytes;
    }
    expected << QStringLiteral("下载任务已结束 :)");
    const std::string message = "1- 1.79 bnq:/ 我正在看【搞笑类合集】长按复制此条消息，打开抖音搜索，一起看合集~ " +
                                server.mix_share("jb9NKPt", "7100000000000000001");

    const PanelView view = tabs.views()[2];
    EXPECT_EQ(run(view, message), expected);
    EXPECT_EQ(files_below(base), files);
    EXPECT_TRUE(view.start->isEnabled());
    EXPECT_FALSE(view.stop->isEnabled());
}

// Text from the service is shown as text: the log holds the escapes as visible characters, one
// line each, and no raw control character.
TEST_F(RealRuns, UserTabShowsControlCharactersFromTheServiceAsEscapes)
{
    // The nickname is used twice: the log must show its control characters as escapes, while the
    // folder name must drop them, giving 小]0;title明.
    server.add_user("MS4wLjABAAAA", {{"nickname", "小\x1b]0;title\x07明"},
                                     {"signature", "x\n下载失败：假的\r\x1b[2J\u0085"},
                                     {"follower_count", 1},
                                     {"total_favorited", 2},
                                     {"aweme_count", 1}});
    // In a title the escape and the line break are dropped, not escaped, so the false count stays
    // inside the title's own log line.
    server.add_post("MS4wLjABAAAA", noon_utc_ms(2019, 3, 15), "春\x1b[2J天\n已下载了99个视频", "/media/p1.mp4", "1");
    const std::string message = "查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wLjABAAAA");

    const PanelView view = tabs.views()[1];
    EXPECT_EQ(
        run(view, message),
        lines({"用户昵称:小\\x1b]0;title\\x07明，粉丝量：1，点赞量：2，签名：x\\n下载失败：假的\\r\\x1b[2J\\u0085",
               "开始下载第1个视频：春[2J天已下载了99个视频", "已下载了1个视频"}));
    const QString text = view.log->toPlainText();
    for (const QChar c : text) {
        const unsigned code = c.unicode();
        // A line break is allowed because it separates log lines. The second range covers DEL and
        // the C1 controls, such as the U+0085 in the signature.
        EXPECT_FALSE((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F))
            << "a raw control character U+" << std::hex << code << " in the log";
    }
    EXPECT_EQ(files_below(base), (Files{{"小]0;title明/春[2J天已下载了99个视频.mp4", "1"}}));
}

// Two users pasted at once into the user tab, and a message without a link between them: three
// runs, one after another, each with its own lines; the entries show the last user.
TEST_F(RealRuns, UserTabRunsSeveralPastedMessagesInTurn)
{
    for (const auto& [id, name] : {std::pair{"MS4wA", "甲"}, std::pair{"MS4wB", "乙"}}) {
        server.add_user(id, {{"nickname", name},
                             {"signature", "s"},
                             {"follower_count", 1},
                             {"total_favorited", 2},
                             {"aweme_count", 1}});
        server.add_post(id, noon_utc_ms(2019, 3, 15), std::string(name) + "的", "/media/" + std::string(id) + ".mp4",
                        name);
    }
    const std::string pasted = "查看TA的更多作品。 " + server.user_share("ua", "MS4wA") + "\r\n没有链接\r\n" +
                               "查看TA的更多作品。 " + server.user_share("ub", "MS4wB") + "\r\n";
    const PanelView view = tabs.views()[1];
    EXPECT_EQ(run(view, pasted),
              lines({"用户昵称:甲，粉丝量：1，点赞量：2，签名：s", "开始下载第1个视频：甲的", "已下载了1个视频",
                     "下载失败：分享内容里没有找到链接，" + window_advice(Advice::paste_share_message),
                     "用户昵称:乙，粉丝量：1，点赞量：2，签名：s", "开始下载第1个视频：乙的", "已下载了1个视频"}));
    EXPECT_EQ(to_utf8(tabs.tab_1.tk_input_input_username->text()), "乙");
    EXPECT_EQ(files_below(base), (Files{{"甲/甲的.mp4", "甲"}, {"乙/乙的.mp4", "乙"}}));
    EXPECT_FALSE(view.stop->isEnabled());
}

}  // namespace

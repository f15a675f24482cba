#include <functional>
#include <thread>

#include "modes/modes.h"
#include "tests/modes/mode_fixture.h"

namespace {

using Files = std::map<std::string, std::string>;

class SingleVideo : public ModeTest {
protected:
    // The text before the link holds a ":/" of its own, in "UlP:/", so finding the link takes more
    // than looking for a colon and a slash. A blank on each side sets the link off from the words
    // around it.
    std::string share_message(const std::string& link)
    {
        return "1.76 UlP:/ 建议恋爱找印度的谈 他们画的饼会飞# 毕业还得了 " + link +
               " 复制此链接，打开Dou音搜索，直接观看视频！";
    }
};

TEST_F(SingleVideo, SavesTheVideoBehindAShareMessage)
{
    // 1234567 / 1048576 is 1.177..., which the line below shows as 1.18MB.
    const std::string body = clip(1234567, 'a');
    server.add_video("7101234567890123456", "建议恋爱找印度的谈", "v0200fg10000", body);
    const std::string link = server.video_share("2vTes4R", "7101234567890123456");

    single_video_run(settings, sink, share_message(link));

    EXPECT_EQ(sink.lines(), std::vector<std::string>{"视频[建议恋爱找印度的谈]下载完成，大小：1.18MB"});
    EXPECT_EQ(saved(), (Files{{"建议恋爱找印度的谈.mp4", body}}));

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 5u);
    // The order is the path of one download: the short link, the share page that gives the video's
    // id, the item's details, the playback address, and last the file itself.
    const char* paths[] = {"/2vTes4R/", "/share/video/7101234567890123456/", "/web/api/v2/aweme/iteminfo/",
                           "/aweme/v1/play/", "/media/v0200fg10000.mp4"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].path, paths[i]);
        // The short link and its redirects go out with the client's defaults only.
        EXPECT_EQ(sent[i].header("User-agent").has_value(), i >= 2) << sent[i].path;
    }
    EXPECT_EQ(sent[2].param("item_ids"), "7101234567890123456");
    EXPECT_EQ(sent[3].query, "video_id=v0200fg10000&ratio=1080p&line=0");
}

TEST_F(SingleVideo, NamesComeFromTheCleanedDescription)
{
    // Slashes and backslashes are dropped, while "?" and the colon stay. A description with
    // nothing left, such as "//", falls back to a fixed name followed by v0200, the id the video
    // was added with.
    const struct {
        nlohmann::json desc;
        std::string name;
    } cases[] = {
        {"猫/狗", "猫狗"},
        {"a\\b/c", "abc"},
        {"", "无名称视频v0200"},
        {"//", "无名称视频v0200"},
        {"问?号:冒号", "问?号:冒号"},
    };
    for (const auto& c : cases) {
        // Two of the cases end in the same fallback name, so in a shared folder the second would
        // meet the file of the first.
        TempDir here;
        std::filesystem::create_directory(here.path() / "video");
        Settings local = server.settings(here.str() + "/video");
        RecordingSink run_sink;
        server.add_video("1", c.desc, "v0200", "xyz");
        single_video_run(local, run_sink, server.video_share("s", "1"));
        EXPECT_EQ(run_sink.lines(), std::vector<std::string>{"视频[" + c.name + "]下载完成，大小：0.0MB"}) << c.desc;
        EXPECT_EQ(files_below(here.path() / "video"), (Files{{c.name + ".mp4", "xyz"}})) << c.desc;
    }
}

// A saved video's file changed by the user before the next run of the same video: edited, moved
// away with the user's own clip put under its name, or replaced by another video's file. The
// folder's index no longer vouches for it: it is kept, and the video goes to the next number with
// the line saying where; a file left as it was is replaced by the new copy.
TEST_F(SingleVideo, ASavedFileChangedByTheUserIsKept)
{
    namespace fs = std::filesystem;
    const std::string body = clip(5000, 'v');
    const std::string other = clip(6000, 'o');
    // after is the whole folder once the change and the second run of 猫 are both done. Only 猫 is
    // run again, so in the last case 狗.mp4 is gone for good: its file was renamed over 猫.mp4.
    struct Case {
        std::string what;
        std::function<void(const fs::path& base)> change;
        Files after;
    };
    const Case cases[] = {
        {"left as it was", [](const fs::path&) {}, Files{{"猫.mp4", body}, {"狗.mp4", other}}},
        {"edited", [&](const fs::path& b) { write_file(b / "猫.mp4", body + " cut by the user"); },
         Files{{"猫.mp4", body + " cut by the user"}, {"猫(2).mp4", body}, {"狗.mp4", other}}},
        {"moved away, the user's clip in its place",
         [](const fs::path& b) {
             fs::rename(b / "猫.mp4", b / "saved elsewhere.mp4");
             write_file(b / "猫.mp4", "the user's clip");
         },
         Files{{"猫.mp4", "the user's clip"}, {"猫(2).mp4", body}, {"saved elsewhere.mp4", body}, {"狗.mp4", other}}},
        {"another video's file moved over it", [](const fs::path& b) { fs::rename(b / "狗.mp4", b / "猫.mp4"); },
         Files{{"猫.mp4", other}, {"猫(2).mp4", body}}},
    };
    server.add_video("7101", "猫", "v0201", body);
    server.add_video("7102", "狗", "v0202", other);
    for (const Case& c : cases) {
        TempDir here;
        fs::create_directory(here.path() / "video");
        const Settings local = server.settings(here.str() + "/video");
        RecordingSink first;
        // Both files have to come from real runs, since a file written here directly would not be
        // in the folder's index, and the change that follows would have nothing to be compared
        // with.
        single_video_run(local, first, server.video_share("s1", "7101"));
        single_video_run(local, first, server.video_share("s2", "7102"));
        c.change(here.path() / "video");

        RecordingSink again;
        single_video_run(local, again, server.video_share("s1", "7101"));

        EXPECT_EQ(files_below(here.path() / "video"), c.after) << c.what;
        // Taken from the expected files, so the notice must be the first line exactly where a
        // "(2)" file is expected, and must not be there for the file left as it was.
        const bool moved = c.after.count("猫(2).mp4") != 0;
        EXPECT_EQ(again.lines().front() == "已有同名的其他文件，视频[猫]保存为：猫(2).mp4", moved)
            << c.what << ::testing::PrintToString(again.lines());
    }
}

TEST_F(SingleVideo, ALongChineseDescriptionIsCutToFitAFileName)
{
    std::string desc;
    // 300 characters of 3 bytes each make 900 bytes, far past the 255 that common file systems
    // allow for a name.
    for (int i = 0; i < 300; ++i)
        desc += "长";
    server.add_video("1", desc, "v1", "xyz");
    single_video_run(settings, sink, server.video_share("s", "1"));
    const Files files = saved();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files.begin()->first;
    // The limit is in bytes and has to leave room for ".part". That allows 250 bytes with ".mp4",
    // so 246 for the title, or 82 whole characters.
    EXPECT_LE(name.size() + std::string(".part").size(), 255u);
    EXPECT_EQ(name.substr(0, 6), "长长");
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    // The line names the video by its cut title, the same as the file's, not by the full
    // description.
    EXPECT_EQ(sink.lines().at(0), "视频[" + name.substr(0, name.size() - 4) + "]下载完成，大小：0.0MB");
}

TEST_F(SingleVideo, AnAnswerWithoutContentLengthIsWholeOnceItEnds)
{
    const std::string body = clip(5767168, 'c');
    server.add_video("1", "chunked", "v1", "");
    // Takes the place of the answer add_video set up for this path, whose empty body is never
    // used.
    server.route("/media/v1.mp4", [body](const httplib::Request&, httplib::Response& res) {
        // The provider is called after the handler has returned, so it holds its own copy of body
        // rather than a reference.
        res.set_chunked_content_provider("video/mp4", [body](size_t offset, httplib::DataSink& out) {
            const size_t n = std::min<size_t>(65536, body.size() - offset);
            out.write(body.data() + offset, n);
            // Without done() the closing chunk is not sent, and the client could not tell that the
            // body is complete. The 5767168 bytes go out as 88 pieces of 65536, the last at offset
            // 5701632.
            if (offset + n == body.size())
                out.done();
            return true;
        });
    });
    single_video_run(settings, sink, server.video_share("s", "1"));
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"视频[chunked]下载完成，大小：5.5MB"});
    EXPECT_EQ(saved(), (Files{{"chunked.mp4", body}}));
}

// Each failure ends the run with one line, and leaves no file under a final name; an earlier
// complete file of the same name stays as it was. Each case has a stand-in of its own.
TEST(SingleVideoFailures, EndTheRunWithOneLineAndNoCutFile)
{
    struct Case {
        const char* name;
        std::function<std::string(standin::Server&)> setup;  // returns the share message
        std::string line_start;
    };
    const Case cases[] = {
        {"no link", [](standin::Server&) { return std::string("没有链接的分享"); }, "下载失败：分享内容里没有找到链接"},
        {"blanks only", [](standin::Server&) { return std::string("   "); }, "下载失败：分享内容里没有找到链接"},
        {"a user's share",
         [](standin::Server& s) {
             s.add_user("MS4w", {{"nickname", "n"}});
             return s.user_share("u", "MS4w");
         },
         "下载失败：这是用户主页的分享链接，请在「用户全部视频下载」里下载"},
        {"item answer not JSON",
         [](standin::Server& s) {
             s.add_video("1", "d", "v1", "old-bytes-replaced");
             s.route("/web/api/v2/aweme/iteminfo/",
                     [](const httplib::Request&, httplib::Response& r) { r.set_content("<html>", "text/html"); });
             return s.video_share("s", "1");
         },
         "下载失败：服务器 127.0.0.1:"},
        {"item answer without uri",
         [](standin::Server& s) {
             s.add_video("1", "d", "v1", "x");
             s.route("/web/api/v2/aweme/iteminfo/", [](const httplib::Request&, httplib::Response& r) {
                 r.set_content(R"({"item_list":[{"desc":"d","video":{"play_addr":{}}}]})", "application/json");
             });
             return s.video_share("s", "1");
         },
         "下载失败：'uri'"},
        {"unknown video",
         [](standin::Server& s) {
             s.add_video("1", "d", "v1", "x");
             // The link is for video 2 while only video 1 was added, so the item's details have
             // nothing for it.
             return s.video_share("s", "2");
         },
         "下载失败：视频 2 已不存在，可能已被删除或设为私密"},
        {"status 404",
         [](standin::Server& s) {
             s.add_video("1", "d", "v1", "x");
             s.route("/media/v1.mp4", [](const httplib::Request&, httplib::Response& r) {
                 r.status = 404;
                 r.set_content("not here", "text/plain");
             });
             return s.video_share("s", "1");
         },
         "下载失败：视频服务器返回 HTTP 404"},
        {"body cut short",
         [](standin::Server& s) {
             s.add_video("1", "d", "v1", "x");
             s.route("/media/v1.mp4", [](const httplib::Request&, httplib::Response& r) {
                 // The head promises 100000 bytes but only 4096 are sent before the connection
                 // ends, so the length is what shows that the body is cut.
                 r.set_content_provider(100000, "video/mp4", [](size_t offset, size_t, httplib::DataSink& out) {
                     if (offset > 0)
                         return false;  // hang up after the first piece
                     std::string piece(4096, 'p');
                     out.write(piece.data(), piece.size());
                     return true;
                 });
             });
             return s.video_share("s", "1");
         },
         "下载失败：从服务器 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Server local_server;
        TempDir here;
        std::filesystem::create_directory(here.path() / "video");
        // Most cases describe their video as "d", so this is the very file a careless save would
        // overwrite. The temporary stream closes at the end of the statement, so the bytes are on
        // disk before the run.
        std::ofstream(here.path() / "video" / "d.mp4", std::ios::binary) << "earlier complete video";
        RecordingSink run_sink;
        const std::string message = c.setup(local_server);

        single_video_run(local_server.settings(here.str() + "/video"), run_sink, message);

        const auto lines = run_sink.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.line_start.size()), c.line_start) << lines[0];
        // The whole folder is compared, so a partial file left under another name fails the case
        // too.
        EXPECT_EQ(files_below(here.path() / "video"), (Files{{"d.mp4", "earlier complete video"}}));
    }
}

// The video saved before stays when the server answers it later with a page instead.
TEST_F(SingleVideo, APageInsteadOfTheVideoKeepsTheSavedCopy)
{
    server.add_video("7101", "猫", "v1", "the video");
    const std::string link = server.video_share("2vTes4R", "7101");
    single_video_run(settings, sink, share_message(link));
    // No status is set, so the page goes out as a 200 and only its content type tells it from a
    // video.
    server.route("/media/v1.mp4", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("This video has been removed", "text/html");
    });

    RecordingSink again;
    single_video_run(settings, again, share_message(link));

    EXPECT_EQ(again.lines(),
              std::vector<std::string>{"下载失败：视频[猫]的地址返回的不是视频（text/html），已保存的文件没有改动"});
    EXPECT_EQ(saved(), (Files{{"猫.mp4", "the video"}}));
}

TEST_F(SingleVideo, AMissingBaseFolderIsAFailure)
{
    // remove() takes away only an empty folder, which base still is, as nothing has run yet.
    std::filesystem::remove(base);
    server.add_video("1", "d", "v1", "x");
    single_video_run(settings, sink, server.video_share("s", "1"));
    const auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("下载失败：", 0), 0u) << lines[0];
    // The run must not create the base folder itself to get round the failure.
    EXPECT_FALSE(std::filesystem::exists(base));
}

}  // namespace

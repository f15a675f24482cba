// Several share messages in one command: as arguments, and from a batch file (or standard input).
#include <csignal>
#include <fstream>

#include "tests/cli/cli_fixture.h"
#include "tests/support/memory.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Three single videos, the second of which the service refuses: its run fails.
class Messages : public CliTest {
protected:
    Messages()
    {
        server.add_video("7101", "第一个", "v0d01", "1");
        server.add_video("7102", "第二个", "v0d02", "2");
        server.add_video("7103", "第三个", "v0d03", "3");
        server.route("/media/v0d02.mp4", [](const httplib::Request&, httplib::Response& r) {
            r.status = 403;
            r.set_content("forbidden", "text/plain");
        });
    }

    std::string message(const char* code, const char* id)
    {
        return "1.76 UlP:/ 分享一段视频 " + server.video_share(code, id) + " 复制此链接，打开Dou音搜索，直接观看视频！";
    }

    // The lines of each message's run alone, in order.
    Lines alone(const std::vector<std::string>& messages)
    {
        Lines lines;
        for (const std::string& m : messages) {
            const Result r = run({"single", m});
            lines.insert(lines.end(), r.lines.begin(), r.lines.end());
        }
        return lines;
    }

    std::string file(const std::string& name, const std::string& bytes) const
    {
        const std::string path = temp.str() + "/" + name;
        write_file(path, bytes);
        return path;
    }

    Result run_with_stdin(const std::vector<std::string>& args, const std::string& input_file) const
    {
        ChildProcess::Options o = options();
        o.stdin_file = input_file;
        ChildProcess child(VIDKEEP_CLI, args, o);
        const int status = child.wait();
        return {status, lines_of(child.out()), child.err()};
    }

    const std::string one = message("a1", "7101"), two = message("a2", "7102"), three = message("a3", "7103");
};

// Each message is a run of its own, in order, its lines those it gives alone; the failing one in
// the middle does not stop the third; the status is 1, and stderr names the one that failed.
TEST_F(Messages, EachIsARunOfItsOwnAndAFailureDoesNotStopTheNext)
{
    const Lines expected = alone({one, two, three});
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_TRUE(expected[1].starts_with("下载失败：")) << expected[1];
    std::filesystem::remove_all(base);
    std::filesystem::create_directory(base);

    // A list with a comment, blank lines (one of blanks), an indented comment, CRLF ends and no
    // line end after the last line.
    const std::string list = "# 我的列表\r\n\r\n" + one + "\r\n   \r\n  # 跳过\r\n" + two + "\r\n" + three;
    const std::string list_file = file("列表.txt", list);
    const std::string bom_file = file("bom.txt", "\xEF\xBB\xBF" + one + "\n" + two + "\n\n" + three + "\n");
    const std::string rest_file = file("rest.txt", two + "\n#\n" + three + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_file;
        std::string failed;  // where stderr says the failure was
    };
    const Case cases[] = {
        {"arguments", {"single", one, two, three}, "", "share message 2"},
        {"a batch file", {"single", "--batch-file", list_file}, "", list_file + " line 6"},
        {"standard input", {"single", "--batch-file=-"}, list_file, "stdin line 6"},
        {"a byte order mark", {"--batch-file", bom_file, "single"}, "", bom_file + " line 2"},
        {"arguments, then the file", {"single", one, "--batch-file", rest_file}, "", rest_file + " line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run_with_stdin(c.args, c.stdin_file);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.lines, expected);
        EXPECT_EQ(result.err, "vidkeep-cli: 1 of 3 share messages failed: " + c.failed + "\n");
        EXPECT_EQ(saved(), (Files{{"第一个.mp4", "1"}, {"第三个.mp4", "3"}}));
        std::filesystem::remove_all(base);
        std::filesystem::create_directory(base);
    }

    // All well: status 0, nothing on stderr.
    const Result well = run({"single", one, three});
    EXPECT_EQ(well.status, 0);
    EXPECT_EQ(well.lines, (Lines{expected[0], expected[2]}));
    EXPECT_EQ(well.err, "");
}

// A user run's lines in a batch are those of the run alone, months and all.
TEST_F(Messages, UserRunsOfABatchKeepTheirOwnLines)
{
    server.add_user(
        "MS4wA",
        {{"nickname", "甲"}, {"signature", "s"}, {"follower_count", 1}, {"total_favorited", 2}, {"aweme_count", 1}});
    server.add_user(
        "MS4wB",
        {{"nickname", "乙"}, {"signature", "t"}, {"follower_count", 3}, {"total_favorited", 4}, {"aweme_count", 1}});
    server.add_post("MS4wA", 1560600000000, "甲的", "/media/pa.mp4", "a");  // June 2019
    server.add_post("MS4wB", 1560600000000, "乙的", "/media/pb.mp4", "b");
    const std::string list = file("users.txt", "查看TA的更多作品。 " + server.user_share("ua", "MS4wA") + "\n" +
                                                   "查看TA的更多作品。 " + server.user_share("ub", "MS4wB") + "\n");
    const Result result = run({"user", "--batch-file", list, "--from", "2019-06", "--to", "2019-06"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.lines,
              (Lines{"用户昵称:甲，粉丝量：1，点赞量：2，签名：s", "按时间范围查询：2019-06 至 2019-06，共1个月",
                     "开始下载第1个视频：甲的", "已下载了1个视频", "用户昵称:乙，粉丝量：3，点赞量：4，签名：t",
                     "按时间范围查询：2019-06 至 2019-06，共1个月", "开始下载第1个视频：乙的", "已下载了1个视频"}));
    EXPECT_EQ(saved(), (Files{{"甲/甲的.mp4", "a"}, {"乙/乙的.mp4", "b"}}));
}

// Ctrl-C during the first of two user runs stops it after the video under way, and the second
// is not started.
TEST_F(Messages, CtrlCStopsTheRunUnderWayAndTheRunsAfterIt)
{
    const std::string bytes = clip(300000, 'u');
    server.add_user(
        "MS4wA",
        {{"nickname", "甲"}, {"signature", "s"}, {"follower_count", 1}, {"total_favorited", 2}, {"aweme_count", 2}});
    server.add_post("MS4wA", 1560600000000, "一", "/media/pa.mp4", bytes);
    server.add_post("MS4wA", 1560600000001, "二", "/media/pb.mp4", "2");
    hold("/media/pa.mp4", bytes);
    const std::string user = "查看TA的更多作品。 " + server.user_share("ua", "MS4wA");
    auto child = start({"user", user, user});
    ASSERT_TRUE(child->wait_for_out("开始下载第1个视频：一")) << child->out();
    ASSERT_TRUE(body_hold->wait_held());
    child->send(SIGINT);
    ASSERT_TRUE(child->wait_for_err(stopping_notice)) << child->err();
    body_hold->open();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(lines_of(child->out()), (Lines{"用户昵称:甲，粉丝量：1，点赞量：2，签名：s", "开始下载第1个视频：一",
                                             "停止下载视频!", "停止下载视频!", "已下载了1个视频"}));
    EXPECT_EQ(child->err(), stopping_notice);
    EXPECT_EQ(server.requests_to("/web/api/v2/user/info/").size(), 1u);
}

// A line of 100 MB is skipped with one line saying so, and a file of a million lines is read as
// the runs go: memory stays that of one short line.
TEST_F(Messages, HugeBatchFilesAreReadInBoundedMemory)
{
    const std::string long_file = temp.str() + "/long.txt";
    {
        std::ofstream out(long_file, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 100; ++i)
            out << block;
        out << "\n" << one << "\n";
    }
    const std::string many_file = temp.str() + "/many.txt";
    {
        std::ofstream out(many_file, std::ios::binary);
        for (int i = 0; i < 1000000; ++i)
            out << (i % 2 == 0 ? "# 注释行，不是分享消息 " + std::to_string(i) + "\r\n" : std::string("\r\n"));
        out << three << "\r\n";
    }
    struct Case {
        std::string file;
        int status;
        Lines lines;
        std::string err;
    };
    const Case cases[] = {
        {long_file,
         1,
         {"视频[第一个]下载完成，大小：0.0MB"},
         "vidkeep-cli: " + long_file +
             " line 1 is longer than 65536 bytes, which no share message is: skipped\n"
             "vidkeep-cli: 1 of 2 share messages failed: " +
             long_file + " line 1\n"},
        {many_file, 0, {"视频[第三个]下载完成，大小：0.0MB"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ChildProcess child(VIDKEEP_CLI, {"single", "--batch-file", c.file}, options());
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_EQ(lines_of(child.out()), c.lines);
        EXPECT_EQ(child.err(), c.err);
        if (PeakMemory::meaningful()) {
            EXPECT_LT(child.peak_kib(), 32 * 1024) << "KiB at most";
        }
    }
}

// A batch file that cannot be opened ends the command before anything is asked.
TEST_F(Messages, ABatchFileThatCannotBeOpenedStartsNothing)
{
    const std::string missing = temp.str() + "/没有.txt";
    for (const std::string& name : {missing, temp.str()}) {
        SCOPED_TRACE(name);
        const Result result = run({"single", one, "--batch-file", name});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.lines, Lines{});
        EXPECT_TRUE(result.err.starts_with("vidkeep-cli: the batch file " + name + " cannot be opened: "))
            << result.err;
    }
    EXPECT_TRUE(server.requests().empty());
}

// --base-dir sets the base folder as VIDKEEP_BASE_DIR does, and wins over it.
TEST_F(Messages, BaseDirSetsTheBaseFolder)
{
    const std::filesystem::path other = temp.path() / "别处";
    std::filesystem::create_directory(other);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"single", one, "--base-dir", other.string()},
          std::vector<std::string>{"--base-dir=" + other.string(), "single", one}}) {
        const Result result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(files_below(other), (Files{{"第一个.mp4", "1"}}));
        EXPECT_EQ(saved(), Files{});
        std::filesystem::remove(other / "第一个.mp4");
    }
    // Without VIDKEEP_BASE_DIR at all.
    base_dir = "";
    ChildProcess::Options o = options();
    o.env.erase("VIDKEEP_BASE_DIR");
    o.unset.push_back("VIDKEEP_BASE_DIR");
    ChildProcess child(VIDKEEP_CLI, {"single", one, "--base-dir", other.string()}, o);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(files_below(other), (Files{{"第一个.mp4", "1"}}));
}

}  // namespace

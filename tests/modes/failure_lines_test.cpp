// What a user reads when a run fails: one line in plain Chinese naming what failed, ending in what
// to do where the user can do something (the window's buttons, tabs and settings by their
// labels). The fixed form of a missing member stands exactly as it is, with its explanation on a
// line of its own before it. System and libcurl texts never show in English; their short codes
// (ENOENT, curl 7) stay for a bug report.

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>

#include "modes/failure_advice.h"
#include "modes/modes.h"
#include "service/curl_failure.h"
#include "service/system_words.h"
#include "storage/run_folder.h"
#include "tests/modes/mode_fixture.h"
#include "tests/modes/run_modes.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/failure_lines.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The words of line that are English: runs of three or more ASCII letters, once the pieces that
// are names (paths, hosts) are taken out, other than addresses and the codes kept for bug reports
// (ENOENT, curl 7, HTTP 403).
std::vector<std::string> english_words(std::string line, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        for (std::size_t at = line.find(name); !name.empty() && at != std::string::npos; at = line.find(name))
            line.erase(at, name.size());
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto code = [](const std::string& word) {
        return word == "curl" || word == "HTTP" || word == "Windows" || word == "errno" ||
               (word.size() > 2 && word[0] == 'E' &&
                std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    };
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size();) {
        if (!letter(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && letter(line[end]))
            ++end;
        const std::string word = line.substr(i, end - i);
        if (line.compare(end, 3, "://") == 0) {  // an address, up to a blank or a Chinese character
            while (end < line.size() && line[end] != ' ' && static_cast<unsigned char>(line[end]) < 0x80)
                ++end;
        } else if (word.size() >= 3 && !code(word)) {
            words.push_back(word);
        }
        i = end;
    }
    return words;
}

// A fault met by a run of mode, the lines it ends with (advice lines before the failure line
// included), exactly.
struct Fault {
    const char* name;
    Mode mode;
    // Sets the fault up; returns the share message of the run.
    std::function<std::string(class FailureLines&)> set_up;
    // The last lines of the run's log, exactly.
    std::function<Lines(const class FailureLines&)> ends_with;
};

class FailureLines
    : public ModeTest
    , public ::testing::WithParamInterface<Fault> {
public:
    using ModeTest::base;
    using ModeTest::server;
    using ModeTest::settings;
    using ModeTest::temp;

    std::string base_text() const { return temp.str() + "/video"; }
    std::string video() { return add_video_share("v", "7101"); }
    std::string add_video_share(const std::string& code, const std::string& id)
    {
        server.add_video(id, "一个视频", "u" + id, "bytes");
        return "看看 " + server.video_share(code, id) + " 复制此链接";
    }
    std::string user()
    {
        server.add_user("MS4wLjABAAAA", {{"nickname", "小明"},
                                         {"signature", "s"},
                                         {"follower_count", 1},
                                         {"total_favorited", 2},
                                         {"aweme_count", 1}});
        server.add_post("MS4wLjABAAAA", 1546300800000, "一", "/media/1.mp4", "1");
        return "长按复制 " + server.user_share("u", "MS4wLjABAAAA");
    }
    std::string collection()
    {
        server.add_mix(
            "7200",
            {{"statis", {{"updated_to_episode", 1}}}, {"author", {{"nickname", "作者"}}}, {"mix_name", "合集"}});
        server.add_episode("7200", "第一集", "/media/e1.mp4", "e1");
        return "我正在看 " + server.mix_share("m", "7200");
    }
    // The run's share message for its own kind of link.
    std::string own_link(Mode mode)
    {
        switch (mode) {
        case Mode::single_video:
            return video();
        case Mode::user_videos:
            return user();
        case Mode::collection:
            return collection();
        }
        return {};
    }
    std::string profile_line() const { return "用户昵称:小明，粉丝量：1，点赞量：2，签名：s"; }
    Lines before_folder(Mode mode) const
    {
        if (mode == Mode::user_videos)
            return {profile_line()};
        if (mode == Mode::collection)
            return {"用户名称：作者，合集名称：合集，一共1集"};
        return {};
    }
    std::string failure(const std::string& description, Advice advice) const
    {
        return "下载失败：" + description + "，" + window_advice(advice);
    }

    std::unique_ptr<ConnectProxy> proxy;
};

std::vector<Fault> faults()
{
    std::vector<Fault> all;
    for (const Mode m : all_modes) {
        const std::string prefix = mode_name(m);
        const auto keep = [](std::string text) {  // the names outlive the table
            static std::deque<std::string> names;
            return names.emplace_back(std::move(text)).c_str();
        };
        all.push_back({keep(prefix + "_MissingBaseFolder"), m,
                       [m](FailureLines& t) {
                           fs::remove(t.base);
                           return t.own_link(m);
                       },
                       [m](const FailureLines& t) {
                           Lines lines = t.before_folder(m);
                           lines.push_back(
                               t.failure("保存文件夹 \"" + t.base_text() + "\" 不存在", Advice::create_base_folder));
                           return lines;
                       }});
        all.push_back({keep(prefix + "_AFileAsBaseFolder"), m,
                       [m](FailureLines& t) {
                           fs::remove(t.base);
                           write_file(t.base, "x");
                           return t.own_link(m);
                       },
                       [m](const FailureLines& t) {
                           Lines lines = t.before_folder(m);
                           lines.push_back(t.failure("保存文件夹 \"" + t.base_text() + "\" 不是文件夹，而是一个文件",
                                                     Advice::choose_base_folder));
                           return lines;
                       }});
        all.push_back({keep(prefix + "_NoNetwork"), m,
                       [](FailureLines&) { return std::string("看看 https://127.0.0.1:1/abc/ 复制此链接"); },
                       [](const FailureLines& t) {
                           return Lines{
                               t.failure("无法连接服务器 127.0.0.1:1（连接被拒绝，curl 7）", Advice::check_network)};
                       }});
        all.push_back({keep(prefix + "_ABadCertificate"), m,
                       [m](FailureLines& t) {
                           t.settings.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
                           return t.own_link(m);
                       },
                       [](const FailureLines& t) {
                           return Lines{
                               t.failure("服务器 " + t.server.host() +
                                             " 的证书未通过验证，连接已拒绝（证书不是受信任的机构签发的，curl 60）",
                                         Advice::check_clock)};
                       }});
        all.push_back({keep(prefix + "_ARefusingProxy"), m,
                       [m](FailureLines& t) {
                           t.proxy = std::make_unique<ConnectProxy>(ConnectProxy::Answer::refuse);
                           t.settings.options.proxy = t.proxy->url();
                           return t.own_link(m);
                       },
                       [](const FailureLines& t) {
                           return Lines{t.failure("代理 " + t.proxy->url() + " 拒绝连接服务器 " + t.server.host() +
                                                      "（HTTP 403）",
                                                  Advice::check_proxy)};
                       }});
        all.push_back({keep(prefix + "_AnUnreachableProxy"), m,
                       [m](FailureLines& t) {
                           t.settings.options.proxy = "http://127.0.0.1:1";
                           return t.own_link(m);
                       },
                       [](const FailureLines& t) {
                           return Lines{
                               t.failure("无法连接代理 http://127.0.0.1:1（连接被拒绝，curl 7）", Advice::check_proxy)};
                       }});
    }

    // A link of another tab's kind names that tab.
    struct WrongKind {
        const char* name;
        Mode mode;
        Mode link;  // the kind of link pasted
        const char* says;
        Advice tab;
    };
    static constexpr WrongKind wrong_kinds[] = {
        {"SingleVideo_AUsersLink", Mode::single_video, Mode::user_videos, "这是用户主页的分享链接",
         Advice::use_user_tab},
        {"SingleVideo_ACollectionsLink", Mode::single_video, Mode::collection, "这是合集的分享链接",
         Advice::use_collection_tab},
        {"UserVideos_AVideosLink", Mode::user_videos, Mode::single_video, "这是单个视频的分享链接",
         Advice::use_single_tab},
        {"UserVideos_ACollectionsLink", Mode::user_videos, Mode::collection, "这是合集的分享链接",
         Advice::use_collection_tab},
        {"Collection_AVideosLink", Mode::collection, Mode::single_video, "这是单个视频的分享链接",
         Advice::use_single_tab},
        {"Collection_AUsersLink", Mode::collection, Mode::user_videos, "这是用户主页的分享链接", Advice::use_user_tab},
    };
    for (const WrongKind& w : wrong_kinds)
        all.push_back({w.name, w.mode, [&w](FailureLines& t) { return t.own_link(w.link); },
                       [&w](const FailureLines& t) { return Lines{t.failure(w.says, w.tab)}; }});

    // What is gone says it may be deleted or private; the fixed forms stand exactly, explained
    // on the line before.
    all.push_back({"SingleVideo_ARemovedVideo", Mode::single_video,
                   [](FailureLines& t) {
                       t.add_video_share("v", "7101");
                       return "看看 " + t.server.video_share("gone", "7109");
                   },
                   [](const FailureLines&) { return Lines{"下载失败：视频 7109 已不存在，可能已被删除或设为私密"}; }});
    all.push_back({"UserVideos_AGoneAccount", Mode::user_videos,
                   [](FailureLines& t) { return "长按复制 " + t.server.user_share("u", "MS4wLjABAAAAgone"); },
                   [](const FailureLines&) {
                       return Lines{window_advice(Advice::account_gone), "下载失败：'user_info'"};
                   }});
    all.push_back({"Collection_AGoneCollection", Mode::collection,
                   [](FailureLines& t) { return "我正在看 " + t.server.mix_share("m", "7299"); },
                   [](const FailureLines&) {
                       return Lines{window_advice(Advice::collection_gone), "下载失败：'mix_info'"};
                   }});
    for (const auto& [mode, name] : {std::pair{Mode::user_videos, "UserVideos_ALinkWithoutLocation"},
                                     std::pair{Mode::collection, "Collection_ALinkWithoutLocation"}}) {
        all.push_back({name, mode,
                       [](FailureLines& t) {
                           t.server.route("/plain/", [](const httplib::Request&, httplib::Response& r) {
                               r.set_content("ok", "text/plain");
                           });
                           return "看 " + t.server.url("/plain/");
                       },
                       [](const FailureLines&) {
                           return Lines{window_advice(Advice::link_not_resolved), "下载失败：'location'"};
                       }});
    }
    all.push_back({"SingleVideo_NoLinkAtAll", Mode::single_video, [](FailureLines&) { return std::string("没有链接"); },
                   [](const FailureLines& t) {
                       return Lines{t.failure("分享内容里没有找到链接", Advice::paste_share_message)};
                   }});
    return all;
}

TEST_P(FailureLines, SayWhatFailedAndWhatToDoInChinese)
{
    const Fault& fault = GetParam();
    const std::string message = fault.set_up(*this);

    EXPECT_EQ(run(fault.mode, settings, sink, message), RunOutcome::failed);

    const Lines lines = sink.lines();
    const Lines expected = fault.ends_with(*this);
    ASSERT_GE(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()), expected);
    EXPECT_TRUE(one_failure_line(lines));
    // A fixed form names the member the service left out, as the service calls it.
    if (!lines.back().ends_with("'")) {
        EXPECT_EQ(english_words(lines.back(), {base_text(), server.host()}), std::vector<std::string>{})
            << lines.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailureLines, ::testing::ValuesIn(faults()),
                         [](const auto& test) { return std::string(test.param.name); });

// The base folder's faults that need a disk in a state a test cannot always make (read-only, full),
// given as the failure's errno: the base folder is named, with what to do.
TEST(BaseFolderFaults, NameTheBaseFolderAndWhatToDo)
{
    TempDir temp;
    const std::string base = temp.str();
    struct Case {
        int error;
        std::string says;
        Advice advice;
    };
    const Case cases[] = {
        {EROFS, "保存文件夹 \"" + base + "\" 不能写入：磁盘是只读的（EROFS）", Advice::choose_base_folder},
        {EACCES, "保存文件夹 \"" + base + "\" 不能写入：没有权限（EACCES）", Advice::choose_base_folder},
        {ENOSPC, "保存文件夹 \"" + base + "\" 不能写入：磁盘已满（ENOSPC）", Advice::free_disk},
    };
    for (const Case& c : cases) {
        const std::optional<RunError> fault = base_folder_fault(base, c.error);
        ASSERT_TRUE(fault) << c.says;
        EXPECT_EQ(fault->what(), c.says);
        EXPECT_EQ(fault->advice, c.advice) << c.says;
        EXPECT_EQ(fault->whole_run, c.error == ENOSPC);
    }
    // A sound base folder and a failure below it: the failure stands as it was.
    EXPECT_FALSE(base_folder_fault(base, ENOENT));
    EXPECT_FALSE(base_folder_fault(base, 0));
}

// The full-disk and read-only lines as the runs give them, through a disk that takes no byte or
// a folder mounted read-only, where the machine lets a test mount one.
TEST(BaseFolderFaults, AReadOnlyDiskAsTheRunsMeetIt)
{
    TempDir temp;
    const fs::path base = temp.path() / "video";
    fs::create_directory(base);
    if (::mount("tmpfs", base.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs (" << errno_words(errno) << "); this needs root";
    standin::Server server;
    server.add_user(
        "MS4w",
        {{"nickname", "小明"}, {"signature", "s"}, {"follower_count", 1}, {"total_favorited", 2}, {"aweme_count", 1}});
    server.add_post("MS4w", 1546300800000, "一", "/media/1.mp4", "1");
    server.add_video("7101", "一个视频", "u1", "bytes");
    const Settings settings = server.settings(base.string());

    RecordingSink user_sink;
    user_videos_run(settings, user_sink, server.user_share("u", "MS4w"));
    RecordingSink single_sink;
    single_video_run(settings, single_sink, server.video_share("v", "7101"));
    ::umount(base.c_str());

    EXPECT_EQ(user_sink.lines().back(), "下载失败：保存文件夹 \"" + base.string() +
                                            "\" 不能写入：磁盘是只读的（EROFS），" +
                                            window_advice(Advice::choose_base_folder));
    EXPECT_EQ(single_sink.lines().back(), "下载失败：无法创建文件 \"" + base.string() +
                                              "/一个视频.mp4\"：磁盘是只读的（EROFS），" +
                                              window_advice(Advice::choose_base_folder));
}

// libcurl's codes, as the runs meet them, in words: each its own plain line, with advice.
TEST(TransferFailures, EachFaultItsOwnPlainLine)
{
    struct Case {
        CURLcode code;
        const char* libcurl_says;
        std::string line;
        Advice advice;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: a.example",
         "找不到服务器 a.example（域名无法解析，curl 6）", Advice::check_network},
        {CURLE_COULDNT_CONNECT, "Failed to connect to a.example port 443 after 3 ms: Network is unreachable",
         "无法连接服务器 a.example（网络不可用，curl 7）", Advice::check_network},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 30000 milliseconds with 0 bytes received",
         "服务器 a.example 长时间没有响应（等待回复超时，curl 28）", Advice::try_later},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired",
         "服务器 a.example 的证书未通过验证，连接已拒绝（证书已过期，curl 60）", Advice::check_clock},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL: no alternative certificate subject name matches target host name",
         "服务器 a.example 的证书未通过验证，连接已拒绝（证书与服务器的名字不符，curl 60）", Advice::check_clock},
        {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer",
         "从服务器 a.example 接收数据时连接中断（连接被对方重置，curl 56）", Advice::try_later},
    };
    for (const Case& c : cases) {
        try {
            throw_transfer_failure(c.code, "https://a.example/x", true, c.libcurl_says, true);
        } catch (const RunError& error) {
            EXPECT_EQ(error.what(), c.line);
            EXPECT_EQ(error.advice, c.advice) << c.line;
            EXPECT_EQ(english_words(error.what(), {"a.example"}), std::vector<std::string>{}) << error.what();
        }
    }
}

// The system's codes in words, with the code's own name; one not in the table by its number.
TEST(SystemWords, ErrnoAndWindowsCodesInChinese)
{
    EXPECT_EQ(errno_words(ENOENT), "没有这个文件或文件夹（ENOENT）");
    EXPECT_EQ(errno_words(ENOTDIR), "路径中有一段不是文件夹（ENOTDIR）");
    EXPECT_EQ(errno_words(EPERM), "系统不允许这样做（EPERM）");
    EXPECT_EQ(errno_words(0), "未知错误");
    EXPECT_EQ(errno_words(4095), "系统错误（errno 4095）");
    EXPECT_EQ(error_code_words(std::make_error_code(std::errc::no_space_on_device)), "磁盘已满（ENOSPC）");
    EXPECT_EQ(windows_error_words(5), "拒绝访问（Windows 错误 5）");
    EXPECT_EQ(windows_error_words(112), "磁盘空间不足（Windows 错误 112）");
    EXPECT_EQ(windows_error_words(99999), "系统错误（Windows 错误 99999）");
    // What the table's check would find in the lines as they were.
    EXPECT_EQ(english_words("下载失败：无法打开文件夹 \"/x/video\"：No such file or directory", {"/x/video"}),
              (std::vector<std::string>{"such", "file", "directory"}));
    EXPECT_EQ(english_words("无法连接服务器 h（Failed to connect to h port 1: Couldn't connect to server）", {}),
              (std::vector<std::string>{"Failed", "connect", "port", "Couldn", "connect", "server"}));
}

// Advice follows the description; a fixed form gets it on the line before, never within.
TEST(FailureAdvice, TheFixedFormStandsAloneWithItsAdviceBefore)
{
    EXPECT_EQ(failure_lines("'location'", "这个链接没有跳转"), (Lines{"这个链接没有跳转", "下载失败：'location'"}));
    EXPECT_EQ(failure_lines("'desc'", ""), (Lines{"下载失败：'desc'"}));
    EXPECT_EQ(failure_lines("保存文件夹 \"x\" 不存在", "请创建它"),
              (Lines{"下载失败：保存文件夹 \"x\" 不存在，请创建它"}));
}

}  // namespace

// The window's process ended by SIGTERM or SIGHUP (a shutdown, a log-off, the terminal it was
// started from closed) while a tab's run writes a video: it ends by that signal, as it would
// anyway, and takes the video's ".part" file with it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QTimer>

#include "app/frame_tabs.h"
#include "app/win.h"
#include "panels/frame_tabs_0.h"
#include "service/settings.h"
#include "standin/server.h"
#include "storage/termination.h"
#include "tests/gui/window_process.h"
#include "tests/support/body_hold.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/folder_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

int run_window_process(const char* message)
{
    end_cleanly_on_termination();
    static const Settings& settings = *new Settings(Settings::from_environment());
    Win win(settings);
    Frame_tabs_0& tab = win.tk_tabs_tabs->tab_0();
    tab.tk_input_input_share_url->setText(QString::fromStdString(message));
    QPushButton* start = tab.tk_button_btn_download;
    QTimer::singleShot(0, start, [start] { start->click(); });
    // The line of a wait on another program, once the tab's log shows it, goes to stdout too, for
    // the test to see that the run waits.
    QTimer told;
    QObject::connect(&told, &QTimer::timeout, [&told, &tab] {
        const QString log = tab.tk_text_text_show->toPlainText();
        if (const qsizetype at = log.indexOf(QStringLiteral("等待其他程序：")); at >= 0) {
            std::printf("%s\n", log.mid(at).section(QLatin1Char('\n'), 0, 0).toStdString().c_str());
            std::fflush(stdout);
            told.stop();
        }
    });
    told.start(50);
    const char* close_on = std::getenv(window_close_variable);
    if (close_on == nullptr)
        return win.show();
    QTimer closing;
    QObject::connect(&closing, &QTimer::timeout, [&win, path = std::filesystem::path(close_on)] {
        if (std::filesystem::exists(path))
            win.root->close();
    });
    closing.start(50);
    const int code = win.show();
    // As the program ends when its window is closed.
    end_writing_before_exit();
    std::fflush(nullptr);
    std::_Exit(code);
}

namespace {

class WindowProcess : public ::testing::TestWithParam<int> {
protected:
    WindowProcess() { std::filesystem::create_directory(base); }
    ~WindowProcess() override { hold->open(); }  // before the server stops, which waits for its handlers

    // close_on: the file whose making closes the window, if any.
    std::unique_ptr<ChildProcess> start(const std::string& message, const std::string& close_on = "") const
    {
        ChildProcess::Options options;
        options.env = {{"VIDKEEP_API_HOST", server.host()},   {"VIDKEEP_PLAY_HOST", server.host()},
                       {"VIDKEEP_SHARE_HOST", server.host()}, {"VIDKEEP_BASE_DIR", base.string()},
                       {"CURL_CA_BUNDLE", server.ca_file()},  {"QT_QPA_PLATFORM", "offscreen"},
                       {window_process_variable, message}};
        if (!close_on.empty())
            options.env.emplace(window_close_variable, close_on);
        options.unset = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
        return std::make_unique<ChildProcess>(std::filesystem::read_symlink("/proc/self/exe").string(),
                                              std::vector<std::string>{}, options);
    }

    // Declaration order matters: base is built from temp, and the server is destroyed before the
    // directory is removed.
    TempDir temp;
    const std::filesystem::path base = temp.path() / "video";
    standin::Server server;
    std::shared_ptr<BodyHold> hold = std::make_shared<BodyHold>();
};

TEST_P(WindowProcess, EndsBySignalTakingThePartFileOfTheVideoUnderWay)
{
    const std::string bytes = clip(300000, 'w');
    server.add_video("7101", "一", "v0d00", bytes);
    serve_held(server, "/media/v0d00.mp4", bytes, hold);
    auto child = start("1.76 UlP:/ 分享一段视频 " + server.video_share("2vTes4R", "7101"));
    ASSERT_TRUE(hold->wait_held()) << child->err();
    // Without this wait the signal could come before the file exists, and the empty-folder check
    // would prove nothing.
    ASSERT_TRUE(part_file_appears(base)) << child->err();

    child->send(GetParam());

    // 143 for SIGTERM (15), 129 for SIGHUP (1); an ordinary exit with code 0 would fail here.
    EXPECT_EQ(child->wait(), 128 + GetParam());
    EXPECT_EQ(files_below(base), (std::map<std::string, std::string>{}));
}

// The window closed, or the process ended by SIGTERM, while the single-video tab's whole video
// waits for the folder's lock (held here as another process saving there would hold it, and for
// a second after): the video is kept under its name.
class WindowEnds : public WindowProcess {};  // 0: the window is closed; else by that signal

TEST_P(WindowEnds, KeepingTheWholeVideoWaitingForTheFolder)
{
    server.add_video("7101", "一", "v0d00", "whole");
    const std::filesystem::path close_on = temp.path() / "close";
    FolderLock lock(base);
    auto child = start("1.76 UlP:/ 分享一段视频 " + server.video_share("2vTes4R", "7101"),
                       GetParam() == 0 ? close_on.string() : "");
    ASSERT_TRUE(file_comes_to_hold(base / "一.mp4.part", "whole")) << child->err();
    ASSERT_TRUE(child->wait_for_out("等待其他程序：")) << child->out();  // the committer waits for the lock

    if (GetParam() == 0)
        write_file(close_on, "");
    else
        child->send(GetParam());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lock.release();

    EXPECT_EQ(child->wait(), GetParam() == 0 ? 0 : 128 + GetParam());
    EXPECT_EQ(files_below(base), (std::map<std::string, std::string>{{"一.mp4", "whole"}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowProcess, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

INSTANTIATE_TEST_SUITE_P(Ends, WindowEnds, ::testing::Values(0, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == 0 ? "Closed" : "Sigterm");
                         });

}  // namespace

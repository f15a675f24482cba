#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QTextDocument>
#include <QThread>

#include "modes/modes.h"
#include "tests/gui/gui_support.h"

namespace {

using namespace std::chrono_literals;

const std::string failure = std::string(failure_prefix);

// Waits, on the worker, until the run is told to stop (the flag goes down) or released; the
// limit only keeps a broken test from hanging.
bool wait_for_stop(RunSink& sink, const std::atomic<bool>* release = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sink.stop_requested())
            return true;
        if (release != nullptr && *release)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A stoppable run as the user and collection tabs have: raises the flag, then goes on until
// the flag goes down.
void stoppable_run(const Settings&, RunSink& sink, std::string_view)
{
    sink.clear_stop_request();
    sink.print_log("开始");
    if (wait_for_stop(sink))
        sink.print_log("停止下载视频!");
}

struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};

}  // namespace

// Every way a run can end brings the panel back to idle, with the run's lines in the log.
TEST(Runs, EveryEndResetsTheButtons)
{
    struct Case {
        const char* name;
        RunFn run;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"succeeds",
         [](const Settings&, RunSink& sink, std::string_view) {
             sink.clear_stop_request();
             sink.print_log("视频[a]下载完成，大小：1.00MB");
         },
         {"视频[a]下载完成，大小：1.00MB"}},
        {"fails",
         [](const Settings&, RunSink& sink, std::string_view) { sink.print_log(failure + "没有找到链接"); },
         {failure + "没有找到链接"}},
        {"throws",
         [](const Settings&, RunSink& sink, std::string_view) {
             sink.print_log("first");
             throw std::runtime_error("disk on fire");
         },
         {"first", failure + "disk on fire"}},
        {"throws something else",
         [](const Settings&, RunSink&, std::string_view) { throw 42; },
         {failure + "未知错误"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tabs tabs(c.run);
        for (const PanelView& view : tabs.views()) {
            SCOPED_TRACE(view.name);
            for (int round = 0; round < 2; ++round) {  // and again after the reset
                view.start->click();
                EXPECT_TRUE(view.running());  // the reset only comes through the UI thread
                ASSERT_TRUE(wait_until([&] { return view.idle(); }));
            }
            QStringList expected;
            for (int round = 0; round < 2; ++round)
                for (const std::string& line : c.lines)
                    expected << QString::fromStdString(line);
            EXPECT_EQ(log_lines(view.log), expected);
        }
    }
}

// Stop twice while a run goes on: the run ends once, with one stop line; the stop button
// stays enabled until then. A run started after it sees the flag up again.
TEST(Runs, StopPressedTwiceEndsTheRunOnce)
{
    std::atomic<int> flag_at_start_down{0};
    Tabs tabs([&](const Settings& settings, RunSink& sink, std::string_view url) {
        sink.clear_stop_request();
        flag_at_start_down += sink.stop_requested();
        stoppable_run(settings, sink, url);
    });
    for (const PanelView& view : tabs.views()) {
        if (view.stop == nullptr)
            continue;
        SCOPED_TRACE(view.name);
        *view.status_download = false;  // left down by an earlier stop
        for (int round = 0; round < 2; ++round) {
            view.start->click();
            ASSERT_TRUE(wait_until([&] { return view.log->toPlainText().endsWith("开始\n"); }));
            EXPECT_TRUE(view.running());
            EXPECT_TRUE(*view.status_download);
            view.stop->click();
            view.stop->click();
            EXPECT_FALSE(*view.status_download);
            EXPECT_TRUE(view.running());
            ASSERT_TRUE(wait_until([&] { return view.idle(); }));
        }
        EXPECT_EQ(log_lines(view.log), QStringList({"开始", "停止下载视频!", "开始", "停止下载视频!"}));
    }
    EXPECT_EQ(flag_at_start_down, 0);
}

// A stop on one tab leaves a run on another tab alone, in both directions.
TEST(Runs, StopOnOneTabDoesNotTouchAnother)
{
    for (const bool stop_user_tab : {true, false}) {
        SCOPED_TRACE(stop_user_tab ? "stop on the user tab" : "stop on the collection tab");
        Tabs tabs(stoppable_run);
        const auto views = tabs.views();
        const PanelView& stopped = views[stop_user_tab ? 1 : 2];
        const PanelView& other = views[stop_user_tab ? 2 : 1];
        stopped.start->click();
        other.start->click();
        ASSERT_TRUE(
            wait_until([&] { return stopped.log->toPlainText() == "开始\n" && other.log->toPlainText() == "开始\n"; }));
        stopped.stop->click();
        ASSERT_TRUE(wait_until([&] { return stopped.idle(); }));
        drain_events();
        EXPECT_TRUE(other.running());
        EXPECT_TRUE(*other.status_download);
        EXPECT_EQ(other.log->toPlainText(), "开始\n");
        EXPECT_EQ(stopped.log->toPlainText(), "开始\n停止下载视频!\n");

        other.stop->click();
        ASSERT_TRUE(wait_until([&] { return other.idle(); }));
        EXPECT_EQ(other.log->toPlainText(), "开始\n停止下载视频!\n");
    }
}

// Runs of the three tabs go on at the same time: each has started before any is let go.
TEST(Runs, ThreeTabsRunAtOnce)
{
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    Tabs tabs([&](const Settings&, RunSink& sink, std::string_view) {
        ++started;
        while (!release && wait_for_stop(sink, &release)) {
        }
        sink.print_log("done");
    });
    for (const PanelView& view : tabs.views())
        view.start->click();
    ASSERT_TRUE(wait_until([&] { return started == 3; }));
    for (const PanelView& view : tabs.views())
        EXPECT_TRUE(view.running()) << view.name;
    release = true;
    for (const PanelView& view : tabs.views()) {
        ASSERT_TRUE(wait_until([&] { return view.idle(); })) << view.name;
        EXPECT_EQ(view.log->toPlainText(), "done\n") << view.name;
    }
}

// What a worker hands over arrives on the UI thread in the order issued, the end-of-run
// reset last.
TEST(Runs, WorkerLogLinesArriveInOrderOnTheUiThread)
{
    constexpr int count = 3000;
    Tabs tabs([](const Settings&, RunSink& sink, std::string_view) {
        for (int i = 0; i < count; ++i) {
            sink.print_log("行 " + std::to_string(i));
            if (i % 100 == 0)
                sink.show_user("用户" + std::to_string(i), std::to_string(i));
        }
    });
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        std::vector<QThread*> writers;
        const ScopedConnection watch{QObject::connect(view.log->document(), &QTextDocument::contentsChange,
                                                      [&writers] { writers.push_back(QThread::currentThread()); })};
        view.start->click();
        ASSERT_TRUE(wait_until([&] { return view.idle(); }));
        // The reset came last: every line is there the moment the buttons are back.
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("行 %1").arg(i);
        EXPECT_EQ(log_lines(view.log), expected);
        ASSERT_FALSE(writers.empty());
        for (QThread* writer : writers)
            ASSERT_EQ(writer, QCoreApplication::instance()->thread());
    }
    EXPECT_EQ(tabs.tab_1.tk_input_input_username->text(), QStringLiteral("用户2900"));
    EXPECT_EQ(tabs.tab_1.tk_input_input_videocount->text(), QStringLiteral("2900"));
}

// The user tab's run replaces whatever the two entries hold; the other tabs have no such
// entries and their runs go on.
TEST(Runs, UserFieldsAreEmptiedAndFilled)
{
    struct Case {
        std::string nickname, video_count;
    };
    const Case cases[] = {{"新名字", "12"}, {"", ""}, {"a/b 名", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nickname);
        Tabs tabs([&c](const Settings&, RunSink& sink, std::string_view) {
            sink.show_user(c.nickname, c.video_count);
            sink.print_log("after");
        });
        Frame_tabs_1& user = tabs.tab_1;
        user.tk_input_input_username->setText(QStringLiteral("旧名字 typed"));
        user.tk_input_input_videocount->setText(QStringLiteral("99"));
        for (const PanelView& view : tabs.views()) {
            view.start->click();
            ASSERT_TRUE(wait_until([&] { return view.idle(); })) << view.name;
            EXPECT_EQ(view.log->toPlainText(), "after\n") << view.name;
        }
        EXPECT_EQ(to_utf8(user.tk_input_input_username->text()), c.nickname);
        EXPECT_EQ(to_utf8(user.tk_input_input_videocount->text()), c.video_count);
    }
}

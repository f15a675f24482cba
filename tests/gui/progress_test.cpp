// The panels' progress bar, Enter in the share-message entry, and settings that change while a
// run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTest>

#include "modes/modes.h"
#include "panels/run_progress.h"
#include "standin/server.h"
#include "tests/gui/gui_support.h"
#include "tests/support/body_hold.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "tests/support/time_zone.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything a frame's bar showed, with when.
struct BarWatch {
    explicit BarWatch(PanelFrame* frame)
    {
        connection = QObject::connect(frame, &PanelFrame::progress_shown, [this](const PanelFrame::Progress& p) {
            shown.push_back(p);
            when.push_back(Clock::now());
        });
    }
    ~BarWatch() { QObject::disconnect(connection); }
    BarWatch(const BarWatch&) = delete;
    BarWatch& operator=(const BarWatch&) = delete;

    bool was_full() const
    {
        for (const PanelFrame::Progress& p : shown)
            if (p.shown && !p.busy && p.maximum > 0 && p.value == p.maximum)
                return true;
        return false;
    }

    QMetaObject::Connection connection;
    std::vector<PanelFrame::Progress> shown;
    std::vector<Clock::time_point> when;
};

TEST(ProgressTip, SaysItInWords)
{
    struct Case {
        ProgressFacts facts;
        std::optional<double> speed;
        std::string tip;
    };
    const auto videos = [](std::int64_t handled, std::optional<std::int64_t> total) {
        ProgressFacts f;
        f.told = true;
        f.counting_videos = true;
        f.videos_handled = handled;
        f.videos_total = total;
        return f;
    };
    const auto bytes = [](std::uint64_t received, std::optional<std::uint64_t> total) {
        ProgressFacts f;
        f.told = true;
        f.bytes_received = received;
        f.bytes_total = total;
        return f;
    };
    const Case cases[] = {
        {ProgressFacts{}, 1e6, ""},
        {videos(11, 80), 3.4 * 1024 * 1024, "第12个，共80个 · 3.4MB/s"},
        {videos(0, 80), std::nullopt, "第1个，共80个"},
        {videos(80, 80), std::nullopt, "第80个，共80个"},
        {videos(45, 42), std::nullopt, "第45个，共45个"},  // the profile's count lags behind
        {videos(3, std::nullopt), 2048, "第4个 · 0.0MB/s"},
        {videos(3, 0), std::nullopt, "第4个"},
        {bytes(3565158, 12582912), 1572864, "3.4MB / 12.0MB · 1.5MB/s"},
        {bytes(100, std::nullopt), std::nullopt, "0.0MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_tip(c.facts, c.speed), c.tip);
}

// The bar is drawn to its share of the frame's width for every count a run may be told, up to
// the largest (a collection claiming 9223372036854775807 episodes ends its run with the bar at
// that value). Was: the product of width and value overflowed, so such a bar that ended full
// was drawn almost or quite empty.
TEST(ProgressBar, IsDrawnToItsShareForEveryCount)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const struct {
        qint64 value;
        qint64 maximum;
        int width;  // of the bar's 574 pixels
    } cases[] = {
        {1, 1, 574},
        {6, 12, 287},
        {1, 3, 191},
        {largest, largest, 574},
        {largest / 4 * 3, largest, 430},
        {999999999999999999, 999999999999999999, 574},
        {std::int64_t{4} << 30, std::int64_t{8} << 30, 287},
        {3, largest, 0},
    };
    QWidget notebook;
    notebook.resize(600, 120);
    PanelFrame frame(&notebook);
    frame.resize(600, 120);
    for (const auto& c : cases) {
        PanelFrame::Progress progress;
        progress.shown = true;
        progress.value = c.value;
        progress.maximum = c.maximum;
        frame.show_progress(progress);
        const QImage image = frame.grab().toImage();
        const QRgb chunk = frame.palette().color(QPalette::Highlight).rgb();
        int drawn = 0;
        for (int x = PanelFrame::bar_rect.left(); x <= PanelFrame::bar_rect.right(); ++x)
            drawn += image.pixel(x, PanelFrame::bar_rect.center().y()) == chunk ? 1 : 0;
        EXPECT_EQ(drawn, c.width) << c.value << " of " << c.maximum;
    }
}

// --- Real runs against the stand-in --------------------------------------------------------

// Each run holds one video's body after its first piece, so that the bar is seen half way.
class BarOfRealRuns : public ::testing::Test {
protected:
    BarOfRealRuns() { std::filesystem::create_directory(temp.path() / "video"); }
    ~BarOfRealRuns() override { hold->open(); }  // before the server stops, which waits for its handlers

    // Starts message on the panel; once the bar has shown what half_way wants, lets the held
    // body go and waits for the end. The bar is empty again after the reset.
    template <typename Pred>
    void run(const PanelView& view, const std::string& message, const BarWatch& watch, Pred half_way)
    {
        view.entry->setText(QString::fromStdString(message));
        view.start->click();
        EXPECT_TRUE(wait_until([&] { return std::any_of(watch.shown.begin(), watch.shown.end(), half_way); }))
            << view.name << ": not seen half way";
        hold->open();
        ASSERT_TRUE(wait_until([&] { return view.idle(); })) << view.name;
        EXPECT_FALSE(static_cast<PanelFrame*>(view.root)->progress().shown);
        EXPECT_FALSE(watch.shown.back().shown);
        EXPECT_TRUE(watch.was_full());
    }

    TempDir temp;
    standin::Server server;
    std::shared_ptr<BodyHold> hold = std::make_shared<BodyHold>();
    const Settings settings = server.settings(temp.str() + "/video");
    Tabs tabs{settings};
};

// The user run counts videos of the profile's count (视频总数), here more than the run finds,
// and its bar is full once the run has ended well.
TEST_F(BarOfRealRuns, UserRunCountsVideosOfTheProfileAndEndsFull)
{
    server.add_user("MS4wLjABAAAA", {{"nickname", "小明"},
                                     {"signature", "热爱生活"},
                                     {"follower_count", 1},
                                     {"total_favorited", 2},
                                     {"aweme_count", 42}});
    for (int i = 1; i <= 3; ++i)
        server.add_post("MS4wLjABAAAA", noon_utc_ms(2019, 3, i), "视频" + std::to_string(i),
                        "/media/p" + std::to_string(i) + ".mp4", clip(40000, 'u'));
    serve_held(server, "/media/p2.mp4", clip(40000, 'u'), hold);
    BarWatch watch(tabs.tab_1.root);
    run(tabs.views()[1], "查看TA的更多作品。 " + server.user_share("2v3tCPA", "MS4wLjABAAAA"), watch,
        [](const PanelFrame::Progress& p) {
            return !p.busy && p.value == 1 && p.maximum == 42 && p.tip.startsWith(QStringLiteral("第2个，共42个"));
        });
}

TEST_F(BarOfRealRuns, CollectionRunReachesItsEpisodeCount)
{
    server.add_mix(
        "7100000000000000001",
        {{"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", 12}}}});
    for (int i = 1; i <= 12; ++i)
        server.add_episode("7100000000000000001", "集" + std::to_string(i), "/media/e" + std::to_string(i) + ".mp4",
                           clip(30000, 'c'));
    serve_held(server, "/media/e12.mp4", clip(30000, 'c'), hold);
    BarWatch watch(tabs.tab_2.root);
    run(tabs.views()[2], "一起看合集~ " + server.mix_share("jb9NKPt", "7100000000000000001"), watch,
        [](const PanelFrame::Progress& p) {
            return !p.busy && p.value == 11 && p.maximum == 12 && p.tip.startsWith(QStringLiteral("第12个，共12个"));
        });
    EXPECT_EQ(watch.shown[watch.shown.size() - 2].maximum, 12);  // full: 12 of 12
}

// The single run shows the video's bytes of its length.
TEST_F(BarOfRealRuns, SingleRunShowsTheBytesOfTheVideo)
{
    const std::string body = clip(1234567, 'a');
    server.add_video("7101234567890123456", "一个视频", "v0200fg10000", body);
    serve_held(server, "/media/v0200fg10000.mp4", body, hold);
    BarWatch watch(tabs.tab_0.root);
    run(tabs.views()[0], "看看 " + server.video_share("2vTes4R", "7101234567890123456"), watch,
        [](const PanelFrame::Progress& p) {
            return !p.busy && p.value >= 4096 && p.value < 1234567 && p.maximum == 1234567 &&
                   p.tip.endsWith(QStringLiteral(" / 1.18MB"));
        });
}

// A failed run's bar is never shown full; it is emptied at the end all the same.
TEST_F(BarOfRealRuns, AFailedRunDoesNotEndFull)
{
    server.add_mix("7100000000000000001",
                   {{"mix_name", "合集"}, {"author", {{"nickname", "作者"}}}, {"statis", {{"updated_to_episode", 2}}}});
    server.add_episode("7100000000000000001", "集1", "/media/e1.mp4", "x");
    server.add_episode("7100000000000000001", "集2", "/media/missing.mp4", "y");
    server.route("/media/missing.mp4", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("gone", "text/plain");
    });
    BarWatch watch(tabs.tab_2.root);
    const PanelView view = tabs.views()[2];
    view.entry->setText(QString::fromStdString("一起看合集~ " + server.mix_share("jb9NKPt", "7100000000000000001")));
    view.start->click();
    ASSERT_TRUE(wait_until([&] { return view.idle(); }));
    EXPECT_TRUE(log_lines(view.log).join(u'\n').contains(QStringLiteral("下载失败：")));
    EXPECT_FALSE(watch.was_full());
    EXPECT_FALSE(watch.shown.back().shown);
}

// --- How often the bar changes ---------------------------------------------------------------

// A run that tells its progress as fast as it can for half a second: the bar changes at most
// about ten times a second, and nothing told is lost (the last value is shown before the end).
TEST(ProgressBar, ChangesAtMostTenTimesASecond)
{
    static constexpr std::uint64_t total = 1 << 30;
    static std::atomic<qint64> last_shown{0};
    last_shown = 0;
    Tabs tabs([](const Settings&, RunSink& sink, std::string_view) {
        const auto until = Clock::now() + 500ms;
        std::uint64_t received = 0;
        while (Clock::now() < until && received < total) {
            received += 1024;
            sink.progress(received, total);
            sink.video_bytes(1024);
        }
        sink.progress(total - 1, total);
        const auto limit = Clock::now() + 60s;  // only keeps a broken test from hanging
        while (last_shown != static_cast<qint64>(total - 1) && Clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    });
    BarWatch watch(tabs.tab_0.root);
    const QMetaObject::Connection seen = QObject::connect(tabs.tab_0.root, &PanelFrame::progress_shown,
                                                          [](const PanelFrame::Progress& p) { last_shown = p.value; });
    tabs.tab_0.tk_input_input_share_url->setText(QStringLiteral("x"));
    tabs.tab_0.tk_button_btn_download->click();
    ASSERT_TRUE(wait_until([&] { return tabs.views()[0].idle(); }));
    QObject::disconnect(seen);

    ASSERT_GE(watch.shown.size(), 2u);
    EXPECT_FALSE(watch.shown.back().shown);  // the reset
    const std::size_t changes = watch.shown.size() - 1;
    for (std::size_t i = 1; i < changes; ++i)
        EXPECT_GE(watch.when[i] - watch.when[i - 1], 90ms) << "change " << i;
    EXPECT_EQ(watch.shown[changes - 1].value, static_cast<qint64>(total - 1));
}

// --- Enter, and settings changed during a run ----------------------------------------------

// A run that waits until the test lets it go, recording the base folder it was given.
struct HeldRun {
    RunFn fn()
    {
        return [this](const Settings& settings, RunSink&, std::string_view) {
            {
                std::lock_guard lock(mutex);
                folders.push_back(settings.folder_name);
            }
            ++started;
            while (!released)
                std::this_thread::sleep_for(1ms);
        };
    }
    std::mutex mutex;
    std::vector<std::string> folders;
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
};

// Enter in a share-message entry is a press of its start button, when that is enabled.
TEST(Panels, EnterInTheEntryStartsTheRunWhileTheStartButtonIsEnabled)
{
    HeldRun held;
    Tabs tabs(held.fn());
    int runs = 0;
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        held.released = false;
        QTest::keyClick(view.entry, Qt::Key_Return);
        ++runs;
        EXPECT_TRUE(view.running());
        ASSERT_TRUE(wait_until([&] { return held.started == runs; }));
        QTest::keyClick(view.entry, Qt::Key_Enter);  // the button is disabled: nothing
        drain_events();
        EXPECT_EQ(held.started, runs);
        held.released = true;
        ASSERT_TRUE(wait_until([&] { return view.idle(); }));

        view.entry->clear();
        QTest::keyClick(view.entry, Qt::Key_Return);
        EXPECT_EQ(log_lines(view.log), QStringList({QString::fromUtf8(view.prompt)}));
    }
    drain_events();
    EXPECT_EQ(held.started, 3);
}

// New settings are for the runs started after them: a run under way keeps those it began with.
TEST(Panels, ASettingsChangeIsForTheRunsStartedAfterIt)
{
    HeldRun held;
    Tabs tabs(held.fn());
    const PanelView view = tabs.views()[1];
    view.start->click();
    ASSERT_TRUE(wait_until([&] { return held.started == 1; }));
    Settings changed = test_settings();
    changed.folder_name = "/elsewhere";
    tabs.tab_1.use_settings(std::make_shared<const Settings>(changed));
    EXPECT_EQ(tabs.tab_1.settings()->folder_name, "/elsewhere");
    held.released = true;
    ASSERT_TRUE(wait_until([&] { return view.idle(); }));

    view.start->click();
    ASSERT_TRUE(wait_until([&] { return view.idle(); }));
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.folders, (std::vector<std::string>{test_settings().folder_name, "/elsewhere"}));
    EXPECT_EQ(tabs.tab_0.settings()->folder_name, test_settings().folder_name);  // per panel
}

}  // namespace

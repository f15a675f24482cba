// The library view of the window: the base folder's accounts and collections listed, an update
// run from it in the background, and its stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "app/frame_tabs.h"
#include "app/library_view.h"
#include "app/win.h"
#include "standin/server.h"
#include "storage/library_record.h"
#include "tests/gui/gui_support.h"
#include "tests/support/body_hold.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "tests/support/time_zone.h"

namespace {

namespace fs = std::filesystem;

class LibraryWindow : public ::testing::Test {
protected:
    LibraryWindow() { fs::create_directory(base); }
    ~LibraryWindow() override { hold->open(); }  // before the server stops, which waits for its handlers

    // A folder of the base folder with a record of the account (none when record is empty) and
    // that many videos.
    void folder(const std::string& name, const std::string& record, int videos)
    {
        fs::create_directory(base / name);
        write_file(base / name / ".vidkeep-index", "vidkeep index 1\n");
        if (!record.empty())
            write_file(base / name / ".vidkeep-library", record);
        for (int i = 0; i < videos; ++i)
            write_file(base / name / (std::to_string(i) + ".mp4"), "v");
    }

    static std::string user_record(const std::string& sec_uid, const std::string& name,
                                   std::optional<std::int64_t> ended = std::nullopt)
    {
        LibraryRecord record;
        record.id = sec_uid;
        record.folder = name;
        record.name = name;
        if (ended)
            record.last_whole = LibraryRecord::WholeRun{*ended, {2027, 1}, YearMonth{2018, 1}, YearMonth{2027, 1}};
        return library_record_text(record);
    }

    LibraryView& open(Win& win)
    {
        win.tk_button_library->click();
        LibraryView* view = win.library_view();
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        EXPECT_TRUE(wait_until([&] { return view->table->rowCount() > 0; }));
        return *view;
    }

    // The table's rows, each cell's text joined by " | ".
    static std::vector<std::string> rows(const LibraryView& view)
    {
        std::vector<std::string> rows;
        for (int r = 0; r < view.table->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < view.table->columnCount(); ++c)
                row += (c > 0 ? " | " : "") + view.table->item(r, c)->text().toStdString();
            rows.push_back(row);
        }
        return rows;
    }

    TempDir temp;
    const fs::path base = temp.path() / "video";
    standin::Server server;
    Settings settings = server.settings(temp.str() + "/video");
    std::shared_ptr<BodyHold> hold = std::make_shared<BodyHold>();
};

TEST_F(LibraryWindow, ListsTheAccountsAndCollectionsOfTheBaseFolder)
{
    const std::int64_t ended = 1800000000;
    folder("甲", user_record("MS4wA", "甲", ended), 3);
    folder("作者-合集",
           library_record_text({.kind = LibraryRecord::Kind::collection,
                                .id = "7100000000000000001",
                                .folder = "作者-合集",
                                .name = "作者",
                                .title = "合集",
                                .last_whole = std::nullopt}),
           12);
    folder("旧", "", 1);
    folder("坏", "garbage\n", 0);
    fs::create_directory(base / "不是");  // never saved into: not listed
    Win win(settings);

    const LibraryView& view = open(win);

    const std::string last = QDateTime::fromSecsSinceEpoch(ended).toString("yyyy-MM-dd HH:mm").toStdString();
    EXPECT_EQ(rows(view), (std::vector<std::string>{
                              "作者-合集 | 合集 | 12 | 从未完整更新",
                              "坏 | 记录已损坏 | 0 | 从未完整更新",
                              "旧 | 没有记录 | 1 | 从未完整更新",
                              "甲 | 用户 | 3 | " + last,
                          }));
    EXPECT_EQ(view.table->horizontalHeaderItem(3)->text(), QStringLiteral("上次完整更新"));
    EXPECT_EQ(view.status->text(), QStringLiteral("共 4 个文件夹"));
    // Nothing selected: only 全部更新 and 刷新.
    EXPECT_TRUE(view.update_all->isEnabled());
    EXPECT_FALSE(view.update_selected->isEnabled());
    EXPECT_FALSE(view.open_selected->isEnabled());
    EXPECT_FALSE(view.stop->isEnabled());
    view.table->selectRow(3);
    EXPECT_EQ(view.selected(), "甲");
    EXPECT_TRUE(view.update_selected->isEnabled());
    EXPECT_TRUE(view.open_selected->isEnabled());
}

// An update runs in the background with the view's own log and bar, the tabs free meanwhile,
// and 结束更新 stops it after the video under way: its stop line, the last line, no account after.
TEST_F(LibraryWindow, AnUpdateRunsInTheBackgroundAndStopsBetweenTwoVideos)
{
    ScopedTimeZone zone("Asia/Shanghai");
    settings.fixed_now = noon_utc_ms(2027, 3, 20) / 1000;
    for (const char* who : {"乙", "甲"}) {
        const std::string sec_uid = std::string("MS4w") + (who == std::string("甲") ? "A" : "B");
        server.add_user(
            sec_uid,
            {{"nickname", who}, {"signature", "s"}, {"follower_count", 1}, {"total_favorited", 2}, {"aweme_count", 3}});
        folder(who, user_record(sec_uid, who), 0);
        for (int i = 1; i <= 2; ++i) {
            const std::string media = "/media/" + std::string(who) + std::to_string(i) + ".mp4";
            server.add_post(sec_uid, noon_utc_ms(2027, static_cast<unsigned>(i), 10), who + std::to_string(i), media,
                            "x");
            serve_held(server, media, clip(10000, 'v'), hold);
        }
    }
    Win win(settings);
    LibraryView& view = open(win);

    view.update_all->click();
    EXPECT_TRUE(view.running());
    EXPECT_FALSE(view.update_all->isEnabled());
    EXPECT_TRUE(view.stop->isEnabled());
    ASSERT_TRUE(hold->wait_held());
    EXPECT_TRUE(win.tk_tabs_tabs->tab_1().tk_button_download->isEnabled());  // the tabs stay free
    int listings = 0;
    QObject::connect(&view, &LibraryView::listed, &view, [&] { ++listings; });
    view.stop->click();
    hold->open();
    ASSERT_TRUE(wait_until([&] { return !view.running(); }));
    // The table is listed again once the update has ended; the status line still sums it up.
    ASSERT_TRUE(wait_until([&] { return listings > 0; }));

    const QStringList lines = log_lines(view.log);
    EXPECT_EQ(lines.front().toStdString(), "=== 更新 1/2：用户「乙」，保存在 " + settings.folder_name + "/乙 ===");
    EXPECT_EQ(lines.count(QStringLiteral("停止下载视频!")), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("=== 更新")).size(), 1);
    EXPECT_EQ(lines.back(), QStringLiteral("更新已停止：更新了1个账号，新下载1个视频，失败0个"));
    EXPECT_EQ(view.status->text(), lines.back());
    EXPECT_TRUE(view.update_all->isEnabled());
    EXPECT_FALSE(view.stop->isEnabled());
    EXPECT_EQ(files_below(base).size(), 1u);

    // Started again, the update goes on where the folders stand.
    view.update_all->click();
    ASSERT_TRUE(wait_until([&] { return !view.running(); }));
    EXPECT_EQ(log_lines(view.log).back(), QStringLiteral("更新结束：更新了2个账号，新下载3个视频，失败0个"));
    EXPECT_EQ(files_below(base).size(), 4u);
}

}  // namespace

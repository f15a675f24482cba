// The window among the desktop's own: Qt's texts in Chinese, the icon of the menu entry, the
// bar's tooltip, the log following its newest line when asked, and a file manager's chatter kept
// off the terminal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QCursor>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolTip>
#include <QTranslator>

#include "app/desktop_texts.h"
#include "app/win.h"
#include "panels/file_manager.h"
#include "panels/panel_frame.h"
#include "panels/run_desktop.h"
#include "panels/widget_builders.h"
#include "tests/gui/gui_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Qt's own menu of an entry (Undo, Copy, Paste …) comes in Chinese.
TEST(QtTexts, AnEntrysContextMenuIsInChinese)
{
    QTranslator* translator = install_qt_translations();
    ASSERT_NE(translator, nullptr) << "no qtbase_zh_*.qm (qt6-translations-l10n)";
    QLineEdit entry;
    QMenu* menu = entry.createStandardContextMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    const QString undo = menu->actions().first()->text();
    EXPECT_TRUE(undo.startsWith(QStringLiteral("撤消"))) << to_utf8(undo);
    delete menu;
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// The window is Chinese whatever the system's language: its traditional form where the user
// reads that, else the simplified one.
TEST(QtTexts, TheUsersChineseOrElseSimplified)
{
    struct Case {
        QStringList languages;
        const char* name;
    };
    const Case cases[] = {
        {{"en-US"}, "qtbase_zh_CN"},
        {{"zh-CN"}, "qtbase_zh_CN"},
        {{"zh-TW"}, "qtbase_zh_TW"},
        {{"zh-Hant-HK"}, "qtbase_zh_TW"},
        {{"de-DE", "zh-HK"}, "qtbase_zh_TW"},
        {{"zh-SG", "zh-TW"}, "qtbase_zh_CN"},
        {{}, "qtbase_zh_CN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qt_translation_name(c.languages), QString::fromLatin1(c.name)) << to_utf8(c.languages.join(u','));
}

// The window shows the icon of the desktop entry and the installer, in its three sizes.
TEST(WindowIcon, IsTheMenuEntrysIcon)
{
    Win win(test_settings());
    const QIcon icon = win.root->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{48, 48}, {128, 128}, {256, 256}}));
    const QImage drawn = icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage picture = QImage(QStringLiteral(":/icons/io.github.vidkeep.Vidkeep-48.png"))
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(drawn.size(), QSize(48, 48));
    EXPECT_TRUE(drawn == picture);
}

// The bar's tooltip says what the bar says while it is up, and goes when the run is over.
TEST(BarTooltip, FollowsTheBarAndGoesAtTheEnd)
{
    QWidget notebook;
    notebook.resize(598, 480);
    auto* frame = new PanelFrame(&notebook);
    frame->resize(598, 470);
    notebook.show();
    const auto bar = [](qint64 value, const char* tip) {
        PanelFrame::Progress p;
        p.shown = true;
        p.value = value;
        p.maximum = 4;
        p.tip = QString::fromUtf8(tip);
        return p;
    };
    frame->show_progress(bar(1, "第2个，共4个"));
    const QPoint in_band = PanelFrame::band_rect.center();
    QHelpEvent ask(QEvent::ToolTip, in_band, frame->mapToGlobal(in_band));
    QCoreApplication::sendEvent(frame, &ask);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("第2个，共4个"));

    frame->show_progress(bar(2, "第3个，共4个 · 1.5MB/s"));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("第3个，共4个 · 1.5MB/s"));

    frame->clear_progress();
    EXPECT_TRUE(wait_until([] { return !QToolTip::isVisible(); }));
}

// Unset, the view stays where it is (the log is read from the top); set, it follows the newest
// line while the view is at the end, and stays put while the user reads earlier lines.
TEST(LogFollowing, OnlyWhenAskedAndOnlyAtTheEnd)
{
    QWidget frame;
    QPlainTextEdit* log = make_log(&frame, QRect(10, 90, 572, 375));
    frame.resize(600, 480);
    frame.show();
    QScrollBar* vertical = log->verticalScrollBar();
    const auto lines = [&](int n) {
        for (int i = 0; i < n; ++i)
            append_log(log, QStringLiteral("第%1行").arg(i));
    };

    lines(100);
    ASSERT_GT(vertical->maximum(), 0);
    EXPECT_EQ(vertical->value(), 0);
    vertical->setValue(vertical->maximum());
    lines(5);
    EXPECT_LT(vertical->value(), vertical->maximum());  // unset, the log is never scrolled by itself

    set_logs_follow_newest(true);
    vertical->setValue(vertical->maximum());
    lines(5);
    EXPECT_EQ(vertical->value(), vertical->maximum());
    vertical->setValue(3);
    lines(5);
    EXPECT_EQ(vertical->value(), 3);
    set_logs_follow_newest(false);
}

// Without a file manager the opener goes through every one it knows and says so on stderr: none
// of it reaches the terminal the window was started from.
TEST(OpenFolder, SaysNothingOnTheTerminal)
{
    TempDir temp;
    const fs::path bin = temp.path() / "bin";
    fs::create_directory(bin);
    const fs::path opened = temp.path() / "opened";
    write_file(bin / "xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\necho noise\n"
                                 "echo \"$1\" >'" +
                                     opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

    // The process's own stderr and stdout, into a file while the action runs.
    const fs::path said = temp.path() / "said";
    const int file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int old_err = ::dup(2);
    const int old_out = ::dup(1);
    ::dup2(file, 2);
    ::dup2(file, 1);
    open_files_quietly();
    open_base_folder(temp.str() + "/video");
    const bool ran = wait_until([&] { return fs::exists(opened) && fs::file_size(opened) > 0; });
    ::dup2(old_err, 2);
    ::dup2(old_out, 1);
    ::close(old_err);
    ::close(old_out);
    ::close(file);
    setenv("PATH", path.c_str(), 1);

    ASSERT_TRUE(ran);
    EXPECT_EQ(read_file(opened), temp.str() + "/video\n");
    EXPECT_TRUE(fs::is_directory(temp.path() / "video"));
    EXPECT_EQ(read_file(said), "");
}

// The taskbar button shows the running tabs' share, paused once a stop is asked for, in error
// after a failure until the next start; the system is kept awake from the first start to the last
// end; a run that ends while its window is not in front is notified with its last line.
TEST(RunsOnTheDesktop, TaskbarSleepAndNotification)
{
    struct Told {
        std::vector<std::pair<TaskbarState, int>> taskbar;
        std::vector<QString> notified;
        std::vector<bool> awake;
    } told;
    RunDesktop desktop({[&](QWidget*, TaskbarState state, int percent) { told.taskbar.emplace_back(state, percent); },
                        [&](QWidget*, const QString&, const QString& text) { told.notified.push_back(text); },
                        [&](bool awake) { told.awake.push_back(awake); }});
    QWidget window;  // offscreen, never the active window
    const int user_tab = 1;
    const int collection_tab = 2;

    desktop.started(&user_tab, &window);
    desktop.progress(&user_tab, 1, 4);
    desktop.started(&collection_tab, &window);
    desktop.progress(&collection_tab, 3, 4);
    desktop.stop_asked(&user_tab);
    desktop.ended(&user_tab, false, QStringLiteral("停止下载视频!"));
    desktop.ended(&collection_tab, true, QStringLiteral("下载失败：'location'"));
    desktop.started(&user_tab, &window);
    // Several messages in one press: the second message's run has started when the first ends.
    desktop.started(&user_tab, &window);
    desktop.ended(&user_tab, false, QStringLiteral("已下载了3个视频"), true);
    desktop.ended(&user_tab, false, QStringLiteral("已下载了2个视频"));

    using S = TaskbarState;
    EXPECT_EQ(told.taskbar, (std::vector<std::pair<TaskbarState, int>>{
                                {S::normal, 0},
                                {S::normal, 25},
                                {S::normal, 13},  // (25 % + 0 %) / 2
                                {S::normal, 50},
                                {S::paused, 50},
                                {S::normal, 75},  // the stopped run is over; the other at 75 %
                                {S::error, 100},
                                {S::normal, 0},
                                {S::normal, 0},  // the second message's run
                                {S::normal, 0},  // the first one's end, told with the batch going on
                                {S::none, 100},
                            }));
    EXPECT_EQ(told.awake, (std::vector<bool>{true, false, true, false}));
    // One notification for the messages of one press, with the last one's line.
    EXPECT_EQ(told.notified,
              (std::vector<QString>{QStringLiteral("停止下载视频!"), QStringLiteral("下载失败：'location'"),
                                    QStringLiteral("已下载了2个视频")}));
}

}  // namespace

// What the keyboard and a screen reader get of the window: the painted progress bar as an
// accessible progress bar in step with what is painted, Tab through every control in reading
// order, and the settings dialog's fields named by their labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMetaEnum>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "app/frame_tabs.h"
#include "app/settings_dialog.h"
#include "app/win.h"
#include "panels/panel_frame.h"
#include "tests/gui/gui_support.h"

namespace {

// The painted bar among the frame's accessible children: the one progress bar.
QAccessibleInterface* bar_of(PanelFrame* frame)
{
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(frame);
    QAccessibleInterface* found = nullptr;
    for (int i = 0; i < panel->childCount(); ++i)
        if (QAccessibleInterface* child = panel->child(i);
            child != nullptr && child->role() == QAccessible::ProgressBar) {
            EXPECT_EQ(found, nullptr) << "two progress bars";
            EXPECT_EQ(panel->indexOfChild(child), i);
            EXPECT_EQ(child->parent(), panel);
            found = child;
        }
    return found;
}

// What a screen reader reads of the bar.
struct BarReading {
    bool invisible = true;
    bool busy = false;
    qint64 value = 0;
    qint64 maximum = 0;
    QString value_text;
    bool operator==(const BarReading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BarReading& r)
{
    return out << (r.invisible ? "invisible" : "visible") << (r.busy ? " busy " : " ") << r.value << "/" << r.maximum
               << " \"" << r.value_text.toStdString() << "\"";
}

BarReading read(QAccessibleInterface* bar)
{
    return {bar->state().invisible != 0, bar->state().busy != 0, bar->valueInterface()->currentValue().toLongLong(),
            bar->valueInterface()->maximumValue().toLongLong(), bar->text(QAccessible::Value)};
}

// What a screen reader should read of what the frame paints.
BarReading expected_of(const PanelFrame::Progress& p)
{
    if (!p.shown)
        return {};
    if (p.busy)
        return {false, true, 0, 0, p.tip};
    return {false, false, p.value, p.maximum, p.tip};
}

// --- The progress bar ------------------------------------------------------------------------

// Each state the frame paints, as a screen reader reads it. (The events that tell a listening
// screen reader of each change cannot be seen here: the offscreen platform has no accessibility
// bridge, so Qt never delivers them.)
TEST(AccessibleBar, ReadsWhatIsPainted)
{
    Tabs tabs([](const Settings&, RunSink&, std::string_view) {});
    PanelFrame* frame = tabs.tab_1.root;
    tabs.notebook.show();
    QAccessibleInterface* bar = bar_of(frame);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("下载进度"));
    EXPECT_EQ(bar->valueInterface()->minimumValue().toLongLong(), 0);
    EXPECT_EQ(bar->rect(), QRect(frame->mapToGlobal(PanelFrame::bar_rect.topLeft()), PanelFrame::bar_rect.size()));
    EXPECT_EQ(read(bar), BarReading{});  // idle: nothing painted

    const struct {
        const char* what;
        PanelFrame::Progress progress;
    } steps[] = {
        {"busy", {true, true, 0, 0, QStringLiteral("第1个")}},
        {"counting", {true, false, 3, 10, QStringLiteral("第4个，共10个")}},
        {"with the speed", {true, false, 4, 10, QStringLiteral("第5个，共10个 · 1.00 MB/s")}},
        {"beyond its maximum", {true, false, 12, 10, QStringLiteral("第10个，共10个")}},
        {"full", {true, false, 10, 10, QStringLiteral("已完成")}},
        {"the reset", {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        frame->show_progress(step.progress);
        BarReading expected = expected_of(step.progress);
        expected.value = std::min(expected.value, expected.maximum);  // never past the end of the bar
        EXPECT_EQ(read(bar), expected);
    }
}

// Through a run, each change of the bar reads as what is painted at that moment.
TEST(AccessibleBar, FollowsARun)
{
    static std::atomic<int> shown{0};
    shown = 0;
    // The run waits for each step to be shown before the next, so that every step is painted.
    Tabs tabs([](const Settings&, RunSink& sink, std::string_view) {
        const auto step = [&](int n, auto tell) {
            tell();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a broken test only
            while (shown < n && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        step(1, [&] { sink.videos_handled(0, std::nullopt); });
        step(2, [&] { sink.videos_handled(1, 3); });
        step(3, [&] { sink.videos_handled(2, 3); });
    });
    PanelFrame* frame = tabs.tab_2.root;
    tabs.notebook.show();
    QAccessibleInterface* bar = bar_of(frame);
    ASSERT_NE(bar, nullptr);
    std::vector<std::pair<BarReading, BarReading>> readings;  // expected, read
    const QMetaObject::Connection connection =
        QObject::connect(frame, &PanelFrame::progress_shown, [&](const PanelFrame::Progress& p) {
            readings.emplace_back(expected_of(p), read(bar));
            ++shown;
        });
    tabs.tab_2.tk_button_download->click();
    ASSERT_TRUE(wait_until([&] { return tabs.views()[2].idle(); }));
    QObject::disconnect(connection);

    // The words start with the count; the speed may follow.
    const auto was_read = [&](bool busy, qint64 value, qint64 maximum, const QString& words) {
        return std::any_of(readings.begin(), readings.end(), [&](const auto& pair) {
            const BarReading& r = pair.second;
            return !r.invisible && r.busy == busy && r.value == value && r.maximum == maximum &&
                   r.value_text.startsWith(words);
        });
    };
    EXPECT_TRUE(was_read(true, 0, 0, QStringLiteral("第1个")));
    EXPECT_TRUE(was_read(false, 1, 3, QStringLiteral("第2个，共3个")));
    EXPECT_TRUE(was_read(false, 2, 3, QStringLiteral("第3个，共3个")));
    ASSERT_FALSE(readings.empty());
    EXPECT_TRUE(readings.back().second.invisible);  // the reset
    for (const auto& [expected, got] : readings)
        EXPECT_EQ(got, expected);
}

// --- The keyboard ----------------------------------------------------------------------------

// The widgets focused by pressing Tab from start until it comes back, start first.
std::vector<QWidget*> tab_chain(QWidget* start)
{
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> chain;
    for (QWidget* now = QApplication::focusWidget(); now != nullptr; now = QApplication::focusWidget()) {
        if (!chain.empty() && now == chain.front())
            break;
        chain.push_back(now);
        if (chain.size() > 50)
            break;
        QTest::keyClick(now, Qt::Key_Tab);
    }
    return chain;
}

std::string name_of(const QWidget* widget)
{
    const QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return std::string(widget->metaObject()->className()) + " \"" + a->text(QAccessible::Name).toStdString() + "\"";
}

// Each next widget lies further on in reading order: in the same row to the right, or in a
// row below. Two widgets are in one row when each one's middle lies within the other's height.
testing::AssertionResult in_reading_order(const std::vector<QWidget*>& chain)
{
    const auto rect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const QRect a = rect(chain[i - 1]);
        const QRect b = rect(chain[i]);
        const bool same_row = a.top() <= b.center().y() && b.center().y() <= a.bottom() && b.top() <= a.center().y() &&
                              a.center().y() <= b.bottom();
        if (same_row ? b.left() <= a.left() : b.center().y() <= a.center().y())
            return testing::AssertionFailure() << name_of(chain[i]) << " comes after " << name_of(chain[i - 1]);
    }
    return testing::AssertionSuccess();
}

// Every control of each tab, 设置 included, in reading order: the tab row from left to right,
// then the page from top to bottom. The disabled 结束下载 of an idle tab is passed over.
TEST(Keyboard, TabGoesThroughEveryControlInReadingOrder)
{
    Win win(test_settings());
    win.root->show();
    QApplication::setActiveWindow(win.root.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.root.get()));
    QTabWidget* notebook = win.tk_tabs_tabs->root;
    auto* tab_bar = notebook->findChild<QTabBar*>();
    const Frame_tabs& tabs = *win.tk_tabs_tabs;
    const Frame_tabs_0& t0 = tabs.tab_0();
    const Frame_tabs_1& t1 = tabs.tab_1();
    const Frame_tabs_2& t2 = tabs.tab_2();
    const std::vector<QWidget*> expected[] = {
        {tab_bar, win.tk_button_library, win.tk_button_settings, t0.tk_input_input_share_url, t0.tk_button_btn_download,
         t0.tk_button_btn_savedir, t0.tk_text_text_show},
        {tab_bar, win.tk_button_library, win.tk_button_settings, t1.tk_input_share_url, t1.tk_button_download,
         t1.tk_button_open_dir, t1.tk_input_input_username, t1.tk_input_input_videocount, t1.tk_text_show},
        {tab_bar, win.tk_button_library, win.tk_button_settings, t2.tk_input_share_url, t2.tk_button_download,
         t2.tk_button_open_dir, t2.tk_text_show},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("tab " + std::to_string(i));
        notebook->setCurrentIndex(i);
        drain_events();
        const std::vector<QWidget*> chain = tab_chain(tab_bar);
        std::string names;
        for (const QWidget* w : chain)
            names += name_of(w) + "\n";
        EXPECT_EQ(chain, expected[i]) << names;
        EXPECT_TRUE(in_reading_order(chain));
    }
}

// The dialog: every field and button in reading order, the archive's file too once it is on.
TEST(Keyboard, TabGoesThroughTheSettingsInReadingOrder)
{
    Win win(test_settings());
    SettingsDialog* dialog = show_with_settings(win);
    ASSERT_NE(dialog, nullptr);
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    for (const bool archive_on : {false, true}) {
        SCOPED_TRACE(archive_on ? "archive on" : "archive off");
        dialog->archive->setChecked(archive_on);
        const std::vector<QWidget*> chain = tab_chain(dialog->base_dir);
        std::vector<QWidget*> fields = {dialog->base_dir, dialog->base_dir_browse, dialog->jobs,
                                        dialog->retries,  dialog->connections,     dialog->archive};
        if (archive_on)
            fields.insert(fields.end(), {dialog->archive_file, dialog->archive_file_browse});
        fields.insert(fields.end(), {dialog->keep_going, dialog->skip_saved, dialog->proxy, dialog->months_from,
                                     dialog->months_to, dialog->months_to_now, dialog->follow_log});
        ASSERT_EQ(chain.size(), fields.size() + 2);  // and 确定 and 取消, in the order the style shows them
        EXPECT_EQ(std::vector<QWidget*>(chain.begin(), chain.begin() + static_cast<long>(fields.size())), fields);
        const std::vector<QWidget*> buttons(chain.end() - 2, chain.end());
        EXPECT_TRUE(buttons == std::vector<QWidget*>({dialog->ok, dialog->cancel}) ||
                    buttons == std::vector<QWidget*>({dialog->cancel, dialog->ok}));
        EXPECT_TRUE(in_reading_order(chain));
    }
    dialog->reject();
}

// --- Labels ----------------------------------------------------------------------------------

// Each labelled field has its label as buddy, so a screen reader names the field by it; the
// share-message entries, which have none, are named by the prompt of their tab.
TEST(Labels, NameTheirFields)
{
    Win win(test_settings());
    SettingsDialog* dialog = show_with_settings(win);
    ASSERT_NE(dialog, nullptr);
    const Frame_tabs_1& t1 = win.tk_tabs_tabs->tab_1();
    const struct {
        QWidget* parent;
        const char* label;
        QWidget* field;
    } rows[] = {
        {dialog, "保存位置", dialog->base_dir},
        {dialog, "同时下载", dialog->jobs},
        {dialog, "失败重试", dialog->retries},
        {dialog, "每个视频的连接数", dialog->connections},
        {dialog, "代理", dialog->proxy},
        {dialog, "时间范围", dialog->months_from},
        {t1.root, "用户名称", t1.tk_input_input_username},
        {t1.root, "视频总数", t1.tk_input_input_videocount},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QLabel* label = nullptr;
        for (QLabel* l : row.parent->findChildren<QLabel*>())
            if (l->text() == QString::fromUtf8(row.label))
                label = l;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), row.field);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row.field)->text(QAccessible::Name), label->text());
    }
    const struct {
        QWidget* field;
        const char* name;
    } unlabelled[] = {
        {win.tk_tabs_tabs->tab_0().tk_input_input_share_url, "请输入视频分享链接"},
        {t1.tk_input_share_url, "请输入用户分享链接"},
        {win.tk_tabs_tabs->tab_2().tk_input_share_url, "请输入合集分享链接"},
        {dialog->archive_file, "下载记录文件"},
        {dialog->archive, "跳过已下载的视频"},
        {dialog->keep_going, "失败后继续"},
        {dialog->months_to, "时间范围：结束月份"},
        {dialog->months_to_now, "至今"},
    };
    for (const auto& row : unlabelled)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(row.field)->text(QAccessible::Name),
                  QString::fromUtf8(row.name));
    dialog->reject();
}

// --- The accessible tree ---------------------------------------------------------------------

void dump(QAccessibleInterface* node, int depth, std::string& out)
{
    const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role());
    out += std::string(2 * static_cast<std::size_t>(depth), ' ') + (role != nullptr ? role : "?");
    out += " \"" + node->text(QAccessible::Name).toStdString() + "\"";
    const QString value = node->text(QAccessible::Value);
    if (!value.isEmpty())
        out += " value=\"" + value.left(40).toStdString() + (value.size() > 40 ? "…" : "") + "\"";
    if (QAccessibleValueInterface* v = node->valueInterface())
        out += " [" + v->currentValue().toString().toStdString() + " of " + v->maximumValue().toString().toStdString() +
               "]";
    const QAccessible::State s = node->state();
    if (s.invisible)
        out += " invisible";
    if (s.disabled)
        out += " disabled";
    if (s.focusable)
        out += " focusable";
    if (s.busy)
        out += " busy";
    out += "\n";
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i); child != nullptr && !child->state().invisible)
            dump(child, depth + 1, out);
}

// The tree of the user tab while a run counts videos: the bar is in it, after the log. With
// VIDKEEP_PRINT_ACCESSIBLE_TREE=1 the tree is printed.
TEST(AccessibleTree, HoldsThePanelsControlsAndTheBar)
{
    Win win(test_settings());
    win.tk_tabs_tabs->root->setCurrentIndex(1);
    win.root->show();
    drain_events();
    PanelFrame* frame = win.tk_tabs_tabs->tab_1().root;
    frame->show_progress({true, false, 3, 8, QStringLiteral("第4个，共8个 · 2.10 MB/s")});
    std::string tree;
    dump(QAccessible::queryAccessibleInterface(win.root.get()), 0, tree);
    if (std::getenv("VIDKEEP_PRINT_ACCESSIBLE_TREE") != nullptr)
        std::cout << tree;
    for (const char* line :
         {"Button \"设置\"", "PageTab \"用户全部视频下载\"", "EditableText \"请输入用户分享链接\"",
          "Button \"开始下载\"", "Button \"结束下载\"", "EditableText \"用户名称\"", "EditableText \"视频总数\"",
          "ProgressBar \"下载进度\" value=\"第4个，共8个 · 2.10 MB/s\" [3 of 8]"})
        EXPECT_NE(tree.find(line), std::string::npos) << line << " not in\n" << tree;
}

}  // namespace

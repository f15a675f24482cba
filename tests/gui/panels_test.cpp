/*
 * Builds all three panels on one notebook through Tabs and checks them from the outside: the
 * widgets as constructed, what a press of start or of the folder button does, and how print_log
 * treats the log. Checks that hold for every panel go through PanelView, while those about one
 * panel use its own fields. Runs are replaced by small lambdas or idle_run, so nothing is
 * downloaded. Whatever a lambda or a panel refers to is declared before Tabs, whose destructor
 * still waits for runs to end. Folder openings are caught by a handler that must be registered
 * before the first press.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include "tests/gui/gui_support.h"
#include "tests/support/temp_dir.h"

namespace {

// Selects the Qt class that the three helpers below cast to.
enum class Kind { button, entry, label, log };

// What one widget should look like; field only labels failures, and geometry is relative to the
// panel, so the panel's own place does not matter.
struct WidgetRow {
    const char* field;
    QWidget* widget;
    Kind kind;
    QString text;
    QRect geometry;
    bool enabled;
};

// The widget must really be of the given kind, because the result of the cast is used without a
// check.
QString text_of(QWidget* widget, Kind kind)
{
    switch (kind) {
    case Kind::button:
        return qobject_cast<QPushButton*>(widget)->text();
    case Kind::entry:
        return qobject_cast<QLineEdit*>(widget)->text();
    case Kind::label:
        return qobject_cast<QLabel*>(widget)->text();
    case Kind::log:
        return qobject_cast<QPlainTextEdit*>(widget)->toPlainText();
    }
    return {};
}

// qobject_cast gives nullptr for another class, so this tells the kinds apart; a subclass of the
// expected class passes too.
bool is_kind(QWidget* widget, Kind kind)
{
    switch (kind) {
    case Kind::button:
        return qobject_cast<QPushButton*>(widget) != nullptr;
    case Kind::entry:
        return qobject_cast<QLineEdit*>(widget) != nullptr;
    case Kind::label:
        return qobject_cast<QLabel*>(widget) != nullptr;
    case Kind::log:
        return qobject_cast<QPlainTextEdit*>(widget) != nullptr;
    }
    return false;
}

// Buttons and labels have no read-only state, so they count as not read-only.
bool is_read_only(QWidget* widget, Kind kind)
{
    if (kind == Kind::entry)
        return qobject_cast<QLineEdit*>(widget)->isReadOnly();
    if (kind == Kind::log)
        return qobject_cast<QPlainTextEdit*>(widget)->isReadOnly();
    return false;
}

}  // namespace

// Every widget of the three panels: kind, text, place, size and state as built, in creation
// order (which is also their stacking order).
TEST(Panels, WidgetsAsBuilt)
{
    Tabs tabs(idle_run);
    // The host in the three sample links is share_host of test_settings(), short.test.
    const QString sample_1 =
        QStringLiteral("1.76 UlP:/ 建议恋爱找印度的谈 他们画的饼会飞# 毕业还得了 https://short.test/2vTes4R/ "
                       "复制此链接，打开Dou音搜索，直接观看视频！");
    const QString sample_2 =
        QStringLiteral("长按复制此条消息，打开抖音搜索，查看TA的更多作品。 https://short.test/2v3tCPA/");
    const QString sample_3 =
        QStringLiteral("1- 1.79 bnq:/ 我正在看【搞笑类合集】长按复制此条消息，打开抖音搜索，一起看合集~ "
                       "https://short.test/jb9NKPt/");
    const auto& t0 = tabs.tab_0;
    const auto& t1 = tabs.tab_1;
    const auto& t2 = tabs.tab_2;
    // The order of the rows matters: row i is compared with the i-th child widget of its panel.
    // Each rectangle is x, y, width, height, so {10, 50, 80, 32} covers x from 10 up to 90 and
    // leaves a gap of 10 before the button at x 100.
    const std::vector<std::pair<QWidget*, std::vector<WidgetRow>>> panels = {
        {t0.root,
         {
             {"tk_button_btn_download", t0.tk_button_btn_download, Kind::button, "开始下载", {10, 50, 80, 32}, true},
             {"tk_button_btn_savedir",
              t0.tk_button_btn_savedir,
              Kind::button,
              "视频保存路径",
              {100, 50, 100, 32},
              true},
             {"tk_input_input_share_url", t0.tk_input_input_share_url, Kind::entry, sample_1, {10, 10, 574, 30}, true},
             {"tk_text_text_show", t0.tk_text_text_show, Kind::log, "", {10, 90, 572, 375}, true},
         }},
        {t1.root,
         {
             {"tk_input_share_url", t1.tk_input_share_url, Kind::entry, sample_2, {10, 10, 574, 30}, true},
             {"tk_label_label_username", t1.tk_label_label_username, Kind::label, "用户名称", {230, 50, 70, 32}, true},
             {"tk_input_input_username", t1.tk_input_input_username, Kind::entry, "", {300, 50, 170, 32}, true},
             {"tk_label_label_videocount",
              t1.tk_label_label_videocount,
              Kind::label,
              "视频总数",
              {470, 50, 70, 32},
              true},
             {"tk_input_input_videocount", t1.tk_input_input_videocount, Kind::entry, "", {540, 50, 45, 32}, true},
             {"tk_button_download", t1.tk_button_download, Kind::button, "开始下载", {10, 50, 60, 32}, true},
             {"tk_button_cancel_download",
              t1.tk_button_cancel_download,
              Kind::button,
              "结束下载",
              {80, 50, 60, 32},
              false},
             {"tk_button_open_dir", t1.tk_button_open_dir, Kind::button, "视频保存路径", {150, 50, 80, 32}, true},
             {"tk_text_show", t1.tk_text_show, Kind::log, "", {10, 90, 578, 376}, true},
         }},
        {t2.root,
         {
             {"tk_input_share_url", t2.tk_input_share_url, Kind::entry, sample_3, {10, 10, 574, 30}, true},
             {"tk_button_download", t2.tk_button_download, Kind::button, "开始下载", {10, 50, 60, 32}, true},
             {"tk_button_cancel_download",
              t2.tk_button_cancel_download,
              Kind::button,
              "结束下载",
              {80, 50, 60, 32},
              false},
             {"tk_button_open_dir", t2.tk_button_open_dir, Kind::button, "视频保存路径", {150, 50, 80, 32}, true},
             {"tk_text_show", t2.tk_text_show, Kind::log, "", {10, 90, 578, 376}, true},
         }},
    };

    for (const auto& [root, rows] : panels) {
        EXPECT_EQ(root->parentWidget(), &tabs.notebook);
        // children() holds direct children only, so the inner parts of a log are not counted; the
        // cast drops children that are not widgets.
        std::vector<QWidget*> created;
        for (QObject* child : root->children())
            if (auto* widget = qobject_cast<QWidget*>(child))
                created.push_back(widget);
        // Must stop the test on a mismatch, since the loop below indexes created by the row
        // number.
        ASSERT_EQ(created.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const WidgetRow& row = rows[i];
            SCOPED_TRACE(row.field);
            EXPECT_EQ(created[i], row.widget) << "created as widget " << i;
            EXPECT_TRUE(is_kind(row.widget, row.kind));
            EXPECT_EQ(to_utf8(text_of(row.widget, row.kind)), to_utf8(row.text));
            EXPECT_EQ(row.widget->geometry(), row.geometry);
            EXPECT_EQ(row.widget->isEnabled(), row.enabled);
            EXPECT_FALSE(is_read_only(row.widget, row.kind));
        }
    }
    // The flags are already true before any run, although the stop buttons are still disabled;
    // setting one to false is how a run is asked to stop.
    EXPECT_TRUE(t1.status_download);
    EXPECT_TRUE(t2.status_download);
}

// Changes only share_host, port included, and expects it in every panel's sample link. The first
// sample goes on after its link, hence contains; the other two end with theirs.
TEST(Panels, SampleMessagesUseTheShortLinkHostOfTheSettings)
{
    Settings settings = test_settings();
    settings.share_host = "127.0.0.1:8443";
    Tabs tabs(idle_run, settings);
    EXPECT_TRUE(tabs.tab_0.tk_input_input_share_url->text().contains(" https://127.0.0.1:8443/2vTes4R/ "));
    EXPECT_TRUE(tabs.tab_1.tk_input_share_url->text().endsWith(" https://127.0.0.1:8443/2v3tCPA/"));
    EXPECT_TRUE(tabs.tab_2.tk_input_share_url->text().endsWith(" https://127.0.0.1:8443/jb9NKPt/"));
}

// Start with an empty entry: one prompt line per press, no run, no button change.
TEST(Panels, EmptyEntryOnlyPrompts)
{
    // Atomic because a run is called on a worker thread, not on the thread that reads the count
    // here.
    std::atomic<int> runs{0};
    Tabs tabs([&](const Settings&, RunSink&, std::string_view) { ++runs; });
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        view.entry->clear();
        for (int press = 0; press < 3; ++press) {
            view.start->click();
            // Checked before any event is processed, so even a brief disabling of the start button
            // by the press itself would show.
            EXPECT_TRUE(view.idle());
        }
        // Gives anything the presses may have queued the chance to run before the state is checked
        // again.
        drain_events();
        EXPECT_TRUE(view.idle());
        const QString prompt = QString::fromUtf8(view.prompt);
        EXPECT_EQ(log_lines(view.log), QStringList({prompt, prompt, prompt}));
    }
    EXPECT_EQ(runs, 0);
}

// The run gets the whole entry text as typed; blanks only are not empty.
TEST(Panels, RunGetsTheWholeEntryText)
{
    std::mutex mutex;
    std::vector<std::string> urls;
    Tabs tabs([&](const Settings&, RunSink&, std::string_view url) {
        std::lock_guard lock(mutex);
        // Copies the text, since the view need not stay valid after the run returns.
        urls.emplace_back(url);
    });
    // One text per panel: blanks only, a link with text and blanks around it, and a single letter
    // that is no link at all. Trimming or picking out the link before the run would change the
    // first two.
    const QString texts[] = {QStringLiteral("   "), QStringLiteral(" 看看 https://short.test/a/ 复制\t"),
                             QStringLiteral("x")};
    int i = 0;
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        view.entry->setText(texts[i++]);
        view.start->click();
        // Waiting here before the next panel starts keeps urls in the order of texts.
        ASSERT_TRUE(wait_until([&] { return view.idle(); }));
        // No prompt was written, so even the three blanks were taken as input.
        EXPECT_TRUE(view.log->toPlainText().isEmpty());
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(urls.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(urls[k], to_utf8(texts[k]));
}

// Each call adds its text and then a line break at the very end of the log. The first text
// therefore joins the line already there, and an empty text still makes a line of its own.
TEST(PrintLog, AppendsLinesWithTheOddFormatAndNeverClears)
{
    Tabs tabs(idle_run);
    Frame_tabs_1& panel = tabs.tab_1;
    panel.tk_text_show->setPlainText(QStringLiteral("typed by the user"));
    panel.print_log("第一行");
    panel.print_log("");
    panel.print_log("third");
    EXPECT_EQ(to_utf8(panel.tk_text_show->toPlainText()), "typed by the user第一行\n\nthird\n");

    // Blocks count from 0: the joined first line, the empty line, then "third".
    const QTextBlock block = panel.tk_text_show->document()->findBlockByNumber(2);
    ASSERT_EQ(block.text(), QStringLiteral("third"));
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    EXPECT_EQ(cursor.charFormat().background().color(), QColor(0xff, 0xff, 0xff));
    // A format without a background has no brush pattern, so the solid style shows that the white
    // was set explicitly.
    EXPECT_EQ(cursor.charFormat().background().style(), Qt::SolidPattern);
}

// The view stays where the user left it, at the top, in the middle or at the end (where it
// does not follow the new lines either).
TEST(PrintLog, DoesNotScrollTheView)
{
    Tabs tabs(idle_run);
    QWidget& window = tabs.notebook;
    window.resize(600, 500);
    window.show();
    Frame_tabs_0& panel = tabs.tab_0;
    QPlainTextEdit* log = panel.tk_text_text_show;
    for (int i = 0; i < 300; ++i)
        panel.print_log("line " + std::to_string(i));
    drain_events();
    QScrollBar* bar = log->verticalScrollBar();
    // Without room to scroll, every place below would be 0 and the test would prove nothing.
    ASSERT_GT(bar->maximum(), 0);

    for (const int share : {0, 1, 2}) {  // top, middle, bottom: halves of the room there is now
        // The maximum is read anew each round because every added line raises it; with a maximum
        // of 200 the places would be 0, 100 and 200.
        const int place = bar->maximum() * share / 2;
        bar->setValue(place);
        log->moveCursor(QTextCursor::End);  // even with the caret at the end
        // Moving the caret to the end may scroll the view there, so the place has to be set again.
        bar->setValue(place);
        panel.print_log("one more");
        drain_events();
        // In the last round place is the old maximum, so an equal value means the view did not
        // follow the new line.
        EXPECT_EQ(bar->value(), place);
    }
}

// A long run writes many lines: the log keeps them all.
TEST(PrintLog, KeepsAHundredThousandLines)
{
    Tabs tabs(idle_run);
    Frame_tabs_2& panel = tabs.tab_2;
    for (int i = 0; i < 100000; ++i)
        panel.print_log("视频[" + std::to_string(i) + "]下载完成，大小：1.00MB");
    const QTextDocument* document = panel.tk_text_show->document();
    // Every line ends with a break, so an empty block follows the 100000 written ones. A limit on
    // the number of blocks would drop the oldest, which the check of block 0 would notice as well.
    EXPECT_EQ(document->blockCount(), 100001);
    EXPECT_EQ(document->findBlockByNumber(0).text(), QStringLiteral("视频[0]下载完成，大小：1.00MB"));
    EXPECT_EQ(document->findBlockByNumber(99999).text(), QStringLiteral("视频[99999]下载完成，大小：1.00MB"));
    EXPECT_EQ(panel.tk_text_show->verticalScrollBar()->value(), 0);
}

namespace {

// Stands in for the desktop's file manager: records the folders it is asked to open.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    // The handler is set for the whole program and for every file URL, so no real file manager
    // starts while this object lives. Qt finds the slot by its name "open", which is why the class
    // needs Q_OBJECT and the moc include at the end.
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, Qt would keep a handler whose object is gone.
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

// The first press creates the base folder and opens it; later presses only open it. Each
// panel's button does the same.
TEST(OpenDir, CreatesTheBaseFolderOnceAndOpensIt)
{
    TempDir temp;
    Settings settings = test_settings();
    // The folder does not exist yet, and its name is not ASCII, so the conversion of the UTF-8
    // setting to a path is tested too.
    settings.folder_name = temp.str() + "/视频";
    Tabs tabs(idle_run, settings);
    FolderOpener opener;
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(settings.folder_name));
    const std::filesystem::path path = temp.path() / std::filesystem::path(u8"视频");

    std::size_t presses = 0;
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        view.open_dir->click();
        ++presses;
        EXPECT_TRUE(std::filesystem::is_directory(path));
        // Holds right after the click, without processing events, so the opening is synchronous;
        // back() below also needs a non-empty list.
        ASSERT_EQ(opener.opened.size(), presses);
        EXPECT_EQ(opener.opened.back(), folder);
        // Removes only an empty folder and throws otherwise, so it also shows that the press put
        // nothing inside.
        std::filesystem::remove(path);  // the next panel's first press again
    }

    // The loop left no folder, so the first call creates it and the second finds it in place; both
    // open it, which makes 3 + 2 = 5 openings.
    tabs.tab_1.opendir();
    tabs.tab_1.opendir();
    EXPECT_EQ(opener.opened.size(), presses + 2);
    // A single entry means that no second or misnamed folder was made beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

// A folder that cannot be made (its parent is missing) is not opened and not reported in the
// window; the button stays usable.
TEST(OpenDir, FailureStaysOutOfTheWindow)
{
    TempDir temp;
    Settings settings = test_settings();
    settings.folder_name = temp.str() + "/missing/video";
    Tabs tabs(idle_run, settings);
    FolderOpener opener;
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        view.open_dir->click();
        // The second press shows that a failure changes nothing for the next try.
        view.open_dir->click();
        EXPECT_TRUE(view.open_dir->isEnabled());
        EXPECT_TRUE(view.log->toPlainText().isEmpty());
    }
    EXPECT_TRUE(opener.opened.empty());
    // Only the last folder of the path may be created, never its missing parent.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
}

#include "panels_test.moc"

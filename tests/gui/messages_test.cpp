// Several share messages at once on a tab: lines of the entry, or text files dropped on the tab,
// run one after another, each a run of its own; a stop ends them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QUrl>

#include "modes/message_lines.h"
#include "modes/modes.h"
#include "tests/gui/gui_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The messages each run was given, in order, from any thread.
class RunRecord {
public:
    void add(std::string_view url)
    {
        std::lock_guard lock(m_mutex);
        m_urls.emplace_back(url);
    }
    std::vector<std::string> urls() const
    {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_urls;
};

// Counts the end-of-run resets of a panel: each turns its start button on again.
class ResetCount : public QObject {
public:
    explicit ResetCount(QWidget* start) : m_start(start) { start->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && m_start->isEnabled())
            ++m_count;
        return false;
    }

private:
    QWidget* const m_start;
    int m_count = 0;
};

QStringList texts(std::initializer_list<const char*> lines)
{
    QStringList list;
    for (const char* line : lines)
        list << QString::fromUtf8(line);
    return list;
}

// Drops the files on target as a file manager would.
void drop_files(QObject* target, const QStringList& files)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

class SeveralMessages : public ::testing::Test {
protected:
    // A run that logs the message it was given, as its only line.
    RunFn recording_run()
    {
        return [this](const Settings&, RunSink& sink, std::string_view url) {
            sink.clear_stop_request();
            record.add(url);
            sink.print_log("运行：" + std::string(url));
        };
    }

    RunRecord record;
    TempDir temp;
};

// Lines of the entry (LF, CRLF or CR, blank and "#" lines left out) are runs of their own, in
// order, each with its end-of-run reset; one message, whatever line ends it has, runs as before:
// the whole entry text.
TEST_F(SeveralMessages, EntryLinesRunOneAfterAnother)
{
    struct Case {
        const char* entry;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"甲 https://short.test/a/\n乙 https://short.test/b/\n丙 https://short.test/c/",
         {"甲 https://short.test/a/", "乙 https://short.test/b/", "丙 https://short.test/c/"}},
        {"# 我的列表\r\n甲\r\n\r\n  \r\n乙\r\n", {"甲", "乙"}},
        {"甲\r乙", {"甲", "乙"}},
        // One message: exactly what was typed.
        {"甲 https://short.test/a/\n", {"甲 https://short.test/a/\n"}},
        {"# 注\n甲", {"# 注\n甲"}},
        {"  ", {"  "}},
    };
    Tabs tabs(recording_run());
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entry);
            const auto before = record.urls().size();
            ResetCount resets(view.start);
            view.log->clear();
            view.entry->setText(QString::fromUtf8(c.entry));
            view.start->click();
            ASSERT_TRUE(wait_until([&] { return record.urls().size() == before + c.urls.size() && view.idle(); }));
            drain_events();
            const std::vector<std::string> all = record.urls();
            EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.urls);
            EXPECT_EQ(resets.count(), static_cast<int>(c.urls.size()));
            QStringList expected;
            for (const std::string& url : c.urls)
                expected << QString::fromStdString(visible_text("运行：" + url));  // as the log shows it
            EXPECT_EQ(view.log->toPlainText(), expected.join(u'\n') + u'\n');
        }
    }
}

// A stop during one of several messages ends that run with its own stop line, says that the
// others are not run, and starts none of them; the next press runs the entry again from the top.
TEST_F(SeveralMessages, AStopEndsTheRunUnderWayAndStartsNoMore)
{
    Tabs tabs([this](const Settings&, RunSink& sink, std::string_view url) {
        sink.clear_stop_request();
        record.add(url);
        sink.print_log("开始：" + std::string(url));
        if (url != "乙")
            return;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!sink.stop_requested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        sink.print_log("停止下载视频!");
    });
    for (const PanelView& view : tabs.views()) {
        if (view.stop == nullptr)
            continue;
        SCOPED_TRACE(view.name);
        view.log->clear();
        view.entry->setText(QStringLiteral("甲\n乙\n丙\n丁"));
        const auto before = record.urls().size();
        view.start->click();
        ASSERT_TRUE(wait_until([&] { return view.log->toPlainText().endsWith(QStringLiteral("开始：乙\n")); }));
        EXPECT_TRUE(view.running());
        view.stop->click();
        ASSERT_TRUE(wait_until([&] { return view.idle(); }));
        drain_events();
        EXPECT_TRUE(view.idle());
        EXPECT_EQ(log_lines(view.log),
                  texts({"开始：甲", "开始：乙", "停止下载视频!", "已停止，其余的分享消息不再下载"}));
        EXPECT_EQ(record.urls().size(), before + 2);

        // Pressed again: from the top, and the stop left behind does not carry over.
        view.log->clear();
        view.entry->setText(QStringLiteral("甲\n丙"));
        view.start->click();
        ASSERT_TRUE(wait_until([&] { return record.urls().size() == before + 4 && view.idle(); }));
        drain_events();
        EXPECT_EQ(log_lines(view.log), texts({"开始：甲", "开始：丙"}));
    }
}

// A text file of messages dropped on the tab, on its entry or on its log runs its lines one
// after another; lines too long to be a message are said and left out; several files run in the
// order dropped. A file that cannot be read says so; a drop while a run goes on is not taken.
TEST_F(SeveralMessages, DroppedFilesRunTheirLines)
{
    const QString list = QString::fromStdString(temp.str() + "/列表.txt");
    write_file(list.toStdString(),
               "\xEF\xBB\xBF# 列表\r\n甲\r\n\r\n" + std::string(max_message_line_bytes + 1, 'x') + "\r\n乙\r\n");
    const QString more = QString::fromStdString(temp.str() + "/more.txt");
    write_file(more.toStdString(), "丙\n");
    const QString empty = QString::fromStdString(temp.str() + "/empty.txt");
    write_file(empty.toStdString(), "# 什么也没有\n\n");
    Tabs tabs(recording_run());
    for (const PanelView& view : tabs.views()) {
        SCOPED_TRACE(view.name);
        for (QObject* target : {static_cast<QObject*>(view.root), static_cast<QObject*>(view.entry),
                                static_cast<QObject*>(view.log->viewport())}) {
            view.log->clear();
            view.entry->setText(QStringLiteral("原来的"));
            const auto before = record.urls().size();
            drop_files(target, {list, more});
            ASSERT_TRUE(wait_until([&] { return record.urls().size() == before + 3 && view.idle(); }));
            drain_events();
            EXPECT_EQ(log_lines(view.log),
                      texts({"运行：甲", "第4行超过65536字节，不是分享消息，跳过", "运行：乙", "运行：丙"}));
            EXPECT_EQ(view.entry->text(), QStringLiteral("原来的"));  // the drop is not the entry's
        }
        view.log->clear();
        drop_files(view.root, {empty, QString::fromStdString(temp.str())});
        drain_events();
        EXPECT_EQ(log_lines(view.log),
                  QStringList({QString::fromStdString("无法读取分享消息文件 " + temp.str() + "（it is a folder）"),
                               QStringLiteral("文件里没有分享消息")}));
        EXPECT_TRUE(view.idle());
    }

    // While a run goes on, a drop is refused and runs nothing.
    std::atomic<bool> release{false};
    Tabs busy([&](const Settings&, RunSink& sink, std::string_view url) {
        sink.clear_stop_request();
        record.add(url);
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    const PanelView view = busy.views()[1];
    const auto before = record.urls().size() + 1;
    view.entry->setText(QStringLiteral("一个"));
    view.start->click();
    ASSERT_TRUE(wait_until([&] { return record.urls().size() == before; }));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(more)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.root, &enter);
    EXPECT_FALSE(enter.isAccepted());
    drop_files(view.root, {more});
    release = true;
    ASSERT_TRUE(wait_until([&] { return view.idle(); }));
    drain_events();
    EXPECT_EQ(record.urls().size(), before);
}

}  // namespace

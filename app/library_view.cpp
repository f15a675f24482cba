/*
 * Shows the library's folders in a table and runs updates of them, with the reading and updating
 * kept off the UI thread. refresh() and update() each start a detached worker that holds copies or
 * shared pointers of what it needs and answers by calls queued to the view: show_listing() fills
 * the table, and ViewSink turns an update's progress into changes of bar, log and status. The stop
 * flag is used from both threads, hence atomic. An update ends by listing the folders again, and
 * show_running() works out the buttons after a change of run, rows or selection.
 */
#include "app/library_view.h"

#include <iostream>
#include <system_error>
#include <thread>

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "modes/library_update.h"
#include "modes/modes.h"
#include "panels/widget_builders.h"
#include "panels/worker_priority.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/run_folder.h"

namespace {

// Text from a record or the disk as a cell shows it: control and bidi characters escaped.
QString shown(const std::string& text)
{
    return to_qstring(shown_log_line(text));
}

QString kind_of(const LibraryFolder& folder)
{
    // Tested before the record's state, so a link is labelled as one whatever its record says.
    if (folder.link)
        return QStringLiteral("链接（不更新）");
    switch (folder.read.state) {
    case RecordRead::State::missing:
        return QStringLiteral("没有记录");
    case RecordRead::State::damaged:
        return QStringLiteral("记录已损坏");
    case RecordRead::State::read:
        break;
    }
    return folder.read.record.kind == LibraryRecord::Kind::user ? QStringLiteral("用户") : QStringLiteral("合集");
}

QString name_of(const LibraryFolder& folder)
{
    // Without a readable record the folder's own name stands in. A collection's label joins two
    // fields: name "a" and title "b" give "a-b".
    if (folder.read.state != RecordRead::State::read)
        return shown(folder.name);
    const LibraryRecord& record = folder.read.record;
    return shown(record.kind == LibraryRecord::Kind::user ? record.name : record.name + "-" + record.title);
}

QString last_update_of(const LibraryFolder& folder)
{
    // The state is tested before the record's fields are used, and a record that was read may
    // still hold no whole update. The time is shown in the local zone: ended = 0 gives 1970-01-01
    // 00:00 under UTC.
    if (folder.read.state != RecordRead::State::read || !folder.read.record.last_whole)
        return QStringLiteral("从未完整更新");
    return QDateTime::fromSecsSinceEpoch(folder.read.record.last_whole->ended)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// What the update tells, handed to the view on the UI thread in the order told.
class ViewSink final : public RunSink {
public:
    ViewSink(QPointer<LibraryView> view, std::shared_ptr<std::atomic<bool>> stop)
        : m_view(std::move(view)),
          m_stop(std::move(stop))
    {
    }

    void show_user(std::string_view, std::string_view) override {}
    // The view's button only sets the flag; this is where it goes back to false, so an earlier
    // stop stays in force until this call.
    void clear_stop_request() override { m_stop->store(false); }
    bool stop_requested() const override { return m_stop->load(); }

    void videos_handled(std::int64_t handled, std::optional<std::int64_t> total) override
    {
        post([handled, total](LibraryView& view) {
            // An unknown or zero total gives a maximum of 0, which with the minimum of 0 makes Qt
            // show a busy bar. Larger totals are cut to 2^30 to fit an int, and the value never
            // passes the maximum: 5 handled of 3 shows 3.
            view.bar->setMaximum(total && *total > 0 ? static_cast<int>(std::min<std::int64_t>(*total, 1 << 30)) : 0);
            view.bar->setValue(static_cast<int>(std::min<std::int64_t>(handled, view.bar->maximum())));
        });
    }

protected:
    void write_line(std::string_view line) override
    {
        // The line is copied into a QString before posting, since the view of its characters may
        // no longer be valid when the queued call runs.
        post([text = to_qstring(line)](LibraryView& view) {
            append_log(view.log, text);
            // Cuts four characters from each end: "=== 更新 abc ===" has 14, and the 6 from index 4
            // on give "更新 abc".
            if (text.startsWith(QStringLiteral("=== 更新 ")))
                view.status->setText(text.mid(4, text.size() - 8));
        });
    }

private:
    template <typename Fn>
    void post(Fn fn)
    {
        // A view that is gone takes nothing: Qt drops a call queued to a destroyed object.
        if (LibraryView* view = m_view.data())
            QMetaObject::invokeMethod(
                view, [view, fn = std::move(fn)] { fn(*view); }, Qt::QueuedConnection);
    }

    const QPointer<LibraryView> m_view;
    const std::shared_ptr<std::atomic<bool>> m_stop;
};

QPushButton* button(QWidget* parent, const char* text)
{
    return new QPushButton(QString::fromUtf8(text), parent);
}

}  // namespace

LibraryView::LibraryView(QWidget* parent, SettingsFn settings)
    : QDialog(parent),
      table(new QTableWidget(0, 4, this)),
      update_all(button(this, "全部更新")),
      update_selected(button(this, "更新所选")),
      open_selected(button(this, "打开文件夹")),
      stop(button(this, "结束更新")),
      reload(button(this, "刷新")),
      status(new QLabel(this)),
      bar(new QProgressBar(this)),
      log(make_log(this, {})),
      m_settings(std::move(settings)),
      m_stop(std::make_shared<std::atomic<bool>>(false))
{
    setWindowTitle(QStringLiteral("账号库"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("类型"), QStringLiteral("视频数"), QStringLiteral("上次完整更新")});
    // Whole rows are selected whichever cell is clicked, so the selection includes the column 0
    // item that selected() looks for.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->setAccessibleName(QStringLiteral("基础文件夹中的账号和合集"));
    log->setAccessibleName(QStringLiteral("更新的记录"));
    stop->setEnabled(false);
    bar->setTextVisible(false);
    bar->setMaximumHeight(8);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {update_all, update_selected, stop, open_selected, reload})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table, 2);
    layout->addLayout(buttons);
    layout->addWidget(status);
    layout->addWidget(bar);
    layout->addWidget(log, 3);
    resize(600, 500);

    connect(update_all, &QPushButton::clicked, this, [this] { update({}); });
    connect(update_selected, &QPushButton::clicked, this, [this] {
        if (const std::string name = selected(); !name.empty())
            update({name});
    });
    // This only asks: the buttons change back when the worker's final call reaches the view.
    connect(stop, &QPushButton::clicked, this, [this] { m_stop->store(true); });
    connect(reload, &QPushButton::clicked, this, [this] {
        // Lets the count of folders replace the last update's summary in the status line.
        m_summary_shown = false;
        refresh();
    });
    connect(open_selected, &QPushButton::clicked, this, [this] {
        // Without this test an empty name would open the base folder itself.
        if (const std::string name = selected(); !name.empty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(m_base + "/" + name)));
    });
    // The running state is passed back unchanged; only the buttons that need a selected row can
    // change here.
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { show_running(m_running); });
    show_running(false);
    refresh();
}

void LibraryView::refresh()
{
    // Read here on the UI thread; the worker gets its own copy, which returns with the listing so
    // that rows and base folder match.
    const std::string base = m_settings()->folder_name;
    try {
        std::thread([view = QPointer<LibraryView>(this), base] {
            lower_worker_priority();
            LibraryListing listing;
            try {
                listing = list_library(open_folder(base), true);
            } catch (const RunError&) {
                // No base folder yet: an empty library.
            }
            if (LibraryView* alive = view.data())
                QMetaObject::invokeMethod(
                    alive, [alive, listing = std::move(listing), base] { alive->show_listing(listing, base); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        std::cerr << "vidkeep: " << error.what() << '\n';
    }
}

void LibraryView::show_listing(const LibraryListing& listing, const std::string& base)
{
    // Set together with the rows, so opening a folder uses the base they were read from even if
    // the settings have changed since.
    m_base = base;
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(listing.folders.size()));
    int row = 0;
    for (const LibraryFolder& folder : listing.folders) {
        auto* name = new QTableWidgetItem(name_of(folder));
        // The cell's text may be escaped or come from the record, so the real folder name is kept
        // beside it for selected() to return.
        name->setData(Qt::UserRole, to_qstring(folder.name));
        name->setToolTip(shown(base + "/" + folder.name));
        table->setItem(row, 0, name);
        table->setItem(row, 1, new QTableWidgetItem(kind_of(folder)));
        auto* videos = new QTableWidgetItem(QString::number(folder.videos));
        videos->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 2, videos);
        table->setItem(row, 3, new QTableWidgetItem(last_update_of(folder)));
        ++row;
    }
    // A listing that arrives during an update must not overwrite its status, nor the summary left
    // after it.
    if (!m_running && !m_summary_shown)
        status->setText(listing.folders.empty()
                            ? QStringLiteral("基础文件夹中还没有用户或合集")
                            : QStringLiteral("共 %1 个文件夹").arg(static_cast<qsizetype>(listing.folders.size())));
    show_running(m_running);
    emit listed();
}

std::string LibraryView::selected() const
{
    const QList<QTableWidgetItem*> items = table->selectedItems();
    for (const QTableWidgetItem* item : items)
        if (item->column() == 0)
            return item->data(Qt::UserRole).toString().toStdString();
    return {};
}

void LibraryView::show_running(bool running)
{
    m_running = running;
    // Opening a folder needs only a selected row and stays possible during an update; updating the
    // selected one also needs no run under way.
    const bool one = !selected().empty();
    update_all->setEnabled(!running);
    update_selected->setEnabled(!running && one);
    open_selected->setEnabled(one);
    stop->setEnabled(running);
}

void LibraryView::update(const std::vector<std::string>& names)
{
    // One update at a time: the state is set before the worker starts, so a second call on the UI
    // thread returns here.
    if (m_running)
        return;
    show_running(true);
    bar->setRange(0, 0);
    status->setText(QStringLiteral("正在更新…"));
    try {
        // The worker owns the settings it started with, and the stop flag with the view.
        std::thread([view = QPointer<LibraryView>(this), stop_flag = m_stop, kept = m_settings(), names] {
            lower_worker_priority();
            ViewSink sink(view, stop_flag);
            const UpdateSummary summary = update_library(*kept, sink, names);
            // Queued from the same worker thread as the sink's calls, so it runs after the log
            // lines and progress posted before it.
            if (LibraryView* alive = view.data())
                QMetaObject::invokeMethod(
                    alive,
                    [alive, line = to_qstring(update_summary_line(summary))] {
                        // The run is marked as ended first, so the buttons are free again. The
                        // range 0 to 1 with value 0 turns a busy bar into an empty, idle one.
                        alive->show_running(false);
                        alive->bar->setRange(0, 1);
                        alive->bar->setValue(0);
                        alive->status->setText(line);
                        alive->m_summary_shown = true;  // the listing that follows leaves it
                        // Only starts the new listing, whose rows come in a later queued call;
                        // update_ended is emitted without waiting for them.
                        alive->refresh();
                        emit alive->update_ended();
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        append_log(log, to_qstring(std::string(failure_prefix) + error.what()));
        show_running(false);
    }
}

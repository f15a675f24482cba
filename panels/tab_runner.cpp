#include "panels/tab_runner.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "modes/message_lines.h"
#include "modes/modes.h"
#include "panels/panel_frame.h"
#include "panels/run_desktop.h"
#include "panels/run_progress.h"
#include "panels/widget_builders.h"
#include "panels/worker_priority.h"
#include "service/settings.h"

namespace {

// Queues fn to run on the UI thread. All posts of a run go to the same frame, so they are
// carried out in the order they were made.
template <typename Fn>
void post(QWidget* root, Fn fn)
{
    QMetaObject::invokeMethod(root, std::move(fn), Qt::QueuedConnection);
}

void show_running(const TabRunner::Widgets& widgets, bool running)
{
    widgets.start->setEnabled(!running);
    if (widgets.stop != nullptr)
        widgets.stop->setEnabled(running);
}

class PanelSink final : public RunSink {
public:
    PanelSink(const TabRunner& runner, const TabRunner::Widgets& widgets, std::shared_ptr<RunProgress> progress)
        : m_runner(runner),
          m_widgets(widgets),
          m_progress(std::move(progress))
    {
    }

    void show_user(std::string_view nickname, std::string_view video_count) override
    {
        if (m_widgets.username == nullptr || m_widgets.videocount == nullptr)
            return;
        post(m_widgets.root, [w = m_widgets, name = to_qstring(nickname), count = to_qstring(video_count)] {
            w.username->setText(name);
            w.videocount->setText(count);
        });
    }

    void clear_stop_request() override
    {
        if (m_widgets.status_download != nullptr)
            m_widgets.status_download->store(true);
    }

    bool stop_requested() const override
    {
        return m_widgets.status_download != nullptr && !m_widgets.status_download->load();
    }

    void progress(std::uint64_t received, std::optional<std::uint64_t> total) override
    {
        m_progress->bytes(received, total);
    }

    void videos_handled(std::int64_t handled, std::optional<std::int64_t> total) override
    {
        m_progress->videos(handled, total);
    }

    void video_bytes(std::uint64_t bytes) override { m_progress->arrived(bytes); }

    void ended(RunOutcome outcome) override
    {
        failed = outcome == RunOutcome::failed;
        m_progress->ended(outcome == RunOutcome::succeeded && !stop_requested());
    }

    // How the run ended and its last line: what a notification of its end says. Worker thread.
    bool failed = false;
    std::string last_line;

protected:
    // Through the panel's own print_log, on the UI thread.
    void write_line(std::string_view line) override
    {
        last_line = line;
        post(m_widgets.root, [runner = &m_runner, text = std::string(line)] { runner->print_log(text); });
    }

private:
    const TabRunner& m_runner;
    const TabRunner::Widgets m_widgets;
    const std::shared_ptr<RunProgress> m_progress;
};

// The local files of a drag, in order; none when it carries anything else (text, a web address).
std::vector<std::string> local_files(const QMimeData* data)
{
    std::vector<std::string> files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files.push_back(url.toLocalFile().toStdString());
    }
    return files;
}

// Text files dropped anywhere on the tab, its entry and log among them (which would otherwise
// take the file's address as text), go to download_files; while a run goes on, none is taken.
class FileDrops final : public QObject {
public:
    FileDrops(TabRunner& runner, const QPushButton* start, QObject* parent)
        : QObject(parent),
          m_runner(runner),
          m_start(start)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);  // a QDragEnterEvent is one too
            if (local_files(drag->mimeData()).empty())
                return QObject::eventFilter(watched, event);
            if (m_start->isEnabled())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::vector<std::string> files = local_files(drop->mimeData());
            if (files.empty())
                return QObject::eventFilter(watched, event);
            drop->acceptProposedAction();
            m_runner.download_files(files);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    TabRunner& m_runner;
    const QPushButton* const m_start;
};

}  // namespace

TabRunner::TabRunner(const Settings& settings, RunFn run, std::string_view prompt, const Widgets& widgets)
    : m_settings(std::make_shared<const Settings>(settings)),
      m_run(std::move(run)),
      m_prompt(prompt),
      m_widgets(widgets)
{
    // The entry has no label: a screen reader names it by what the tab asks for.
    m_widgets.entry->setAccessibleName(QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size())));
    // Files of share messages may be dropped on the whole tab.
    m_widgets.root->setAcceptDrops(true);
    auto* drops = new FileDrops(*this, m_widgets.start, m_widgets.root);
    for (QObject* target : {static_cast<QObject*>(m_widgets.root), static_cast<QObject*>(m_widgets.entry),
                            static_cast<QObject*>(m_widgets.log->viewport())})
        target->installEventFilter(drops);
    // Enter in the entry is a press of the start button, while that is enabled.
    QObject::connect(m_widgets.entry, &QLineEdit::returnPressed, m_widgets.entry, [this] {
        if (m_widgets.start->isEnabled())
            download();
    });
    // The taskbar button shows what the bar shows.
    QObject::connect(m_widgets.root, &PanelFrame::progress_shown, m_widgets.root,
                     [root = m_widgets.root](const PanelFrame::Progress& bar) {
                         if (bar.shown && !bar.busy)
                             RunDesktop::instance().progress(root, bar.value, bar.maximum);
                     });
}

void TabRunner::use_settings(std::shared_ptr<const Settings> settings)
{
    std::lock_guard lock(m_settings_mutex);
    m_settings = std::move(settings);
}

std::shared_ptr<const Settings> TabRunner::settings() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
}

TabRunner::~TabRunner() = default;

void TabRunner::download()
{
    std::string url = m_widgets.entry->text().toStdString();
    if (url.empty()) {
        print_log(m_prompt);
        return;
    }
    if (holds_several_messages(url)) {
        m_queue.push_back(MessageLines::of_text(url));
        if (const std::optional<std::string> first = next_queued())
            start(*first);
        return;
    }
    start(std::move(url));
}

void TabRunner::download_files(const std::vector<std::string>& files)
{
    if (!m_widgets.start->isEnabled())
        return;
    for (const std::string& file : files) {
        auto lines = MessageLines::of_file(file, false, true);
        if (lines->opened())
            m_queue.push_back(std::move(lines));
        else
            print_log("无法读取分享消息文件 " + file + "（" + lines->problem() + "）");
    }
    if (m_queue.empty())
        return;
    if (const std::optional<std::string> first = next_queued())
        start(*first);
    else
        print_log("文件里没有分享消息");
}

std::optional<std::string> TabRunner::next_queued() const
{
    while (!m_queue.empty()) {
        MessageLines& lines = *m_queue.front();
        if (const std::optional<MessageLines::Line> line = lines.next()) {
            if (!line->too_long)
                return line->text;
            print_log("第" + std::to_string(line->number) + "行超过" + std::to_string(max_message_line_bytes) +
                      "字节，不是分享消息，跳过");
            continue;
        }
        if (!lines.problem().empty())
            print_log("读取分享消息文件失败（" + lines.problem() + "）");
        m_queue.pop_front();
    }
    return std::nullopt;
}

bool TabRunner::start_next_after(bool stopped) const
{
    if (m_queue.empty())
        return false;
    if (stopped) {
        if (next_queued())
            print_log("已停止，其余的分享消息不再下载");
        m_queue.clear();
        return false;
    }
    const std::optional<std::string> next = next_queued();
    if (!next)
        return false;
    start(*next);
    return true;
}

void TabRunner::start(std::string url) const
{
    show_running(m_widgets, true);
    RunDesktop::instance().started(m_widgets.root, m_widgets.root->window());
    try {
        // The worker owns the settings it started with: a change made meanwhile is for later runs.
        std::thread([this, url = std::move(url), kept = settings()] {
            lower_worker_priority();
            run(*kept, url);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread could be had: the run never began, so the panel goes back to idle here.
        print_log(std::string(failure_prefix) + error.what());
        show_running(m_widgets, false);
        m_queue.clear();
        RunDesktop::instance().ended(m_widgets.root, true, QString());
    }
}

void TabRunner::cancel_download()
{
    if (m_widgets.status_download != nullptr)
        *m_widgets.status_download = false;
    RunDesktop::instance().stop_asked(m_widgets.root);
}

void TabRunner::opendir() const
{
    open_base_folder(settings()->folder_name);
}

void TabRunner::print_log(std::string_view line) const
{
    append_log(m_widgets.log, to_qstring(line));
}

void TabRunner::analysis(const std::string& url) const
{
    run(*settings(), url);
}

void TabRunner::run(const Settings& settings, const std::string& url) const
{
    auto progress = std::make_shared<RunProgress>(m_widgets.root);
    PanelSink sink(*this, m_widgets, progress);
    const bool failed = guarded_run(sink,
                                    [&] {
                                        m_run(settings, sink, url);
                                        return RunOutcome::succeeded;
                                    }) == RunOutcome::failed ||
                        sink.failed;
    post(m_widgets.root, [this, progress, failed, line = to_qstring(sink.last_line)] {
        progress->finish();
        show_running(m_widgets, false);
        // The next of several messages starts at once, so that no press comes between them.
        const bool stopped = m_widgets.status_download != nullptr && !m_widgets.status_download->load();
        if (start_next_after(stopped)) {
            RunDesktop::instance().ended(m_widgets.root, failed, line, true);
            return;
        }
        RunDesktop::instance().ended(m_widgets.root, failed, line);
        // A user who went to another window sees that the run is over.
        QApplication::alert(m_widgets.root->window());
    });
}

#include "panels/tab_runner.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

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

}  // namespace

TabRunner::TabRunner(const Settings& settings, RunFn run, std::string_view prompt, const Widgets& widgets)
    : m_settings(std::make_shared<const Settings>(settings)),
      m_run(std::move(run)),
      m_prompt(prompt),
      m_widgets(widgets)
{
    // The entry has no label: a screen reader names it by what the tab asks for.
    m_widgets.entry->setAccessibleName(QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size())));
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

void TabRunner::download()
{
    std::string url = m_widgets.entry->text().toStdString();
    if (url.empty()) {
        print_log(m_prompt);
        return;
    }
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
    post(m_widgets.root, [widgets = m_widgets, progress, failed, line = to_qstring(sink.last_line)] {
        progress->finish();
        show_running(widgets, false);
        RunDesktop::instance().ended(widgets.root, failed, line);
        // A user who went to another window sees that the run is over.
        QApplication::alert(widgets.root->window());
    });
}

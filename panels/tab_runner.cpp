#include "panels/tab_runner.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // Qt's headers below use std::numeric_limits<T>::max()
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "modes/modes.h"
#include "panels/widget_builders.h"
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
    PanelSink(const TabRunner& runner, const TabRunner::Widgets& widgets) : m_runner(runner), m_widgets(widgets) {}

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

protected:
    // Through the panel's own print_log, on the UI thread.
    void write_line(std::string_view line) override
    {
        post(m_widgets.root, [runner = &m_runner, text = std::string(line)] { runner->print_log(text); });
    }

private:
    const TabRunner& m_runner;
    const TabRunner::Widgets m_widgets;
};

// A worker downloads as fast as it can: three of them on a machine with two cores kept the UI
// thread waiting for a core for up to a third of a second. At a lower priority they give way to
// the window whenever it has something to do, and lose nothing while a core is free.
void lower_worker_priority()
{
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // On Linux the nice value belongs to the thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

TabRunner::TabRunner(const Settings& settings, RunFn run, std::string_view prompt, const Widgets& widgets)
    : m_settings(settings),
      m_run(std::move(run)),
      m_prompt(prompt),
      m_widgets(widgets)
{
}

void TabRunner::download()
{
    std::string url = m_widgets.entry->text().toStdString();
    if (url.empty()) {
        print_log(m_prompt);
        return;
    }
    show_running(m_widgets, true);
    try {
        std::thread([this, url = std::move(url)] {
            lower_worker_priority();
            analysis(url);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread could be had: the run never began, so the panel goes back to idle here.
        print_log(std::string(failure_prefix) + error.what());
        show_running(m_widgets, false);
    }
}

void TabRunner::cancel_download()
{
    if (m_widgets.status_download != nullptr)
        *m_widgets.status_download = false;
}

void TabRunner::opendir() const
{
    open_base_folder(m_settings.folder_name);
}

void TabRunner::print_log(std::string_view line) const
{
    append_log(m_widgets.log, to_qstring(line));
}

void TabRunner::analysis(const std::string& url) const
{
    PanelSink sink(*this, m_widgets);
    guarded_run(sink, [&] {
        m_run(m_settings, sink, url);
        return RunOutcome::succeeded;
    });
    post(m_widgets.root, [widgets = m_widgets] { show_running(widgets, false); });
}

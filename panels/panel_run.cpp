#include "panels/panel_run.h"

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
#include "panels/panel_parts.h"

namespace {

// Queues fn to run on the UI thread. All posts of a run go to the same frame, so they are
// carried out in the order they were made.
template <typename Fn>
void post(QWidget* root, Fn fn)
{
    QMetaObject::invokeMethod(root, std::move(fn), Qt::QueuedConnection);
}

void show_running(const PanelLink& link, bool running)
{
    link.start->setEnabled(!running);
    if (link.stop != nullptr)
        link.stop->setEnabled(running);
}

class PanelSink final : public RunSink {
public:
    explicit PanelSink(const PanelLink& link) : m_link(link) {}

    void print_log(std::string_view line) override
    {
        post(m_link.root, [log = m_link.log, text = to_qstring(line)] { append_log(log, text); });
    }

    void show_user(std::string_view nickname, std::string_view video_count) override
    {
        if (m_link.username == nullptr || m_link.videocount == nullptr)
            return;
        post(m_link.root, [link = m_link, name = to_qstring(nickname), count = to_qstring(video_count)] {
            link.username->setText(name);
            link.videocount->setText(count);
        });
    }

    void raise_status_download() override
    {
        if (m_link.status_download != nullptr)
            m_link.status_download->store(true);
    }

    bool status_download() const override
    {
        return m_link.status_download == nullptr || m_link.status_download->load();
    }

private:
    PanelLink m_link;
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

std::string failure_line(std::string_view description)
{
    return std::string(failure_prefix) + std::string(description);
}

}  // namespace

void start_download(const PanelLink& link, const QLineEdit* entry, std::string_view prompt,
                    std::function<void(const std::string&)> analysis)
{
    std::string url = entry->text().toStdString();
    if (url.empty()) {
        append_log(link.log, to_qstring(prompt));
        return;
    }
    show_running(link, true);
    try {
        std::thread([analysis = std::move(analysis), url = std::move(url)] {
            lower_worker_priority();
            analysis(url);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread could be had: the run never began, so the panel goes back to idle here.
        append_log(link.log, to_qstring(failure_line(error.what())));
        show_running(link, false);
    }
}

void run_analysis(const RunFn& run, const Settings& settings, const std::string& url, const PanelLink& link)
{
    PanelSink sink(link);
    try {
        run(settings, sink, url);
    } catch (const std::exception& error) {
        sink.print_log(failure_line(error.what()));
    } catch (...) {
        sink.print_log(failure_line("未知错误"));
    }
    post(link.root, [link] { show_running(link, false); });
}

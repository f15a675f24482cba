/*
 * Keeps one entry per tab with a run under way and works the taskbar's state and percent out
 * afresh from all entries whenever one of them changes. A tab must be given to started first:
 * progress, stop_asked and ended pass over a tab without an entry. The failure flag is kept apart
 * from the entries, so the button can stay in error after the last one is gone.
 */
#include "panels/run_desktop.h"

#include <cmath>
#include <utility>

RunDesktop::RunDesktop(Signals told) : m_signals(std::move(told)) {}

RunDesktop& RunDesktop::instance()
{
    static RunDesktop desktop({show_taskbar_progress, notify_run_ended, keep_system_awake});
    return desktop;
}

void RunDesktop::started(const void* tab, QWidget* window)
{
    if (m_runs.empty()) {
        m_signals.awake(true);
        m_failed = false;
    }
    m_runs[tab] = Run{window, 0, false};
    show(window);
}

void RunDesktop::progress(const void* tab, qint64 value, qint64 maximum)
{
    const auto run = m_runs.find(tab);
    if (run == m_runs.end() || maximum <= 0)
        return;
    // As the bar draws it: the share first, so no count overflows.
    run->second.share = std::fmin(1.0, static_cast<double>(value) / static_cast<double>(maximum));
    show(run->second.window);
}

void RunDesktop::stop_asked(const void* tab)
{
    const auto run = m_runs.find(tab);
    if (run == m_runs.end())
        return;
    run->second.stopping = true;
    show(run->second.window);
}

void RunDesktop::ended(const void* tab, bool failed, const QString& last_line, bool batch_goes_on)
{
    const auto run = m_runs.find(tab);
    if (run == m_runs.end())
        return;
    // Copied out before the erase below, which destroys the entry holding it.
    const QPointer<QWidget> window = run->second.window;
    // The next message's started has replaced the tab's entry by now, so the entry belongs to the
    // new run and must stay.
    if (batch_goes_on) {
        m_failed = m_failed || failed;
        show(window);
        return;
    }
    m_runs.erase(run);
    m_failed = m_failed || failed;
    if (m_runs.empty())
        m_signals.awake(false);
    show(window);
    if (window != nullptr && !window->isActiveWindow())
        m_signals.notify(window, window->windowTitle(), last_line);
}

void RunDesktop::show(QWidget* window)
{
    if (window == nullptr)
        return;
    if (m_runs.empty()) {
        m_signals.taskbar(window, m_failed ? TaskbarState::error : TaskbarState::none, 100);
        return;
    }
    double share = 0;
    bool stopping = false;
    for (const auto& [tab, run] : m_runs) {
        share += run.share;
        stopping = stopping || run.stopping;
    }
    // Two tabs at 0.5 and 1.0 give 100 * 1.5 / 2 = 75; a tab without progress yet counts as 0.
    const int percent = static_cast<int>(std::lround(100 * share / static_cast<double>(m_runs.size())));
    const TaskbarState state = m_failed ? TaskbarState::error : stopping ? TaskbarState::paused : TaskbarState::normal;
    m_signals.taskbar(window, state, percent);
}

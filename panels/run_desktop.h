#pragma once

#include <functional>
#include <map>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "panels/desktop_signals.h"

// The window's runs as the desktop is told of them (desktop_signals.h): the taskbar button shows
// the share of the running tabs' videos (a single video's bytes), paused once a stop was asked
// for, in error after a failed run until a run starts with none under way; the system is kept awake from the
// first run's start to the last one's end; a run that ends while its window is not in front is
// notified with its result line. One per process, on the UI thread.
class RunDesktop {
public:
    // What it tells the desktop through: desktop_signals.h, or a test's recorder.
    struct Signals {
        std::function<void(QWidget*, TaskbarState, int)> taskbar;
        std::function<void(QWidget*, const QString&, const QString&)> notify;
        std::function<void(bool)> awake;
    };
    explicit RunDesktop(Signals told);
    // The program's, telling the desktop_signals.h of its platform.
    static RunDesktop& instance();

    // tab: any pointer that stays the same for the tab (its frame).
    void started(const void* tab, QWidget* window);
    void progress(const void* tab, qint64 value, qint64 maximum);
    void stop_asked(const void* tab);
    // batch_goes_on: the tab's next message has started already (several messages in one press):
    // a failure is kept for the taskbar, and the end is told with the last message's.
    void ended(const void* tab, bool failed, const QString& last_line, bool batch_goes_on = false);

private:
    struct Run {
        QPointer<QWidget> window;
        double share = 0;  // of the run's videos (or bytes) done, 0 to 1
        bool stopping = false;
    };
    void show(QWidget* window);

    const Signals m_signals;
    std::map<const void*, Run> m_runs;
    bool m_failed = false;  // a run failed since the last start
};

#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QToolButton>

#include "app/settings_dialog.h"
#include "app/win.h"
#include "panels/frame_tabs_0.h"
#include "panels/frame_tabs_1.h"
#include "panels/frame_tabs_2.h"
#include "service/settings.h"

// Runs the UI thread's events until pred holds; false if it still does not after limit. The
// limit only keeps a broken test from hanging: nothing here measures time.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets the events posted so far be carried out.
inline void drain_events()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Settings shared by every panel built in the tests; they outlive every run.
inline const Settings& test_settings()
{
    static const Settings settings = [] {
        Settings s;
        s.share_host = "short.test";
        s.folder_name = "/nonexistent/vidkeep-gui-tests";
        return s;
    }();
    return settings;
}

inline std::string to_utf8(const QString& text)
{
    return text.toStdString();
}

inline QStringList log_lines(const QPlainTextEdit* log)
{
    QStringList lines = log->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// The parts every panel has, whatever their field names, for tests that go over all three.
struct PanelView {
    const char* name;
    QWidget* root;
    QLineEdit* entry;
    QPushButton* start;
    QPushButton* stop;  // nullptr on the single-video tab
    QPushButton* open_dir;
    QPlainTextEdit* log;
    std::atomic<bool>* status_download;  // nullptr on the single-video tab
    const char* prompt;

    bool idle() const { return start->isEnabled() && (stop == nullptr || !stop->isEnabled()); }
    bool running() const { return !start->isEnabled() && (stop == nullptr || stop->isEnabled()); }
};

// The three panels on a notebook, each with the given run. On the way out every run still
// going on is asked to stop and waited for, so no worker outlives its panel.
struct Tabs {
    explicit Tabs(const RunFn& run, const Settings& settings = test_settings())
        : tab_0(&notebook, settings, run),
          tab_1(&notebook, settings, run),
          tab_2(&notebook, settings, run)
    {
    }
    // Each panel with its own run, as the window builds them.
    explicit Tabs(const Settings& settings)
        : tab_0(&notebook, settings),
          tab_1(&notebook, settings),
          tab_2(&notebook, settings)
    {
    }
    ~Tabs()
    {
        for (const PanelView& view : views())
            if (view.status_download != nullptr)
                *view.status_download = false;
        wait_until([this] {
            for (const PanelView& view : views())
                if (!view.idle())
                    return false;
            return true;
        });
        drain_events();
    }
    Tabs(const Tabs&) = delete;
    Tabs& operator=(const Tabs&) = delete;

    std::array<PanelView, 3> views()
    {
        return {{
            {"Frame_tabs_0", tab_0.root, tab_0.tk_input_input_share_url, tab_0.tk_button_btn_download, nullptr,
             tab_0.tk_button_btn_savedir, tab_0.tk_text_text_show, nullptr, "请输入视频分享链接"},
            {"Frame_tabs_1", tab_1.root, tab_1.tk_input_share_url, tab_1.tk_button_download,
             tab_1.tk_button_cancel_download, tab_1.tk_button_open_dir, tab_1.tk_text_show, &tab_1.status_download,
             "请输入用户分享链接"},
            {"Frame_tabs_2", tab_2.root, tab_2.tk_input_share_url, tab_2.tk_button_download,
             tab_2.tk_button_cancel_download, tab_2.tk_button_open_dir, tab_2.tk_text_show, &tab_2.status_download,
             "请输入合集分享链接"},
        }};
    }

    QTabWidget notebook;
    Frame_tabs_0 tab_0;
    Frame_tabs_1 tab_1;
    Frame_tabs_2 tab_2;
};

// A run that does nothing: for tests that start no run.
inline void idle_run(const Settings&, RunSink&, std::string_view) {}

// Shows the window and opens its settings dialog by its 设置 button; the dialog, or nullptr.
inline SettingsDialog* show_with_settings(Win& win)
{
    win.root->show();
    win.tk_button_settings->click();
    return win.settings_dialog();
}

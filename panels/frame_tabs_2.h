#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "modes/modes.h"
#include "panels/panel_frame.h"
#include "panels/runner_forwards.h"
#include "panels/tab_runner.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
struct Settings;

// The collection tab: every episode of a collection. Its run tells the author and the
// collection's name in the log, and can be stopped between two videos.
class Frame_tabs_2 : public RunnerForwards<Frame_tabs_2> {
public:
    // The runs use a copy of settings until use_settings.
    Frame_tabs_2(QWidget* notebook, const Settings& settings, RunFn run = collection_run);
    Frame_tabs_2(const Frame_tabs_2&) = delete;
    Frame_tabs_2& operator=(const Frame_tabs_2&) = delete;

    void cancel_download() { runner().cancel_download(); }

    // In creation order, which is also the stacking order.
    PanelFrame* const root;
    QLineEdit* const tk_input_share_url;
    QPushButton* const tk_button_download;
    QPushButton* const tk_button_cancel_download;
    QPushButton* const tk_button_open_dir;
    QPlainTextEdit* const tk_text_show;

    // Raised by each run as its first step, cleared by the stop button.
    std::atomic<bool> status_download{true};

private:
    friend class RunnerForwards<Frame_tabs_2>;
    TabRunner m_runner;  // what the panel does beyond its widgets
};

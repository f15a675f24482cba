#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "modes/modes.h"
#include "panels/panel_frame.h"
#include "panels/runner_forwards.h"
#include "panels/tab_runner.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
struct Settings;

// The user tab: every video a user posted. Its run fills in the nickname and the number of
// videos, and can be stopped between two videos.
class Frame_tabs_1 : public RunnerForwards<Frame_tabs_1> {
public:
    // The runs use a copy of settings until use_settings.
    Frame_tabs_1(QWidget* notebook, const Settings& settings, RunFn run = user_videos_run);
    Frame_tabs_1(const Frame_tabs_1&) = delete;
    Frame_tabs_1& operator=(const Frame_tabs_1&) = delete;

    void cancel_download() { runner().cancel_download(); }

    // In creation order, which is also the stacking order.
    PanelFrame* const root;
    QLineEdit* const tk_input_share_url;
    QLabel* const tk_label_label_username;
    QLineEdit* const tk_input_input_username;
    QLabel* const tk_label_label_videocount;
    QLineEdit* const tk_input_input_videocount;
    QPushButton* const tk_button_download;
    QPushButton* const tk_button_cancel_download;
    QPushButton* const tk_button_open_dir;
    QPlainTextEdit* const tk_text_show;

    // Raised by each run as its first step, cleared by the stop button.
    std::atomic<bool> status_download{true};

private:
    friend class RunnerForwards<Frame_tabs_1>;
    TabRunner m_runner;  // what the panel does beyond its widgets
};

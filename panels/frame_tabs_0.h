#pragma once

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

// The single-video tab. It has no stop button: a run of one video goes on to its end.
class Frame_tabs_0 : public RunnerForwards<Frame_tabs_0> {
public:
    // The runs use a copy of settings until use_settings.
    Frame_tabs_0(QWidget* notebook, const Settings& settings, RunFn run = single_video_run);
    Frame_tabs_0(const Frame_tabs_0&) = delete;
    Frame_tabs_0& operator=(const Frame_tabs_0&) = delete;

    // In creation order, which is also the stacking order.
    PanelFrame* const root;
    QPushButton* const tk_button_btn_download;
    QPushButton* const tk_button_btn_savedir;
    QLineEdit* const tk_input_input_share_url;
    QPlainTextEdit* const tk_text_text_show;

private:
    friend class RunnerForwards<Frame_tabs_0>;
    TabRunner m_runner;  // what the panel does beyond its widgets
};

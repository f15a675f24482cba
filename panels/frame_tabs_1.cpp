/*
 * Builds one panel whose run can be stopped and can fill in two fields beside the buttons. The
 * widgets and the address of status_download go to m_runner, which thereby shares that flag with
 * the panel. The button lambdas capture this and act only on a click, when m_runner is already
 * built.
 */
#include "panels/frame_tabs_1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "panels/widget_builders.h"
#include "service/settings.h"

// status_download is declared before m_runner, so the flag exists before its address is passed and
// outlives m_runner.
Frame_tabs_1::Frame_tabs_1(QWidget* notebook, const Settings& settings, RunFn run)
    : root(make_frame(notebook)),
      tk_input_share_url(make_entry(
          root, sample_share_message(settings, "长按复制此条消息，打开抖音搜索，查看TA的更多作品。", "/2v3tCPA/"),
          {10, 10, 574, 30})),
      tk_label_label_username(make_label(root, "用户名称", {230, 50, 70, 32})),
      tk_input_input_username(make_entry(root, {}, {300, 50, 170, 32})),
      tk_label_label_videocount(make_label(root, "视频总数", {470, 50, 70, 32})),
      tk_input_input_videocount(make_entry(root, {}, {540, 50, 45, 32})),
      tk_button_download(make_button(root, "开始下载", {10, 50, 60, 32}, [this] { download(); })),
      tk_button_cancel_download(make_button(
          root, "结束下载", {80, 50, 60, 32}, [this] { cancel_download(); }, false)),
      tk_button_open_dir(make_button(root, "视频保存路径", {150, 50, 80, 32}, [this] { opendir(); })),
      tk_text_show(make_log(root, {10, 90, 578, 376})),
      m_runner(settings, std::move(run), user_videos_prompt,
               {.root = root,
                .entry = tk_input_share_url,
                .log = tk_text_show,
                .start = tk_button_download,
                .stop = tk_button_cancel_download,
                .status_download = &status_download,
                .username = tk_input_input_username,
                .videocount = tk_input_input_videocount})
{
    // A buddy ties the label to its field, also for assistive technology.
    tk_label_label_username->setBuddy(tk_input_input_username);
    tk_label_label_videocount->setBuddy(tk_input_input_videocount);
    // Follows the screen rather than creation order: both fields were made before the buttons but
    // lie to their right.
    chain_tab_order({tk_input_share_url, tk_button_download, tk_button_cancel_download, tk_button_open_dir,
                     tk_input_input_username, tk_input_input_videocount, tk_text_show});
}

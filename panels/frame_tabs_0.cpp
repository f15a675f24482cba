/*
 * Builds one panel on a frame and hands its widgets to m_runner. The entry gets a sample share
 * message made from the settings. Clicks go through download() and opendir().
 */
#include "panels/frame_tabs_0.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "panels/widget_builders.h"
#include "service/settings.h"

// Members are built in declaration order: root before the widgets made on it, m_runner last
// because it takes their pointers.
Frame_tabs_0::Frame_tabs_0(QWidget* notebook, const Settings& settings, RunFn run)
    : root(make_frame(notebook)),
      tk_button_btn_download(make_button(root, "开始下载", {10, 50, 80, 32}, [this] { download(); })),
      tk_button_btn_savedir(make_button(root, "视频保存路径", {100, 50, 100, 32}, [this] { opendir(); })),
      tk_input_input_share_url(
          make_entry(root,
                     sample_share_message(settings, "1.76 UlP:/ 建议恋爱找印度的谈 他们画的饼会飞# 毕业还得了",
                                          "/2vTes4R/", "复制此链接，打开Dou音搜索，直接观看视频！"),
                     {10, 10, 574, 30})),
      tk_text_text_show(make_log(root, {10, 90, 572, 375})),
      m_runner(
          settings, std::move(run), single_video_prompt,
          {.root = root, .entry = tk_input_input_share_url, .log = tk_text_text_show, .start = tk_button_btn_download})
{
    // The entry is made after the buttons, yet comes first here.
    chain_tab_order({tk_input_input_share_url, tk_button_btn_download, tk_button_btn_savedir, tk_text_text_show});
}

/*
 * Builds one panel with a share-message entry, three buttons and a log, then hands them to
 * m_runner. The stop button and the address of status_download go along, so a run can be ended
 * early. No name or count field is passed, since this panel has none.
 */
#include "panels/frame_tabs_2.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "panels/widget_builders.h"
#include "service/settings.h"

// The declaration order in the class must keep root first and m_runner last, whatever order this
// list is written in.
Frame_tabs_2::Frame_tabs_2(QWidget* notebook, const Settings& settings, RunFn run)
    : root(make_frame(notebook)),
      tk_input_share_url(make_entry(
          root,
          sample_share_message(
              settings, "1- 1.79 bnq:/ 我正在看【搞笑类合集】长按复制此条消息，打开抖音搜索，一起看合集~", "/jb9NKPt/"),
          {10, 10, 574, 30})),
      tk_button_download(make_button(root, "开始下载", {10, 50, 60, 32}, [this] { download(); })),
      tk_button_cancel_download(make_button(
          root, "结束下载", {80, 50, 60, 32}, [this] { cancel_download(); }, false)),
      tk_button_open_dir(make_button(root, "视频保存路径", {150, 50, 80, 32}, [this] { opendir(); })),
      tk_text_show(make_log(root, {10, 90, 578, 376})),
      m_runner(settings, std::move(run), collection_prompt,
               {.root = root,
                .entry = tk_input_share_url,
                .log = tk_text_show,
                .start = tk_button_download,
                .stop = tk_button_cancel_download,
                .status_download = &status_download})
{
    chain_tab_order(
        {tk_input_share_url, tk_button_download, tk_button_cancel_download, tk_button_open_dir, tk_text_show});
}

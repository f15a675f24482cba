#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <QRect>
#include <QString>

class PanelFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
struct Settings;

// Widget builders shared by the three tab panels. Every widget is placed at an absolute pixel
// position inside the panel's frame; a widget made later lies on top of an earlier one.

// The panel's frame, created with the notebook as parent.
PanelFrame* make_frame(QWidget* notebook);
QLineEdit* make_entry(QWidget* frame, const QString& text, const QRect& geometry);
QLabel* make_label(QWidget* frame, const QString& text, const QRect& geometry);
QPushButton* make_button(QWidget* frame, const QString& text, const QRect& geometry, std::function<void()> action,
                         bool enabled = true);
// The log area: plain text, editable by the user like the entries. Tab leaves it, as it leaves
// the entries, so that the keyboard goes round the whole window.
QPlainTextEdit* make_log(QWidget* frame, const QRect& geometry);

// Tab goes through widgets in this order: a panel's reading order (top to bottom, then left to
// right), whatever the order they were made in.
void chain_tab_order(std::initializer_list<QWidget*> widgets);

// A sample share message of the service: before, a blank, the short link
// "https://" + share_host + path and, where after is not empty, a blank and after.
QString sample_share_message(const Settings& settings, std::string_view before, std::string_view path,
                             std::string_view after = {});

// Appends line and a line feed at the end of the log with the "odd" format (background
// #ffffff). The view keeps showing what it showed, unless the logs follow their newest line
// and the view was at the end: then it shows the new line. Nothing is ever cleared. UI thread
// only.
void append_log(QPlainTextEdit* log, const QString& line);
// Whether every log follows its newest line while its view is at the end (设置's 日志跟随最新一行);
// off at start. UI thread only.
void set_logs_follow_newest(bool follow);

// The open-folder action: creates the base folder (one level) when it is missing, then opens
// it in the desktop's file manager. A folder that cannot be made is said on stderr, in one line;
// a desktop without a file manager is not (open_files_quietly).
void open_base_folder(const std::string& folder_name);

QString to_qstring(std::string_view text);

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "storage/library_record.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
struct Settings;

// The library: the accounts and collections of the base folder (their folders' records), one row
// each with its name, whether a user or a collection, the videos on disk and its last whole
// update; 全部更新 brings them all up to date, 更新所选 the one selected, 打开文件夹 opens its
// folder. An update runs on a worker of its own, like a tab's run, with this view's log and bar,
// and 结束更新 stops it between two videos; the tabs stay free meanwhile. Closing the view only
// hides it: an update under way goes on, and closing the main window keeps its whole videos as
// the tabs' runs do. UI thread only.
class LibraryView : public QDialog {
    Q_OBJECT
public:
    using SettingsFn = std::function<std::shared_ptr<const Settings>()>;

    // settings: those of the runs started now (the settings dialog may change them).
    LibraryView(QWidget* parent, SettingsFn settings);

    // Lists the base folder again, on a worker; the table shows it once read.
    void refresh();
    // Updates every folder (names empty) or those named.
    void update(const std::vector<std::string>& names);
    // The folder of the selected row, or "".
    std::string selected() const;
    bool running() const { return m_running; }

    QTableWidget* const table;
    QPushButton* const update_all;
    QPushButton* const update_selected;
    QPushButton* const open_selected;
    QPushButton* const stop;
    QPushButton* const reload;
    QLabel* const status;
    QProgressBar* const bar;
    QPlainTextEdit* const log;

signals:
    // The table shows a new listing; an update ended (after its last line).
    void listed();
    void update_ended();

private:
    void show_listing(const LibraryListing& listing, const std::string& base);
    void show_running(bool running);

    const SettingsFn m_settings;
    // Shared with the update's worker, which may outlive a run of the view's buttons.
    const std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_running = false;
    bool m_summary_shown = false;  // the status line sums up the last update, until 刷新
    std::string m_base;  // the base folder the table lists
};

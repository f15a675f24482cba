#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MessageLines;
class PanelFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class RunSink;
struct Settings;

// A tab's run: its mode's entry point in modes/, or a stand-in in the tests.
using RunFn = std::function<void(const Settings&, RunSink&, std::string_view)>;

// What the three tab panels do beyond building their widgets, written once: starting a run on
// a worker, the stop request, the log, the run's progress bar, the open-folder action. Each
// panel keeps one and its download, cancel_download, opendir, print_log and analysis hand over
// to it.
//
// The widgets are touched on the UI thread only; the flag is the one value that the worker reads
// and writes itself. The panel outlives its runs: the window is never torn down while the
// process goes on.
class TabRunner {
public:
    struct Widgets {
        PanelFrame* root = nullptr;  // the panel's frame: the worker's posts are queued to it
        QLineEdit* entry = nullptr;  // the share message
        QPlainTextEdit* log = nullptr;
        QPushButton* start = nullptr;
        QPushButton* stop = nullptr;  // user and collection tabs
        std::atomic<bool>* status_download = nullptr;  // user and collection tabs
        QLineEdit* username = nullptr;  // user tab
        QLineEdit* videocount = nullptr;  // user tab
    };

    // The runs use a copy of settings until use_settings; prompt is what an empty entry logs.
    TabRunner(const Settings& settings, RunFn run, std::string_view prompt, const Widgets& widgets);
    ~TabRunner();
    TabRunner(const TabRunner&) = delete;
    TabRunner& operator=(const TabRunner&) = delete;

    // The start button (or Enter in the entry while the button is enabled), on the UI thread. An
    // empty entry only logs the prompt. Otherwise the start button is disabled, the stop button
    // (if any) enabled, and a detached worker runs the whole entry text with the settings of the
    // moment, which it keeps to its end. An entry of several share messages (two lines or more
    // that are not blank or "#", see MessageLines) runs them one after another instead, each a
    // run of its own with its lines and its end-of-run reset; a stop ends the run under way and
    // starts no more.
    void download();
    // Text files of share messages, one a line (UTF-8 names; dropped on the tab): their messages
    // run one after another as an entry of several does. Nothing while a run goes on. UI thread.
    void download_files(const std::vector<std::string>& files);
    // The stop button: clears status_download; the run stops at its next check.
    void cancel_download();
    // Creates the base folder of the settings (one level) when it is missing and opens it in the
    // desktop's file manager. A failure goes to stderr only.
    void opendir() const;
    // The settings of the runs started from now on; a run under way keeps its own. UI thread.
    void use_settings(std::shared_ptr<const Settings> settings);
    std::shared_ptr<const Settings> settings() const;
    // Appends one line to the log. UI thread.
    void print_log(std::string_view line) const;
    // The run, on its worker, with a sink that hands every widget change to the UI thread in the
    // order issued; the end-of-run reset is handed over last, whatever happened. It empties the
    // progress bar and, when the window is not the active one, asks for the user's attention.
    void analysis(const std::string& url) const;

private:
    void run(const Settings& settings, const std::string& url) const;
    // Starts a run of url on a worker. UI thread.
    void start(std::string url) const;
    // The next message of the queue, lines that are none logged and left out. UI thread.
    std::optional<std::string> next_queued() const;
    // At a run's end-of-run reset: the next queued message starts, unless the run was stopped;
    // false when none did. UI thread.
    bool start_next_after(bool stopped) const;

    // The messages still to run after the one under way, in order. UI thread only; changed by
    // the end of a run, which is posted by a const run.
    mutable std::deque<std::unique_ptr<MessageLines>> m_queue;
    mutable std::mutex m_settings_mutex;  // analysis may be called on any thread
    std::shared_ptr<const Settings> m_settings;
    const RunFn m_run;
    const std::string_view m_prompt;
    const Widgets m_widgets;
};

#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "modes/run_sink.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;
struct Settings;

// A tab's run: its mode's entry point in modes/, or a stand-in in the tests.
using RunFn = std::function<void(const Settings&, RunSink&, std::string_view)>;

// What a run reaches on its panel. The widgets are touched on the UI thread only; the flag is
// the one value that the worker reads and writes itself. The panel outlives its runs: the
// window is never torn down while the process goes on.
struct PanelLink {
    QWidget* root = nullptr;  // the panel's frame: posts are queued to it
    QPlainTextEdit* log = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;  // user and collection tabs
    std::atomic<bool>* status_download = nullptr;  // user and collection tabs
    QLineEdit* username = nullptr;  // user tab
    QLineEdit* videocount = nullptr;  // user tab
};

// The start button's action, on the UI thread. An empty entry only logs prompt. Otherwise the
// start button is disabled, the stop button (if any) enabled, and a detached worker calls
// analysis with the whole entry text.
void start_download(const PanelLink& link, const QLineEdit* entry, std::string_view prompt,
                    std::function<void(const std::string&)> analysis);

// A panel's analysis, on its worker: runs run with a sink that hands every widget change to
// the UI thread, in the order issued. An exception escaping run is logged as the failure
// line. The end-of-run reset is handed over last, whatever happened.
void run_analysis(const RunFn& run, const Settings& settings, const std::string& url, const PanelLink& link);

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "panels/tab_runner.h"

struct Settings;

// What every panel does through its TabRunner, said once for the three. Panel keeps the runner
// as its member m_runner (made after its widgets, which the runner is given) and makes this
// class its friend.
template <class Panel>
class RunnerForwards {
public:
    void download() { runner().download(); }
    void opendir() { runner().opendir(); }
    void print_log(std::string_view log) { runner().print_log(log); }  // UI thread
    void analysis(const std::string& url) { runner().analysis(url); }  // the worker
    // The settings of the runs started from now on; a run under way keeps its own.
    void use_settings(std::shared_ptr<const Settings> settings) { runner().use_settings(std::move(settings)); }
    std::shared_ptr<const Settings> settings() const { return runner().settings(); }

protected:
    TabRunner& runner() { return static_cast<Panel*>(this)->m_runner; }
    const TabRunner& runner() const { return static_cast<const Panel*>(this)->m_runner; }
};

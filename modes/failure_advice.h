#pragma once

// What a failure line says the user can do, and how the line is put together with it.

#include <string>
#include <string_view>
#include <vector>

#include "service/run_error.h"

// The window's words for advice: its buttons, tabs and settings by their labels. "" for none.
std::string window_advice(Advice advice);

// The lines that report a failure of description: "下载失败：" + description, followed by
// "，" + advice where there is advice. A description of a fixed form (a missing member, "'location'")
// stands exactly as it is: the advice then comes on a line of its own, before it.
std::vector<std::string> failure_lines(std::string_view description, const std::string& advice);

// Ends a run whose link led to address, a page without the id the run reads: a page of another
// tab's kind says so, with that tab as the advice; any other gives description.
[[noreturn]] void throw_not_this_tab(std::string_view address, const std::string& description);

// The description and advice of the exception being handled (inside a catch block): RunError's
// own, else what() or "未知错误" without advice.
struct FailureReport {
    std::string description;
    Advice advice = Advice::none;
};
FailureReport current_failure();

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modes/modes.h"

// Whether a run's log holds exactly one failure line (one that begins with "下载失败："), as
// every failed run's does; the message shows the whole log otherwise.
inline ::testing::AssertionResult one_failure_line(const std::vector<std::string>& lines)
{
    const auto failures =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(failure_prefix); });
    if (failures == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures << " failure lines in the log:\n"
                                         << ::testing::PrintToString(lines);
}

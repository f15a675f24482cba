#pragma once

#include <cstdint>
#include <vector>

#include "service/settings.h"

// Local midnight of the first day of every month from January of first_year to December of
// last_year, in milliseconds since the epoch, under the computer's time zone and its daylight
// saving rules for each date.
std::vector<std::int64_t> month_starts_ms(int first_year, int last_year);

// The month windows of the months first to last, both included: local midnight of the first of
// each of them and of the month after last, in milliseconds since the epoch as month_starts_ms
// gives them; one point more than there are months. Nothing when last is before first.
std::vector<std::int64_t> month_window_starts_ms(YearMonth first, YearMonth last);

// The month of now in local time: settings.fixed_now where set, else the clock's (the month at
// UTC for a moment that local time cannot convert).
YearMonth current_month(const Settings& settings);

// The months a user run asks for under settings.options.months. A range that asks for none
// throws RunError (the front ends refuse one before the run).
MonthSpan user_run_months(const Settings& settings);

// The line a user run logs after the profile line when a range is set, naming its months.
std::string months_line(MonthSpan span);

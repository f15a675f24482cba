#pragma once

#include <cstdint>
#include <vector>

// Local midnight of the first day of every month from January of first_year to December of
// last_year, in milliseconds since the epoch, under the computer's time zone and its daylight
// saving rules for each date.
std::vector<std::int64_t> month_starts_ms(int first_year, int last_year);

/*
 * Walks the months in order and lets mktime convert each, so neighbouring entries bound one month.
 */
#include "modes/time_points.h"

#include <ctime>

#include "service/run_error.h"

std::vector<std::int64_t> month_starts_ms(int first_year, int last_year)
{
    std::vector<std::int64_t> points;
    for (int year = first_year; year <= last_year; ++year) {
        for (int month = 1; month <= 12; ++month) {
            std::tm local{};
            // tm counts years from 1900 and months from 0, so March 2018 becomes 118 and 2.
            local.tm_year = year - 1900;
            local.tm_mon = month - 1;
            local.tm_mday = 1;
            local.tm_isdst = -1;  // let the zone's rules decide
            const std::time_t seconds = std::mktime(&local);
            if (seconds == static_cast<std::time_t>(-1))
                throw RunError("无法换算本地时间 " + std::to_string(year) + "-" + std::to_string(month) + "-01");
            points.push_back(static_cast<std::int64_t>(seconds) * 1000);
        }
    }
    // Empty when first_year is after last_year.
    return points;
}

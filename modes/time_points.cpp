/*
 * Turns calendar months into the millisecond instants that bound queries, and settles which months
 * a run covers. Both point lists step month by month through one conversion, which relies on the C
 * runtime's local time zone and throws when it fails. The span chosen from the settings is what
 * the window list and the log line are then built from.
 */
#include "modes/time_points.h"

#include <chrono>
#include <ctime>

#include "service/platform.h"
#include "service/run_error.h"

namespace {

// Local midnight of the first of month, in milliseconds since the epoch.
std::int64_t month_start_ms(YearMonth month)
{
    std::tm local{};
    // tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    local.tm_year = month.year - 1900;
    local.tm_mon = month.month - 1;
    local.tm_mday = 1;
    local.tm_isdst = -1;  // let the zone's rules decide
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1))
        throw RunError("无法换算本地时间 " + year_month_text(month) + "-01");
    // Widened before multiplying, so the product is computed in 64 bits whatever the size of
    // time_t.
    return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace

std::vector<std::int64_t> month_starts_ms(int first_year, int last_year)
{
    std::vector<std::int64_t> points;
    for (YearMonth month{first_year, 1}; month.year <= last_year; month = next_month(month))
        points.push_back(month_start_ms(month));
    return points;
}

std::vector<std::int64_t> month_window_starts_ms(YearMonth first, YearMonth last)
{
    std::vector<std::int64_t> points;
    if (last < first)
        return points;
    points.reserve(static_cast<std::size_t>(months_between(first, last)) + 1);
    // Runs one month past last because each window ends where the next begins: 2024-11 to 2025-01
    // gives four points, the final one being 2025-02-01.
    for (YearMonth month = first; month <= next_month(last); month = next_month(month))
        points.push_back(month_start_ms(month));
    return points;
}

YearMonth current_month(const Settings& settings)
{
    const std::time_t now = settings.fixed_now ? static_cast<std::time_t>(*settings.fixed_now) : std::time(nullptr);
    std::tm local{};
    if (local_time(now, local))
        return {local.tm_year + 1900, local.tm_mon + 1};
    // A moment the C runtime cannot convert (none of its years): the month at UTC.
    using namespace std::chrono;
    // floor rounds towards the earlier day, so one second before the epoch falls in 1969-12;
    // truncation would put it in 1970-01.
    const year_month_day day{floor<days>(sys_seconds{seconds{now}})};
    return {static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month()))};
}

MonthSpan user_run_months(const Settings& settings)
{
    const MonthRange& range = settings.options.months;
    // With no range set, the default span is returned without consulting the clock.
    if (!range.is_set())
        return {default_first_month, default_last_month};
    const YearMonth current = current_month(settings);
    if (const std::optional<MonthSpan> span = months_asked(range, current))
        return *span;
    // Reached only when the range holds no month. An open start is named by its default; without
    // an end, the current month is the bound reported.
    const std::string from = year_month_text(range.from.value_or(default_first_month));
    if (range.to)
        throw RunError("时间范围里没有月份：结束月份 " + year_month_text(*range.to) + " 早于起始月份 " + from);
    throw RunError("时间范围里没有月份：起始月份 " + from + " 晚于本月 " + year_month_text(current));
}

std::string months_line(MonthSpan span)
{
    return "按时间范围查询：" + year_month_text(span.first) + " 至 " + year_month_text(span.last) + "，共" +
           std::to_string(months_between(span.first, span.last)) + "个月";
}

#include "service/settings.h"

#include <algorithm>
#include <charconv>

#include "service/platform.h"
#include "service/text_rules.h"

namespace {

std::string env_or(const char* name, std::string fallback)
{
    std::string value = environment_text(name);
    if (value.empty())
        return fallback;
    return value;
}

// The number in the variable name, or fallback where it is unset, empty or not valid.
int env_number(const char* name, int fallback, int low, int high, std::vector<std::string>& complaints)
{
    // Unset and empty look the same here, and neither causes a complaint.
    const std::string text = env_or(name, "");
    if (text.empty())
        return fallback;
    if (const std::optional<int> number = parse_option_number(text, low, high))
        return *number;
    // For example "VIDKEEP_KEEP_GOING=yes is not a whole number from 0 to 1; using 0".
    complaints.push_back(std::string(name) + "=" + text + " is not " + option_number_range(low, high) + "; using " +
                         std::to_string(fallback));
    return fallback;
}

}  // namespace

const std::string_view default_post_signature =
    "_02B4Z6wo00f01.Kq9mAAAIDBhxZ3yLr3vQW8sR-ke5XgA7nPjc2TwHdF4uMbGt1iLsEoVzNy0Ra6Km."
    "xQp9Ju8Wf3Hn-Dc7Yb_5Tv2Lg4Mk6Pz1Sr0Ej8Ia3Uo9Qd7Cw2Fx5Bh_4Nl6Gy1Oq3V";

Settings Settings::from_environment()
{
    Settings s;
    s.api_host = env_or("VIDKEEP_API_HOST", s.api_host);
    s.play_host = env_or("VIDKEEP_PLAY_HOST", s.play_host);
    s.share_host = env_or("VIDKEEP_SHARE_HOST", s.share_host);
    s.post_signature = std::string(default_post_signature);
    s.folder_name = env_or("VIDKEEP_BASE_DIR", default_folder_name());
    s.ca_bundle = env_or("CURL_CA_BUNDLE", "");
    if (const std::optional<int> seconds = parse_option_number(env_or("VIDKEEP_STALL_TIMEOUT", ""), 1, 3600))
        s.stall_timeout = std::chrono::seconds(*seconds);
    // Ten digits at most: up to the year 2286, which every C runtime converts.
    if (const std::optional<std::uint64_t> now = parse_decimal(env_or("VIDKEEP_NOW", ""), 10))
        s.fixed_now = static_cast<std::int64_t>(*now);
    return s;
}

YearMonth next_month(YearMonth month)
{
    return month.month == 12 ? YearMonth{month.year + 1, 1} : YearMonth{month.year, month.month + 1};
}

YearMonth previous_month(YearMonth month)
{
    return month.month == 1 ? YearMonth{month.year - 1, 12} : YearMonth{month.year, month.month - 1};
}

std::int64_t months_between(YearMonth first, YearMonth last)
{
    const std::int64_t count =
        (std::int64_t{last.year} - first.year) * 12 + (std::int64_t{last.month} - first.month) + 1;
    return std::max<std::int64_t>(count, 0);
}

std::optional<YearMonth> parse_year_month(std::string_view text)
{
    if (text.size() != 7 || text[4] != '-')
        return std::nullopt;
    const std::optional<int> year = parse_option_number(text.substr(0, 4), min_month_year, max_month_year);
    const std::optional<int> month = parse_option_number(text.substr(5), 1, 12);
    if (!year || !month)
        return std::nullopt;
    return YearMonth{*year, *month};
}

std::string year_month_text(YearMonth month)
{
    std::string text = std::to_string(month.year) + "-";
    if (month.month < 10)
        text += '0';
    return text + std::to_string(month.month);
}

std::string year_month_rule()
{
    return "a month YYYY-MM (a year " + std::to_string(min_month_year) + " to " + std::to_string(max_month_year) +
           ", a month 01 to 12)";
}

std::optional<MonthSpan> months_asked(const MonthRange& range, YearMonth current)
{
    if (!range.is_set())
        return MonthSpan{default_first_month, default_last_month};
    const MonthSpan span{range.from.value_or(default_first_month), range.to.value_or(current)};
    if (span.last < span.first)
        return std::nullopt;
    return span;
}

std::string month_range_problem(const MonthRange& range, YearMonth current)
{
    if (months_asked(range, current))
        return "";
    const std::string from = "--from " + year_month_text(range.from.value_or(default_first_month));
    if (range.to)
        return "--to " + year_month_text(*range.to) + " is before " + from;
    return from + " is after the current month, " + year_month_text(current);
}

std::optional<int> parse_option_number(std::string_view text, int low, int high)
{
    // from_chars alone would accept "-5" and stop quietly at the "x" of "5x". This lets only
    // digits through, so signs and blanks are refused, while leading zeros are fine: "007" is 7.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The error covers digits too many for an int, where number is left unchanged at 0 and could
    // otherwise pass a range that includes 0.
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

std::string option_number_range(int low, int high)
{
    return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

RunOptions run_options_from_environment(std::vector<std::string>& complaints, const RunOptions& base)
{
    RunOptions options = base;
    options.jobs = env_number("VIDKEEP_JOBS", base.jobs, 1, RunOptions::max_jobs, complaints);
    options.retries = env_number("VIDKEEP_RETRIES", base.retries, 0, RunOptions::max_retries, complaints);
    options.connections =
        env_number("VIDKEEP_CONNECTIONS", base.connections, 1, RunOptions::max_connections, complaints);
    options.archive = env_or("VIDKEEP_ARCHIVE", base.archive);
    options.keep_going = env_number("VIDKEEP_KEEP_GOING", base.keep_going ? 1 : 0, 0, 1, complaints) == 1;
    options.skip_saved = env_number("VIDKEEP_SKIP_SAVED", base.skip_saved ? 1 : 0, 0, 1, complaints) == 1;
    return options;
}

bool is_proxy_address(std::string_view text)
{
    std::string_view rest;
    // The size must exceed the scheme's, so something has to follow it. When no scheme matches,
    // rest stays empty and is refused below.
    for (const std::string_view scheme : {"http://", "https://", "socks5h://"})
        if (text.size() > scheme.size() && iequals(text.substr(0, scheme.size()), scheme))
            rest = text.substr(scheme.size());
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    // The last colon separates the port, so "[::1]:1080" splits into "[::1]" and "1080". A port is
    // required, even where the scheme has a usual one.
    const std::size_t colon = rest.rfind(':');
    if (rest.empty() || colon == std::string_view::npos || !parse_option_number(rest.substr(colon + 1), 1, 65535))
        return false;
    const std::string_view host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    // A host name or IPv4 address. User details ahead of the host are refused, since neither "@"
    // nor a further ":" is allowed.
    return !host.empty() && host.front() != '-' && host.front() != '.' &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                      (c >= 'A' && c <= 'Z');
           });
}

namespace {

std::string too_big_text()
{
    return "is larger than " + std::to_string(max_settings_file_bytes >> 20) + " MiB";
}

// The bytes read (up to the limit and a byte) as got's, unless the file grew past the limit
// meanwhile.
void keep_read(SettingsFileBytes& got, std::string buffer)
{
    if (buffer.size() > max_settings_file_bytes) {
        got.problem = too_big_text();
        return;
    }
    buffer.shrink_to_fit();
    got.bytes = std::move(buffer);
}

}  // namespace

SettingsFileBytes read_settings_file(const std::filesystem::path& file)
{
    SettingsFileBytes got;
    SmallFile read = read_small_file(file, max_settings_file_bytes);
    switch (read.state) {
    case SmallFile::State::read:
        keep_read(got, std::move(read.bytes));
        break;
    case SmallFile::State::missing:
        got.missing = true;
        break;
    case SmallFile::State::not_opened:
        got.problem = "cannot be opened";
        break;
    case SmallFile::State::not_regular:
        got.problem = "is not a regular file";
        break;
    case SmallFile::State::too_large:
        got.problem = too_big_text();
        break;
    }
    return got;
}

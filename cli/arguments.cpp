/*
 * Turns the argument list into one ParsedArguments in a single pass from left to right. Flags that
 * take a value are looked up in a table of setters, each of which checks its text and writes into
 * the shared result. The remaining words are only collected during the pass and read as mode and
 * messages after it, so flags may stand before or after the mode. Checks that involve more than
 * one argument also wait for the end of the pass. A mistake returns a fresh result, so nothing of
 * the flags read so far leaks into it.
 */
#include "cli/arguments.h"

#include <optional>
#include <string_view>
#include <utility>

namespace {

constexpr std::pair<std::string_view, CliMode> mode_names[] = {
    {"single", CliMode::single},
    {"user", CliMode::user},
    {"collection", CliMode::collection},
    {"update", CliMode::update},
};

// The flags that take a value: "--name VALUE" or "--name=VALUE".
struct ValueFlag {
    // Holds the leading dashes but no "=", since the parser compares an argument both with the
    // bare name and with the name followed by "=".
    std::string_view name;
    // Sets what the value says; returns the usage error's reason, or "" when the value fits.
    std::string (*set)(ParsedArguments&, const std::string& value);
};

// Field and bounds are template arguments so that each instance is a plain function that fits
// ValueFlag::set. A refused value leaves the field as it was.
template <int RunOptions::*Field, int Low, int High>
std::string set_number(ParsedArguments& parsed, const std::string& value)
{
    const std::optional<int> number = parse_option_number(value, Low, High);
    if (!number)
        return "\"" + value + "\" is not " + option_number_range(Low, High);
    parsed.options.*Field = *number;
    return "";
}

// A file or folder name into field, which may not be empty; what names it in the reason.
std::string set_name(std::string& field, const std::string& value, const char* what)
{
    // An empty value is refused here because an empty batch_file or base_dir in the result means
    // that the flag was not given; "--batch-file=" would otherwise pass silently for no batch
    // file.
    if (value.empty())
        return std::string(what) + " is empty";
    field = value;
    return "";
}

std::string set_archive(ParsedArguments& parsed, const std::string& value)
{
    return set_name(parsed.options.archive, value, "the archive's file name");
}

std::string set_batch_file(ParsedArguments& parsed, const std::string& value)
{
    return set_name(parsed.batch_file, value, "the batch file's name");
}

std::string set_base_dir(ParsedArguments& parsed, const std::string& value)
{
    return set_name(parsed.base_dir, value, "the base folder's name");
}

std::string set_proxy(ParsedArguments& parsed, const std::string& value)
{
    if (!is_proxy_address(value))
        return "\"" + value + "\" is not " + std::string(proxy_address_rule);
    parsed.options.proxy = value;
    return "";
}

std::string set_from(ParsedArguments& parsed, const std::string& value)
{
    const std::optional<YearMonth> month = parse_year_month(value);
    if (!month)
        return "\"" + value + "\" is not " + year_month_rule();
    parsed.options.months.from = month;
    return "";
}

std::string set_to(ParsedArguments& parsed, const std::string& value)
{
    MonthRange& months = parsed.options.months;
    // A month and "now" exclude each other, so each branch undoes what the other sets. With --to
    // given twice, first a month and then "now", to ends empty and to_now true; the other way
    // round, to holds the month and to_now is false.
    if (value == "now") {
        months.to.reset();
        months.to_now = true;
        return "";
    }
    const std::optional<YearMonth> month = parse_year_month(value);
    if (!month)
        return "\"" + value + "\" is not " + year_month_rule() + " or \"now\"";
    months.to = month;
    months.to_now = false;
    return "";
}

constexpr ValueFlag value_flags[] = {
    {"--jobs", set_number<&RunOptions::jobs, 1, RunOptions::max_jobs>},
    {"--retries", set_number<&RunOptions::retries, 0, RunOptions::max_retries>},
    {"--connections", set_number<&RunOptions::connections, 1, RunOptions::max_connections>},
    {"--archive", set_archive},
    {"--proxy", set_proxy},
    {"--from", set_from},
    {"--to", set_to},
    {"--batch-file", set_batch_file},
    {"--base-dir", set_base_dir},
};

// Starts from a default result on purpose: the caller gets the kind and the reason, and no options
// from an unfinished pass.
ParsedArguments ends_with(ParsedArguments::Kind kind, std::string error = {})
{
    ParsedArguments parsed;
    parsed.kind = kind;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& arguments)
{
    using Kind = ParsedArguments::Kind;
    // Views into arguments, which outlives this call's use of them; what goes into the result is
    // copied into strings.
    std::vector<std::string_view> words;
    ParsedArguments parsed;  // what the flags set
    RunOptions& options = parsed.options;
    // Set by the first "--". Every later argument is then a plain word, even a second "--" or
    // something spelled like a flag.
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const ValueFlag* flag = nullptr;
        std::optional<std::string> value;
        if (!options_end) {
            // arg stays bound to the flag after ++i below, so the rest of the table is still
            // compared with the flag, not with its value.
            for (const ValueFlag& f : value_flags) {
                if (arg == f.name) {
                    flag = &f;
                    // The next argument is the value whatever it looks like: "--archive --jobs"
                    // names the archive "--jobs". When the flag comes last, value stays unset,
                    // which is reported below.
                    if (i + 1 < arguments.size())
                        value = arguments[++i];
                } else if (arg.starts_with(std::string(f.name) + "=")) {
                    flag = &f;
                    // For "--jobs=4" the name is 6 characters long, so the value starts at 7 and
                    // is "4". "--jobs=" gives an empty value, which differs from none: the setter
                    // judges it.
                    value = arg.substr(f.name.size() + 1);
                }
            }
        }
        if (flag != nullptr) {
            if (!value)
                return ends_with(Kind::usage_error, std::string(flag->name) + " needs a value");
            const std::string problem = flag->set(parsed, *value);
            if (!problem.empty())
                return ends_with(Kind::usage_error, std::string(flag->name) + ": " + problem);
        } else if (!options_end && arg == "--keep-going") {
            options.keep_going = true;
        } else if (!options_end && arg == "--skip-saved") {
            options.skip_saved = true;
        } else if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            return ends_with(Kind::help);
        } else if (!options_end && arg == "--version") {
            // A lone "-" or an empty argument is too short for the next test and becomes a word.
            // "--keep-going=1" matches no flag and is refused there as unknown.
            return ends_with(Kind::version);
        } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
            return ends_with(Kind::usage_error,
                             "unknown option " + arg + " (a message beginning with \"-\" goes after \"--\")");
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return ends_with(Kind::usage_error, "no mode given");
    // Whatever the current month: a to before the from asks for none.
    if (options.months.from && options.months.to && *options.months.to < *options.months.from)
        return ends_with(Kind::usage_error, month_range_problem(options.months, *options.months.to));

    // Points into mode_names, or stays null when the first word matches no name exactly.
    const std::pair<std::string_view, CliMode>* mode = nullptr;
    for (const auto& m : mode_names)
        if (m.first == words[0])
            mode = &m;
    if (mode == nullptr)
        return ends_with(Kind::usage_error, "unknown mode \"" + std::string(words[0]) + "\"");
    if (mode->second == CliMode::update) {
        if (!parsed.batch_file.empty())
            return ends_with(Kind::usage_error, "--batch-file takes share messages, which update does not");
        parsed.kind = Kind::run;
        parsed.mode = CliMode::update;
        // Word 0 is the mode. No folder names at all means all folders, so an empty one is refused
        // rather than taken for that.
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].empty())
                return ends_with(Kind::usage_error, "a folder name is empty");
            parsed.names.emplace_back(words[i]);
        }
        return parsed;
    }
    if (words.size() < 2 && parsed.batch_file.empty())
        return ends_with(Kind::usage_error, "no share message given");

    parsed.mode = mode->second;
    for (std::size_t w = 1; w < words.size(); ++w) {
        if (words[w].empty()) {
            // A fresh result again: for user "a" "" the caller gets the mode and the reason, but
            // not the message "a".
            ParsedArguments empty;
            empty.kind = Kind::empty_message;
            empty.mode = mode->second;
            empty.error = "the share message is empty";
            return empty;
        }
        parsed.messages.emplace_back(words[w]);
    }
    // Set last, as the default kind is usage_error.
    parsed.kind = Kind::run;
    return parsed;
}

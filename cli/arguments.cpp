#include "cli/arguments.h"

#include <optional>
#include <string_view>
#include <utility>

namespace {

constexpr std::pair<std::string_view, CliMode> mode_names[] = {
    {"single", CliMode::single},
    {"user", CliMode::user},
    {"collection", CliMode::collection},
};

// The flags that take a value: "--name VALUE" or "--name=VALUE".
struct ValueFlag {
    std::string_view name;
    // Sets the option from the value; returns the usage error's reason, or "" when the value fits.
    std::string (*set)(RunOptions&, const std::string& value);
};

template <int RunOptions::*Field, int Low, int High>
std::string set_number(RunOptions& options, const std::string& value)
{
    const std::optional<int> number = parse_option_number(value, Low, High);
    if (!number)
        return "\"" + value + "\" is not " + option_number_range(Low, High);
    options.*Field = *number;
    return "";
}

std::string set_archive(RunOptions& options, const std::string& value)
{
    if (value.empty())
        return "the archive's file name is empty";
    options.archive = value;
    return "";
}

std::string set_proxy(RunOptions& options, const std::string& value)
{
    if (!is_proxy_address(value))
        return "\"" + value + "\" is not " + std::string(proxy_address_rule);
    options.proxy = value;
    return "";
}

constexpr ValueFlag value_flags[] = {
    {"--jobs", set_number<&RunOptions::jobs, 1, RunOptions::max_jobs>},
    {"--retries", set_number<&RunOptions::retries, 0, RunOptions::max_retries>},
    {"--connections", set_number<&RunOptions::connections, 1, RunOptions::max_connections>},
    {"--archive", set_archive},
    {"--proxy", set_proxy},
};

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
    std::vector<std::string_view> words;
    RunOptions options;
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const ValueFlag* flag = nullptr;
        std::optional<std::string> value;
        if (!options_end) {
            for (const ValueFlag& f : value_flags) {
                if (arg == f.name) {
                    flag = &f;
                    if (i + 1 < arguments.size())
                        value = arguments[++i];
                } else if (arg.starts_with(std::string(f.name) + "=")) {
                    flag = &f;
                    value = arg.substr(f.name.size() + 1);
                }
            }
        }
        if (flag != nullptr) {
            if (!value)
                return ends_with(Kind::usage_error, std::string(flag->name) + " needs a value");
            const std::string problem = flag->set(options, *value);
            if (!problem.empty())
                return ends_with(Kind::usage_error, std::string(flag->name) + ": " + problem);
        } else if (!options_end && arg == "--keep-going") {
            options.keep_going = true;
        } else if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            return ends_with(Kind::help);
        } else if (!options_end && arg == "--version") {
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

    const std::pair<std::string_view, CliMode>* mode = nullptr;
    for (const auto& m : mode_names)
        if (m.first == words[0])
            mode = &m;
    if (mode == nullptr)
        return ends_with(Kind::usage_error, "unknown mode \"" + std::string(words[0]) + "\"");
    if (words.size() < 2)
        return ends_with(Kind::usage_error, "no share message given");
    if (words.size() > 2)
        return ends_with(Kind::usage_error, "the share message must be one argument: put it in quotes");

    ParsedArguments parsed;
    parsed.mode = mode->second;
    if (words[1].empty()) {
        parsed.kind = Kind::empty_message;
        parsed.error = "the share message is empty";
        return parsed;
    }
    parsed.kind = Kind::run;
    parsed.message = std::string(words[1]);
    parsed.options = std::move(options);
    return parsed;
}

// vidkeep-cli's arguments over arbitrary bytes, split at each NUL into arguments (as argv could
// never hold a NUL). parse_arguments never throws; what it returns is whole (a run has a known
// mode, messages that are arguments (or a batch file) and options within their ranges or forms; a usage error
// says why), and a run written again in the flags' plain form parses to the same run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Kind = ParsedArguments::Kind;

std::string_view mode_name(CliMode mode)
{
    switch (mode) {
    case CliMode::single:
        return "single";
    case CliMode::user:
        return "user";
    case CliMode::collection:
        return "collection";
    case CliMode::update:
        return "update";
    }
    return "";
}

bool same(const ParsedArguments& a, const ParsedArguments& b)
{
    return a.kind == b.kind && a.mode == b.mode && a.messages == b.messages && a.batch_file == b.batch_file &&
           a.base_dir == b.base_dir && a.names == b.names && a.options.jobs == b.options.jobs &&
           a.options.retries == b.options.retries && a.options.archive == b.options.archive &&
           a.options.keep_going == b.options.keep_going && a.options.proxy == b.options.proxy &&
           a.options.months == b.options.months && a.error == b.error;
}

bool holds(const std::vector<std::string>& arguments, std::string_view wanted)
{
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    if (!input.empty()) {
        for (std::size_t start = 0;;) {
            const std::size_t end = input.find('\0', start);
            arguments.emplace_back(input.substr(start, end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }

    const ParsedArguments parsed = parse_arguments(arguments);
    FUZZ_CHECK(same(parsed, parse_arguments(arguments)));
    switch (parsed.kind) {
    case Kind::help:
        FUZZ_CHECK(holds(arguments, "--help") || holds(arguments, "-h"));
        return 0;
    case Kind::version:
        FUZZ_CHECK(holds(arguments, "--version"));
        return 0;
    case Kind::usage_error:
        FUZZ_CHECK(!parsed.error.empty());
        return 0;
    case Kind::empty_message:
        FUZZ_CHECK(!parsed.error.empty());
        FUZZ_CHECK(holds(arguments, mode_name(parsed.mode)) && holds(arguments, ""));
        return 0;
    case Kind::run:
        break;
    }

    FUZZ_CHECK(parsed.error.empty());
    FUZZ_CHECK(holds(arguments, mode_name(parsed.mode)));
    // An update names folders (or none: all of them) and takes no message; a run takes one at least.
    if (parsed.mode == CliMode::update)
        FUZZ_CHECK(parsed.messages.empty() && parsed.batch_file.empty());
    else
        FUZZ_CHECK(parsed.names.empty() && (!parsed.messages.empty() || !parsed.batch_file.empty()));
    for (const std::string& name : parsed.names)
        FUZZ_CHECK(!name.empty() && holds(arguments, name));
    for (const std::string& message : parsed.messages)
        FUZZ_CHECK(!message.empty() && holds(arguments, message));
    // A range of months asks for some, whatever the current month, where it has both ends.
    const MonthRange& months = parsed.options.months;
    FUZZ_CHECK(!months.to_now || !months.to);
    FUZZ_CHECK(!months.from || !months.to || !(*months.to < *months.from));
    FUZZ_CHECK(parsed.options.jobs >= 1 && parsed.options.jobs <= RunOptions::max_jobs);
    FUZZ_CHECK(parsed.options.retries >= 0 && parsed.options.retries <= RunOptions::max_retries);
    // An archive only where a flag named one.
    FUZZ_CHECK(parsed.options.archive.empty() || holds(arguments, "--archive") ||
               std::any_of(arguments.begin(), arguments.end(),
                           [](const std::string& arg) { return arg.starts_with("--archive="); }));
    // Keep going only where its flag stands.
    FUZZ_CHECK(!parsed.options.keep_going || holds(arguments, "--keep-going"));
    // A proxy only of the form taken, and only where a flag named one.
    FUZZ_CHECK(parsed.options.proxy.empty() || is_proxy_address(parsed.options.proxy));
    FUZZ_CHECK(parsed.options.proxy.empty() || holds(arguments, "--proxy") ||
               std::any_of(arguments.begin(), arguments.end(),
                           [](const std::string& arg) { return arg.starts_with("--proxy="); }));
    if (parsed.options.jobs != 1 || parsed.options.retries != 0)
        FUZZ_CHECK(std::any_of(arguments.begin(), arguments.end(),
                               [](const std::string& arg) { return arg.starts_with("--"); }));

    // The same run, written plainly: the message after "--", so that it may start with "-".
    std::vector<std::string> plain = {"--jobs=" + std::to_string(parsed.options.jobs),
                                      std::string(mode_name(parsed.mode)), "--retries",
                                      std::to_string(parsed.options.retries)};
    if (!parsed.options.archive.empty()) {
        plain.push_back("--archive");
        plain.push_back(parsed.options.archive);
    }
    if (parsed.options.keep_going)
        plain.push_back("--keep-going");
    if (!parsed.options.proxy.empty())
        plain.push_back("--proxy=" + parsed.options.proxy);
    if (months.from)
        plain.push_back("--from=" + year_month_text(*months.from));
    if (months.to)
        plain.push_back("--to=" + year_month_text(*months.to));
    if (months.to_now)
        plain.push_back("--to=now");
    for (const auto& [flag, value] : {std::pair{"--batch-file", parsed.batch_file}, {"--base-dir", parsed.base_dir}})
        if (!value.empty())
            plain.insert(plain.end(), {flag, value});
    plain.push_back("--");
    plain.insert(plain.end(), parsed.messages.begin(), parsed.messages.end());
    plain.insert(plain.end(), parsed.names.begin(), parsed.names.end());
    FUZZ_CHECK(same(parse_arguments(plain), parsed));
    return 0;
}

// vidkeep-cli: the window's three runs from a terminal or a script.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_output.h"
#include "cli/console_platform.h"
#include "cli/console_sink.h"
#include "modes/modes.h"
#include "service/http_client.h"
#include "service/settings.h"

namespace {

struct Mode {
    std::string_view name;
    RunOutcome (*run)(const Settings&, RunSink&, std::string_view);
    std::string_view prompt;  // what the tab logs when its entry is empty
    int presses_to_interrupt;
};

constexpr Mode modes[] = {
    {"single", single_video_run, single_video_prompt, 1},
    {"user", user_videos_run, user_videos_prompt, 2},
    {"collection", collection_run, collection_prompt, 2},
};

constexpr std::string_view usage =
    "usage: vidkeep-cli single|user|collection \"<share message>\" [--jobs N] [--retries N] [--archive FILE]\n"
    "       vidkeep-cli --help | --version\n";

constexpr std::string_view help =
    "\n"
    "Runs one download as the window's tab of that name does, with the same settings:\n"
    "  single       the video the message points to, into the base folder\n"
    "  user         every video the user posted from January 2018 to the start of December 2022,\n"
    "               into a folder named after the user\n"
    "  collection   every episode of the collection, into a folder named after its author and title\n"
    "\n"
    "The share message is one argument: put it in quotes. stdout carries the tab's log lines, one\n"
    "per line. Ctrl-C stops a user or collection run after the video under way; a second Ctrl-C\n"
    "(the first one, on single) ends at once and keeps no cut file, as SIGTERM and SIGHUP do.\n"
    "On a terminal, stderr shows the progress of each video.\n"
    "\n"
    "Options (also written --jobs=N and so on; by default none of them is in use):\n"
    "  --jobs N       up to N videos of a user or collection run download at once, 1 to 16\n"
    "                 (default 1; single ignores it)\n"
    "  --retries N    a transient fault (refused or reset connection, stall, body cut short,\n"
    "                 HTTP 408, 429, 5xx) is tried again up to N times, 0 to 10 (default 0)\n"
    "  --archive FILE video ids already in FILE are skipped; each video saved is added to it\n"
    "                 as a line \"douyin <id>\"\n"
    "\n"
    "Exit status: 0 when the run logged no failure (a line \"下载失败：…\"), 1 when it did,\n"
    "2 for a usage error.\n"
    "\n"
    "Environment: VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_BASE_DIR and CURL_CA_BUNDLE, as\n"
    "for the window (see README.md). The window's VIDKEEP_JOBS, VIDKEEP_RETRIES and VIDKEEP_ARCHIVE\n"
    "are not read: the flags take their place.\n";

int bad_usage(const std::string& reason)
{
    return usage_error("vidkeep-cli", reason, usage);
}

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

constexpr ValueFlag value_flags[] = {
    {"--jobs", set_number<&RunOptions::jobs, 1, RunOptions::max_jobs>},
    {"--retries", set_number<&RunOptions::retries, 0, RunOptions::max_retries>},
    {"--archive", set_archive},
};

}  // namespace

int main(int argc, char** argv)
{
    // Before anything else, and before any thread: libcurl's global state.
    http_global_init();

    use_utf8_console();
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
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
                return bad_usage(std::string(flag->name) + " needs a value");
            const std::string problem = flag->set(options, *value);
            if (!problem.empty())
                return bad_usage(std::string(flag->name) + ": " + problem);
        } else if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            put(stdout, std::string(usage) + std::string(help));
            return 0;
        } else if (!options_end && arg == "--version") {
            put(stdout, "vidkeep-cli " VIDKEEP_VERSION "\n");
            return 0;
        } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
            return bad_usage("unknown option " + arg + " (a message beginning with \"-\" goes after \"--\")");
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return bad_usage("no mode given");

    const Mode* mode = nullptr;
    for (const Mode& m : modes)
        if (m.name == words[0])
            mode = &m;
    if (mode == nullptr)
        return bad_usage("unknown mode \"" + std::string(words[0]) + "\"");
    if (words.size() < 2)
        return bad_usage("no share message given");
    if (words.size() > 2)
        return bad_usage("the share message must be one argument: put it in quotes");
    if (words[1].empty()) {
        // What the tab logs when its entry is empty; like the tab, nothing is started.
        put(stdout, std::string(mode->prompt) + "\n");
        return bad_usage("the share message is empty");
    }

    const std::atomic<int>& presses = start_counting_ctrl_c();
    end_cleanly_on_termination();
    Settings settings = Settings::from_environment();
    settings.options = options;
    ConsoleSink sink(presses, mode->presses_to_interrupt, stderr_is_terminal());
    const RunOutcome outcome = mode->run(settings, sink, words[1]);
    sink.clear_progress();
    return outcome == RunOutcome::failed ? 1 : 0;
}

// vidkeep-cli: the window's three runs from a terminal or a script.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/console_output.h"
#include "cli/console_platform.h"
#include "cli/console_sink.h"
#include "modes/modes.h"
#include "service/http_client.h"
#include "service/settings.h"
#include "storage/termination.h"

namespace {

// In the order of CliMode.
struct Mode {
    RunOutcome (*run)(const Settings&, RunSink&, std::string_view);
    std::string_view prompt;  // what the tab logs when its entry is empty
    int presses_to_interrupt;
};

constexpr Mode modes[] = {
    {single_video_run, single_video_prompt, 1},
    {user_videos_run, user_videos_prompt, 2},
    {collection_run, collection_prompt, 2},
};

constexpr std::string_view usage =
    "usage: vidkeep-cli single|user|collection \"<share message>\" [--jobs N] [--retries N]\n"
    "                   [--connections N] [--archive FILE] [--keep-going] [--proxy URL]\n"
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
    "                 HTTP 408, 429, 5xx) is tried again up to N times, 0 to 10 (default 0);\n"
    "                 where the service lists other addresses of a video, a try after a\n"
    "                 failure (any HTTP error there) goes to the next one, and a transfer far\n"
    "                 slower than the run's others is moved there, going on where it was\n"
    "  --connections N\n"
    "                 a video of 16 MiB or more whose server answers ranges exactly comes over\n"
    "                 up to N connections at once, 1 to 16 (default 1); a host gets at most\n"
    "                 max(--jobs, N) of them\n"
    "  --archive FILE video ids already in FILE are skipped; each video saved is added to it\n"
    "                 as a line \"douyin <id>\"\n"
    "  --keep-going   a video of a user or collection run that fails for good (its tries used\n"
    "                 up) gets its failure line and the run goes on with the next; at the end\n"
    "                 one line says how many failed. A stop, a failing list query and a full\n"
    "                 disk still end the run\n"
    "  --proxy URL    every request goes through this proxy: http://, https:// or socks5h://\n"
    "                 followed by host:port (default: curl's https_proxy, all_proxy and no_proxy;\n"
    "                 no_proxy applies to --proxy too)\n"
    "\n"
    "Exit status: 0 when the run logged no failure (a line \"下载失败：…\"), 1 when it did,\n"
    "2 for a usage error.\n"
    "\n"
    "Environment: VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_BASE_DIR, CURL_CA_BUNDLE and\n"
    "VIDKEEP_STALL_TIMEOUT, as for the window (see docs/OPTIONS.md). The window's VIDKEEP_JOBS,\n"
    "VIDKEEP_RETRIES, VIDKEEP_CONNECTIONS, VIDKEEP_ARCHIVE and VIDKEEP_KEEP_GOING are not read, nor\n"
    "is the window's settings file: the flags take their place.\n";

int bad_usage(const std::string& reason)
{
    return usage_error("vidkeep-cli", reason, usage);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything else, and before any thread: libcurl's global state.
    http_global_init();

    use_utf8_console();
    const ParsedArguments parsed = parse_arguments(utf8_arguments(argc, argv));
    switch (parsed.kind) {
    case ParsedArguments::Kind::help:
        put(stdout, std::string(usage) + std::string(help));
        return 0;
    case ParsedArguments::Kind::version:
        put(stdout, "vidkeep-cli " VIDKEEP_VERSION "\n");
        return 0;
    case ParsedArguments::Kind::empty_message:
        // What the tab logs when its entry is empty; like the tab, nothing is started.
        put(stdout, std::string(modes[static_cast<std::size_t>(parsed.mode)].prompt) + "\n");
        return bad_usage(parsed.error);
    case ParsedArguments::Kind::usage_error:
        return bad_usage(parsed.error);
    case ParsedArguments::Kind::run:
        break;
    }
    const Mode& mode = modes[static_cast<std::size_t>(parsed.mode)];

    const std::atomic<int>& presses = start_counting_ctrl_c();
    end_cleanly_on_termination();
    Settings settings = Settings::from_environment();
    settings.options = parsed.options;
    ConsoleSink sink(presses, mode.presses_to_interrupt, stderr_is_terminal());
    const RunOutcome outcome = mode.run(settings, sink, parsed.message);
    sink.clear_progress();
    return outcome == RunOutcome::failed ? 1 : 0;
}

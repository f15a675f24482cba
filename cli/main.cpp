// vidkeep-cli: the window's three runs from a terminal or a script.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cli/console_output.h"
#include "cli/console_sink.h"
#include "modes/modes.h"
#include "service/http_client.h"
#include "service/settings.h"

namespace {

// Ctrl-C presses, counted by the signal handler; everything else is done by the run's thread.
std::atomic<int> g_presses{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may touch lock-free atomics only");

void on_interrupt(int)
{
    g_presses.fetch_add(1);
}

struct Mode {
    std::string_view name;
    void (*run)(const Settings&, RunSink&, std::string_view);
    std::string_view prompt;  // what the tab logs when its entry is empty
    int presses_to_interrupt;
};

constexpr Mode modes[] = {
    {"single", single_video_run, "请输入视频分享链接", 1},
    {"user", user_videos_run, "请输入用户分享链接", 2},
    {"collection", collection_run, "请输入合集分享链接", 2},
};

constexpr std::string_view usage =
    "usage: vidkeep-cli single|user|collection \"<share message>\"\n"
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
    "(the first one, on single) ends at once and keeps no cut file. On a terminal, stderr shows\n"
    "the progress of each video.\n"
    "\n"
    "Exit status: 0 when the run logged no line beginning with \"下载失败：\", 1 when it did,\n"
    "2 for a usage error.\n"
    "\n"
    "Environment: VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_BASE_DIR and CURL_CA_BUNDLE, as\n"
    "for the window (see README.md).\n";

int bad_usage(const std::string& reason)
{
    return usage_error("vidkeep-cli", reason, usage);
}

void catch_interrupts()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything else, and before any thread: libcurl's global state.
    http_global_init();

    std::vector<std::string_view> words;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && (arg == "--help" || arg == "-h")) {
            put(stdout, std::string(usage) + std::string(help));
            return 0;
        } else if (!options_end && arg == "--version") {
            put(stdout, "vidkeep-cli " VIDKEEP_VERSION "\n");
            return 0;
        } else if (!options_end && arg.size() > 1 && arg.front() == '-') {
            return bad_usage("unknown option " + std::string(arg) + " (a message beginning with \"-\" goes after \"--\")");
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

    catch_interrupts();
    const Settings settings = Settings::from_environment();
    ConsoleSink sink(g_presses, mode->presses_to_interrupt, ::isatty(STDERR_FILENO) == 1);
    mode->run(settings, sink, words[1]);
    sink.clear_progress();
    return sink.failed() ? 1 : 0;
}

// vidkeep-cli: the window's three runs from a terminal or a script.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/console_output.h"
#include "cli/console_platform.h"
#include "cli/console_sink.h"
#include "modes/library_update.h"
#include "modes/message_lines.h"
#include "modes/modes.h"
#include "modes/time_points.h"
#include "service/http_client.h"
#include "service/settings.h"
#include "storage/termination.h"

namespace {

// In the order of CliMode.
struct Mode {
    // Null for update, so main has to take its update branch and return before anything calls
    // through this pointer.
    RunOutcome (*run)(const Settings&, RunSink&, std::string_view);
    // Empty for update. main prints it only for Kind::empty_message, on stdout and before the
    // usage error.
    std::string_view prompt;  // what the tab logs when its entry is empty
    // Handed to each ConsoleSink with the shared press count: 1 lets the first Ctrl-C end a single
    // run at once, 2 leaves the first as a request to stop after the video under way.
    int presses_to_interrupt;
};

// main casts parsed.mode to an index into this table with no range check, so a new mode needs its
// row at the same position as its enumerator.
constexpr Mode modes[] = {
    {single_video_run, single_video_prompt, 1},
    {user_videos_run, user_videos_prompt, 2},
    {collection_run, collection_prompt, 2},
    {nullptr, {}, 2},  // update: update_library
};

// Ends in a newline, and help begins with an empty line: --help prints the two joined, while
// bad_usage passes this one alone.
constexpr std::string_view usage =
    "usage: vidkeep-cli single|user|collection \"<share message>\"... [--batch-file FILE]\n"
    "                   [--jobs N] [--retries N] [--connections N] [--archive FILE] [--keep-going]\n"
    "                   [--proxy URL] [--from YYYY-MM] [--to YYYY-MM|now] [--base-dir DIR]\n"
    "                   [--skip-saved]\n"
    "       vidkeep-cli update [FOLDER...] [the same options but --batch-file]\n"
    "       vidkeep-cli --help | --version\n";

// The limits, defaults and exit statuses below are plain text that nothing ties to the code, so a
// change to the arguments or to main's return values has to be made here too.
constexpr std::string_view help =
    "\n"
    "Runs one download as the window's tab of that name does, with the same settings:\n"
    "  single       the video the message points to, into the base folder\n"
    "  user         every video the user posted from January 2018 to the start of December 2022\n"
    "               (or in the months of --from and --to), into a folder named after the user\n"
    "  collection   every episode of the collection, into a folder named after its author and title\n"
    "  update       brings every user and collection folder of the base folder up to date, one\n"
    "               after another (or only the FOLDERs named): a user from the month before its\n"
    "               last whole run (or the months of --from and --to) to the current month, a\n"
    "               collection's every page, skipping what each folder holds; a last line sums up\n"
    "\n"
    "Each share message is one argument: put it in quotes. Several messages are one run each, one\n"
    "after another; --batch-file FILE adds one run for each line of FILE (\"-\": standard input)\n"
    "after them, blank lines and lines starting with \"#\" left out. A run that fails does not stop\n"
    "the next. stdout carries the tab's log lines, one per line. Ctrl-C stops a user or collection\n"
    "run after the video under way, and the runs after it; a second Ctrl-C (the first one, on\n"
    "single) ends at once and keeps no cut file, as SIGTERM and SIGHUP do. On a terminal, stderr\n"
    "shows the progress of each video.\n"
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
    "  --skip-saved   a video whose id the folder's index records, its file still there, is\n"
    "                 skipped (\"已下载过，跳过：\"); always on for update\n"
    "  --proxy URL    every request goes through this proxy: http://, https:// or socks5h://\n"
    "                 followed by host:port (default: curl's https_proxy, all_proxy and no_proxy;\n"
    "                 no_proxy applies to --proxy too)\n"
    "  --from YYYY-MM a user run asks for the posts from this month on (from 2018-01 when only\n"
    "                 --to is given)\n"
    "  --to YYYY-MM   ... up to this month, included; --to now (or --from alone): up to the\n"
    "                 current month, included. Without either: 2018-01 to 2022-11\n"
    "  --base-dir DIR the base folder the videos and run folders go into, in place of\n"
    "                 VIDKEEP_BASE_DIR or the default\n"
    "\n"
    "Exit status: 0 when no run logged a failure (a line \"下载失败：…\"), 1 when one did (or a line\n"
    "of the batch file was too long to be a message; for update: when an account failed), 2 for a\n"
    "usage error or a batch file that cannot be opened; then nothing is run.\n"
    "\n"
    "Environment: VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_BASE_DIR, CURL_CA_BUNDLE and\n"
    "VIDKEEP_STALL_TIMEOUT, as for the window (see docs/OPTIONS.md). The window's VIDKEEP_JOBS,\n"
    "VIDKEEP_RETRIES, VIDKEEP_CONNECTIONS, VIDKEEP_ARCHIVE and VIDKEEP_KEEP_GOING are not read, nor\n"
    "is the window's settings file: the flags take their place.\n";

// main returns this value as its exit status, so what usage_error returns has to stay the 2 that
// the help text promises.
int bad_usage(const std::string& reason)
{
    return usage_error("vidkeep-cli", reason, usage);
}

// The share messages of one command: how many, which failed (the first few named): their runs,
// and lines of the batch file that are no message.
class Runs {
public:
    // Called once for each message run and once for each fault of the batch file. With failures at
    // messages 1 and 3 of three, m_where becomes "share message 1, share message 3".
    void count(bool failed, const std::string& where)
    {
        ++m_runs;
        if (!failed)
            return;
        // The count goes up before both tests: the first failure gets no comma, the tenth is still
        // named, and from the eleventh on failures are only counted.
        if (++m_failed <= named)
            m_where += (m_failed > 1 ? ", " : "") + where;
    }
    // Decides the exit status, so a batch line that was too long or a read fault gives 1 even when
    // every run succeeded.
    bool failed() const { return m_failed > 0; }

    // Of several messages with a failure, one line on stderr saying which failed.
    void summary() const
    {
        // With one message the run's own failure lines already say which one failed.
        if (m_runs < 2 || m_failed == 0)
            return;
        // With 12 failures among 15 messages this gives "12 of 15", ten names and then ", …" for
        // the other two.
        put(stderr, "vidkeep-cli: " + std::to_string(m_failed) + " of " + std::to_string(m_runs) +
                        " share messages failed: " + m_where + (m_failed > named ? ", …" : "") + "\n");
    }

private:
    // Keeps m_where short however many lines of a batch file fail.
    static constexpr std::uint64_t named = 10;
    std::uint64_t m_runs = 0;
    std::uint64_t m_failed = 0;
    std::string m_where;
};

}  // namespace

// Everything that can be refused (arguments, months, batch file) is checked before the first run,
// so that status 2 means nothing was started. After that, update goes its own way, and the other
// modes run the messages of the command line and then those of the batch file, one at a time.
int main(int argc, char** argv)
{
    // Before anything else, and before any thread: libcurl's global state.
    http_global_init();

    // Has to come before the first put, since the help text and the prompts hold characters
    // outside ASCII.
    use_utf8_console();
    const ParsedArguments parsed = parse_arguments(utf8_arguments(argc, argv));
    // Only Kind::run leaves this switch; every other kind returns from main.
    switch (parsed.kind) {
    case ParsedArguments::Kind::help:
        put(stdout, std::string(usage) + std::string(help));
        return 0;
    case ParsedArguments::Kind::version:
        // The literals are joined at compile time, so VIDKEEP_VERSION has to be a macro that
        // expands to a string literal.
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

    Settings settings = Settings::from_environment();
    // Replaces the options as a whole, so nothing the environment may have set in them is left and
    // the flags alone decide. It must stay after from_environment.
    settings.options = parsed.options;
    // A range of no month (a --from after the current month) is refused before anything is asked.
    if (parsed.options.months.is_set()) {
        // Needs the finished settings, because what counts as the current month is worked out from
        // them. An empty answer means the range is fine.
        const std::string problem = month_range_problem(parsed.options.months, current_month(settings));
        if (!problem.empty())
            return bad_usage(problem);
    }

    if (!parsed.base_dir.empty())
        settings.folder_name = parsed.base_dir;
    // Without --batch-file a reader of an empty text takes its place, so the check of opened()
    // below needs no case of its own.
    const auto batch =
        parsed.batch_file.empty() ? MessageLines::of_text("") : MessageLines::of_file(parsed.batch_file, true, false);
    if (!batch->opened()) {
        put(stderr, "vidkeep-cli: the batch file " + visible_text(parsed.batch_file) +
                        " cannot be opened: " + batch->problem() + "\n");
        // Returned before any message of the command line is run, though those would come ahead of
        // the file's lines.
        return 2;
    }

    // One count for the whole process, never reset here: a press during one run is still seen when
    // the next would start.
    const std::atomic<int>& presses = start_counting_ctrl_c();
    // Set up before the first run, so that SIGTERM or SIGHUP finds it in place once a video file
    // is being written.
    end_cleanly_on_termination();
    // Must return from here: the code below calls mode.run, which is null for update.
    if (parsed.mode == CliMode::update) {
        ConsoleSink sink(presses, mode.presses_to_interrupt, stderr_is_terminal());
        // No names means every account folder of the base folder.
        const RunOutcome outcome = update_library(settings, sink, parsed.names).outcome();
        sink.clear_progress();
        return outcome == RunOutcome::failed ? 1 : 0;
    }
    Runs runs;
    // Returns whether the next message may start, not whether this one succeeded: a failed run
    // still gives true.
    const auto run = [&](const std::string& message, const std::string& where) {
        // A new sink for each message starts its progress display afresh, while presses is shared
        // by them all.
        ConsoleSink sink(presses, mode.presses_to_interrupt, stderr_is_terminal());
        const RunOutcome outcome = mode.run(settings, sink, message);
        // Done before the next text can reach stderr, such as the notice of a long line or the
        // summary.
        sink.clear_progress();
        // Counted before the presses are looked at, so a run that Ctrl-C stopped is in the total
        // as well.
        runs.count(outcome == RunOutcome::failed, where);
        // Ctrl-C stops the run under way and every one after it.
        return presses.load() == 0;
    };
    // Shared by both loops: a Ctrl-C during the command line's messages also keeps the batch file
    // from being read.
    bool going = true;
    for (std::size_t i = 0; going && i < parsed.messages.size(); ++i)
        going = run(parsed.messages[i], "share message " + std::to_string(i + 1));
    if (!parsed.batch_file.empty()) {
        const std::string file = parsed.batch_file == "-" ? "stdin" : visible_text(parsed.batch_file);
        while (going) {
            const std::optional<MessageLines::Line> line = batch->next();
            // Ends the loop at the end of the file and on a read fault alike; problem() tells the
            // two apart afterwards.
            if (!line)
                break;
            const std::string where = file + " line " + std::to_string(line->number);
            if (line->too_long) {
                put(stderr, "vidkeep-cli: " + where + " is longer than " + std::to_string(max_message_line_bytes) +
                                " bytes, which no share message is: skipped\n");
                // No run was started, but the line counts as a failed message, so it shows in the
                // summary and the exit status.
                runs.count(true, where);
                continue;
            }
            going = run(line->text, where);
        }
        // A fault part way through leaves the runs already made as they are and adds one failure
        // under the file's name.
        if (!batch->problem().empty()) {
            put(stderr, "vidkeep-cli: reading " + file + " failed: " + batch->problem() + "\n");
            runs.count(true, file);
        }
    }
    runs.summary();
    return runs.failed() ? 1 : 0;
}

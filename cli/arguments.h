#pragma once

// vidkeep-cli's arguments, read without touching anything: what the program is asked to do, or
// why it cannot tell. main() prints and runs; this only reads.

#include <string>
#include <vector>

#include "service/settings.h"

// The three runs, as their names on the command line say: "single", "user", "collection"; and
// "update", which brings the base folder's accounts up to date.
enum class CliMode { single, user, collection, update };

struct ParsedArguments {
    enum class Kind {
        run,  // mode with message and options
        help,  // --help or -h
        version,  // --version
        empty_message,  // a mode with an empty message: the tab's prompt, then a usage error
        usage_error,  // error says why
    };
    Kind kind = Kind::usage_error;
    CliMode mode = CliMode::single;  // for run and empty_message
    std::vector<std::string> messages;  // for run: none empty, one run each, in order
    std::string batch_file;  // for run: the file of more messages, "-" for stdin; "" for none
    std::string base_dir;  // for run: the base folder; "" for VIDKEEP_BASE_DIR's or the default
    std::vector<std::string> names;  // for update: the folders named, none for all
    RunOptions options;  // for run: each within its range
    std::string error;  // for usage_error and empty_message: the reason, without the program's name
};

// The arguments without the program's name, in order. Flags may stand anywhere before a "--",
// as "--jobs N" or "--jobs=N" (likewise --retries, --archive, --proxy, --from, --to, --batch-file
// and --base-dir; the last one counts; a --to before the --from is refused),
// and --keep-going, which takes no value; the first
// of --help, -h and --version, or the first mistake, decides at once. What is not a flag is the
// mode, then the messages: one at least, unless a batch file is given.
ParsedArguments parse_arguments(const std::vector<std::string>& arguments);

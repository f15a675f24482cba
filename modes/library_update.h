#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modes/run_sink.h"
#include "service/settings.h"
#include "storage/library_record.h"

// How an update of the library went.
struct UpdateSummary {
    int accounts = 0;  // accounts updated (their runs begun)
    int failed = 0;  // of those, the ones whose run logged a failure line; and names not found
    int skipped = 0;  // folders skipped: no record, a damaged one, a link, another folder's account
    long new_videos = 0;
    bool stopped = false;

    RunOutcome outcome() const { return failed > 0 ? RunOutcome::failed : RunOutcome::succeeded; }
};

// The months an update asks for of a user whose record says it last ended whole with last (none
// if it never did), when current is the current month: from the month before the one it ended in
// (or the month after the last one it asked for, when that is earlier) to now.
MonthRange update_months(const std::optional<LibraryRecord::WholeRun>& last, YearMonth current);

// Brings the accounts and collections of the base folder (settings.folder_name) up to date, one
// after another in the order of their folders' names, or only the folders named (their names in
// the base folder). Each is preceded by one heading line and run as its run would be from its
// share message on: the same lines, into its own folder, with skip_saved on; a user asks for the
// months of update_months, unless settings give a range. A folder that cannot be updated (no
// record, a damaged one, a link, a record of another folder's account) gets one line and is
// skipped; a failing account never stops the others. A stop ends the update between two videos
// (the run's own stop lines) or between two accounts. Ends with one line summing up; the sink is
// told the outcome (failed when an account failed).
UpdateSummary update_library(const Settings& settings, RunSink& sink, const std::vector<std::string>& names);

// The heading of one account's update and the line that sums an update up, as logged.
std::string update_heading(int number, int of, const LibraryRecord& record, const std::string& path);
std::string update_summary_line(const UpdateSummary& summary);

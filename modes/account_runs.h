#pragma once

#include <string>

#include "modes/run_sink.h"

class RunFolder;
struct Settings;

// An account of the library to bring up to date: its id (a user's sec_uid, a collection's id) and
// the folder that holds it, which the run saves into whatever the account's names are now.
struct AccountTarget {
    std::string id;
    const RunFolder* folder = nullptr;
};

// The user and collection runs from the account's id on, as after their share message: the same
// lines, the months of settings (a user's), into target's folder; saved gets the number of videos
// saved. A failure ends the run with its one failure line. Neither takes back a stop request nor
// tells the sink the run ended: the update that calls them does.
RunOutcome user_videos_update(const Settings& settings, RunSink& sink, const AccountTarget& target, long& saved);
RunOutcome collection_update(const Settings& settings, RunSink& sink, const AccountTarget& target, long& saved);

#pragma once

#include <optional>
#include <string>

#include "service/settings.h"
#include "storage/library_record.h"
#include "storage/run_folder.h"

// The record a user or collection run keeps in its folder of the account it saves (see
// LibraryRecord): written with the account's id and names when the run has made its folder, and
// again with the time and months once the run has ended whole (no failure line, no stop). The
// record's last whole run stays as it was until then, unless the folder held another account.
// A record that cannot be written is let be: the run's lines and files are what they would be
// without it. An id the record cannot hold (see library_id) leaves the folder without one.
class AccountRecord {
public:
    AccountRecord(const RunFolder& folder, LibraryRecord::Kind kind, std::string id, std::string name,
                  std::string title = {});

    // The run ended whole, having asked for months (a user run's).
    void ended_whole(const Settings& settings, std::optional<MonthSpan> months);

private:
    const RunFolder& m_folder;
    LibraryRecord m_record;
    bool m_writable = false;
};

// The last path step of a folder's path: its own name in the base folder.
std::string folder_own_name(const RunFolder& folder);

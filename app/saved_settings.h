#pragma once

// The window's settings file: what the settings dialog edits, kept between starts in the
// platform's per-user configuration folder (an INI file as QSettings writes one: $XDG_CONFIG_HOME/
// vidkeep/vidkeep.conf on Linux, %APPDATA%\vidkeep\vidkeep.ini on Windows). It is read and
// written here alone, line by line: a key given twice is its last line, for reading and writing
// alike. The command line never reads it. The README's variables win over it.

#include <string>
#include <vector>

#include <QString>

#include "service/settings.h"

// What the file keeps, each under its key; the defaults are the program's behaviour without
// the file, so a missing file changes nothing. An on/off option joins as a bool here, a
// Reader::flag line in read_saved_settings, a line in write_saved_settings and in
// with_saved_settings, its variable in setting_variables, and a check box of SettingsDialog.
struct SavedSettings {
    std::string base_dir;  // "base_dir": the base folder; "" for the default one
    int jobs = 1;  // "jobs", 1 to RunOptions::max_jobs
    int retries = 0;  // "retries", 0 to RunOptions::max_retries
    int connections = 1;  // "connections", 1 to RunOptions::max_connections
    bool archive = false;  // "archive": skip the videos saved before, true or false
    std::string archive_file;  // "archive_file": "" for default_archive_file()
    bool keep_going = false;  // "keep_going": go on after a video that failed for good, true or false
    bool skip_saved = false;  // "skip_saved": skip the videos the destination folder holds, true or false
    std::string proxy;  // "proxy": "" for libcurl's own rules, or see is_proxy_address
    // The months of a user run (see MonthRange); all three unset: the run's own months.
    std::string months_from;  // "months_from": the first month, "YYYY-MM"; "" for none
    std::string months_to;  // "months_to": the last month, "YYYY-MM"; "" for none
    bool months_to_now = false;  // "months_to_now": up to the current month, true or false
    bool follow_log = false;  // "follow_log": the logs follow their newest line while at the end (the window's own)

    bool operator==(const SavedSettings&) const = default;
};

// The variables of the README that set what a key of the file sets, and win over it.
struct SettingVariable {
    const char* key;
    const char* variable;
};
inline constexpr SettingVariable setting_variables[] = {
    {"base_dir", "VIDKEEP_BASE_DIR"},       {"jobs", "VIDKEEP_JOBS"},       {"retries", "VIDKEEP_RETRIES"},
    {"connections", "VIDKEEP_CONNECTIONS"}, {"archive", "VIDKEEP_ARCHIVE"}, {"keep_going", "VIDKEEP_KEEP_GOING"},
    {"skip_saved", "VIDKEEP_SKIP_SAVED"},
};
// The variable that sets what key sets, when it is set (not empty); nullptr otherwise.
const char* overriding_variable(std::string_view key);

// The file in the per-user configuration folder: ~/.config/vidkeep/vidkeep.conf on Linux,
// %APPDATA%\vidkeep\vidkeep.ini on Windows (saved_settings_posix.cpp, saved_settings_windows.cpp).
// Worked out from the environment and the system's folders alone: whatever stands there is not
// opened.
QString default_settings_file();
// The end of a line added to a settings file of no line end yet: the system's ("\r\n" on Windows).
const char* settings_line_end();
// The archive when the file names none: "archive.txt" in the per-user data folder of vidkeep
// ($XDG_DATA_HOME/vidkeep on Linux, %LOCALAPPDATA%\vidkeep on Windows).
std::string default_archive_file();

// The file's settings. A missing file gives the defaults; a file that is not a regular one or is
// larger than max_settings_file_bytes gives them all, and one line saying so; a value that is not
// valid (a path that is not valid UTF-8 among them) keeps its default, and one line saying so
// (starting with the file's path) is added to complaints.
SavedSettings read_saved_settings(const QString& file, std::vector<std::string>& complaints);
// Writes the keys whose value differs between before (what the file was read as) and saved, each
// line as it was or added, every other byte of the file left as it is: a value the reader
// refused stays in the file as the user wrote it. Nothing is written when nothing changed. False,
// with why in problem, when the file could not be written (or is not a regular file).
bool write_saved_settings(const QString& file, const SavedSettings& before, const SavedSettings& saved,
                          std::string& problem);

// The months the saved fields ask for: 至今 wins over a last month; a field that is not a month
// counts as unset.
MonthRange saved_months(const SavedSettings& saved);

// The settings of the runs: start (the hosts and the rest, as the program read them) with the
// saved base folder, options, proxy and months in place of start's where no variable of the README sets
// them; start's options are not used. A variable whose value is not valid keeps the saved value,
// and adds one line to complaints; so does a last month before the first, which keeps no range. The folder of the default archive is made when it is used.
Settings with_saved_settings(const Settings& start, const SavedSettings& saved, std::vector<std::string>& complaints);

#pragma once

#include <optional>
#include <string>

#include "service/run_error.h"

// A folder a run writes into, held open from the moment it was made or found. On POSIX systems
// the run's files are created, renamed and removed relative to the open folder, never by its
// path again: a folder that is later moved, or replaced by a link to another one, takes the
// run's files with it, and nothing lands in the folder the path leads to now. A link standing
// at the path when the folder is opened is followed. On Windows only the path is kept.
class RunFolder {
public:
    ~RunFolder();
    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&& other) noexcept;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The path the folder was opened by (UTF-8, "/" separators), for messages and the log.
    const std::string& path() const { return m_path; }
    // For the calls of storage/system_files.h; -1 on Windows, where only the path is kept.
    int descriptor() const { return m_descriptor; }
    // Another hold on the same folder, kept open as long as the copy lives.
    RunFolder duplicate() const;
    // Flushes the folder's entries (names made or renamed in it) to the device, so that they
    // outlast a power cut; one flush covers every rename before it. Nothing to do on Windows,
    // where a rename is written through. Throws RunError.
    void sync() const;

private:
    friend RunFolder open_folder(const std::string& dirname);
    friend RunFolder open_subfolder(const RunFolder& parent, const std::string& name);
    RunFolder(std::string path, int descriptor);

    std::string m_path;
    int m_descriptor = -1;  // -1 on Windows, and in a moved-from RunFolder
};

// Opens the existing folder dirname (UTF-8, "/" separators), as the single-video run does with
// the base folder. A failure (missing, not a folder, a refused name) throws RunError.
RunFolder open_folder(const std::string& dirname);

// Opens the folder name (one entry, no separator) of parent without following a link: a link
// standing there, even to a folder, throws RunError, as a missing folder does. Its path is
// parent's + "/" + name.
RunFolder open_subfolder(const RunFolder& parent, const std::string& name);

// Why the base folder folder_name (UTF-8, "/" separators) would be what made opening or
// creating a destination in it fail with errno's value error (0: none known): missing, not a
// folder, not writable, on a full disk. The RunError says so and what to do; nothing when the
// base folder looks sound, and the failure lies below it.
std::optional<RunError> base_folder_fault(const std::string& folder_name, int error);

// Makes sure the run folder dirname exists and opens it as the run's destination. Something
// already there is used unchanged (a folder another run has just made counts); otherwise only
// the last level is created: its parent, the base folder, must exist. A failure (parent missing,
// a file in the way, a refused name) throws RunError.
RunFolder create_folder(const std::string& dirname);

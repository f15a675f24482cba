#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/run_folder.h"

// The hidden file in a folder of videos that says which file holds which video, so that a later
// run never puts another video in its place. It lives beside the videos, as a plain file that
// any copy of the folder keeps (to another disk, NTFS, exFAT or FAT32 alike):
//
//     <folder>/.vidkeep-index        (hidden on Windows as well)
//     vidkeep index 1                 the first line: the file is ours
//     7300000000000000001<TAB>同名     one record a line: a video's id and its name without ".mp4"
//
// Records are only ever appended, each batch with one write at the end of the file (O_APPEND;
// FILE_APPEND_DATA on Windows), so writers in several runs and processes at once lose none, and
// then flushed to the device. The latest record of an id or of a name counts. A run killed at
// any point leaves at most a last line without its line end, which is not trusted: the next
// append ends it with a DEL, so that it is never read as a record.
//
// Reading is tolerant: lines that are not records (a cut line, a name with a control
// character, an id that could not be an id) are read past, and memory stays bounded (at most
// max_file_bytes are read, and max_held ids and names held). A file whose first line is not the header (another program's, or
// damaged from its start), or one that cannot be opened, is not used: it vouches for no file and
// is never written to.
class FolderIndex {
public:
    static constexpr std::string_view file_name = ".vidkeep-index";
    static constexpr std::string_view header = "vidkeep index 1";
    static constexpr std::uint64_t max_file_bytes = std::uint64_t{64} << 20;
    // The ids, and the names, held at most: a record of another id or name past them is read
    // past (that video is saved again under a name of its own; no file is replaced). Far more
    // than one folder's videos, and it keeps memory within the size of the file, where millions
    // of short records held as they come took twelve times that.
    static constexpr std::size_t max_held = 100000;

    // Reads the folder's index, if it has one; never throws.
    explicit FolderIndex(const RunFolder& folder);
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // Whether the folder had an index of ours when this was made (or refreshed).
    bool found() const { return m_fd_open && m_found; }
    // Reads what other writers appended since.
    void refresh();
    // The name the index gives the video of aweme_id, if that name is still its own (no later
    // record gave the name to another video).
    std::optional<std::string> name_of(const std::string& aweme_id) const;
    // The id of the video the index gives the name (compared by folded_name) to, or "".
    std::string owner_of(const std::string& name) const;
    // Appends the records (id, name) with one write, making the index first if the folder has
    // none, and flushes them to the device. A folder whose index is not ours gets none. Throws
    // RunError (whole_run when the disk is full).
    void add(const std::vector<std::pair<std::string, std::string>>& records);
    // The folder's lock across processes (flock; LockFileEx on Windows), held from the check of a
    // name until the video stands under it, so that two processes never give one name to two
    // videos. Makes the index first if the folder has none; waits while another process holds
    // the lock. Without an index to open (a folder that refuses it) there is no lock to take.
    void lock();
    void unlock() noexcept;

private:
    RunFolder m_folder;
    std::string m_path;  // for messages
    std::unordered_map<std::string, std::string> m_names;  // id → name
    std::unordered_map<std::string, std::string> m_owners;  // folded name → id
    std::uint64_t m_read = 0;  // bytes read and taken, up to the last line end
    std::intptr_t m_handle = -1;  // a descriptor; a HANDLE on Windows
    bool m_fd_open = false;
    bool m_found = false;  // the header was read
    bool m_foreign = false;  // a file that is not ours stands at the name
    bool m_end_open = false;  // the file ends inside a line
    bool m_locked = false;

    void open_existing();
    void take(std::string_view line);
};

// Whether something (a file, a folder, a link) stands under name in folder. On Windows the name
// is compared as the file system does.
bool entry_exists(const RunFolder& folder, const std::string& name);
// Whether a regular file stands under name in folder: not a folder, a link, a FIFO or a device.
bool regular_file_at(const RunFolder& folder, const std::string& name);

// Whether the regular files a and b of folder hold the same bytes (links are not followed).
bool same_bytes(const RunFolder& folder, const std::string& a, const std::string& b);

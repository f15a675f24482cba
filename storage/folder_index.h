#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/run_folder.h"
#include "storage/system_files.h"

// One record of the index: the video of id is saved as name + ".mp4", a file of that stamp.
struct IndexRecord {
    std::string id;
    std::string name;  // without ".mp4"
    std::optional<FileStamp> stamp = std::nullopt;  // none in the records of vidkeep before stamps
};

// How large a folder's index may grow, and how much of it is held: the defaults but in tests.
struct IndexLimits {
    std::uint64_t file_bytes = std::uint64_t{64} << 20;  // read, and written
    // The ids, and the names, held at most: far more than one folder's videos.
    std::size_t held = 100000;
};

// The hidden file in a folder of videos that says which file holds which video, so that a later
// run never puts another video in its place. It lives beside the videos, as a plain file that
// any copy of the folder keeps (to another disk, NTFS, exFAT or FAT32 alike):
//
//     <folder>/.vidkeep-index                      (hidden on Windows as well)
//     vidkeep index 1                               the first line: the file is ours
//     7300000000000000001<TAB>同名<TAB>5000<TAB>1767225600123456789
//                                                   a video's id, its name without ".mp4", and
//                                                   the size and modification time (ns since
//                                                   1970) of the file written for it
//
// A record vouches for the file under its name only while that file still has the record's size
// and time (same_stamp): a file the user edited, or put there after moving the video away, or
// another video's file moved over it, is not the one written, and is kept; so is any file of a
// folder whose index was copied from another folder. A copy of the folder that keeps sizes and
// times still matches. Records of vidkeep before stamps ("id<TAB>name") still give the video its
// name and keep the name from other videos, but vouch for no file: the video takes that file only
// when its bytes are the file's (see FolderVideos), and then it is recorded with its stamp.
//
// The index is a line file (storage/line_file.h): records are only ever appended, each batch with
// one write at the end (O_APPEND; FILE_APPEND_DATA on Windows), so writers in several runs and
// processes at once lose none, and flushed to the device. The latest record of an id or of a name
// counts. Reading is tolerant: lines that are not records (a cut line, a name with a control
// character, an id that could not be an id) are read past. A file whose first line is not the
// header (another program's, or damaged from its start), or one that cannot be opened, is not
// used: it vouches for no file and is never written to.
//
// Limits: at most max_file_bytes are read, and at most max_held ids and max_held names held
// (records of others are read past); memory stays within about 100 MiB in the worst case (ids and
// names of the longest), 30 MiB for ids and names as the service gives them. Under the folder's
// lock, an index most of whose records are superseded (or one at its limits) is rewritten with
// only the records whose files still stand as written (and the records before stamps whose files
// stand), so a folder never comes near the limits in practice. One that is still at them takes no
// more records: the run is told once (take_notices), and the videos not recorded are found again
// by their bytes.
//
// Before each record the index at the name is looked at again: one that is gone (a user, a cleaner
// of hidden files) is made anew from the records this holds whose files still stand as written,
// one replaced by another index of ours (a copy put back, one made by another process meanwhile)
// is read and given the records it lacks; each with one notice. Files
// ".vidkeep-index.<pid>.<n>.new" of a writer that died while making one are removed.
class FolderIndex {
public:
    static constexpr std::string_view file_name = ".vidkeep-index";
    static constexpr std::string_view header = "vidkeep index 1";
    static constexpr std::uint64_t max_file_bytes = IndexLimits{}.file_bytes;
    static constexpr std::size_t max_held = IndexLimits{}.held;
    // Superseded records an index may hold, past twice its ids, before it is rewritten.
    static constexpr std::uint64_t superseded_slack = 1000;

    // Reads the folder's index, if it has one; never throws.
    explicit FolderIndex(const RunFolder& folder, IndexLimits limits = {});
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // Whether the folder had an index of ours when this was made (or refreshed).
    bool found() const { return m_fd_open && m_found; }
    // Reads what other writers appended since.
    void refresh();
    // The name the index gives the video of aweme_id, if that name is still its own (no later
    // record gave the name to another video), whatever stands under it.
    std::optional<std::string> name_of(const std::string& aweme_id) const;
    // The name of the file that holds the video of aweme_id as vidkeep wrote it: name_of, only
    // while the file under it is still the one recorded (same size and time).
    std::optional<std::string> saved_name(const std::string& aweme_id) const;
    // Whether the latest record of aweme_id names name and the file under it is the one recorded.
    bool vouches(const std::string& aweme_id, const std::string& name) const;
    // The id of the video the index gives the name (compared by folded_name) to, or "".
    std::string owner_of(const std::string& name) const;
    // Appends the records with one write, making the index first if the folder has none, and
    // flushes them to the device; a record the index holds already, or that it cannot hold (see
    // holds_id), is left out. A folder whose index is not ours gets none, nor does one at its
    // limits. Throws RunError (whole_run when the disk is full).
    void add(const std::vector<IndexRecord>& records);
    // The folder's lock across processes (flock; LockFileEx on Windows), held from the check of a
    // name until the video stands under it, so that two processes never give one name to two
    // videos. Makes the index first if the folder has none (anew, from what this holds, if it had
    // one); waits while another process holds the lock. Without an index to open (a folder that
    // refuses it) there is no lock to take.
    void lock();
    void unlock() noexcept;
    // The lines for the run about the index since the last call: made anew, at its limits.
    std::vector<std::string> take_notices();

    // Whether an id can be recorded and read back as itself: 1 to 256 bytes without blanks or
    // control characters (the download archive's rule). Any other is no id to the index.
    static bool holds_id(std::string_view aweme_id);
    // The stamp of the file name + ".mp4" of folder, if a regular file stands there.
    static std::optional<FileStamp> stamp_of_file(const RunFolder& folder, const std::string& file_name);

private:
    struct Held {
        std::string name;
        std::optional<FileStamp> stamp;
        bool in_file = false;  // the file open holds this record
    };

    RunFolder m_folder;
    const IndexLimits m_limits;
    std::string m_path;  // for messages
    std::unordered_map<std::string, Held> m_records;  // id → its latest record
    // folded name → the id, as the key of its record (records are never taken out one by one)
    std::unordered_map<std::string, const std::string*> m_owners;
    std::vector<std::string> m_notices;
    std::string m_identity;  // of the file open
    std::uint64_t m_read = 0;  // bytes read and taken, up to the last line end
    std::uint64_t m_lines = 0;  // records read from the file open
    std::intptr_t m_handle = -1;  // a descriptor; a HANDLE on Windows
    bool m_fd_open = false;
    bool m_found = false;  // the header was read
    bool m_foreign = false;  // a file that is not ours stands at the name
    bool m_end_open = false;  // the file ends inside a line
    bool m_locked = false;
    bool m_over = false;  // records past max_held were read past
    bool m_full = false;  // at its limits even rewritten: takes no more records
    bool m_full_told = false;
    bool m_had_index = false;  // an index of ours was open once
    bool m_swept = false;
    bool m_rewritten = false;  // the files of dead writers were looked for

    void open_or_make();
    void open_existing();
    void take(std::string_view line);
    bool vouched(const Held& record) const;  // its file stands as recorded
    std::string record_lines(bool missing_only) const;  // of the records held whose files stand
    void append(const std::string& lines);  // whole lines, one write, flushed; throws RunError
    void restore();  // gives the index at the name the records it lacks
    void rewrite();  // under the lock
    void sweep();  // under the lock
    bool fits(std::size_t bytes) const;
    void tell_full();
};

// Whether something (a file, a folder, a link) stands under name in folder. On Windows the name
// is compared as the file system does.
bool entry_exists(const RunFolder& folder, const std::string& name);
// Whether a regular file stands under name in folder: not a folder, a link, a FIFO or a device.
bool regular_file_at(const RunFolder& folder, const std::string& name);

// Whether the regular files a and b of folder hold the same bytes (links are not followed).
bool same_bytes(const RunFolder& folder, const std::string& a, const std::string& b);

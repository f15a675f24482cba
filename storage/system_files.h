#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "service/system_words.h"
#include "storage/run_folder.h"

// What storage asks of the file system, in one form for POSIX systems (system_files_posix.cpp)
// and for Windows (system_files_windows.cpp). A failure's reason comes back in words (why, made
// by service/system_words.h) or as errno's value, as each caller has always put it in its line.

// errno's value as a line's reason, in plain words with its name ("未知错误" for 0).
inline std::string errno_text(int error)
{
    return errno_words(error);
}

// The path as the system's calls take it: on Windows made whole, with "\" separators and without
// "." or ".." steps, in its long form ("\\?\C:\...", "\\?\UNC\server\share\..."), so that a path
// longer than 260 characters works whether the system allows long paths or not; elsewhere the
// path as it is. Every entry of storage goes by it (folder_entry, open_folder_descriptor, ...).
std::filesystem::path system_path(const std::filesystem::path& path);

// --- Folders ------------------------------------------------------------------------------------
// A RunFolder's descriptor. Windows has none (-1): there only the folder's path is kept, and these
// calls do nothing with it.

// The folder at path, opened; nothing, with the reason in why, when there is no folder to open.
std::optional<int> open_folder_descriptor(const std::filesystem::path& path, std::string& why);
// Another descriptor of the same folder; nothing, with errno set, when none could be had.
std::optional<int> duplicate_folder_descriptor(int folder);
void close_folder_descriptor(int folder) noexcept;
// Flushes the folder's entries (names made or renamed in it) to the device; false, with errno set,
// when it could not. A file system that cannot flush a folder keeps its names in order by itself,
// and Windows writes a rename through: both count as done.
bool sync_folder_descriptor(int folder);

// What tells folders apart: on POSIX systems the folder itself (device and inode), so that no two
// paths of one folder count as two folders; on Windows its path as NTFS compares it.
std::string folder_identity(const RunFolder& folder);

// --- Entries of a folder ------------------------------------------------------------------------

// A file (or whatever stands under the name) of an open folder, as the calls below take it: on
// POSIX systems its name relative to the folder's descriptor, never by the folder's path again; on
// Windows its whole path.
struct FolderEntry {
    int folder = -1;  // the folder's descriptor; -1 on Windows
    std::filesystem::path::string_type name;  // in the folder; on Windows the whole path
};
// name in folder, whose whole path, as the caller writes it in its messages, is path (UTF-8):
// each system goes by the one it takes. On Windows a path that is not UTF-8 throws, as utf8_path.
FolderEntry folder_entry(const RunFolder& folder, const std::string& name, const std::string& path);

// Whether anything (a file, a folder, a link) stands under entry. On Windows the name is compared
// as the file system does.
bool has_entry(const FolderEntry& entry);
// Whether a folder, or a link to one, stands under entry.
bool is_folder_entry(const FolderEntry& entry);

// A new file under entry, opened for writing and held in use as long as it is open (its stream
// or any duplicate of its descriptor): on POSIX systems by an exclusive flock, on Windows by the
// open handle itself. Whatever stood there is removed first (a link itself, never what it leads
// to, or a part left by a program that was killed), unless it is a file another writer holds in
// use: then nothing is removed or made, and the call fails with error EWOULDBLOCK (see
// held_in_use). On Windows a file another program keeps open otherwise (an antivirus or an
// indexer looking at it, which keeps it from being removed) fails with EBUSY. On POSIX systems the file is made exclusively without following a link, so one
// put there in between makes this fail rather than be written through. On Windows others may
// delete it while it is open, as the clean-up at exit does. Nothing, with the reason in why and
// errno's value for it in error, when it cannot be made (on Windows ENOSPC for a full disk, else
// 0).
std::FILE* create_new_file(const FolderEntry& entry, std::string& why, int& error);
// Whether the file under entry is held in use by a writer (of another process: one of this
// process never asks for its own), as create_new_file holds the files it makes. On Windows: a
// handle open for writing that shares no writing, as a writer's is; an antivirus's or an
// indexer's handle is not a writer's.
bool held_in_use(const FolderEntry& entry);
// Removes the file under entry (a link itself); a failure is let be.
void remove_entry(const FolderEntry& entry) noexcept;

// How a rename of a file by its descriptor ended.
enum class Renamed { done, failed, not_the_file };
// Renames from as to, replacing a file there, if what stands under from is still the file open as
// descriptor; if another file has taken its place, nothing is renamed (not_the_file). On Windows
// the rename is written through: it is on the disk when this returns. failed, with the reason in
// why, when the rename itself fails.
Renamed replace_entry(int descriptor, const FolderEntry& from, const FolderEntry& to, std::string& why);

// Whether the file standing under entry is the one open as descriptor (a link to it is not):
// same device and inode; on Windows the same file index, for a file renamed within its folder.
bool is_open_file(int descriptor, const FolderEntry& entry);

// Makes the file entry holding bytes, unless something stands there already. It is made whole (the
// bytes written and flushed) under temporary, in the same folder, and only then takes its name, so
// that no reader ever sees it without them; where links cannot be made (FAT, exFAT) it is made in
// place. Hidden on Windows, where a leading dot hides nothing.
void create_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes);

// Makes the file entry hold bytes, replacing whatever file stands there (a link itself, never what
// it leads to): made whole under temporary, in the same folder, then renamed over entry, so that a
// reader sees the old bytes or the new ones, never a part. Hidden on Windows. False, with the
// reason in why, when it could not be done; temporary is gone either way.
bool replace_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes,
                         std::string& why);

// Whether a link (on Windows any reparse point: a symbolic link, a junction) stands under entry.
bool is_link_entry(const FolderEntry& entry);
// The folder under entry opened without following a link: nothing, with the reason in why, when
// no folder stands there (a link to one among them). On Windows, which keeps no descriptor of a
// folder, -1 once a folder that is no reparse point is found there.
std::optional<int> open_subfolder_descriptor(const FolderEntry& entry, std::string& why);

// --- Descriptors --------------------------------------------------------------------------------
// Of the C runtime on Windows. The calls that fail set errno.

// The file at path opened for reading and appending; a missing one is made, empty. Every write goes to
// the end of the file as one piece, whoever else appends, in this process or another. On POSIX
// systems it is opened without blocking (should a FIFO or a device have taken the file's place,
// opening must not wait for a writer, or a modem) until regular_file_size has found a regular
// file. -1 when it cannot be opened.
int open_for_appending(const std::filesystem::path& path);
// Whether the descriptor's file is a regular file; then its size, and on POSIX systems the
// descriptor blocks from then on.
bool regular_file_size(int descriptor, std::uint64_t& size);
// The size of the descriptor's file, or nothing.
std::optional<std::uint64_t> descriptor_size(int descriptor);
// The bytes read at the descriptor's offset: 0 at the end, -1 on failure.
long read_descriptor(int descriptor, char* buffer, std::size_t size);
// Writes bytes with one call: the count written, or -1 (ENOSPC for a full disk on Windows).
long write_descriptor(int descriptor, std::string_view bytes);
// Writes bytes at offset with one call, leaving the descriptor's own offset to no one: the count
// written, or -1 (ENOSPC for a full disk on Windows). Several threads may write pieces of one file
// at once, each at its own place.
long write_descriptor_at(int descriptor, std::string_view bytes, std::uint64_t offset);
// Another descriptor of the stream's file, which stays open once the stream is closed; -1 when
// none could be had.
int duplicate_descriptor(std::FILE* file);
void close_descriptor(int descriptor) noexcept;
// Flushes the data of an open file (or folder) to the device: fsync, FlushFileBuffers on Windows.
// False when it could not.
bool sync_descriptor(int descriptor);
// Has the device start writing the bytes of the stream's file from `from` to `to` while more are
// written, so that a later flush waits only for the rest (Linux; elsewhere nothing is asked).
// False when the stream's buffer could not be written to the file first.
bool start_writing_out(std::FILE* file, std::uint64_t from, std::uint64_t to);
// The same for bytes written by descriptor (write_descriptor_at); a hint, which cannot fail.
void start_writing_out_at(int descriptor, std::uint64_t from, std::uint64_t to) noexcept;

// --- Handles ------------------------------------------------------------------------------------
// A file shared with other writers, as a folder's index is: a descriptor, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle no_handle = -1;

// The regular file under entry, opened for reading and appending: every write goes to the end of
// the file as one piece, whoever else appends. No link is followed, nothing waits for a FIFO, and
// anything but a regular file gives no_handle, as a missing one does.
FileHandle open_existing_for_appending(const FolderEntry& entry);
// The bytes read at offset: 0 at the end, -1 on failure.
long read_handle_at(FileHandle handle, char* buffer, std::size_t size, std::uint64_t offset);
// Appends bytes with one call: the count written, and the reason in why when it failed.
std::size_t append_to_handle(FileHandle handle, std::string_view bytes, std::string& why);
// Flushes the file to the device; false, with the reason in why, when it could not.
bool flush_handle(FileHandle handle, std::string& why);
void close_handle(FileHandle handle) noexcept;
// Takes the file's lock across processes, waiting while another holds it: flock, LockFileEx on
// Windows. The lock keeps out only other lockers, never a reader or a writer of the file. The
// wait is a wait on another program (storage/other_programs.h): told, and ended by a stop or the
// process's end; then, as where the file system cannot lock, false, and the caller goes on
// without the lock. True when the lock is held.
bool lock_handle(FileHandle handle);
void unlock_handle(FileHandle handle) noexcept;

// What tells a file written once from one changed, or put in its place, since: its size and the
// time of its last change, in nanoseconds since 1970 on every platform (a copy that keeps sizes
// and times keeps the stamp; a file system that keeps coarser times rounds it, see same_stamp).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file under entry (a link is not followed); nothing for anything else.
std::optional<FileStamp> entry_stamp(const FolderEntry& entry);
// Whether the file of stamp found is the one of stamp recorded: the same size and time, where a
// time of whole hundredths of a second (FAT's, exFAT's, a copy's that keeps no more) may be the
// recorded one rounded, within the two seconds of FAT.
inline bool same_stamp(const FileStamp& recorded, const FileStamp& found)
{
    if (recorded.size != found.size)
        return false;
    constexpr std::int64_t hundredth = 10'000'000;
    constexpr std::int64_t fat_step = 2'000'000'000;
    const std::int64_t apart =
        recorded.modified > found.modified ? recorded.modified - found.modified : found.modified - recorded.modified;
    return apart == 0 || (apart <= fat_step && found.modified % hundredth == 0);
}

// What tells the file open as handle, or standing under entry, from any other of its volume: the
// device and inode; the volume's serial number and the file index on Windows. Nothing when it
// cannot be told (nothing stands there).
std::optional<std::string> handle_identity(FileHandle handle);
std::optional<std::string> entry_identity(const FolderEntry& entry);

// The file entry made new (never over anything standing there) holding bytes, flushed to the
// device; hidden on Windows. False when it could not be made whole (then it is gone).
bool write_new_hidden_file(const FolderEntry& entry, std::string_view bytes);
// Renames from as to, replacing what stands there, written through; false when it failed.
bool rename_entry(const FolderEntry& from, const FolderEntry& to);
// The names in folder, UTF-8 (an empty list when it cannot be read).
std::vector<std::string> entry_names(const RunFolder& folder);

// A file of a folder opened for reading only: no link is followed and nothing waits for a FIFO.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const FolderEntry& entry);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The size of a regular file, or nothing (also for one that could not be opened).
    std::optional<std::uint64_t> size() const;
    // The bytes read: 0 at the end, -1 on failure.
    long read(char* buffer, std::size_t size) const;

private:
    FileHandle m_handle;
};

// --- The process --------------------------------------------------------------------------------

// The number the system knows this process by, for names no other process makes.
unsigned long current_process_id();
// Whether a process of that number runs now (a number of no process, or one this cannot see,
// counts as none only when the system says there is none).
bool process_running(unsigned long id);

#include "storage/system_files.h"

#include "storage/file_names.h"
#include "storage/other_programs.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const NameRules native_name_rules = NameRules::posix;

std::filesystem::path system_path(const std::filesystem::path& path)
{
    return path;
}

std::optional<int> open_folder_descriptor(const std::filesystem::path& path, std::string& why)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        why = errno_text(errno);
        return std::nullopt;
    }
    return descriptor;
}

std::optional<int> duplicate_folder_descriptor(int folder)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    return copy;
}

void close_folder_descriptor(int folder) noexcept
{
    if (folder >= 0)
        ::close(folder);
}

bool sync_folder_descriptor(int folder)
{
    // A file system that cannot sync a folder (EINVAL) keeps its names in order by itself.
    return ::fsync(folder) == 0 || errno == EINVAL;
}

std::string folder_identity(const RunFolder& folder)
{
    struct stat status {};
    if (::fstat(folder.descriptor(), &status) != 0)
        return folder.path();
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

FolderEntry folder_entry(const RunFolder& folder, const std::string& name, const std::string&)
{
    return {folder.descriptor(), name};
}

bool has_entry(const FolderEntry& entry)
{
    struct stat status {};
    return ::fstatat(entry.folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_folder_entry(const FolderEntry& entry)
{
    struct stat found {};
    return ::fstatat(entry.folder, entry.name.c_str(), &found, 0) == 0 && S_ISDIR(found.st_mode);
}

namespace {

// Whether the descriptor's file is the one standing under entry (not a link to it).
bool stands_under(int descriptor, const FolderEntry& entry)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 &&
           ::fstatat(entry.folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The regular file under entry, opened to see whether a writer holds it: without following a
// link, waiting for a FIFO or opening a device (which may do something when opened). -1 when
// something else, or nothing, stands there.
int open_to_look(const FolderEntry& entry)
{
    struct stat found {};
    if (::fstatat(entry.folder, entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode))
        return -1;
    return ::openat(entry.folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Takes the exclusive lock of an open file if no other open file of it holds it: false, with
// errno set, when it is not taken.
bool try_lock_exclusive(int descriptor)
{
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The exclusive lock of an open file: false when another open file of it holds the lock. A file
// system that cannot lock (errors other than EWOULDBLOCK) counts as granting it.
bool try_lock(int descriptor)
{
    return try_lock_exclusive(descriptor) || errno != EWOULDBLOCK;
}

enum class Cleared { yes, held, changed };

// Removes what stands under entry, unless it is a file another writer holds. A file is removed
// only while this holds its lock and it still stands under the name: changed when the name was
// let go or taken anew meanwhile, for the caller to look again.
Cleared clear_entry(const FolderEntry& entry)
{
    struct stat standing {};
    if (::fstatat(entry.folder, entry.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0)
        return Cleared::yes;  // nothing there: nothing is removed, as another writer may make its file meanwhile
    if (!S_ISREG(standing.st_mode)) {
        // A link, a FIFO, a socket: never a writer's file. A folder stays, and the open that
        // follows fails on it.
        ::unlinkat(entry.folder, entry.name.c_str(), 0);
        return Cleared::yes;
    }
    const int found = open_to_look(entry);
    if (found < 0)
        return Cleared::changed;  // gone or replaced since: looked at again
    Cleared cleared = Cleared::held;
    if (try_lock(found)) {
        cleared = stands_under(found, entry) ? Cleared::yes : Cleared::changed;
        if (cleared == Cleared::yes)
            ::unlinkat(entry.folder, entry.name.c_str(), 0);
    }
    ::close(found);
    return cleared;
}

// How many times a new file is tried for when others make theirs under its name in between.
constexpr int make_tries = 8;

// The new file under entry, locked; -1 with errno set when it cannot be made, EWOULDBLOCK when
// another writer holds a file there.
int create_locked(const FolderEntry& entry)
{
    for (int tries = 1;; ++tries) {
        const Cleared cleared = clear_entry(entry);
        if (cleared == Cleared::held) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (cleared == Cleared::changed && tries < make_tries)
            continue;
        if (cleared == Cleared::changed)  // a file that cannot even be opened to look at: as ever, it goes
            ::unlinkat(entry.folder, entry.name.c_str(), 0);
        const int descriptor =
            ::openat(entry.folder, entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            struct stat found {};
            const int error = errno;
            // Another writer made its file there meanwhile: it is looked at again. Not for ever: a
            // file that could not be removed (a folder of someone else's, sticky) stays.
            if (error == EEXIST && tries < make_tries &&
                ::fstatat(entry.folder, entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode))
                continue;
            errno = error;
            return -1;
        }
        // Between the creation and the lock another writer may have taken the file for one left
        // by a killed program and removed it: then the name is not this file's and it goes.
        while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (stands_under(descriptor, entry))
            return descriptor;
        ::close(descriptor);
    }
}

}  // namespace

bool is_open_file(int descriptor, const FolderEntry& entry)
{
    return stands_under(descriptor, entry);
}

std::FILE* create_new_file(const FolderEntry& entry, std::string& why, int& error)
{
    error = 0;
    const int descriptor = create_locked(entry);
    std::FILE* file = descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr;
    if (file == nullptr) {
        error = errno;
        why = errno_text(error);
    }
    if (file == nullptr && descriptor >= 0) {
        ::unlinkat(entry.folder, entry.name.c_str(), 0);  // still locked: this file's name
        ::close(descriptor);
    }
    return file;
}

bool held_in_use(const FolderEntry& entry)
{
    const int found = open_to_look(entry);
    if (found < 0)
        return false;
    const bool held = !try_lock(found);
    ::close(found);
    return held;
}

void remove_entry(const FolderEntry& entry) noexcept
{
    ::unlinkat(entry.folder, entry.name.c_str(), 0);
}

Renamed replace_entry(int descriptor, const FolderEntry& from, const FolderEntry& to, std::string& why)
{
    if (!stands_under(descriptor, from)) {
        if (has_entry(from))
            return Renamed::not_the_file;
        why = errno_text(ENOENT);
        return Renamed::failed;
    }
    if (::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0)
        return Renamed::done;
    why = errno_text(errno);
    return Renamed::failed;
}

// Linked to its name, which fails when one stands there already; the temporary name then goes.
void create_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes)
{
    const auto write_new = [&](const FolderEntry& file) {
        const int fd =
            ::openat(file.folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool whole =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && sync_descriptor(fd);
        ::close(fd);
        return whole;
    };
    if (!write_new(temporary))
        return;
    const bool linked = ::linkat(temporary.folder, temporary.name.c_str(), entry.folder, entry.name.c_str(), 0) == 0;
    const int link_error = errno;
    ::unlinkat(temporary.folder, temporary.name.c_str(), 0);
    if (!linked && link_error != EEXIST)
        write_new(entry);
}

bool replace_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes,
                         std::string& why)
{
    const int fd =
        ::openat(temporary.folder, temporary.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno_text(errno);
        return false;
    }
    bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    whole = whole && sync_descriptor(fd);
    if (!whole)
        why = errno_text(errno);
    ::close(fd);
    if (whole && ::renameat(temporary.folder, temporary.name.c_str(), entry.folder, entry.name.c_str()) == 0)
        return true;
    if (whole)
        why = errno_text(errno);
    ::unlinkat(temporary.folder, temporary.name.c_str(), 0);
    return false;
}

bool is_link_entry(const FolderEntry& entry)
{
    struct stat status {};
    return ::fstatat(entry.folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

std::optional<int> open_subfolder_descriptor(const FolderEntry& entry, std::string& why)
{
    const int descriptor = ::openat(entry.folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        why = errno_text(errno);
        return std::nullopt;
    }
    return descriptor;
}

int open_for_appending(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
}

bool regular_file_size(int descriptor, std::uint64_t& size)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

std::optional<std::uint64_t> descriptor_size(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

long read_descriptor(int descriptor, char* buffer, std::size_t size)
{
    ssize_t got = 0;
    do {
        got = ::read(descriptor, buffer, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long write_descriptor_at(int descriptor, std::string_view bytes, std::uint64_t offset)
{
    ssize_t written = 0;
    do {
        written = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    } while (written < 0 && errno == EINTR);
    return static_cast<long>(written);
}

long write_descriptor(int descriptor, std::string_view bytes)
{
    ssize_t written = 0;
    do {
        written = ::write(descriptor, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return static_cast<long>(written);
}

int duplicate_descriptor(std::FILE* file)
{
    return ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 0);
}

void close_descriptor(int descriptor) noexcept
{
    ::close(descriptor);
}

bool sync_descriptor(int descriptor)
{
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void start_writing_out_at([[maybe_unused]] int descriptor, [[maybe_unused]] std::uint64_t from,
                          [[maybe_unused]] std::uint64_t to) noexcept
{
#ifdef __linux__
    // A hint: errors show on the flush.
    ::sync_file_range(descriptor, static_cast<off64_t>(from), static_cast<off64_t>(to - from), SYNC_FILE_RANGE_WRITE);
#endif
}

bool start_writing_out([[maybe_unused]] std::FILE* file, [[maybe_unused]] std::uint64_t from,
                       [[maybe_unused]] std::uint64_t to)
{
#ifdef __linux__
    if (std::fflush(file) != 0)
        return false;
    start_writing_out_at(::fileno(file), from, to);
#endif
    return true;
}

FileHandle open_existing_for_appending(const FolderEntry& entry)
{
    // Without blocking, should a FIFO stand at the name; O_NONBLOCK goes once it is known to be a file.
    const int fd =
        ::openat(entry.folder, entry.name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return no_handle;
    std::uint64_t size = 0;
    if (!regular_file_size(fd, size)) {
        ::close(fd);
        return no_handle;
    }
    return fd;
}

long read_handle_at(FileHandle handle, char* buffer, std::size_t size, std::uint64_t offset)
{
    ssize_t got = 0;
    do {
        got = ::pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

std::size_t append_to_handle(FileHandle handle, std::string_view bytes, std::string& why)
{
    const long written = write_descriptor(static_cast<int>(handle), bytes);
    if (written >= 0)
        return static_cast<std::size_t>(written);
    why = errno_text(errno);
    return 0;
}

bool flush_handle(FileHandle handle, std::string& why)
{
    if (sync_descriptor(static_cast<int>(handle)))
        return true;
    why = errno_text(errno);
    return false;
}

void close_handle(FileHandle handle) noexcept
{
    ::close(static_cast<int>(handle));
}

bool lock_handle(FileHandle handle)
{
    bool locked = false;
    wait_for_other_program(std::string(folder_lock_wait_line), [&] {
        locked = try_lock_exclusive(static_cast<int>(handle));
        // A file system that cannot lock has no lock to wait for.
        return locked || errno != EWOULDBLOCK;
    });
    return locked;
}

void unlock_handle(FileHandle handle) noexcept
{
    ::flock(static_cast<int>(handle), LOCK_UN);
}

std::optional<FileStamp> entry_stamp(const FolderEntry& entry)
{
    struct stat found {};
    if (::fstatat(entry.folder, entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(found.st_size),
                     static_cast<std::int64_t>(found.st_mtim.tv_sec) * 1'000'000'000 + found.st_mtim.tv_nsec};
}

namespace {

std::string identity_of(const struct stat& status)
{
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace

std::optional<std::string> handle_identity(FileHandle handle)
{
    struct stat status {};
    if (::fstat(static_cast<int>(handle), &status) != 0)
        return std::nullopt;
    return identity_of(status);
}

std::optional<std::string> entry_identity(const FolderEntry& entry)
{
    struct stat status {};
    if (::fstatat(entry.folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identity_of(status);
}

bool write_new_hidden_file(const FolderEntry& entry, std::string_view bytes)
{
    const int fd =
        ::openat(entry.folder, entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool whole = true;
    for (std::string_view rest = bytes; whole && !rest.empty();) {
        const long written = write_descriptor(fd, rest);
        whole = written > 0;
        if (whole)
            rest.remove_prefix(static_cast<std::size_t>(written));
    }
    whole = whole && sync_descriptor(fd);
    ::close(fd);
    if (!whole)
        ::unlinkat(entry.folder, entry.name.c_str(), 0);
    return whole;
}

bool rename_entry(const FolderEntry& from, const FolderEntry& to)
{
    return ::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0 &&
           sync_folder_descriptor(to.folder);
}

std::vector<std::string> entry_names(const RunFolder& folder)
{
    std::vector<std::string> names;
    const std::optional<int> copy = duplicate_folder_descriptor(folder.descriptor());
    if (!copy)
        return names;
    DIR* listing = ::fdopendir(*copy);
    if (listing == nullptr) {
        ::close(*copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* found = ::readdir(listing))
        names.emplace_back(found->d_name);
    ::closedir(listing);
    return names;
}

ReadOnlyFile::ReadOnlyFile(const FolderEntry& entry)
    : m_handle(::openat(entry.folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

std::optional<std::uint64_t> ReadOnlyFile::size() const
{
    struct stat status {};
    if (m_handle < 0 || ::fstat(static_cast<int>(m_handle), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

long ReadOnlyFile::read(char* buffer, std::size_t size) const
{
    return read_descriptor(static_cast<int>(m_handle), buffer, size);
}

unsigned long current_process_id()
{
    return static_cast<unsigned long>(::getpid());
}

bool process_running(unsigned long id)
{
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<unsigned long>(pid) != id)
        return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

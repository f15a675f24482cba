#include "storage/folder_index.h"

#include "service/run_error.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/video_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no "byte" of the RPC headers
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::intptr_t no_handle = -1;
constexpr std::size_t max_line_bytes = 4096;
// What ends a last line that was cut short: a DEL, which no record holds, then the line end.
constexpr std::string_view cut_line_end = "\x7f\n";

// A name the index may give: one that vidkeep could have made itself, so one entry of the folder
// that breaks no line. The index is read from the disk like any outside text: a name it holds
// that cleaning or fitting would change (a separator, a control or bidi character, a name
// Windows takes for a device or a stream, one too long) vouches for nothing.
bool plain_name(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && fit_video_name(clean_name(name)) == name;
}

std::string temporary_name()
{
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const long process = static_cast<long>(::getpid());
#endif
    return std::string(FolderIndex::file_name) + "." + std::to_string(process) + "." + std::to_string(++counter) +
           ".new";
}

#ifdef _WIN32
std::wstring wide(const RunFolder& folder, std::string_view name)
{
    return utf8_path(folder.path() + "/" + std::string(name)).wstring();
}

HANDLE as_handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string last_error_text()
{
    return std::system_category().message(static_cast<int>(GetLastError()));
}

// Only appending: without FILE_WRITE_DATA every write goes to the end of the file as one piece,
// whoever else appends, in this process or another.
std::intptr_t open_index(const RunFolder& folder)
{
    const HANDLE handle = CreateFileW(wide(folder, FolderIndex::file_name).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return no_handle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return no_handle;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

long read_at(std::intptr_t handle, char* buffer, std::size_t size, std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(as_handle(handle), buffer, static_cast<DWORD>(size), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

// The bytes written, or a failure's text in why.
std::size_t append_bytes(std::intptr_t handle, std::string_view bytes, std::string& why)
{
    DWORD written = 0;
    if (!WriteFile(as_handle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        why = last_error_text();
    }
    return written;
}

bool flush_index(std::intptr_t handle, std::string& why)
{
    if (FlushFileBuffers(as_handle(handle)))
        return true;
    why = last_error_text();
    return false;
}

void close_index(std::intptr_t handle)
{
    CloseHandle(as_handle(handle));
}

// Made whole (the header written and flushed) under a name of its own, then moved to the index's
// name unless one stands there already, so that no writer ever sees an index without its header.
void create_index(const RunFolder& folder)
{
    const std::wstring temporary = wide(folder, temporary_name());
    const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    const std::string first = std::string(FolderIndex::header) + "\n";
    DWORD written = 0;
    const bool whole = WriteFile(handle, first.data(), static_cast<DWORD>(first.size()), &written, nullptr) &&
                       written == first.size() && FlushFileBuffers(handle);
    CloseHandle(handle);
    if (!whole || !MoveFileExW(temporary.c_str(), wide(folder, FolderIndex::file_name).c_str(), MOVEFILE_WRITE_THROUGH))
        DeleteFileW(temporary.c_str());
}

bool entry_exists_native(const RunFolder& folder, const std::string& name)
{
    return GetFileAttributesW(wide(folder, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct ReadOnly {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ReadOnly(const RunFolder& folder, const std::string& name)
        : handle(CreateFileW(wide(folder, name).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))
    {
    }
    ~ReadOnly()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // The size of a regular file, or nothing.
    std::optional<std::uint64_t> size() const
    {
        BY_HANDLE_FILE_INFORMATION info{};
        if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return std::nullopt;
        return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    }
    long read(char* buffer, std::size_t size) const
    {
        DWORD got = 0;
        return ReadFile(handle, buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long>(got) : -1;
    }
};
#else
std::intptr_t open_index(const RunFolder& folder)
{
    // Without blocking, should a FIFO stand at the name; O_NONBLOCK goes once it is known to be a file.
    const int fd = ::openat(folder.descriptor(), std::string(FolderIndex::file_name).c_str(),
                            O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return no_handle;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return no_handle;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

long read_at(std::intptr_t fd, char* buffer, std::size_t size, std::uint64_t offset)
{
    ssize_t got = 0;
    do {
        got = ::pread(static_cast<int>(fd), buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

std::size_t append_bytes(std::intptr_t fd, std::string_view bytes, std::string& why)
{
    ssize_t written = 0;
    do {
        written = ::write(static_cast<int>(fd), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written >= 0)
        return static_cast<std::size_t>(written);
    why = errno_text(errno);
    return 0;
}

bool flush_index(std::intptr_t fd, std::string& why)
{
    if (sync_descriptor(static_cast<int>(fd)))
        return true;
    why = errno_text(errno);
    return false;
}

void close_index(std::intptr_t fd)
{
    ::close(static_cast<int>(fd));
}

// Made whole (the header written and flushed) under a name of its own, then linked to the
// index's name unless one stands there already, so that no writer ever sees an index without its
// header. Where links cannot be made (FAT, exFAT) it is made in place.
void create_index(const RunFolder& folder)
{
    const std::string first = std::string(FolderIndex::header) + "\n";
    const std::string final_name(FolderIndex::file_name);
    const auto write_new = [&](const std::string& name) {
        const int fd =
            ::openat(folder.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool whole =
            ::write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size()) && sync_descriptor(fd);
        ::close(fd);
        return whole;
    };
    const std::string temporary = temporary_name();
    if (!write_new(temporary))
        return;
    const bool linked =
        ::linkat(folder.descriptor(), temporary.c_str(), folder.descriptor(), final_name.c_str(), 0) == 0;
    const int link_error = errno;
    ::unlinkat(folder.descriptor(), temporary.c_str(), 0);
    if (!linked && link_error != EEXIST)
        write_new(final_name);
}

bool entry_exists_native(const RunFolder& folder, const std::string& name)
{
    struct stat status {};
    return ::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

struct ReadOnly {
    int fd = -1;
    ReadOnly(const RunFolder& folder, const std::string& name)
        : fd(::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
    {
    }
    ~ReadOnly()
    {
        if (fd >= 0)
            ::close(fd);
    }
    std::optional<std::uint64_t> size() const
    {
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }
    long read(char* buffer, std::size_t size) const
    {
        ssize_t got = 0;
        do {
            got = ::read(fd, buffer, size);
        } while (got < 0 && errno == EINTR);
        return static_cast<long>(got);
    }
};
#endif

#ifdef _WIN32
// One byte far past any index's end: the lock blocks no reading or appending of the records by
// others (a lock of Windows is kept to by reads and writes too), only the lock of another writer.
OVERLAPPED lock_place()
{
    OVERLAPPED place{};
    place.OffsetHigh = 0x7fffffff;
    return place;
}

void lock_index(std::intptr_t handle)
{
    OVERLAPPED place = lock_place();
    LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place);
}

void unlock_index(std::intptr_t handle)
{
    OVERLAPPED place = lock_place();
    UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &place);
}
#else
void lock_index(std::intptr_t fd)
{
    while (::flock(static_cast<int>(fd), LOCK_EX) != 0 && errno == EINTR) {
    }
}

void unlock_index(std::intptr_t fd)
{
    ::flock(static_cast<int>(fd), LOCK_UN);
}
#endif

}  // namespace

FolderIndex::FolderIndex(const RunFolder& folder) : m_folder(folder.duplicate())
{
    m_path = folder.path() + "/" + std::string(file_name);
    open_existing();
}

FolderIndex::~FolderIndex()
{
    if (m_fd_open)
        close_index(m_handle);
}

void FolderIndex::lock()
{
    if (!m_fd_open) {
        create_index(m_folder);
        open_existing();
    }
    if (m_fd_open && !m_locked) {
        lock_index(m_handle);
        m_locked = true;
    }
}

void FolderIndex::unlock() noexcept
{
    if (m_locked)
        unlock_index(m_handle);
    m_locked = false;
}

void FolderIndex::open_existing()
{
    m_handle = open_index(m_folder);
    m_fd_open = m_handle != no_handle;
    refresh();
}

void FolderIndex::refresh()
{
    if (!m_fd_open || m_foreign)
        return;
    std::string piece(std::size_t{64} << 10, '\0');
    std::string line;
    std::uint64_t at = m_read;
    bool overlong = false;
    while (at < max_file_bytes) {
        const long got = read_at(m_handle, piece.data(), piece.size(), at);
        if (got <= 0)
            break;
        std::string_view rest(piece.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            overlong = overlong || line.size() + part.size() > max_line_bytes;
            if (overlong)
                line.clear();
            else
                line += part;
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
            m_read = at - rest.size();
            if (!overlong)
                take(line);
            if (m_foreign)
                return;
            line.clear();
            overlong = false;
        }
    }
    m_end_open = at > m_read;
    // Only an empty file (or one cut inside its first line) is left unsure: the next writer
    // takes it for its own only if it holds nothing at all.
}

void FolderIndex::take(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!m_found) {
        m_found = line == header;
        m_foreign = !m_found;
        return;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return;
    const std::string_view id = line.substr(0, tab);
    const std::string_view name = line.substr(tab + 1);
    if (!DownloadArchive::recordable(id) || !plain_name(name))
        return;
    m_names.insert_or_assign(std::string(id), std::string(name));
    m_owners.insert_or_assign(folded_name(name), std::string(id));
}

std::optional<std::string> FolderIndex::name_of(const std::string& aweme_id) const
{
    const auto named = m_names.find(aweme_id);
    if (named == m_names.end() || owner_of(named->second) != aweme_id)
        return std::nullopt;
    return named->second;
}

std::string FolderIndex::owner_of(const std::string& name) const
{
    const auto owner = m_owners.find(folded_name(name));
    return owner == m_owners.end() ? std::string() : owner->second;
}

void FolderIndex::add(const std::vector<std::pair<std::string, std::string>>& records)
{
    std::string lines;
    for (const auto& [id, name] : records) {
        if (DownloadArchive::recordable(id) && plain_name(name) && name_of(id) != name)
            lines += id + "\t" + name + "\n";
    }
    if (lines.empty())
        return;
    if (!m_fd_open) {
        create_index(m_folder);
        open_existing();
    }
    if (!m_fd_open || m_foreign || !m_found)
        return;  // not ours to write: the files it does not vouch for are kept all the same
    refresh();
    if (m_end_open)
        lines.insert(0, cut_line_end);
    std::string why;
    const std::size_t written = append_bytes(m_handle, lines, why);
    if (why.empty() && written != lines.size())
        why = "只写入了一部分（磁盘可能已满）";
    if (why.empty())
        flush_index(m_handle, why);
    if (!why.empty()) {
        RunError failure("无法写入索引 \"" + shown_name(m_path) + "\"：" + why);
        failure.whole_run = true;  // no later video could be vouched for either
        throw failure;
    }
    refresh();
}

bool entry_exists(const RunFolder& folder, const std::string& name)
{
    return entry_exists_native(folder, name);
}

bool same_bytes(const RunFolder& folder, const std::string& a, const std::string& b)
{
    const ReadOnly first(folder, a);
    const ReadOnly second(folder, b);
    const std::optional<std::uint64_t> size = first.size();
    if (!size || second.size() != size)
        return false;
    std::string one(std::size_t{64} << 10, '\0');
    std::string two(one.size(), '\0');
    std::uint64_t compared = 0;
    while (compared < *size) {
        const long got = first.read(one.data(), one.size());
        if (got <= 0)
            return false;
        std::size_t filled = 0;
        while (filled < static_cast<std::size_t>(got)) {
            const long more = second.read(two.data() + filled, static_cast<std::size_t>(got) - filled);
            if (more <= 0)
                return false;
            filled += static_cast<std::size_t>(more);
        }
        if (std::string_view(one.data(), filled) != std::string_view(two.data(), filled))
            return false;
        compared += filled;
    }
    return true;
}

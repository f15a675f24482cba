#include "storage/system_files.h"

#include "storage/file_names.h"
#include "storage/other_programs.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no "byte" of the RPC headers
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const NameRules native_name_rules = NameRules::windows;

namespace {

HANDLE as_handle(FileHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string last_error_text()
{
    return windows_error_words(GetLastError());
}

// path, whole, in its long form, in which no "/", "." or ".." is read any more: "\\?\" before a
// drive's path, "\\?\UNC\" for a share's. A path already in a device's form stays as it is.
std::wstring long_form(const std::wstring& path)
{
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
        return path;
    // The wide GetFullPathNameW takes and gives paths of any length, whether long paths are
    // allowed or not.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return path;
    full.resize(got);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return path;
}

// A path of long_form as a message shows it: UTF-8, without the long form's prefix.
std::string shown_path(const std::wstring& path)
{
    std::wstring shown = path;
    if (shown.starts_with(L"\\\\?\\UNC\\"))
        shown = L"\\\\" + shown.substr(8);
    else if (shown.starts_with(L"\\\\?\\"))
        shown = shown.substr(4);
    std::replace(shown.begin(), shown.end(), L'\\', L'/');  // as the program writes its paths
    return path_utf8(std::filesystem::path(shown));
}

// An entry opened as it stands (a link itself), shared with every other reader and writer, who
// may also delete it meanwhile.
HANDLE open_existing(const FolderEntry& entry, DWORD access)
{
    return CreateFileW(entry.name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether handle is a regular file of a disk: no folder, link, pipe or device. Then info is its.
bool regular_file_info(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The file at path opened as nobody else may have it open (a link itself): INVALID_HANDLE_VALUE,
// with ERROR_SHARING_VIOLATION, while another handle of it is open: a writer's, as a part is held,
// or any other program's (an antivirus, an indexer). With the right to delete it by this handle.
HANDLE open_alone(const std::wstring& path)
{
    return CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether a writer holds the file at path: a handle open for writing that shares no writing, as
// create_new's are. Opening it for writing while sharing everything fails then, with a sharing
// violation; an antivirus's or an indexer's handle, which reads and shares writing, lets it open.
bool writer_holds(const std::wstring& path)
{
    const HANDLE probe =
        CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(probe);
    return false;
}

// Whether the open file and the one under path are one file: same volume, same file index.
bool same_file(HANDLE handle, const std::wstring& path)
{
    const HANDLE named =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION open{};
    BY_HANDLE_FILE_INFORMATION found{};
    const bool same = GetFileInformationByHandle(handle, &open) && GetFileInformationByHandle(named, &found) &&
                      open.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == found.nFileIndexHigh && open.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(named);
    return same;
}

// Removes what stands at path unless another handle of it is open (false then). A file nobody
// has open is deleted by the handle that keeps everyone else out meanwhile; anything else (a
// folder, which stays) as ever by its name.
bool clear_path(const std::wstring& path)
{
    const HANDLE found = open_alone(path);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return false;
        // Nothing there: nothing is deleted, as another writer may make its file meanwhile.
        if (error != ERROR_FILE_NOT_FOUND)
            DeleteFileW(path.c_str());
        return true;
    }
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(found, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(found);
    if (!removed)
        DeleteFileW(path.c_str());
    return true;
}

// A new file at path, opened for writing; whatever stood there is removed first (a link itself,
// not what it leads to), unless another handle of it is open: then nothing, with held set, and
// kept_open too when that handle is not a writer's. The file is shared for reading and deleting
// only, so no other writer's clear_path takes it while it is open; others may delete it by name,
// as the clean-up at exit does.
std::FILE* create_new(const std::wstring& path, std::string& why, bool& held, bool& kept_open)
{
    // How many times it is tried for when others make theirs there in between.
    constexpr int make_tries = 8;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int tries = 1;; ++tries) {
        held = !clear_path(path);
        if (held) {
            kept_open = !writer_holds(path);
            why = kept_open ? "该文件被另一个程序打开" : "该文件正由另一个程序写入";
            return nullptr;
        }
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        const DWORD found = GetFileAttributesW(path.c_str());
        // Another writer made its file there meanwhile: it is looked at again. Not for ever: a
        // file that could not be removed (read-only) stays.
        if (error == ERROR_FILE_EXISTS && tries < make_tries && found != INVALID_FILE_ATTRIBUTES &&
            (found & FILE_ATTRIBUTE_DIRECTORY) == 0)
            continue;
        SetLastError(error);
        why = last_error_text();
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        why = errno_text(errno);
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        why = errno_text(errno);
        _close(descriptor);
        DeleteFileW(path.c_str());
    }
    return file;
}

// One byte far past any index's end: the lock blocks no reading or appending of the records by
// others (a lock of Windows is kept to by reads and writes too), only the lock of another writer.
OVERLAPPED lock_place()
{
    OVERLAPPED place{};
    place.OffsetHigh = 0x7fffffff;
    return place;
}

}  // namespace

std::filesystem::path system_path(const std::filesystem::path& path)
{
    return long_form(path.native());
}

std::optional<int> open_folder_descriptor(const std::filesystem::path& path, std::string& why)
{
    std::error_code error;
    if (!std::filesystem::is_directory(system_path(path), error)) {
        why = error ? error_code_words(error) : "该路径不是文件夹";
        return std::nullopt;
    }
    return -1;
}

std::optional<int> duplicate_folder_descriptor(int)
{
    return -1;
}

void close_folder_descriptor(int) noexcept {}

bool sync_folder_descriptor(int)
{
    return true;  // a rename is written through
}

std::string folder_identity(const RunFolder& folder)
{
    return folded_name(path_utf8(utf8_path(folder.path()).lexically_normal()));
}

FolderEntry folder_entry(const RunFolder&, const std::string&, const std::string& path)
{
    return {-1, long_form(utf8_path(path).native())};
}

bool has_entry(const FolderEntry& entry)
{
    return GetFileAttributesW(entry.name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder_entry(const FolderEntry& entry)
{
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::path(entry.name), ignored);
}

std::FILE* create_new_file(const FolderEntry& entry, std::string& why, int& error)
{
    bool held = false;
    bool kept_open = false;
    std::FILE* file = create_new(entry.name, why, held, kept_open);
    error = kept_open ? EBUSY : held ? EWOULDBLOCK : GetLastError() == ERROR_DISK_FULL ? ENOSPC : 0;
    return file;
}

bool held_in_use(const FolderEntry& entry)
{
    return writer_holds(entry.name);
}

void remove_entry(const FolderEntry& entry) noexcept
{
    DeleteFileW(entry.name.c_str());
}

// By the name, once the file under it is known to be the handle's: MoveFileExW writes the rename
// through, as a rename by the handle does not. No other writer of ours can put a file there
// while the handle is open, as clear_path keeps to it.
Renamed replace_entry(int descriptor, const FolderEntry& from, const FolderEntry& to, std::string& why)
{
    if (!same_file(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), from.name)) {
        if (has_entry(from))
            return Renamed::not_the_file;
        why = errno_text(ENOENT);
        return Renamed::failed;
    }
    // Another program that keeps either file open without sharing its deletion (a player showing the
    // earlier video, an antivirus looking at the new one) keeps it from being replaced: it is waited
    // for a while.
    bool moved = false;
    const auto move = [&] {
        moved = MoveFileExW(from.name.c_str(), to.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!moved)
            why = last_error_text();
        const DWORD error = moved ? 0 : GetLastError();
        return moved || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED);
    };
    if (!move() &&
        wait_for_other_program("等待其他程序：\"" + shown_path(to.name) + "\" 正被另一个程序打开，等它放开……", move,
                               other_program_bound) == Waited::too_long)
        why = "文件被另一个程序打开，" + std::to_string(other_program_bound.count()) + " 秒后仍未放开";
    return moved ? Renamed::done : Renamed::failed;
}

// By the file index alone, on the volume of the name: this is asked after a rename within one
// folder, and Wine gives an open handle of a file renamed since it was opened the volume serial 0.
bool is_open_file(int descriptor, const FolderEntry& entry)
{
    const HANDLE named =
        CreateFileW(entry.name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION open{};
    BY_HANDLE_FILE_INFORMATION found{};
    const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &open) &&
                      GetFileInformationByHandle(named, &found) && open.nFileIndexHigh == found.nFileIndexHigh &&
                      open.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(named);
    return same;
}

// Moved to its name, which fails when one stands there already; the temporary file then goes.
void create_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes)
{
    const HANDLE handle = CreateFileW(temporary.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    const bool whole = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(handle);
    CloseHandle(handle);
    if (!whole || !MoveFileExW(temporary.name.c_str(), entry.name.c_str(), MOVEFILE_WRITE_THROUGH))
        DeleteFileW(temporary.name.c_str());
}

bool replace_hidden_file(const FolderEntry& temporary, const FolderEntry& entry, std::string_view bytes,
                         std::string& why)
{
    const HANDLE handle = CreateFileW(temporary.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = last_error_text();
        return false;
    }
    DWORD written = 0;
    const bool whole = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(handle);
    if (!whole)
        why = last_error_text();
    CloseHandle(handle);
    const auto moved = [&] {
        return MoveFileExW(temporary.name.c_str(), entry.name.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    };
    // Some file systems refuse to replace a file that is hidden or read-only: it is made a plain
    // file first (the new one is hidden in its place).
    if (whole && (moved() || (GetLastError() == ERROR_ACCESS_DENIED &&
                              SetFileAttributesW(entry.name.c_str(), FILE_ATTRIBUTE_NORMAL) && moved())))
        return true;
    if (whole)
        why = last_error_text();
    DeleteFileW(temporary.name.c_str());
    return false;
}

bool is_link_entry(const FolderEntry& entry)
{
    const DWORD attributes = GetFileAttributesW(entry.name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<int> open_subfolder_descriptor(const FolderEntry& entry, std::string& why)
{
    const DWORD attributes = GetFileAttributesW(entry.name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = last_error_text();
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "是一个链接" : "不是文件夹";
        return std::nullopt;
    }
    return -1;
}

// Opened for reading and for appending only: without FILE_WRITE_DATA every write goes to the end
// of the file as one piece, whoever else appends, in this process or another (the C runtime's
// append mode would move to the end and then write, two steps another writer may come between).
int open_for_appending(const std::filesystem::path& path)
{
    const HANDLE handle = CreateFileW(long_form(path.native()).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

bool regular_file_size(int descriptor, std::uint64_t& size)
{
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::optional<std::uint64_t> descriptor_size(int descriptor)
{
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

long read_descriptor(int descriptor, char* buffer, std::size_t size)
{
    return _read(descriptor, buffer, static_cast<unsigned>(size));
}

long write_descriptor(int descriptor, std::string_view bytes)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr)) {
        errno = GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<long>(written);
}

long write_descriptor_at(int descriptor, std::string_view bytes, std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, &at)) {
        errno = GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<long>(written);
}

int duplicate_descriptor(std::FILE* file)
{
    return _dup(_fileno(file));
}

void close_descriptor(int descriptor) noexcept
{
    _close(descriptor);
}

bool sync_descriptor(int descriptor)
{
    return _commit(descriptor) == 0;  // FlushFileBuffers
}

bool start_writing_out(std::FILE*, std::uint64_t, std::uint64_t)
{
    return true;
}

void start_writing_out_at(int, std::uint64_t, std::uint64_t) noexcept {}

FileHandle open_existing_for_appending(const FolderEntry& entry)
{
    const HANDLE handle = open_existing(entry, GENERIC_READ | FILE_APPEND_DATA);
    if (handle == INVALID_HANDLE_VALUE)
        return no_handle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!regular_file_info(handle, info)) {
        CloseHandle(handle);
        return no_handle;
    }
    return reinterpret_cast<FileHandle>(handle);
}

long read_handle_at(FileHandle handle, char* buffer, std::size_t size, std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(as_handle(handle), buffer, static_cast<DWORD>(size), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(got);
}

std::size_t append_to_handle(FileHandle handle, std::string_view bytes, std::string& why)
{
    DWORD written = 0;
    if (!WriteFile(as_handle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        why = last_error_text();
    return written;
}

bool flush_handle(FileHandle handle, std::string& why)
{
    if (FlushFileBuffers(as_handle(handle)))
        return true;
    why = last_error_text();
    return false;
}

void close_handle(FileHandle handle) noexcept
{
    CloseHandle(as_handle(handle));
}

bool lock_handle(FileHandle handle)
{
    bool locked = false;
    wait_for_other_program(std::string(folder_lock_wait_line), [&] {
        OVERLAPPED place = lock_place();
        locked = LockFileEx(as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
        // Another process holds it: ERROR_LOCK_VIOLATION. Any other failure is a file system that
        // cannot lock, with no lock to wait for.
        return locked || GetLastError() != ERROR_LOCK_VIOLATION;
    });
    return locked;
}

void unlock_handle(FileHandle handle) noexcept
{
    OVERLAPPED place = lock_place();
    UnlockFileEx(as_handle(handle), 0, 1, 0, &place);
}

namespace {

// FILETIME's count of 100 ns since 1601 as nanoseconds since 1970.
std::int64_t unix_nanoseconds(const FILETIME& time)
{
    constexpr std::int64_t from_1601 = 116444736000000000;
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
    return (ticks - from_1601) * 100;
}

std::string identity_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

}  // namespace

std::optional<FileStamp> entry_stamp(const FolderEntry& entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(entry.name.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    return FileStamp{(std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                     unix_nanoseconds(data.ftLastWriteTime)};
}

std::optional<std::string> handle_identity(FileHandle handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(as_handle(handle), &info))
        return std::nullopt;
    return identity_of(info);
}

std::optional<std::string> entry_identity(const FolderEntry& entry)
{
    const HANDLE named =
        CreateFileW(entry.name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(named, &info);
    CloseHandle(named);
    if (!known)
        return std::nullopt;
    return identity_of(info);
}

bool write_new_hidden_file(const FolderEntry& entry, std::string_view bytes)
{
    const HANDLE handle = CreateFileW(entry.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(handle);
    CloseHandle(handle);
    if (!whole)
        DeleteFileW(entry.name.c_str());
    return whole;
}

bool rename_entry(const FolderEntry& from, const FolderEntry& to)
{
    return MoveFileExW(from.name.c_str(), to.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::vector<std::string> entry_names(const RunFolder& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(system_path(utf8_path(folder.path())), error), end; !error && it != end;
         it.increment(error))
        names.push_back(path_utf8(it->path().filename()));
    return names;
}

ReadOnlyFile::ReadOnlyFile(const FolderEntry& entry)
    : m_handle(reinterpret_cast<FileHandle>(open_existing(entry, GENERIC_READ)))
{
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (as_handle(m_handle) != INVALID_HANDLE_VALUE)
        CloseHandle(as_handle(m_handle));
}

std::optional<std::uint64_t> ReadOnlyFile::size() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (as_handle(m_handle) == INVALID_HANDLE_VALUE || !regular_file_info(as_handle(m_handle), info))
        return std::nullopt;
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

long ReadOnlyFile::read(char* buffer, std::size_t size) const
{
    DWORD got = 0;
    return ReadFile(as_handle(m_handle), buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long>(got) : -1;
}

unsigned long current_process_id()
{
    return GetCurrentProcessId();
}

bool process_running(unsigned long id)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it runs, as another user's
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

#include "storage/video_file.h"

#include "service/run_error.h"
#include "storage/file_names.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min below
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t piece_size = 1024;
// 64 pieces per system call. Not more: Linux gives a larger write larger page-cache folios, and
// on virtual machines whose memory is backed only when first touched those come from memory
// never used before. With 1 MiB the kernel's copy alone took longer than curl's whole run.
constexpr std::size_t buffer_size = std::size_t{64} << 10;
// How much is written before the disk is asked to start writing it out (Linux).
[[maybe_unused]] constexpr std::uint64_t writeback_step = std::uint64_t{512} << 10;

// Each VideoFile is used by one thread only: stdio's per-call lock is not needed.
#ifdef __GLIBC__
std::size_t write_piece(const char* bytes, std::size_t size, std::FILE* file)
{
    return fwrite_unlocked(bytes, 1, size, file);
}
#else
std::size_t write_piece(const char* bytes, std::size_t size, std::FILE* file)
{
    return std::fwrite(bytes, 1, size, file);
}
#endif

// One big stdio buffer per thread, made on its first video and reused by every later one. A
// second file open at the same time on the same thread keeps stdio's own buffer.
struct ThreadBuffer {
    std::unique_ptr<char[]> bytes;
    bool in_use = false;
};
thread_local ThreadBuffer t_buffer;

// Final paths that a VideoFile of this process is writing.
struct PathsInUse {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> paths;
};

PathsInUse& paths_in_use()
{
    static PathsInUse paths;
    return paths;
}

// A disk with no room left: no later video of the run can be written either.
bool disk_full(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

// The temporary files being written now, so that they can be removed when the process ends in
// the middle of a transfer. A file is created and entered, renamed or removed and let go, under
// the one lock: what is entered always stands under its name.
struct PartFile {
#ifdef _WIN32
    std::wstring path;
#else
    int folder;  // the VideoFile's own descriptor, open as long as the entry
    std::string name;
#endif
};

struct PartFiles {
    std::mutex mutex;
    std::map<const VideoFile*, PartFile> files;
};

PartFiles& part_files()
{
    // Never destroyed: the process may end with writers still at work.
    static PartFiles& files = *new PartFiles;
    return files;
}

void remove_part(const PartFile& part) noexcept
{
#ifdef _WIN32
    DeleteFileW(part.path.c_str());
#else
    ::unlinkat(part.folder, part.name.c_str(), 0);
#endif
}

void remove_all(PartFiles& parts) noexcept
{
    for (const auto& [file, part] : parts.files)
        remove_part(part);
    parts.files.clear();
}

#ifdef _WIN32
std::wstring wide_path(const std::string& utf8)
{
    return utf8_path(utf8).wstring();
}

bool is_folder(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(utf8_path(path), ignored);
}

// A new file at path, opened for writing; whatever stood there is removed first (a link itself,
// not what it leads to). Others may delete it while it is open, as the clean-up at exit does.
std::FILE* create_new(const std::wstring& path, std::string& why)
{
    DeleteFileW(path.c_str());
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = std::system_category().message(static_cast<int>(GetLastError()));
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
#else
bool is_folder(int folder, const std::string& name)
{
    struct stat found {};
    return ::fstatat(folder, name.c_str(), &found, 0) == 0 && S_ISDIR(found.st_mode);
}

// A new file name in folder, opened for writing. Whatever stood under the name is removed first
// (a link itself, never what it leads to), and the file is made exclusively without following a
// link, so one put there in between makes this fail rather than be written through.
std::FILE* create_new(int folder, const std::string& name, std::string& why)
{
    ::unlinkat(folder, name.c_str(), 0);  // a folder stays, and the open below fails on it
    const int descriptor = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        why = errno_text(errno);
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        why = errno_text(errno);
        ::close(descriptor);
        ::unlinkat(folder, name.c_str(), 0);
    }
    return file;
}
#endif

// Flushes what the system holds of the file's bytes to the device; errno tells why not.

}  // namespace

void remove_part_files() noexcept
{
    PartFiles& parts = part_files();
    std::lock_guard lock(parts.mutex);
    remove_all(parts);
}

void remove_part_files_before_exit() noexcept
{
    PartFiles& parts = part_files();
    // Kept locked until the process ends: a writer that comes to create, rename or remove a file
    // waits for the end, so no file is made after this and none is left half done.
    parts.mutex.lock();
    remove_all(parts);
}

VideoFile::VideoFile(const RunFolder& folder, std::string_view video_name) : m_folder(folder.duplicate())
{
    m_name = fit_video_name(video_name) + ".mp4";
    m_part_name = m_name + ".part";
    m_path = folder.path();
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path += m_name;
    m_part_path = m_path + ".part";

    // The system call would end the name at the NUL and create some other file.
    if (m_part_name.find('\0') != std::string::npos)
        throw RunError("无法创建文件 \"" + shown_name(m_path) + "\"：名字中含有空字符");

    std::filesystem::path final_path;
    try {
        final_path = utf8_path(m_path);
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        throw RunError("无法创建文件 \"" + m_path + "\"：" + error.what());
    }
    m_claim.claim(path_utf8(final_path.lexically_normal()));

    // Found now, not after the whole body has been fetched and the rename fails.
#ifdef _WIN32
    const bool folder_in_the_way = is_folder(m_path);
#else
    const bool folder_in_the_way = is_folder(m_folder.descriptor(), m_name);
#endif
    if (folder_in_the_way)
        throw RunError("无法创建文件 \"" + m_path + "\"：该路径已是一个文件夹");

    char* buffer = nullptr;
    if (!t_buffer.in_use) {
        if (!t_buffer.bytes)
            t_buffer.bytes = std::make_unique_for_overwrite<char[]>(buffer_size);
        buffer = t_buffer.bytes.get();
    }

    create_part();

    // Without the buffer (setvbuf refused it) stdio's own one still gathers the pieces.
    if (buffer != nullptr && std::setvbuf(m_file, buffer, _IOFBF, buffer_size) == 0) {
        t_buffer.in_use = true;
        m_thread_buffer = true;
    }
}

void VideoFile::create_part()
{
    std::string why;
    PartFiles& parts = part_files();
    std::lock_guard lock(parts.mutex);
    errno = 0;
#ifdef _WIN32
    PartFile part{wide_path(m_part_path)};
    m_file = create_new(part.path, why);
    const int why_error = GetLastError() == ERROR_DISK_FULL ? ENOSPC : 0;
#else
    PartFile part{m_folder.descriptor(), m_part_name};
    m_file = create_new(part.folder, part.name, why);
    const int why_error = errno;
#endif
    if (m_file == nullptr) {
        RunError failure("无法创建文件 \"" + m_path + "\"：" + why);
        failure.whole_run = disk_full(why_error);
        throw failure;
    }
    parts.files.insert_or_assign(this, std::move(part));
}

void VideoFile::PathClaim::claim(std::string path)
{
    PathsInUse& in_use = paths_in_use();
    std::unique_lock lock(in_use.mutex);
    in_use.released.wait(lock, [&] { return in_use.paths.count(path) == 0; });
    in_use.paths.insert(path);
    m_path = std::move(path);
}

VideoFile::PathClaim::~PathClaim()
{
    if (m_path.empty())
        return;
    PathsInUse& in_use = paths_in_use();
    {
        std::lock_guard lock(in_use.mutex);
        in_use.paths.erase(m_path);
    }
    in_use.released.notify_all();
}

VideoFile::~VideoFile()
{
    if (!m_committed)
        discard();
}

void VideoFile::write(std::string_view bytes)
{
    if (m_file == nullptr)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), piece_size);
        errno = 0;
        if (write_piece(bytes.data(), piece, m_file) != piece)
            fail(errno);
        m_size += piece;
        bytes.remove_prefix(piece);
    }
    start_writeback();
}

void VideoFile::start_writeback()
{
#ifdef __linux__
    // The disk starts writing what has come so far while the rest arrives, so that the flush
    // before the rename waits only for the last piece, not for the whole video.
    if (m_size - m_written_back < writeback_step)
        return;
    if (std::fflush(m_file) != 0)
        fail(errno);
    const auto from = static_cast<off64_t>(m_written_back);
    const auto count = static_cast<off64_t>(m_size - m_written_back);
    ::sync_file_range(::fileno(m_file), from, count, SYNC_FILE_RANGE_WRITE);  // a hint: errors show on the flush
    m_written_back = m_size;
#endif
}

void VideoFile::commit()
{
    close();
    put_in_place();
}

void VideoFile::close()
{
    if (m_file == nullptr)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    // What is still in the buffer reaches the file only now, so a full disk may show up here.
    errno = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0)
        fail(errno);
        // A descriptor of its own for put_in_place(), which may run on another thread: the stdio
        // stream and this thread's buffer are let go here.
#ifdef _WIN32
    m_sync_fd = _dup(_fileno(m_file));
#else
    m_sync_fd = ::fcntl(::fileno(m_file), F_DUPFD_CLOEXEC, 0);
#endif
    if (m_sync_fd < 0)
        fail(errno);
    if (close_file() != 0)
        fail(errno);
}

void VideoFile::put_in_place()
{
    rename_in_place();
    m_folder.sync();  // the folder's entry for the new name reaches the device too
}

void VideoFile::rename_in_place()
{
    if (m_sync_fd < 0)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    // The file's bytes reach the device before its final name appears: after a power cut the
    // name never stands for an empty or cut file, and the archive, which records the video only
    // after this, never claims one.
    if (!sync_descriptor(m_sync_fd))
        fail(errno);
    close_sync_fd();

    std::string why;
    {
        PartFiles& parts = part_files();
        std::lock_guard lock(parts.mutex);
        // Gone when the clean-up at exit has removed it.
        if (parts.files.count(this) == 0) {
            why = errno_text(ENOENT);
        } else {
#ifdef _WIN32
            // Written through: the rename itself is on the disk when this returns.
            if (!MoveFileExW(wide_path(m_part_path).c_str(), wide_path(m_path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                why = std::system_category().message(static_cast<int>(GetLastError()));
#else
            if (::renameat(m_folder.descriptor(), m_part_name.c_str(), m_folder.descriptor(), m_name.c_str()) != 0)
                why = errno_text(errno);
#endif
            if (why.empty())
                parts.files.erase(this);
        }
    }
    if (!why.empty()) {
        discard();
        throw RunError("无法把 \"" + m_part_path + "\" 改名为 \"" + m_path + "\"：" + why);
    }
    m_committed = true;
}

void VideoFile::rename_as(std::string_view video_name)
{
    m_name = std::string(video_name) + ".mp4";
    m_path = m_folder.path();
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path += m_name;
}

void VideoFile::close_sync_fd() noexcept
{
    if (m_sync_fd < 0)
        return;
#ifdef _WIN32
    _close(m_sync_fd);
#else
    ::close(m_sync_fd);
#endif
    m_sync_fd = -1;
}

int VideoFile::close_file() noexcept
{
    const int result = std::fclose(m_file);
    m_file = nullptr;
    if (m_thread_buffer) {
        t_buffer.in_use = false;
        m_thread_buffer = false;
    }
    return result;
}

void VideoFile::discard() noexcept
{
    if (m_file != nullptr)
        close_file();
    close_sync_fd();
    PartFiles& parts = part_files();
    std::lock_guard lock(parts.mutex);
    const auto entered = parts.files.find(this);
    if (entered != parts.files.end()) {
        remove_part(entered->second);
        parts.files.erase(entered);
    }
}

void VideoFile::fail(int error)
{
    discard();
    RunError failure("无法写入文件 \"" + m_path + "\"：" + errno_text(error));
    failure.whole_run = disk_full(error);
    throw failure;
}

bool sync_descriptor(int descriptor)
{
#ifdef _WIN32
    return _commit(descriptor) == 0;  // FlushFileBuffers
#else
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

std::string errno_text(int error)
{
    return error != 0 ? std::generic_category().message(error) : std::string("未知错误");
}

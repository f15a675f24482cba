#include "storage/video_file.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/other_programs.h"
#include "storage/system_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t piece_size = 1024;
// 64 pieces per system call. Not more: Linux gives a larger write larger page-cache folios, and
// on virtual machines whose memory is backed only when first touched those come from memory
// never used before. With 1 MiB the kernel's copy alone took longer than curl's whole run.
constexpr std::size_t buffer_size = std::size_t{64} << 10;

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
// the one lock: what is entered always stands under its name. Each is named in its VideoFile's own
// folder, open as long as the entry.
struct PartFiles {
    std::mutex mutex;
    std::map<const VideoFile*, FolderEntry> files;
};

PartFiles& part_files()
{
    // Never destroyed: the process may end with writers still at work.
    static PartFiles& files = *new PartFiles;
    return files;
}

std::atomic<AfterRename> g_after_rename{nullptr};

void remove_all(PartFiles& parts) noexcept
{
    for (const auto& [file, part] : parts.files)
        remove_entry(part);
    parts.files.clear();
}

}  // namespace

void set_after_rename_for_tests(AfterRename hook) noexcept
{
    g_after_rename = hook;
}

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
    if (is_folder_entry(folder_entry(m_folder, m_name, m_path)))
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
    // A writer of another process saving under the same name holds its file in use until it has
    // been renamed or removed; this one waits for it, as a second writer of this process waits in
    // claim(), and then makes its own. Not under the lock of the part files, which the other
    // process may be waiting for in turn, through the folder's index. The wait is told, and a stop
    // ends it: the video never starts. A file that another program only keeps open (Windows: an
    // antivirus, an indexer) is waited for a while, then the video fails.
    const FolderEntry part = folder_entry(m_folder, m_part_name, m_part_path);
    std::string why;
    int why_error = 0;
    const auto made = [&] {
        PartFiles& parts = part_files();
        std::lock_guard lock(parts.mutex);
        m_file = create_new_file(part, why, why_error);
        if (m_file != nullptr)
            parts.files.insert_or_assign(this, part);
        return m_file != nullptr;
    };
    bool kept_open_waited = false;
    while (!made()) {
        if (why_error == EWOULDBLOCK) {
            if (wait_for_other_program("等待其他程序：\"" + m_part_path + "\" 正由另一个程序写入，等它写完……",
                                       [&] { return !held_in_use(part); }) != Waited::free)
                throw WaitGivenUp();
            continue;
        }
        if (why_error != EBUSY || kept_open_waited) {
            RunError failure("无法创建文件 \"" + m_path + "\"：" + why);
            failure.whole_run = disk_full(why_error);
            failure.system_error = why_error;
            failure.advice = file_advice(why_error);
            throw failure;
        }
        kept_open_waited = true;
        const Waited waited = wait_for_other_program(
            "等待其他程序：\"" + m_part_path + "\" 正被另一个程序（杀毒软件、索引程序？）打开，等它放开……",
            [&] { return made() || why_error != EBUSY; }, other_program_bound);
        if (waited == Waited::given_up)
            throw WaitGivenUp();
        if (m_file != nullptr)
            return;
        if (waited == Waited::too_long)
            throw RunError("无法创建文件 \"" + m_path + "\"：\"" + m_part_path +
                           "\" 被另一个程序（杀毒软件、索引程序？）打开，" +
                           std::to_string(other_program_bound.count()) + " 秒后仍未放开");
    }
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

int VideoFile::flushed_descriptor()
{
    if (m_file == nullptr)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    // What is still in the buffer reaches the file only now, so a full disk may show up here.
    errno = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0)
        fail(errno);
    const int fd = duplicate_descriptor(m_file);
    if (fd < 0)
        fail(errno);
    return fd;
}

void VideoFile::begin_pieces()
{
    m_pieces_fd = flushed_descriptor();
}

void VideoFile::write_at(std::uint64_t offset, std::string_view bytes) const
{
    if (m_pieces_fd < 0)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    while (!bytes.empty()) {
        errno = 0;
        const long written = write_descriptor_at(m_pieces_fd, bytes, offset);
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            RunError failure("无法写入文件 \"" + m_path + "\"：" + errno_text(error));
            failure.whole_run = disk_full(error);
            throw failure;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

void VideoFile::start_writeback_at(std::uint64_t from, std::uint64_t to) const
{
    if (m_pieces_fd >= 0 && to > from)
        start_writing_out_at(m_pieces_fd, from, to);
}

void VideoFile::end_pieces(std::uint64_t size)
{
    if (m_pieces_fd >= 0)
        close_descriptor(m_pieces_fd);
    m_pieces_fd = -1;
    m_size = size;
}

void VideoFile::start_writeback()
{
    // The disk starts writing what has come so far while the rest arrives, so that the flush
    // before the rename waits only for the last piece, not for the whole video.
    if (m_size - m_written_back < VideoFile::writeback_step)
        return;
    if (!start_writing_out(m_file, m_written_back, m_size))
        fail(errno);
    m_written_back = m_size;
}

void VideoFile::commit()
{
    close();
    put_in_place();
}

void VideoFile::close()
{
    // A descriptor of its own for put_in_place(), which may run on another thread: the stdio
    // stream and this thread's buffer are let go here.
    m_sync_fd = flushed_descriptor();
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

    // The file is held in use until it has its final name: no other process takes the part's
    // name meanwhile. Should another file stand there all the same, it is not this video's.
    std::string why;
    Renamed renamed = Renamed::failed;
    {
        PartFiles& parts = part_files();
        std::lock_guard lock(parts.mutex);
        const auto entered = parts.files.find(this);
        // Gone when the clean-up at exit has removed it.
        if (entered == parts.files.end())
            why = errno_text(ENOENT);
        else
            renamed = replace_entry(m_sync_fd, entered->second, folder_entry(m_folder, m_name, m_path), why);
        if (renamed != Renamed::failed)
            parts.files.erase(entered);
    }
    // Saved only once the file written stands under the final name: a rename said to be done is
    // looked at again, so that no video is reported saved whose file is not there.
    if (renamed == Renamed::done) {
        if (const AfterRename hook = g_after_rename.load())
            hook(m_path);
        if (!is_open_file(m_sync_fd, folder_entry(m_folder, m_name, m_path))) {
            close_sync_fd();
            throw RunError("无法把 \"" + m_part_path + "\" 改名为 \"" + m_path + "\"：改名后该名字下不是写入的文件");
        }
    }
    if (renamed == Renamed::done) {
        close_sync_fd();
        m_committed = true;
        return;
    }
    if (renamed == Renamed::not_the_file)
        why = "临时文件已被其他程序替换";
    discard();  // a file no longer named is only closed
    throw RunError("无法把 \"" + m_part_path + "\" 改名为 \"" + m_path + "\"：" + why);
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
    close_descriptor(m_sync_fd);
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
    // Removed while it is still held in use, so that the name is still this file's.
    {
        PartFiles& parts = part_files();
        std::lock_guard lock(parts.mutex);
        const auto entered = parts.files.find(this);
        if (entered != parts.files.end()) {
            remove_entry(entered->second);
            parts.files.erase(entered);
        }
    }
    if (m_file != nullptr)
        close_file();
    close_sync_fd();
    if (m_pieces_fd >= 0)
        close_descriptor(m_pieces_fd);
    m_pieces_fd = -1;
}

void VideoFile::fail(int error)
{
    discard();
    RunError failure("无法写入文件 \"" + m_path + "\"：" + errno_text(error));
    failure.whole_run = disk_full(error);
    failure.system_error = error;
    failure.advice = file_advice(error);
    throw failure;
}

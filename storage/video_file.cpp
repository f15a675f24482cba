#include "storage/video_file.h"

#include "service/run_error.h"
#include "storage/file_names.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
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

std::string errno_text(int error)
{
    return error != 0 ? std::generic_category().message(error) : std::string("未知错误");
}

}  // namespace

VideoFile::VideoFile(const std::string& folder, std::string_view video_name)
{
    m_path = folder;
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path += fit_video_name(video_name);
    m_path += ".mp4";
    m_part_path = m_path + ".part";

    // The system call would end the name at the NUL and create some other file.
    if (m_part_path.find('\0') != std::string::npos)
        throw RunError("无法创建文件 \"" + shown_name(m_path) + "\"：名字中含有空字符");

    std::filesystem::path final_path;
    std::filesystem::path part_path;
    try {
        final_path = utf8_path(m_path);
        part_path = utf8_path(m_part_path);
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        throw RunError("无法创建文件 \"" + m_path + "\"：" + error.what());
    }
    m_claim.claim(path_utf8(final_path.lexically_normal()));

    // Found now, not after the whole body has been fetched and the rename fails.
    std::error_code ignored;
    if (std::filesystem::is_directory(final_path, ignored))
        throw RunError("无法创建文件 \"" + m_path + "\"：该路径已是一个文件夹");

    char* buffer = nullptr;
    if (!t_buffer.in_use) {
        if (!t_buffer.bytes)
            t_buffer.bytes = std::make_unique_for_overwrite<char[]>(buffer_size);
        buffer = t_buffer.bytes.get();
    }

#ifdef _WIN32
    // By the wide name: a narrow one would be read in the ANSI code page.
    const int open_error = _wfopen_s(&m_file, part_path.c_str(), L"wb");
#else
    errno = 0;
    m_file = std::fopen(part_path.c_str(), "wb");
    const int open_error = errno;
#endif
    if (m_file == nullptr)
        throw RunError("无法创建文件 \"" + m_path + "\"：" + errno_text(open_error));

    // Without the buffer (setvbuf refused it) stdio's own one still gathers the pieces.
    if (buffer != nullptr && std::setvbuf(m_file, buffer, _IOFBF, buffer_size) == 0) {
        t_buffer.in_use = true;
        m_thread_buffer = true;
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
            fail(errno_text(errno));
        m_size += piece;
        bytes.remove_prefix(piece);
    }
}

void VideoFile::commit()
{
    if (m_file == nullptr)
        throw RunError("无法写入文件 \"" + m_path + "\"：文件已关闭");
    // What is still in the buffer reaches the disk only now, so a full disk may show up here.
    errno = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0)
        fail(errno_text(errno));
    if (close_file() != 0)
        fail(errno_text(errno));

    std::error_code error;
    std::filesystem::rename(utf8_path(m_part_path), utf8_path(m_path), error);
    if (error) {
        discard();
        throw RunError("无法把 \"" + m_part_path + "\" 改名为 \"" + m_path + "\"：" + error.message());
    }
    m_committed = true;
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
    try {
        std::error_code ignored;
        std::filesystem::remove(utf8_path(m_part_path), ignored);
    } catch (...) {  // only from building the path; nothing else to do in a clean-up
    }
}

void VideoFile::fail(const std::string& reason)
{
    discard();
    throw RunError("无法写入文件 \"" + m_path + "\"：" + reason);
}

#include "storage/download_archive.h"

#include "service/run_error.h"
#include "storage/file_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::string_view line_start = "douyin ";
// What ends a last line that was cut short: a DEL, which no id holds, then the line end.
constexpr std::string_view cut_line_end = "\x7f\n";

std::string errno_text(int error)
{
    return error != 0 ? std::generic_category().message(error) : std::string("未知错误");
}

// The id of a line "douyin <id>" (its "\r" of a CRLF ending gone), or "" for any other line.
std::string_view id_of(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.starts_with(line_start))
        return {};
    line.remove_prefix(line_start.size());
    return DownloadArchive::recordable(line) ? line : std::string_view{};
}

#ifdef _WIN32
// The CRT's append mode moves to the end and writes in two steps, so there two processes
// appending at once may still meet; one process's threads are kept apart by the mutex.
int open_append(const std::filesystem::path& path)
{
    return _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long write_all_at_once(int fd, std::string_view bytes)
{
    return _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
}
void close_fd(int fd)
{
    _close(fd);
}
bool sync_to_device(int fd)
{
    return _commit(fd) == 0;  // FlushFileBuffers
}
#else
int open_append(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}
long write_all_at_once(int fd, std::string_view bytes)
{
    ssize_t written = 0;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return static_cast<long>(written);
}
void close_fd(int fd)
{
    ::close(fd);
}
bool sync_to_device(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
#endif

}  // namespace

DownloadArchive::DownloadArchive(std::string path) : m_path(std::move(path))
{
    read_ids();
}

DownloadArchive::~DownloadArchive()
{
    if (m_fd >= 0)
        close_fd(m_fd);
}

bool DownloadArchive::recordable(std::string_view aweme_id)
{
    if (aweme_id.empty() || aweme_id.size() > max_id_bytes)
        return false;
    // Bytes up to the blank and DEL: what could end the line, split it, or hide in it.
    return std::none_of(aweme_id.begin(), aweme_id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

bool DownloadArchive::contains(std::string_view aweme_id) const
{
    std::lock_guard lock(m_mutex);
    return m_ids.count(std::string(aweme_id)) != 0;
}

void DownloadArchive::record(std::string_view aweme_id)
{
    if (!recordable(aweme_id))
        return;
    std::lock_guard lock(m_mutex);
    std::string id(aweme_id);
    if (m_ids.count(id) != 0)
        return;
    if (m_fd < 0)
        open_for_append();

    // One write of the whole line: with O_APPEND the kernel puts it at the end as one piece,
    // whoever else is appending to the file. A last line that a crashed writer cut short is
    // ended with a DEL first: ended plainly, "douyin 70000" cut from a longer id would read as
    // a record. With the DEL it is no id, for this reader and for one that strips blanks.
    std::string line = m_end_open ? std::string(cut_line_end) : "";
    line += std::string(line_start) + id + "\n";
    errno = 0;
    const long written = write_all_at_once(m_fd, line);
    if (written < 0)
        fail("无法写入", errno_text(errno));
    if (static_cast<std::size_t>(written) != line.size())
        fail("无法写入", "只写入了一部分（磁盘可能已满）");
    m_end_open = false;
    // On the disk before the next video is recorded, or the run goes on.
    if (!sync_to_device(m_fd))
        fail("无法写入", errno_text(errno));
    m_ids.insert(std::move(id));
}

void DownloadArchive::read_ids()
{
    namespace fs = std::filesystem;
    if (m_path.find('\0') != std::string::npos)
        fail("无法打开", "名字中含有空字符");
    fs::path path;
    try {
        path = utf8_path(m_path);
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        fail("无法打开", error.what());
    }

    std::error_code error;
    const fs::file_status found = fs::status(path, error);
    if (!fs::exists(found)) {
        if (found.type() == fs::file_type::not_found)
            return;  // made by the first record()
        fail("无法打开", error ? error.message() : "无法读取该路径");
    }
    if (fs::is_directory(found))
        fail("无法打开", "该路径是一个文件夹");

    std::FILE* file = nullptr;
#ifdef _WIN32
    const int open_error = _wfopen_s(&file, path.c_str(), L"rb");
#else
    errno = 0;
    file = std::fopen(path.c_str(), "rb");
    const int open_error = errno;
#endif
    if (file == nullptr)
        fail("无法读取", errno_text(open_error));

    // Read in pieces up to one byte past the limit, which shows whether the file goes past it.
    std::string text;
    std::string piece(std::size_t{64} << 10, '\0');
    bool read_failed = false;
    int read_error = 0;
    while (text.size() <= max_file_bytes) {
        errno = 0;
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
        text.append(piece, 0, got);
        if (got < piece.size()) {
            read_failed = std::ferror(file) != 0;
            read_error = errno;
            break;
        }
    }
    std::fclose(file);
    if (read_failed)
        fail("无法读取", errno_text(read_error));
    if (text.size() > max_file_bytes)
        fail("无法读取", "文件大于 " + std::to_string(max_file_bytes >> 20) + " MiB，不像是下载记录");

    // A last line without its "\n" may be another writer's cut short: it is not trusted, and the
    // first line recorded starts on a line of its own.
    std::string_view rest(text);
    const std::size_t last_end = rest.rfind('\n');
    const std::size_t whole = last_end == std::string_view::npos ? 0 : last_end + 1;
    m_end_open = whole != rest.size();
    rest = rest.substr(0, whole);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.size() > max_line_bytes)
            continue;
        const std::string_view id = id_of(line);
        if (!id.empty())
            m_ids.emplace(id);
    }
}

void DownloadArchive::open_for_append()
{
    errno = 0;
    m_fd = open_append(utf8_path(m_path));
    if (m_fd < 0)
        fail("无法写入", errno_text(errno));
}

void DownloadArchive::fail(const std::string& what, const std::string& reason) const
{
    throw RunError(what + "下载记录 \"" + shown_name(m_path) + "\"：" + reason);
}

#include "storage/download_archive.h"

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/line_file.h"
#include "storage/system_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

constexpr std::string_view line_start = "douyin ";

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

// id as the number it writes: decimal digits, no leading zero (that "07" and "7" stay two ids),
// at most 2^64 - 1; nothing for any other id.
std::optional<std::uint64_t> number_of(std::string_view id)
{
    if (id.empty() || id.size() > 20 || (id.size() > 1 && id.front() == '0') ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (error != std::errc() || end != id.data() + id.size())
        return std::nullopt;
    return number;
}

}  // namespace

DownloadArchive::DownloadArchive(std::string path, std::uint64_t max_bytes)
    : m_path(std::move(path)),
      m_max_bytes(max_bytes)
{
    try {
        read_ids();
    } catch (...) {
        if (m_fd >= 0)
            close_descriptor(m_fd);
        throw;
    }
}

DownloadArchive::~DownloadArchive()
{
    if (m_fd >= 0)
        close_descriptor(m_fd);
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
    return holds(aweme_id);
}

bool DownloadArchive::holds(std::string_view id) const
{
    if (const std::optional<std::uint64_t> number = number_of(id))
        return std::binary_search(m_numbers.begin(), m_numbers.end(), *number) || m_numbers_added.contains(*number);
    return m_others.contains(std::string(id));
}

void DownloadArchive::hold(std::string_view id, bool read)
{
    if (const std::optional<std::uint64_t> number = number_of(id)) {
        if (read)
            m_numbers.push_back(*number);  // sorted once all is read
        else
            m_numbers_added.insert(*number);
    } else if (!read || m_others.size() < max_other_ids) {
        m_others.emplace(id);
    }
}

bool DownloadArchive::full() const
{
    std::lock_guard lock(m_mutex);
    return m_full;
}

bool DownloadArchive::tell_full_once() const
{
    std::lock_guard lock(m_mutex);
    if (!m_full || m_full_told)
        return false;
    m_full_told = true;
    return true;
}

void DownloadArchive::record(std::string_view aweme_id)
{
    if (!recordable(aweme_id))
        return;
    std::lock_guard lock(m_mutex);
    if (holds(aweme_id))
        return;

    // One write of the whole line: with O_APPEND the kernel puts it at the end as one piece,
    // whoever else is appending to the file. A last line that a crashed writer cut short is
    // ended with a DEL first: ended plainly, "douyin 70000" cut from a longer id would read as
    // a record. With the DEL it is no id, for this reader and for one that strips blanks.
    const std::string line = line_file::appended(std::string(line_start) + std::string(aweme_id) + "\n", m_end_open);
    // Never past the size a reader takes (other writers may have made the file grow): the id is
    // held for this run alone.
    const std::optional<std::uint64_t> size = descriptor_size(m_fd);
    if (m_full || !size || *size + line.size() > m_max_bytes) {
        m_full = true;
        hold(aweme_id, false);
        return;
    }
    errno = 0;
    const long written = write_descriptor(m_fd, line);
    if (written < 0)
        fail("无法写入", errno_text(errno));
    if (static_cast<std::size_t>(written) != line.size())
        fail("无法写入", "只写入了一部分（磁盘可能已满）");
    m_end_open = false;
    // On the disk before the next video is recorded, or the run goes on.
    if (!sync_descriptor(m_fd))
        fail("无法写入", errno_text(errno));
    hold(aweme_id, false);
}

void DownloadArchive::read_ids()
{
    namespace fs = std::filesystem;
    if (m_path.find('\0') != std::string::npos)
        fail("无法打开", "名字中含有空字符");
    fs::path path;
    try {
        path = system_path(utf8_path(m_path));
    } catch (const std::exception& error) {  // on Windows: text that is not UTF-8
        fail("无法打开", error.what());
    }

    // Only a regular file, or nothing (then made), is ever opened: a FIFO would block the run
    // before its first line, a device would be read or written for nothing.
    std::error_code error;
    const fs::file_status found = fs::status(path, error);
    switch (found.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        fail("无法打开", "该路径是一个文件夹");
    case fs::file_type::fifo:
        fail("无法打开", "该路径是一个命名管道，不是普通文件");
    case fs::file_type::block:
    case fs::file_type::character:
        fail("无法打开", "该路径是一个设备，不是普通文件");
    case fs::file_type::socket:
        fail("无法打开", "该路径是一个套接字，不是普通文件");
    default:
        fail("无法打开", error ? error_code_words(error) : "该路径不是普通文件");
    }

    open_for_append();
    std::uint64_t size = 0;
    if (!regular_file_size(m_fd, size))
        fail("无法打开", "该路径不是普通文件");
    const auto too_large = [this] {
        fail("无法读取", "文件大于 " + line_file::size_text(m_max_bytes) + "，不像是下载记录");
    };
    if (size > m_max_bytes)
        too_large();

    // Line by line: memory goes with the ids alone. A last line without its "\n" may be another
    // writer's cut short: it is not trusted, and the first line recorded starts on a line of its own.
    const line_file::Reading reading = line_file::read_lines(
        [this](char* buffer, std::size_t wanted, std::uint64_t) {
            errno = 0;
            return read_descriptor(m_fd, buffer, wanted);
        },
        0, m_max_bytes,
        [this](std::string_view line) {
            if (const std::string_view id = id_of(line); !id.empty())
                hold(id, true);
            return true;
        });
    if (reading.failed)
        fail("无法读取", errno_text(errno));
    if (reading.past_limit)
        too_large();
    const std::uint64_t total = reading.end;
    m_end_open = reading.end_open;
    std::sort(m_numbers.begin(), m_numbers.end());
    m_numbers.erase(std::unique(m_numbers.begin(), m_numbers.end()), m_numbers.end());
    m_numbers.shrink_to_fit();
    m_full = total + line_start.size() + 2 > m_max_bytes;
}

void DownloadArchive::open_for_append()
{
    // At the run's start: a file that cannot take a record fails there, before anything is asked for.
    errno = 0;
    m_fd = open_for_appending(utf8_path(m_path));
    if (m_fd < 0)
        fail("无法写入", errno_text(errno));
}

void DownloadArchive::fail(const std::string& what, const std::string& reason) const
{
    throw RunError(what + "下载记录 \"" + shown_name(m_path) + "\"：" + reason);
}

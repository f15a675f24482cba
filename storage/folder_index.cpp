#include "storage/folder_index.h"

#include "service/run_error.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/system_files.h"

#include <algorithm>
#include <atomic>

namespace {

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
    return std::string(FolderIndex::file_name) + "." + std::to_string(current_process_id()) + "." +
           std::to_string(++counter) + ".new";
}

// name in folder, for the calls of system_files.h.
FolderEntry entry(const RunFolder& folder, std::string_view name)
{
    return folder_entry(folder, std::string(name), folder.path() + "/" + std::string(name));
}

// Made whole, the header written and flushed, before it takes the index's name (unless an index
// stands there already), so that no writer ever sees an index without its header.
void create_index(const RunFolder& folder)
{
    create_hidden_file(entry(folder, temporary_name()), entry(folder, FolderIndex::file_name),
                       std::string(FolderIndex::header) + "\n");
}

}  // namespace

FolderIndex::FolderIndex(const RunFolder& folder) : m_folder(folder.duplicate())
{
    m_path = folder.path() + "/" + std::string(file_name);
    open_existing();
}

FolderIndex::~FolderIndex()
{
    if (m_fd_open)
        close_handle(m_handle);
}

void FolderIndex::lock()
{
    if (!m_fd_open) {
        create_index(m_folder);
        open_existing();
    }
    if (m_fd_open && !m_locked) {
        lock_handle(m_handle);
        m_locked = true;
    }
}

void FolderIndex::unlock() noexcept
{
    if (m_locked)
        unlock_handle(m_handle);
    m_locked = false;
}

void FolderIndex::open_existing()
{
    m_handle = open_existing_for_appending(entry(m_folder, file_name));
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
        const long got = read_handle_at(m_handle, piece.data(), piece.size(), at);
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
    std::string folded = folded_name(name);
    if ((m_names.size() >= max_held && m_names.find(std::string(id)) == m_names.end()) ||
        (m_owners.size() >= max_held && m_owners.find(folded) == m_owners.end()))
        return;
    m_names.insert_or_assign(std::string(id), std::string(name));
    m_owners.insert_or_assign(std::move(folded), std::string(id));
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
    const std::size_t written = append_to_handle(m_handle, lines, why);
    if (why.empty() && written != lines.size())
        why = "只写入了一部分（磁盘可能已满）";
    if (why.empty())
        flush_handle(m_handle, why);
    if (!why.empty()) {
        RunError failure("无法写入索引 \"" + shown_name(m_path) + "\"：" + why);
        failure.whole_run = true;  // no later video could be vouched for either
        throw failure;
    }
    refresh();
}

bool entry_exists(const RunFolder& folder, const std::string& name)
{
    return has_entry(entry(folder, name));
}

bool regular_file_at(const RunFolder& folder, const std::string& name)
{
    return ReadOnlyFile(entry(folder, name)).size().has_value();
}

bool same_bytes(const RunFolder& folder, const std::string& a, const std::string& b)
{
    const ReadOnlyFile first(entry(folder, a));
    const ReadOnlyFile second(entry(folder, b));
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

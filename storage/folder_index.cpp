#include "storage/folder_index.h"

#include "service/run_error.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/line_file.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <utility>

namespace {

constexpr std::string_view extension = ".mp4";
constexpr std::string_view temporary_prefix = ".vidkeep-index.";
constexpr std::string_view temporary_suffix = ".new";
// A temporary file of a writer still running is left alone, unless it is this old.
constexpr std::chrono::hours stale_after{1};

// A name the index may give: one that vidkeep could have made itself, so one entry of the folder
// that breaks no line. The index is read from the disk like any outside text: a name it holds
// that cleaning or fitting would change (a separator, a control or bidi character, a name
// Windows takes for a device or a stream, one too long) vouches for nothing.
bool plain_name(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && fit_video_name(clean_name(name)) == name;
}

template <class Number>
std::optional<Number> number_in(std::string_view text)
{
    Number number{};
    if (text.empty() || text.size() > 20 || text.front() == '+')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// A record line: "id<TAB>name<TAB>size<TAB>time", or "id<TAB>name" as vidkeep wrote it before
// stamps; nothing for any other line.
std::optional<IndexRecord> record_in(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (fields.size() < 5) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    if (fields.size() != 2 && fields.size() != 4)
        return std::nullopt;
    if (!FolderIndex::holds_id(fields[0]) || !plain_name(fields[1]))
        return std::nullopt;
    IndexRecord record{std::string(fields[0]), std::string(fields[1]), std::nullopt};
    if (fields.size() == 4) {
        const auto size = number_in<std::uint64_t>(fields[2]);
        const auto modified = number_in<std::int64_t>(fields[3]);
        if (!size || !modified)
            return std::nullopt;
        record.stamp = FileStamp{*size, *modified};
    }
    return record;
}

std::string record_line(const std::string& id, const std::string& name, const std::optional<FileStamp>& stamp)
{
    std::string line = id;
    line.append(1, '\t').append(name);
    if (stamp)
        line.append(1, '\t')
            .append(std::to_string(stamp->size))
            .append(1, '\t')
            .append(std::to_string(stamp->modified));
    line.append(1, '\n');
    return line;
}

std::string temporary_name()
{
    static std::atomic<unsigned> counter{0};
    return std::string(temporary_prefix) + std::to_string(current_process_id()) + "." + std::to_string(++counter) +
           std::string(temporary_suffix);
}

// The process number in a temporary file's name ".vidkeep-index.<pid>.<n>.new", if it is one.
std::optional<unsigned long> writer_of(std::string_view name)
{
    if (!name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix))
        return std::nullopt;
    name.remove_prefix(temporary_prefix.size());
    name.remove_suffix(temporary_suffix.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || !number_in<unsigned long>(name.substr(dot + 1)))
        return std::nullopt;
    return number_in<unsigned long>(name.substr(0, dot));
}

// name in folder, for the calls of system_files.h.
FolderEntry entry(const RunFolder& folder, std::string_view name)
{
    return folder_entry(folder, std::string(name), folder.path() + "/" + std::string(name));
}

std::int64_t now_nanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FolderIndex::FolderIndex(const RunFolder& folder, IndexLimits limits) : m_folder(folder.duplicate()), m_limits(limits)
{
    m_path = folder.path() + "/" + std::string(file_name);
    open_existing();
}

FolderIndex::~FolderIndex()
{
    if (m_fd_open)
        close_handle(m_handle);
}

bool FolderIndex::holds_id(std::string_view aweme_id)
{
    return DownloadArchive::recordable(aweme_id);
}

std::optional<FileStamp> FolderIndex::stamp_of_file(const RunFolder& folder, const std::string& file_name)
{
    return entry_stamp(entry(folder, file_name));
}

void FolderIndex::open_existing()
{
    m_handle = open_existing_for_appending(entry(m_folder, file_name));
    m_fd_open = m_handle != no_handle;
    m_identity = m_fd_open ? handle_identity(m_handle).value_or("") : "";
    m_read = 0;
    m_lines = 0;
    m_found = false;
    m_foreign = false;
    m_end_open = false;
    m_over = false;
    for (auto& [id, record] : m_records)
        record.in_file = false;
    refresh();
    m_had_index = m_had_index || found();
}

void FolderIndex::open_or_make()
{
    open_existing();
    if (m_fd_open || has_entry(entry(m_folder, file_name)))
        return;  // a folder or a link at the name: no index to keep
    // Made whole, the header and records written and flushed, before it takes the index's name
    // (unless an index stands there already, made by another writer meanwhile), so that no
    // writer ever sees an index without its header.
    const bool remade = m_had_index;
    create_hidden_file(entry(m_folder, temporary_name()), entry(m_folder, file_name),
                       std::string(header) + "\n" + (remade ? record_lines(false) : std::string()));
    open_existing();
    if (remade && found())
        m_notices.push_back("索引 \"" + shown_name(m_path) + "\" 不见了，已按本次所知的视频重新建立");
}

void FolderIndex::lock()
{
    if (m_locked)
        return;
    bool replaced = false;
    // Until the lock is held on the file that stands at the name: one replaced or removed while
    // this waited is not the folder's lock any more.
    for (int tries = 0; tries < 100 && !m_locked; ++tries) {
        if (!m_fd_open)
            open_or_make();
        if (!m_fd_open)
            return;
        lock_handle(m_handle);
        if (m_identity.empty() || entry_identity(entry(m_folder, file_name)) == m_identity) {
            m_locked = true;
            break;
        }
        unlock_handle(m_handle);
        close_handle(m_handle);
        m_fd_open = false;
        replaced = true;
    }
    if (!m_locked)
        return;
    sweep();
    refresh();
    if (replaced && found())
        restore();
}

void FolderIndex::unlock() noexcept
{
    if (m_locked)
        unlock_handle(m_handle);
    m_locked = false;
}

std::vector<std::string> FolderIndex::take_notices()
{
    std::vector<std::string> notices;
    notices.swap(m_notices);
    return notices;
}

void FolderIndex::refresh()
{
    if (!m_fd_open || m_foreign)
        return;
    const line_file::Reading reading =
        line_file::read_lines([this](char* buffer, std::size_t size,
                                     std::uint64_t offset) { return read_handle_at(m_handle, buffer, size, offset); },
                              m_read, m_limits.file_bytes,
                              [this](std::string_view line) {
                                  take(line);
                                  return !m_foreign;
                              });
    m_read = reading.taken;
    m_end_open = reading.end_open;
    m_over = m_over || reading.past_limit;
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
    std::optional<IndexRecord> record = record_in(line);
    if (!record)
        return;
    ++m_lines;
    std::string folded = folded_name(record->name);
    if ((m_records.size() >= m_limits.held && !m_records.contains(record->id)) ||
        (m_owners.size() >= m_limits.held && !m_owners.contains(folded))) {
        m_over = true;  // read past: rewritten under the lock, or the index takes no more
        return;
    }
    const auto held =
        m_records.insert_or_assign(std::move(record->id), Held{std::move(record->name), record->stamp, true});
    m_owners.insert_or_assign(std::move(folded), &held.first->first);
}

bool FolderIndex::vouched(const Held& record) const
{
    if (!record.stamp)
        return false;
    const std::optional<FileStamp> found = stamp_of_file(m_folder, record.name + std::string(extension));
    return found && same_stamp(*record.stamp, *found);
}

std::optional<std::string> FolderIndex::name_of(const std::string& aweme_id) const
{
    const auto named = m_records.find(aweme_id);
    if (named == m_records.end() || owner_of(named->second.name) != aweme_id)
        return std::nullopt;
    return named->second.name;
}

std::optional<std::string> FolderIndex::saved_name(const std::string& aweme_id) const
{
    const std::optional<std::string> name = name_of(aweme_id);
    if (!name || !vouches(aweme_id, *name))
        return std::nullopt;
    return name;
}

bool FolderIndex::vouches(const std::string& aweme_id, const std::string& name) const
{
    const auto named = m_records.find(aweme_id);
    return named != m_records.end() && named->second.name == name && owner_of(name) == aweme_id &&
           vouched(named->second);
}

std::string FolderIndex::owner_of(const std::string& name) const
{
    const auto owner = m_owners.find(folded_name(name));
    return owner == m_owners.end() ? std::string() : *owner->second;
}

std::string FolderIndex::record_lines(bool missing_only) const
{
    std::string lines;
    for (const auto& [id, record] : m_records) {
        if ((missing_only && record.in_file) || owner_of(record.name) != id)
            continue;
        const bool stands =
            record.stamp ? vouched(record) : entry_exists(m_folder, record.name + std::string(extension));
        if (stands)
            lines += record_line(id, record.name, record.stamp);
    }
    return lines;
}

bool FolderIndex::fits(std::size_t bytes) const
{
    const std::optional<FileStamp> size = stamp_of_file(m_folder, std::string(file_name));
    const std::uint64_t now = size ? size->size : m_read;
    return now + line_file::cut_line_end.size() + bytes <= m_limits.file_bytes;
}

void FolderIndex::tell_full()
{
    m_full = true;
    if (m_full_told)
        return;
    m_full_told = true;
    m_notices.push_back("索引 \"" + shown_name(m_path) + "\" 已到上限（" + line_file::size_text(m_limits.file_bytes) +
                        " 或 " + std::to_string(m_limits.held) + " 个视频），不再记录新保存的视频");
}

void FolderIndex::add(const std::vector<IndexRecord>& records)
{
    // The lines of the records the index does not hold as they are.
    const auto pending = [&] {
        std::string lines;
        for (const IndexRecord& record : records) {
            if (!holds_id(record.id) || !plain_name(record.name))
                continue;
            const auto held = m_records.find(record.id);
            if (held != m_records.end() && held->second.name == record.name && held->second.stamp == record.stamp &&
                owner_of(record.name) == record.id)
                continue;
            lines += record_line(record.id, record.name, record.stamp);
        }
        return lines;
    };
    std::string lines = pending();
    if (lines.empty())
        return;
    if (!m_fd_open)
        open_or_make();
    if (!m_fd_open || m_foreign || !m_found)
        return;  // not ours to write: the files it does not vouch for are kept all the same
    refresh();
    // Once for each reader at most: rewritten, what is left stands, until the next run.
    if (m_locked && !m_full && !m_rewritten &&
        (m_over || m_lines > 2 * m_records.size() + superseded_slack || !fits(lines.size()))) {
        m_rewritten = true;
        rewrite();
        lines = pending();
    }
    if (m_full || m_over || !fits(lines.size())) {
        tell_full();
        return;
    }
    if (!lines.empty())
        append(lines);
}

void FolderIndex::append(const std::string& lines)
{
    const std::string bytes = line_file::appended(lines, m_end_open);
    std::string why;
    const std::size_t written = append_to_handle(m_handle, bytes, why);
    if (why.empty() && written != bytes.size())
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

void FolderIndex::restore()
{
    const std::string lines = record_lines(true);
    if (lines.empty() || !fits(lines.size()))
        return;
    append(lines);
    const auto count = std::count(lines.begin(), lines.end(), '\n');
    m_notices.push_back("索引 \"" + shown_name(m_path) + "\" 被换掉了，已补上本次所知的" + std::to_string(count) +
                        "个视频");
}

void FolderIndex::rewrite()
{
    // The records whose files still stand as written (or stand, for records before stamps), in
    // their order, read from the file itself: also those past m_limits.held, which this does not hold.
    std::string kept = std::string(header) + "\n";
    bool first = true;
    const line_file::Reading reading = line_file::read_lines(
        [this](char* buffer, std::size_t size, std::uint64_t offset) {
            return read_handle_at(m_handle, buffer, size, offset);
        },
        0, m_limits.file_bytes,
        [&](std::string_view line) {
            if (std::exchange(first, false))
                return true;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            const std::optional<IndexRecord> record = record_in(line);
            if (!record)
                return true;
            const std::string file = record->name + std::string(extension);
            const std::optional<FileStamp> found = stamp_of_file(m_folder, file);
            if (record->stamp ? found && same_stamp(*record->stamp, *found) : entry_exists(m_folder, file))
                kept += record_line(record->id, record->name, record->stamp);
            return true;
        });
    if (reading.failed)
        return;
    const std::string temporary = temporary_name();
    if (!write_new_hidden_file(entry(m_folder, temporary), kept))
        return;
    const FileHandle fresh = open_existing_for_appending(entry(m_folder, temporary));
    if (fresh == no_handle) {
        remove_entry(entry(m_folder, temporary));
        return;
    }
    // Locked before it takes the name, so that the folder's lock is never let go meanwhile: a
    // writer waiting for the old file's lock finds it is not the index any more and takes this.
    lock_handle(fresh);
    if (!rename_entry(entry(m_folder, temporary), entry(m_folder, file_name))) {
        unlock_handle(fresh);
        close_handle(fresh);
        remove_entry(entry(m_folder, temporary));
        return;
    }
    unlock_handle(m_handle);
    close_handle(m_handle);
    m_handle = fresh;
    m_identity = handle_identity(m_handle).value_or("");
    m_records.clear();
    m_owners.clear();
    m_read = 0;
    m_lines = 0;
    m_found = false;
    m_end_open = false;
    m_over = false;
    refresh();
    if (m_over || !fits(superseded_slack))
        tell_full();
}

void FolderIndex::sweep()
{
    if (std::exchange(m_swept, true))
        return;
    const std::int64_t now = now_nanoseconds();
    const std::int64_t stale = std::chrono::duration_cast<std::chrono::nanoseconds>(stale_after).count();
    for (const std::string& name : entry_names(m_folder)) {
        const std::optional<unsigned long> writer = writer_of(name);
        if (!writer || *writer == current_process_id())
            continue;
        const std::optional<FileStamp> stamp = stamp_of_file(m_folder, name);
        if (!process_running(*writer) || (stamp && now - stamp->modified > stale))
            remove_entry(entry(m_folder, name));
    }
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

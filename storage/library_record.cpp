/*
 * Turns a folder's account record into escaped key and value lines and back, and lists which
 * subfolders of a base folder hold such records. Reading goes from the bounded bytes of the hidden
 * file through parse_library_record, which reports each problem as a damaged state instead of
 * throwing; writing builds the whole text first and then replaces the file. list_library uses the
 * same reading path for each real subfolder and falls back on the index file's presence when there
 * is no record. The functions share no state but the counter behind temporary names.
 */
#include "storage/library_record.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <vector>

#include "service/run_error.h"
#include "storage/file_names.h"
#include "storage/system_files.h"

namespace {

// The characters a value is written with escaped, and the letter after the "\\" for each.
constexpr std::pair<char, char> escapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

// Escaping the backslash itself keeps the text reversible: a tab becomes a backslash and "t",
// while a typed backslash followed by "t" becomes two backslashes and "t", so the two never read
// back alike.
std::string escaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto* escape = std::find_if(std::begin(escapes), std::end(escapes), [c](auto e) { return e.first == c; });
        if (escape != std::end(escapes))
            out += {'\\', escape->second};
        else
            out += c;
    }
    return out;
}

// The value escaped wrote, or nothing for an escape it never writes.
std::optional<std::string> unescaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // The index steps onto the letter after the backslash, so an escaped backslash is consumed
        // as a pair and cannot start another escape. A value ending in a lone backslash has no
        // letter and is refused.
        if (++i == value.size())
            return std::nullopt;
        const char letter = value[i];
        const auto* escape =
            std::find_if(std::begin(escapes), std::end(escapes), [letter](auto e) { return e.second == letter; });
        if (escape == std::end(escapes))
            return std::nullopt;
        out += escape->first;
    }
    return out;
}

// Takes 1 to 18 decimal digits and nothing else, so a sign or a blank is refused. The largest,
// 999999999999999999, is below the 64-bit limit of about 9.22e18, which is why the result of
// from_chars needs no check.
std::optional<std::int64_t> seconds_of(std::string_view text)
{
    std::int64_t value = 0;
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The process id keeps processes apart and the atomic counter keeps threads and repeated writes
// apart: the first name made by process 4321 ends in ".4321.1.new".
std::string temporary_name()
{
    static std::atomic<unsigned> counter{0};
    return std::string(library_file_name) + "." + std::to_string(current_process_id()) + "." +
           std::to_string(++counter) + ".new";
}

FolderEntry entry(const RunFolder& folder, std::string_view name)
{
    return folder_entry(folder, std::string(name), folder.path() + "/" + std::string(name));
}

// Starts from a fresh RecordRead, so fields already parsed when a later line proves bad never
// reach the caller.
RecordRead damaged(std::string problem)
{
    RecordRead read;
    read.state = RecordRead::State::damaged;
    read.problem = std::move(problem);
    return read;
}

}  // namespace

bool library_id(std::string_view id)
{
    return !id.empty() && id.size() <= 200 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Checks nothing: an id that library_id refuses, or an empty folder, is written all the same and
// then reads back as damaged. Callers must fill both.
std::string library_record_text(const LibraryRecord& record)
{
    std::string text = std::string(library_header) + "\n";
    const auto line = [&text](std::string_view key, std::string_view value) {
        text += std::string(key) + "\t" + escaped(value) + "\n";
    };
    line("kind", record.kind == LibraryRecord::Kind::user ? "user" : "collection");
    line("id", record.id);
    line("folder", record.folder);
    line("name", record.name);
    if (record.kind == LibraryRecord::Kind::collection)
        line("title", record.title);
    if (record.last_whole) {
        line("ended", std::to_string(record.last_whole->ended));
        line("ended_month", year_month_text(record.last_whole->ended_month));
        if (record.last_whole->from)
            line("from", year_month_text(*record.last_whole->from));
        if (record.last_whole->to)
            line("to", year_month_text(*record.last_whole->to));
    }
    return text;
}

RecordRead parse_library_record(std::string_view text)
{
    if (text.size() > max_library_bytes)
        return damaged("文件太大");
    // The keys are views into the caller's text, which must outlive the parse; the values are
    // owned, since unescaping makes new strings.
    std::vector<std::pair<std::string_view, std::string>> values;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Each line needs its line end, the last one too, so a file cut short inside a line is
        // damaged rather than read with a shortened value.
        if (end == std::string_view::npos)
            return damaged("最后一行不完整");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Accepts a file whose line ends became CR LF. No value loses a character, because a
        // carriage return in a value is written escaped.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (first) {
            if (line != library_header)
                return damaged("不是 vidkeep 的账号记录");
            first = false;
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return damaged("有一行没有键和值");
        std::optional<std::string> value = unescaped(line.substr(tab + 1));
        if (!value)
            return damaged("有一个值写错了");
        values.emplace_back(line.substr(0, tab), std::move(*value));
    }
    // Still set only when the text had no bytes at all.
    if (first)
        return damaged("文件是空的");
    const auto value_of = [&values](std::string_view key) -> const std::string* {
        const std::string* found = nullptr;
        for (const auto& [k, v] : values)
            if (k == key)
                found = &v;  // the last one counts
        return found;
    };
    RecordRead read;
    read.state = RecordRead::State::read;
    LibraryRecord& record = read.record;
    const std::string* kind = value_of("kind");
    if (kind == nullptr || (*kind != "user" && *kind != "collection"))
        return damaged("没有写明是用户还是合集");
    record.kind = *kind == "user" ? LibraryRecord::Kind::user : LibraryRecord::Kind::collection;
    const std::string* id = value_of("id");
    if (id == nullptr || !library_id(*id))
        return damaged("账号编号不对");
    record.id = *id;
    const std::string* folder = value_of("folder");
    if (folder == nullptr || folder->empty())
        return damaged("没有写明文件夹");
    record.folder = *folder;
    if (const std::string* name = value_of("name"))
        record.name = *name;
    if (const std::string* title = value_of("title");
        title != nullptr && record.kind == LibraryRecord::Kind::collection)
        record.title = *title;
    // The other run keys count only beside "ended"; without it they are ignored and last_whole
    // stays empty.
    if (const std::string* ended = value_of("ended")) {
        LibraryRecord::WholeRun whole;
        const std::optional<std::int64_t> seconds = seconds_of(*ended);
        const std::string* ended_month = value_of("ended_month");
        // A missing month and an unreadable one both end up empty here, and either makes the
        // record damaged.
        const std::optional<YearMonth> month = ended_month ? parse_year_month(*ended_month) : std::nullopt;
        if (!seconds || !month)
            return damaged("上次更新的时间不对");
        whole.ended = *seconds;
        whole.ended_month = *month;
        // Each pair points at the field of whole to fill. An absent key leaves its month empty,
        // but one that is present and unreadable damages the record; the two months are not
        // compared.
        for (const auto& [key, field] : {std::pair{"from", &whole.from}, std::pair{"to", &whole.to}}) {
            if (const std::string* month_text = value_of(key)) {
                *field = parse_year_month(*month_text);
                if (!*field)
                    return damaged("上次更新的月份不对");
            }
        }
        record.last_whole = whole;
    }
    return read;
}

RecordRead read_library_record(const RunFolder& folder)
{
    const FolderEntry at = entry(folder, library_file_name);
    if (!has_entry(at))
        return {};
    const ReadOnlyFile file(at);
    const std::optional<std::uint64_t> size = file.size();
    if (!size)
        return damaged("不是一个普通文件");
    // Checked before the buffer is made, so the file's size never decides a large allocation.
    if (*size > max_library_bytes)
        return damaged("文件太大");
    // The spare byte shows growth after the size was taken: a file of exactly 16384 bytes that
    // grows fills 16385, which the parser refuses as too large.
    std::string bytes(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t filled = 0;
    // A read may return less than asked, so it repeats until the end of the file or a full buffer.
    while (filled < bytes.size()) {
        const long got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return damaged("读不出来");
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return parse_library_record(bytes);
}

bool write_library_record(const RunFolder& folder, const LibraryRecord& record)
{
    // The reason for a failure is dropped; callers learn only that it failed.
    std::string why;
    return replace_hidden_file(entry(folder, temporary_name()), entry(folder, library_file_name),
                               library_record_text(record), why);
}

namespace {

// Looks only at the name, so an index that is damaged or not ours counts too.
bool has_index(const RunFolder& folder)
{
    return has_entry(entry(folder, ".vidkeep-index"));
}

// Counts this folder only, not its subfolders, and the suffix is matched by case: "a.MP4" is left
// out. If listing fails midway, the count so far is returned.
std::uint64_t mp4_files(const RunFolder& folder)
{
    std::uint64_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(utf8_path(folder.path()), error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from error, so an entry that cannot be examined is skipped without ending the
        // loop.
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored) &&
            path_utf8(it->path().filename()).ends_with(".mp4"))
            ++count;
    }
    return count;
}

}  // namespace

LibraryListing list_library(const RunFolder& base, bool count_videos)
{
    LibraryListing listing;
    std::error_code error;
    std::filesystem::directory_iterator it(utf8_path(base.path()), error);
    if (error)
        throw RunError("无法列出文件夹 \"" + shown_name(base.path()) + "\" 的内容：" + error.message());
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            throw RunError("无法列出文件夹 \"" + shown_name(base.path()) + "\" 的内容：" + error.message());
        std::error_code ignored;
        // This check follows links, so a link to a folder passes it and is sorted out below.
        if (!it->is_directory(ignored))
            continue;  // a file, or a link to anything but a folder
        LibraryFolder folder;
        folder.name = path_utf8(it->path().filename());
        // Tested before anything is opened, so a link is listed by name alone, with its record
        // missing and no videos counted.
        if (it->is_symlink(ignored) || is_link_entry(entry(base, folder.name))) {
            folder.link = true;
        } else {
            try {
                const RunFolder opened = open_subfolder(base, folder.name);
                folder.read = read_library_record(opened);
                // The id needs no cut, as library_id already holds it to 200 bytes.
                for (std::string* text :
                     {&folder.read.record.name, &folder.read.record.title, &folder.read.record.folder})
                    if (text->size() > max_listed_name_bytes)
                        *text = cut_utf8(*text, max_listed_name_bytes);
                if (folder.read.state == RecordRead::State::missing && !has_index(opened))
                    continue;  // never a folder of vidkeep's runs
                // Counted only after the check above, so unrelated folders are not walked.
                if (count_videos)
                    folder.videos = mp4_files(opened);
            } catch (const RunError&) {
                continue;  // gone meanwhile, or a name this system cannot open
            }
        }
        // Only folders that qualified get here: 20003 of them give 20000 listed and 3 left out.
        // Which ones are left out depends on the directory's order, since sorting comes
        // afterwards.
        if (listing.folders.size() >= max_library_folders) {
            ++listing.left_out;
            continue;
        }
        listing.folders.push_back(std::move(folder));
    }
    std::sort(listing.folders.begin(), listing.folders.end(),
              [](const LibraryFolder& a, const LibraryFolder& b) { return a.name < b.name; });
    return listing;
}

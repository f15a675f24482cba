// A download archive whose file holds arbitrary bytes: opened, asked, added to and opened again.
// The ids it knows are exactly those of the whole lines "douyin <id>" (a "\r" before the line's
// "\n" aside, lines of at most max_line_bytes, ids as recordable says); record() appends one line
// of its own after the bytes already there, which stay as they were (a cut last line is ended
// with a DEL and so stays no id).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/download_archive.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Files larger than this are not worth the time: the limits of interest are far below it.
constexpr std::size_t max_input_bytes = 64 * 1024;

bool id_byte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
}

bool recordable(std::string_view id)
{
    if (id.empty() || id.size() > DownloadArchive::max_id_bytes)
        return false;
    for (char c : id)
        if (!id_byte(c))
            return false;
    return true;
}

std::set<std::string> ids_in(std::string_view text)
{
    std::set<std::string> ids;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.size() > DownloadArchive::max_line_bytes)
            continue;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with("douyin ") && recordable(line.substr(7)))
            ids.emplace(line.substr(7));
    }
    return ids;
}

// The runs of bytes that could be ids, and the lines after "douyin ", whatever they hold: what
// is asked of the archive besides the ids it must know.
std::vector<std::string> candidates(std::string_view text)
{
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size() && found.size() < 64;) {
        std::size_t end = at;
        while (end < text.size() && id_byte(text[end]))
            ++end;
        if (end > at)
            found.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t at = text.find("douyin "); at != std::string_view::npos && found.size() < 128;
         at = text.find("douyin ", at + 1)) {
        const std::size_t start = at + 7;
        found.emplace_back(text.substr(start, text.find('\n', start) - start));
    }
    return found;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check_knows(const DownloadArchive& archive, const std::set<std::string>& ids,
                 const std::vector<std::string>& asked)
{
    for (const std::string& id : ids)
        FUZZ_CHECK(archive.contains(id));
    for (const std::string& id : asked)
        FUZZ_CHECK(archive.contains(id) == (ids.count(id) != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const TempDir folder;
    static unsigned long count = 0;
    if (size > max_input_bytes)
        return 0;
    // A new file each time: cutting one file to nothing and writing it again was about six times
    // slower.
    const std::string path = (folder.path() / ("archive-" + std::to_string(count++) + ".txt")).string();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        FUZZ_CHECK(out.good());
    }

    const std::set<std::string> ids = ids_in(text);
    std::vector<std::string> asked = candidates(text);
    DownloadArchive archive(path);
    check_knows(archive, ids, asked);

    // Ids that could not be read back are never written.
    for (std::string_view bad : {"", "a b", "a\nb", "x\x7f"}) {
        archive.record(bad);
        FUZZ_CHECK(!archive.contains(bad));
    }
    FUZZ_CHECK(file_text(path) == text);

    // A new id: the first candidate the archive does not know yet, or a fixed one.
    std::string added = "7000000000000000001";
    for (const std::string& id : asked)
        if (recordable(id) && ids.count(id) == 0) {
            added = id;
            break;
        }
    const bool known = ids.count(added) != 0;
    archive.record(added);
    FUZZ_CHECK(archive.contains(added));
    const std::string after = file_text(path);
    FUZZ_CHECK(after.starts_with(text));
    if (known) {
        FUZZ_CHECK(after.size() == text.size());
    } else {
        const bool open_end = !text.empty() && !text.ends_with('\n');
        // A cut last line is ended with a DEL, so that it does not become an id.
        FUZZ_CHECK(after.substr(text.size()) == std::string(open_end ? "\x7f\n" : "") + "douyin " + added + "\n");
    }

    // Opened again, it knows what the file now says: every id it knew and the one added, and
    // nothing else (a cut last line did not turn into one).
    const std::set<std::string> now = ids_in(after);
    for (const std::string& id : ids)
        FUZZ_CHECK(now.count(id) != 0);
    FUZZ_CHECK(now.count(added) != 0);
    FUZZ_CHECK(now.size() == ids.size() + (known ? 0 : 1));
    asked.push_back(added);
    {
        const DownloadArchive again(path);
        check_knows(again, now, asked);
    }
    std::filesystem::remove(path);
    return 0;
}

#include "storage/file_names.h"

#include <algorithm>
#include <iterator>

namespace {

// A file name may be 255 bytes long: the limit of Linux and macOS file systems in bytes, and
// safe for NTFS too, which counts UTF-16 units (never more than the UTF-8 bytes).
constexpr std::size_t max_name_bytes = 255;

constexpr std::string_view part_suffix = ".mp4.part";

// The length of the piece of UTF-8 that starts at text[at]: a whole well-formed character, or
// else the longest start of one (the "maximal subpart" a decoder turns into one U+FFFD), and a
// single byte when even the first byte cannot begin a character. Cutting only between such
// pieces never splits a character, whatever else the text holds.
std::size_t unit_length(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    }
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    return taken;
}

}  // namespace

std::string clean_name(std::string_view piece)
{
    // Everything removed is ASCII, and ASCII bytes never occur inside a UTF-8 multi-byte
    // character, so removing bytes is safe.
    const auto dropped = [](char c) { return c == '/' || c == '\\' || (c >= '\x01' && c <= '\x1f') || c == '\x7f'; };
    std::string clean;
    clean.reserve(piece.size());
    std::remove_copy_if(piece.begin(), piece.end(), std::back_inserter(clean), dropped);
    return clean;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return std::string(text);
    std::size_t end = 0;
    for (;;) {
        const std::size_t next = end + unit_length(text, end);
        if (next > max_bytes)
            break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

std::string run_folder_name(std::string_view name)
{
    std::string step = cut_utf8(name, max_name_bytes);
    if (step.empty() || step == "." || step == "..")
        step = "_" + step;
    return step;
}

std::string fit_video_name(std::string_view video_name)
{
    return cut_utf8(video_name, max_name_bytes - part_suffix.size());
}

std::filesystem::path utf8_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string shown_name(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

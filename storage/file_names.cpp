#include "storage/file_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "service/text_rules.h"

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

// The full-width forms that stand in for the characters Windows refuses in a name.
constexpr std::array<std::pair<char, std::string_view>, 7> full_width = {{
    {'<', "＜"},
    {'>', "＞"},
    {':', "："},
    {'"', "＂"},
    {'|', "｜"},
    {'?', "？"},
    {'*', "＊"},
}};

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether Windows takes the name for a device: the part before the first dot, without the blanks
// at its end, is one of the device names in any letter case. Windows counts the superscript
// digits ¹ ² ³ as digits there too.
bool is_device_name(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper(stem);
    std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "¹" || number == "²" ||
           number == "³";
}

// The name as the rules' file system takes it, cut to max_bytes. The Windows rule is applied
// before the cut, as its full-width forms are longer, and again after it, as the cut may leave a
// dot or blank at the end (that second time it only trims, and puts "_" before what is left only
// where that is a bare device name such as "CON", so the name stays within max_bytes).
std::string fitted_name(std::string_view name, std::size_t max_bytes, NameRules rules)
{
    if (rules == NameRules::windows)
        return windows_safe_name(cut_utf8(windows_safe_name(name), max_bytes));
    return cut_utf8(name, max_bytes);
}

}  // namespace

std::string clean_name(std::string_view piece)
{
    // Every ASCII byte removed is a whole character, as ASCII bytes never occur inside a UTF-8
    // multi-byte character. Removing one may join the bytes around it into one of the other
    // characters ("\xC2/\x85" into U+0085), so the end of what is kept is looked at after each
    // byte and such a character goes as soon as it is whole: one pass leaves none.
    std::string clean;
    clean.reserve(piece.size());
    for (const char c : piece) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) <= 0x1F || c == '\x7f')
            continue;
        clean += c;
        for (const std::size_t length : {std::size_t{2}, std::size_t{3}}) {
            if (clean.size() >= length && hidden_control_at(clean, clean.size() - length).bytes == length) {
                clean.erase(clean.end() - static_cast<std::ptrdiff_t>(length), clean.end());
                break;
            }
        }
    }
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

std::string run_folder_name(std::string_view name, NameRules rules)
{
    std::string step = fitted_name(name, max_name_bytes, rules);
    if (step.empty() || step == "." || step == "..")
        step = "_" + step;
    return step;
}

std::string fit_video_name(std::string_view video_name, NameRules rules)
{
    return fitted_name(video_name, max_name_bytes - part_suffix.size(), rules);
}

std::string fit_video_name_or(std::string_view video_name, std::string_view fallback, NameRules rules)
{
    std::string fitted = fit_video_name(video_name, rules);
    return fitted.empty() ? fit_video_name(fallback, rules) : fitted;
}

std::string numbered_video_name(std::string_view video_name, long number, NameRules rules)
{
    std::string suffix = "(";
    suffix += std::to_string(number);
    suffix += ')';
    return fitted_name(video_name, max_name_bytes - part_suffix.size() - suffix.size(), rules) + suffix;
}

std::string windows_safe_name(std::string_view name)
{
    // Every character replaced or dropped is ASCII, and ASCII bytes never occur inside a UTF-8
    // multi-byte character, so the text is handled byte by byte.
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto wide =
            std::find_if(full_width.begin(), full_width.end(), [c](const auto& entry) { return entry.first == c; });
        if (wide != full_width.end())
            safe += wide->second;
        else if ((c >= '\x01' && c <= '\x1F') || c == '/' || c == '\\')
            continue;
        else
            safe += c;
    }
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    if (is_device_name(safe))
        safe = "_" + safe;
    return safe;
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

namespace {

// The upper-case form of c as the upcase table of NTFS gives it, for the scripts folded_name
// names; any other character is its own.
char32_t upper_case(char32_t c)
{
    const auto odd_to_even = [c](char32_t first, char32_t last) { return c >= first && c <= last && (c & 1) != 0; };
    const auto even_to_odd = [c](char32_t first, char32_t last) { return c >= first && c <= last && (c & 1) == 0; };
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    if (odd_to_even(0x101, 0x12F) || odd_to_even(0x133, 0x137) || odd_to_even(0x14B, 0x177) ||
        odd_to_even(0x1E01, 0x1E95) || odd_to_even(0x1EA1, 0x1EFF) || odd_to_even(0x461, 0x481) ||
        odd_to_even(0x48B, 0x4BF) || odd_to_even(0x4D1, 0x52F) || odd_to_even(0x3D9, 0x3EF))
        return c - 1;
    if (even_to_odd(0x13A, 0x148) || even_to_odd(0x17A, 0x17E) || even_to_odd(0x4C2, 0x4CE))
        return c - 1;
    if (c == 0x3C2)
        return 0x3A3;  // the final sigma
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return c - 0x25;
    if (c == 0x3CC)
        return 0x38C;
    if (c >= 0x3CD && c <= 0x3CE)
        return c - 0x3F;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    if (c == 0x4CF)
        return 0x4C0;
    if (c >= 0x561 && c <= 0x586)
        return c - 0x30;
    if (c >= 0x2D00 && c <= 0x2D25)
        return c - 0x2D00 + 0x10A0;  // Georgian
    if (c >= 0x2170 && c <= 0x217F)
        return c - 0x10;  // Roman numerals
    if (c >= 0x24D0 && c <= 0x24E9)
        return c - 0x1A;  // circled letters
    return c;
}

void append_utf8(std::string& text, char32_t c)
{
    if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string folded_name(std::string_view name)
{
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = unit_length(name, at);
        const auto lead = static_cast<unsigned char>(name[at]);
        char32_t c = 0;
        if (length == 1 && lead < 0x80)
            c = lead;
        else if (length == 2 && lead >= 0xC2)
            c = static_cast<char32_t>(((lead & 0x1F) << 6) | (name[at + 1] & 0x3F));
        else if (length == 3 && lead >= 0xE0)
            c = static_cast<char32_t>(((lead & 0x0F) << 12) | ((name[at + 1] & 0x3F) << 6) | (name[at + 2] & 0x3F));
        const char32_t upper = c != 0 ? upper_case(c) : 0;
        if (upper == 0 || upper == c)
            folded.append(name.substr(at, length));  // other characters, and bytes that are not UTF-8, as they are
        else if (upper < 0x80)
            folded += static_cast<char>(upper);
        else
            append_utf8(folded, upper);
        at += length;
    }
    return folded;
}

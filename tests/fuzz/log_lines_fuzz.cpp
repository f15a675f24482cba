// visible_text over arbitrary bytes: what it gives holds no control character (C0 but the tab,
// DEL, C1 in UTF-8) and no line separator or bidi control, is never shorter than the line, leaves a line without control characters
// as it is, and reads back as the line where the line holds no backslash of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modes/run_sink.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A C1 control (C2 80 to C2 9F), U+2028, U+2029 or a bidi control (E2 80 A8 to E2 80 AE, E2 81
// A6 to E2 81 A9), or a bidi mark (U+200E and U+200F: E2 80 8E and E2 80 8F; U+061C: D8 9C) at
// text[at], in UTF-8.
bool is_hidden_at(std::string_view text, std::size_t at)
{
    const auto b = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    return (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) || (b(0) == 0xD8 && b(1) == 0x9C) ||
           (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F)) ||
           (b(0) == 0xE2 && b(1) == 0x80 && b(2) >= 0xA8 && b(2) <= 0xAE) ||
           (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9);
}

bool has_control(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F || is_hidden_at(text, i))
            return true;
    }
    return false;
}

std::optional<unsigned> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

// The two lower-case hex digits at text[at], as a byte.
std::optional<char> hex_byte(std::string_view text, std::size_t at)
{
    if (at + 2 > text.size())
        return std::nullopt;
    const auto high = hex_digit(text[at]);
    const auto low = hex_digit(text[at + 1]);
    if (!high || !low)
        return std::nullopt;
    return static_cast<char>((*high << 4) | *low);
}

// The escapes \n, \r, \xHH and \uHHHH (a character up to U+FFFF, in UTF-8) read back; nothing
// when a backslash starts anything else.
std::optional<std::string> unescape(std::string_view shown)
{
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
            continue;
        }
        const std::string_view rest = shown.substr(i + 1);
        if (rest.starts_with('n') || rest.starts_with('r')) {
            out += rest.front() == 'n' ? '\n' : '\r';
            i += 1;
        } else if (rest.starts_with('x')) {
            const auto byte = hex_byte(shown, i + 2);
            if (!byte)
                return std::nullopt;
            out += *byte;
            i += 3;
        } else if (rest.starts_with('u')) {
            const auto high = hex_byte(shown, i + 2);
            const auto low = hex_byte(shown, i + 4);
            if (!high || !low)
                return std::nullopt;
            const unsigned code =
                static_cast<unsigned>(static_cast<unsigned char>(*high)) << 8 | static_cast<unsigned char>(*low);
            if (code < 0x800) {
                out += static_cast<char>(0xC0 | code >> 6);
            } else {
                out += static_cast<char>(0xE0 | code >> 12);
                out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            }
            out += static_cast<char>(0x80 | (code & 0x3F));
            i += 5;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::string shown = visible_text(line);

    FUZZ_CHECK(!has_control(shown));
    FUZZ_CHECK(shown.size() >= line.size());
    if (!has_control(line))
        FUZZ_CHECK(shown == line);
    if (line.find('\\') == std::string_view::npos) {
        const auto back = unescape(shown);
        FUZZ_CHECK(back.has_value() && *back == line);
    }
    // Made visible twice, it changes no more.
    FUZZ_CHECK(visible_text(shown) == shown);
    return 0;
}

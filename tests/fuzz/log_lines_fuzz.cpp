// visible_text over arbitrary bytes: what it gives holds no control character (C0 but the tab,
// DEL, C1 in UTF-8), is never shorter than the line, leaves a line without control characters
// as it is, and reads back as the line where the line holds no backslash of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modes/run_sink.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_c1_at(std::string_view text, std::size_t at)
{
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool has_control(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F || is_c1_at(text, i))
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

// The escapes \n, \r, \xHH and \u00HH (a C1 control, C2 HH in UTF-8) read back; nothing when
// a backslash starts anything else.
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
        } else if (rest.starts_with("u00")) {
            const auto byte = hex_byte(shown, i + 4);
            if (!byte)
                return std::nullopt;
            out += '\xC2';
            out += *byte;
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

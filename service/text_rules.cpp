/*
 * Compares, searches and parses text byte by byte, independent of the locale. The functions share
 * no state, and each reports a miss through its return value (npos, nullopt, a zero length or
 * false) instead of throwing. ifind rests on iequals, and agree_on_length puts list_items and
 * parse_decimal together to check a header value. The views list_items returns point into the
 * caller's text, which must outlive them.
 */
#include "service/text_rules.h"

#include <algorithm>

namespace {

// Bytes of 0x80 and above pass unchanged, so UTF-8 text is compared exactly.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from)
{
    // i <= text.size() is tested first so that the subtraction cannot wrap; a from past the end
    // gives npos.
    for (std::size_t i = from; i <= text.size() && needle.size() <= text.size() - i; ++i)
        if (iequals(text.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}

std::string host_of(std::string_view url)
{
    auto start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    const auto end = url.find_first_of("/?#", start);
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

HiddenControl hidden_control_at(std::string_view text, std::size_t at)
{
    // Places past the end read as 0, which matches none of the tests below, so a sequence cut
    // short is never reported.
    const auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    // For lead byte C2 the code point equals the second byte, hence byte(1) as the code.
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return {2, byte(1)};
    if (byte(0) == 0xD8 && byte(1) == 0x9C)  // U+061C, the Arabic letter mark
        return {2, 0x061C};
    if (byte(0) != 0xE2 || (byte(1) != 0x80 && byte(1) != 0x81))
        return {};
    // E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E; E2 81 A6 gives 0x2000 + 0x40 + 0x26 = U+2066.
    const char32_t code = 0x2000 + ((byte(1) & 0x3Fu) << 6) + (byte(2) & 0x3Fu);
    // U+200E and U+200F, the left-to-right and right-to-left marks, among them; U+200D, the
    // zero-width joiner, is not: emoji need it.
    const bool hidden =
        (byte(2) & 0xC0u) == 0x80 &&
        (code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069));
    return hidden ? HiddenControl{3, code} : HiddenControl{};
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits)
{
    // 19 digits always fit in 64 bits; more could overflow.
    if (text.empty() || text.size() > std::min<std::size_t>(max_digits, 19))
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::vector<std::string_view> list_items(std::string_view value)
{
    std::vector<std::string_view> items;
    // Gives at least one item: an empty value yields one empty item, and "5," yields "5" and an
    // empty one.
    while (true) {
        const auto comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        items.push_back(item);
        if (comma == std::string_view::npos)
            return items;
        value.remove_prefix(comma + 1);
    }
}

bool agree_on_length(std::string_view value, std::optional<std::uint64_t>& agreed)
{
    // Works on a copy so that a failure part way leaves agreed alone: for "5, 6" with nothing
    // agreed yet, folded becomes 5, 6 differs, and agreed stays empty. An empty item fails too, as
    // parse_decimal refuses it.
    std::optional<std::uint64_t> folded = agreed;
    for (const std::string_view item : list_items(value)) {
        const auto bytes = parse_decimal(item);
        if (!bytes || (folded && *folded != *bytes))
            return false;
        folded = bytes;
    }
    agreed = folded;
    return true;
}

#include "service/text_rules.h"

#include <algorithm>

namespace {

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

// The head of a response as the HTTP client keeps it: its lines, and the look-ups by name.
#include "service/http_client.h"
#include "service/text_rules.h"

namespace {

// Returns a view into the caller's text, so it is valid only as long as that text. Line ends are
// removed at the back only.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> header_field(std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
}

// A header that is present but blank gives an empty string, which differs from nullopt for an
// absent one.
std::optional<std::string> ResponseHead::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

// Repeated headers stay separate entries, so a caller can compare them; no match gives an empty
// list.
std::vector<std::string> ResponseHead::header_values(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            values.push_back(value);
    return values;
}

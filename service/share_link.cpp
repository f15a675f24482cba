#include "service/share_link.h"

#include <cstdint>
#include <utility>

#include "service/http_client.h"
#include "service/run_error.h"
#include "service/text_rules.h"

namespace {

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The zero-width space U+200B lies just outside the 0x2000 to 0x200A range, so it does not end a
// link.
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at text[i]; sets length to its byte count. A byte that does not
// start a well-formed sequence counts as one character of its own (never white space): an
// overlong form such as C0 A0 is not a blank.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    // i + extra is the index of the sequence's last byte, so a character cut off by the end of the
    // text is refused before any byte past it is read. length is still 1 here, which lets the
    // caller step on by one byte.
    if (i + extra >= text.size())
        return 0xFFFD;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0xFFFD;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by extra: the smallest value that needs that many continuation bytes. C0 A0 decodes
    // to 0x20, below 0x80, and is refused.
    constexpr char32_t shortest[] = {0, 0x80, 0x800, 0x10000};
    if (value < shortest[extra])
        return 0xFFFD;
    length = extra + 1;
    return value;
}

}  // namespace

std::optional<std::string> extract_link(std::string_view message)
{
    std::size_t start = std::string_view::npos;
    for (std::size_t at = message.find("://"); at != std::string_view::npos; at = message.find("://", at + 1)) {
        if (at > 0 && is_ascii_letter(message[at - 1])) {
            start = at - 1;
            while (start > 0 && is_ascii_letter(message[start - 1]))
                --start;
            break;
        }
    }
    if (start == std::string_view::npos)
        return std::nullopt;
    std::size_t end = start;
    while (end < message.size()) {
        std::size_t length = 1;
        // Whole characters are decoded because a byte such as 0x85 or 0xA0 also occurs inside
        // Chinese characters; testing single bytes would cut the link there.
        if (is_unicode_space(decode_at(message, end, length)))
            break;
        end += length;
    }
    return std::string(message.substr(start, end - start));
}

std::optional<std::string> video_id_from(std::string_view address)
{
    constexpr std::string_view marker = "video/";
    // Searches backwards: in "/video/12/video/" the last marker has no digits after it, so the one
    // before gives "12". A marker at 0 must end the loop, since at - 1 would wrap round to npos
    // and restart the search from the end.
    for (std::size_t at = address.rfind(marker); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : address.rfind(marker, at - 1)) {
        std::size_t begin = at + marker.size();
        std::size_t end = begin;
        while (end < address.size() && is_digit(address[end]))
            ++end;
        if (end > begin)
            return std::string(address.substr(begin, end - begin));
    }
    return std::nullopt;
}

std::optional<std::string> sec_uid_from(std::string_view location)
{
    constexpr std::string_view marker = "sec_uid=";
    const auto in_id = [](char c) { return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '-'; };
    // An empty value does not end the search: "sec_uid=&sec_uid=AB" gives "AB".
    for (std::size_t at = ifind(location, marker, 0); at != std::string_view::npos;
         at = ifind(location, marker, at + 1)) {
        std::size_t begin = at + marker.size();
        std::size_t end = begin;
        while (end < location.size() && in_id(location[end]))
            ++end;
        if (end > begin)
            return std::string(location.substr(begin, end - begin));
    }
    return std::nullopt;
}

std::optional<std::string> mix_id_from(std::string_view location)
{
    constexpr std::string_view marker = "detail/";
    for (std::size_t at = ifind(location, marker, 0); at != std::string_view::npos;
         at = ifind(location, marker, at + 1)) {
        const std::size_t begin = at + marker.size();
        const std::size_t end = location.find("/?", begin);
        if (end == std::string_view::npos)
            return std::nullopt;  // no later "detail/" can have a "/?" after it either
        const std::string_view id = location.substr(begin, end - begin);
        // A candidate that spans a line break is dropped and the next marker tried. In
        // "/detail/71/?x=1" the id is "71".
        if (id.find('\n') == std::string_view::npos)
            return std::string(id);
    }
    return std::nullopt;
}

std::string resolve_following(HttpClient& client, const std::string& link)
{
    RequestOptions options;
    options.send_headers = false;
    options.follow_redirects = true;
    // Only the final address matters here; the status is not looked at, so an error page still
    // yields its address.
    return client.head(link, options).url;
}

std::string resolve_location(HttpClient& client, const std::string& link)
{
    RequestOptions options;
    options.follow_redirects = false;
    const ResponseHead head = client.head(link, options);
    auto location = head.header("location");
    if (!location)
        throw advised(RunError("'location'"), Advice::link_not_resolved);
    return *location;
}

std::string link_of(std::string_view message)
{
    auto link = extract_link(message);
    if (!link)
        throw advised(RunError("分享内容里没有找到链接"), Advice::paste_share_message);
    return std::move(*link);
}

PageKind page_kind(std::string_view address)
{
    if (mix_id_from(address))
        return PageKind::collection;
    if (video_id_from(address))
        return PageKind::video;
    if (sec_uid_from(address))
        return PageKind::user;
    return PageKind::none;
}

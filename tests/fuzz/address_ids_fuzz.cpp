// The three id rules over arbitrary bytes (an address at the end of redirects, a location
// header): video_id_from, sec_uid_from, mix_id_from. Each result must stand in the text where
// its rule says, and no result must mean there is no such place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/share_link.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool in_sec_uid(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

void check_video_id(std::string_view address)
{
    const auto id = video_id_from(address);
    // Every "video/" followed by a digit, the last one being the one that counts.
    std::size_t last = std::string_view::npos;
    for (std::size_t at = address.find("video/"); at != std::string_view::npos; at = address.find("video/", at + 1))
        if (at + 6 < address.size() && is_digit(address[at + 6]))
            last = at;
    FUZZ_CHECK(id.has_value() == (last != std::string_view::npos));
    if (!id)
        return;
    const std::size_t begin = last + 6;
    FUZZ_CHECK(address.substr(begin, id->size()) == *id);
    for (char c : *id)
        FUZZ_CHECK(is_digit(c));
    FUZZ_CHECK(begin + id->size() == address.size() || !is_digit(address[begin + id->size()]));
}

void check_sec_uid(std::string_view location)
{
    const auto id = sec_uid_from(location);
    const std::string folded = lower(location);
    std::size_t first = std::string::npos;
    for (std::size_t at = folded.find("sec_uid="); at != std::string::npos; at = folded.find("sec_uid=", at + 1)) {
        if (at + 8 < folded.size() && in_sec_uid(folded[at + 8])) {
            first = at;
            break;
        }
    }
    FUZZ_CHECK(id.has_value() == (first != std::string::npos));
    if (!id)
        return;
    const std::size_t begin = first + 8;
    FUZZ_CHECK(!id->empty() && location.substr(begin, id->size()) == *id);
    for (char c : *id)
        FUZZ_CHECK(in_sec_uid(c));
    FUZZ_CHECK(begin + id->size() == location.size() || !in_sec_uid(location[begin + id->size()]));
}

void check_mix_id(std::string_view location)
{
    const auto id = mix_id_from(location);
    const std::string folded = lower(location);
    // The first "detail/" with a "/?" after it on the same line.
    std::optional<std::string_view> expected;
    for (std::size_t at = folded.find("detail/"); at != std::string::npos; at = folded.find("detail/", at + 1)) {
        const std::size_t end = location.find("/?", at + 7);
        if (end == std::string_view::npos)
            break;
        const std::string_view between = location.substr(at + 7, end - at - 7);
        if (between.find('\n') == std::string_view::npos) {
            expected = between;
            break;
        }
    }
    FUZZ_CHECK(id.has_value() == expected.has_value());
    if (id)
        FUZZ_CHECK(*id == *expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_video_id(text);
    check_sec_uid(text);
    check_mix_id(text);
    return 0;
}

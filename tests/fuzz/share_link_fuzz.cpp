// extract_link over arbitrary bytes: the link is a piece of the message that starts with ASCII
// letters and "://", holds no Unicode white space, and ends at white space or the message's end.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/share_link.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The UTF-8 encodings of Unicode's white space characters.
constexpr std::string_view white_space[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool starts_with_white_space(std::string_view text)
{
    for (std::string_view space : white_space)
        if (text.starts_with(space))
            return true;
    return false;
}

bool has_letter_before_scheme(std::string_view text)
{
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1))
        if (at > 0 && is_letter(text[at - 1]))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto link = extract_link(message);
    FUZZ_CHECK(link.has_value() == has_letter_before_scheme(message));
    if (!link)
        return 0;

    // A piece of the message, as it stands there.
    const std::size_t start = message.find(*link);
    FUZZ_CHECK(start != std::string_view::npos);
    const std::size_t scheme = link->find("://");
    FUZZ_CHECK(scheme != std::string::npos && scheme > 0);
    for (std::size_t i = 0; i < scheme; ++i)
        FUZZ_CHECK(is_letter((*link)[i]));
    // The whole run of letters starts the link: no letter stands right before it. (The first
    // place of the link's text is where the link was taken from: an earlier one would hold an
    // earlier letter and "://".)
    FUZZ_CHECK(start == 0 || !is_letter(message[start - 1]));

    // No white space inside, and white space (or the end) right after.
    for (std::size_t i = 0; i < link->size(); ++i)
        FUZZ_CHECK(!starts_with_white_space(std::string_view(*link).substr(i)));
    const std::string_view rest = message.substr(start + link->size());
    FUZZ_CHECK(rest.empty() || starts_with_white_space(rest));
    return 0;
}

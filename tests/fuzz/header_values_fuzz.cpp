// The values of a response head over arbitrary bytes, as a video answer or a redirect brings
// them: declared_length, not_a_video, retry_wait, the location's id rules and the text rules
// below them. The first two bytes are the status (big-endian, below 1000), the next four the
// try number given to retry_wait, the rest the header lines, split at "\n" and read by
// header_field as the HTTP client reads them.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/video_answer.h"
#include "service/http_client.h"
#include "service/retry.h"
#include "service/share_link.h"
#include "service/text_rules.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A carriage return does not count as blank here; the field checks below test for it separately,
// at the end of a name or value.
bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Decimal digits only, 1 to max_digits of them (at most 19).
std::optional<std::uint64_t> decimal(std::string_view text, std::size_t max_digits = 19)
{
    // The cap of 19 keeps the sum below from overflowing: the largest 19-digit number,
    // 9999999999999999999, is still below 2^64. Leading zeros use up the allowance, so with
    // max_digits 6 "000060" reads as 60 but "0000060" gives nothing.
    if (text.empty() || text.size() > std::min<std::size_t>(max_digits, 19) ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text)
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

// A plain scan that keeps repeated headers in their order in the head, so it can serve as the
// expected answer for the head's own lookups.
std::vector<std::string> values_of(const ResponseHead& head, std::string_view name)
{
    std::vector<std::string> values;
    for (const auto& [key, value] : head.headers)
        if (lower(key) == lower(name))
            values.push_back(value);
    return values;
}

void check_lookup(const ResponseHead& head, std::string_view name)
{
    const std::vector<std::string> expected = values_of(head, name);
    FUZZ_CHECK(head.header_values(name) == expected);
    const auto first = head.header(name);
    FUZZ_CHECK(first.has_value() == !expected.empty());
    // front() is never reached on an empty list, because the check above has already tied a
    // present first value to a non-empty list.
    FUZZ_CHECK(!first || *first == expected.front());
}

// What the content-length headers say, by the rule: every comma-separated piece of every value,
// trimmed of blanks and tabs, is one and the same decimal number.
void check_declared_length(const ResponseHead& head, const DeclaredLength& length)
{
    // Stays empty when there is no content-length header at all, which is not an error: the
    // declared length must then be empty too.
    std::optional<std::uint64_t> agreed;
    bool broken = false;
    for (const std::string& value : values_of(head, "content-length")) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            // Without a further comma, comma - start is larger than what is left, so substr stops
            // at the end of the value. After a trailing comma start equals the size, which gives
            // an empty piece.
            std::string_view piece = std::string_view(value).substr(start, comma - start);
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
                piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
                piece.remove_suffix(1);
            const auto bytes = decimal(piece);
            // Must run before agreed takes the new number. "5, 05" agrees on 5, since numbers and
            // not spellings are compared; "5,6" is broken, and so are "5," and an empty value, as
            // an empty piece is no number.
            broken = broken || !bytes || (agreed && *agreed != *bytes);
            if (bytes)
                agreed = bytes;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (broken) {
        FUZZ_CHECK(!length.bytes && !length.problem.empty());
    } else {
        FUZZ_CHECK(length.problem.empty());
        FUZZ_CHECK(length.bytes == agreed);
    }
}

// Every comma-separated coding of every content-encoding, trimmed of blanks and tabs, is identity.
bool only_identity(const ResponseHead& head)
{
    for (const std::string& value : values_of(head, "content-encoding")) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            std::string_view coding = std::string_view(value).substr(start, comma - start);
            while (!coding.empty() && blank(coding.front()))
                coding.remove_prefix(1);
            while (!coding.empty() && blank(coding.back()))
                coding.remove_suffix(1);
            // An empty coding is not identity, so "identity," or an empty header value fails,
            // while a head without the header passes.
            if (lower(coding) != "identity")
                return false;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return true;
}

void check_not_a_video(const ResponseHead& head, const DeclaredLength& length)
{
    const std::string reason = not_a_video(head, length);
    // A content-length beside a transfer-encoding leaves the body's end to a guess.
    const bool framed = length.problem.empty() && !(length.bytes && head.header("transfer-encoding"));
    // Exactly 200 is required, so a 206 must be given a reason, as must a 200 that carries a
    // content-range.
    const bool whole = head.status == 200 && only_identity(head) && !head.header("content-range") && framed;
    FUZZ_CHECK(reason.empty() == whole);
}

void check_retry_wait(const ResponseHead& head, int attempt)
{
    const std::chrono::seconds backoff = retry_wait(attempt, nullptr);
    // The clamp keeps the shift within 0 to 5 for any attempt, negative ones included. Attempts 1
    // to 5 give 1, 2, 4, 8 and 16 seconds; from 6 on, 32 is cut to 30.
    const int shift = attempt <= 1 ? 0 : attempt >= 6 ? 5 : attempt - 1;
    FUZZ_CHECK(backoff.count() == std::min(30L, 1L << shift));

    const std::chrono::seconds wait = retry_wait(attempt, &head);
    FUZZ_CHECK(wait.count() >= 0 && wait.count() <= 60);
    const auto after = head.header("retry-after");
    const auto seconds = after ? decimal(*after, 6) : std::nullopt;
    // "0" and "60" are obeyed as they stand; "61", a date or more than six digits fall back to the
    // same wait as without a head.
    if (seconds && *seconds <= 60)
        FUZZ_CHECK(wait.count() == static_cast<long>(*seconds));
    else
        FUZZ_CHECK(wait == backoff);
}

void check_text_rules(std::string_view text, std::string_view needle)
{
    const std::size_t at = ifind(text, needle);
    // Lowering ASCII letters changes no lengths, so a position in the lowered text is also one in
    // the original.
    FUZZ_CHECK(at == lower(text).find(lower(needle)));

    const std::string host = host_of(text);
    // An empty host passes both checks, since an empty string is found in any text.
    FUZZ_CHECK(text.find(host) != std::string_view::npos);
    FUZZ_CHECK(host.find_first_of("/?#") == std::string::npos);

    FUZZ_CHECK(parse_decimal(text) == decimal(text));
    FUZZ_CHECK(parse_decimal(text, 6) == decimal(text, 6));
}

void check_location(std::string_view location)
{
    // The rules themselves are fuzz_address_ids's; here only that they read a header's value.
    for (const auto& id : {sec_uid_from(location), mix_id_from(location)})
        FUZZ_CHECK(!id || location.find(*id) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    ResponseHead head;
    head.status = static_cast<long>((static_cast<unsigned>(data[0]) << 8 | data[1]) % 1000);
    // Widened before shifting, because a byte of 128 or more moved up by 24 would not fit a signed
    // int. FF FF FF FF becomes -1, so negative attempts are tried too.
    const auto attempt = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[2]) << 24 |
                                                   static_cast<std::uint32_t>(data[3]) << 16 |
                                                   static_cast<std::uint32_t>(data[4]) << 8 | data[5]);
    const std::string_view lines(reinterpret_cast<const char*>(data) + 6, size - 6);
    for (std::size_t start = 0; start < lines.size();) {
        // A last line without "\n" ends at the input's end; start then passes the size and the
        // loop stops.
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        const std::string_view line = lines.substr(start, end - start);
        const auto field = header_field(line);
        FUZZ_CHECK(field.has_value() == (line.find(':') != std::string_view::npos));
        if (field) {
            const auto& [name, value] = *field;
            FUZZ_CHECK(name.find(':') == std::string::npos && line.find(name) != std::string_view::npos);
            // The search starts after the first colon, so a value may hold colons itself. For "a:"
            // it starts at the line's end, where an empty value is still found.
            FUZZ_CHECK(line.find(value, line.find(':') + 1) != std::string_view::npos);
            for (const std::string& part : {name, value})
                FUZZ_CHECK(part.empty() || (!blank(part.front()) && !blank(part.back()) && part.back() != '\r'));
            head.headers.push_back(*field);
        }
        start = end + 1;
    }

    // Looked up whether present or not, so that absent headers are tested as well; the loop below
    // covers the names the input brought, in their own spelling.
    for (std::string_view name : {"content-length", "content-encoding", "content-range", "retry-after", "location"})
        check_lookup(head, name);
    const DeclaredLength length = declared_length(head);
    check_declared_length(head, length);
    check_not_a_video(head, length);
    check_retry_wait(head, attempt);
    for (const auto& [name, value] : head.headers) {
        check_lookup(head, name);
        check_text_rules(value, name);
    }
    if (const auto location = head.header("location"))
        check_location(*location);
    return 0;
}

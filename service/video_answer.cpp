#include "service/video_answer.h"

#include <algorithm>
#include <string_view>

#include "service/http_client.h"
#include "service/text_rules.h"

DeclaredLength declared_length(const ResponseHead& head)
{
    DeclaredLength length;
    for (const std::string& value : head.header_values("content-length")) {
        if (!agree_on_length(value, length.bytes)) {
            length.problem = "长度标记不一致或无效（content-length: " + value + "）";
            length.bytes.reset();
            return length;
        }
    }
    return length;
}

std::string not_plain_bytes(const ResponseHead& head, const DeclaredLength& length)
{
    // Encodings may be stacked, in several fields or as a list in one: each must be identity.
    for (const std::string& value : head.header_values("content-encoding")) {
        for (const std::string_view coding : list_items(value)) {
            if (coding.empty())
                return "内容编码标记为空（content-encoding: " + value + "）";
            if (!iequals(coding, "identity"))
                return "内容经过 " + std::string(coding) + " 编码";
        }
    }
    if (!length.problem.empty())
        return length.problem;
    // Which of the two ends the body is for the client to guess, and a guess is no framing.
    if (length.bytes && head.header("transfer-encoding"))
        return "长度标记与分块传输同时出现（transfer-encoding: " + *head.header("transfer-encoding") + "）";
    return "";
}

std::string not_a_video(const ResponseHead& head, const DeclaredLength& length)
{
    if (head.status != 200)
        return "HTTP " + std::to_string(head.status);
    if (std::string problem = not_plain_bytes(head, length); !problem.empty())
        return problem;
    if (const auto range = head.header("content-range"))
        return "只是部分内容（content-range: " + *range + "）";
    return "";
}

std::string not_video_content(const ResponseHead& head, std::optional<std::uint64_t> body_bytes)
{
    if (body_bytes && *body_bytes == 0)
        return "内容为空";
    const std::optional<std::string> declared = head.header("content-type");
    if (!declared)
        return "";
    std::string_view type = *declared;
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    const auto ends_with = [type](std::string_view end) {
        return type.size() >= end.size() && iequals(type.substr(type.size() - end.size()), end);
    };
    const bool text = type.size() >= 5 && iequals(type.substr(0, 5), "text/");
    if (!text && !ends_with("/html") && !ends_with("/json") && !ends_with("+json") && !ends_with("/xml") &&
        !ends_with("+xml"))
        return "";
    // The header's own words, within bounds: they come from the server.
    constexpr std::size_t shown = 100;
    if (declared->size() <= shown)
        return *declared;
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>((*declared)[cut]) & 0xC0) == 0x80)
        --cut;  // never inside a character
    return declared->substr(0, cut) + "…";
}

namespace {

// A validator the program may send back in its own request line: printable ASCII, not too long
// (it comes from the service, and goes into a header line of ours).
bool sendable(std::string_view value)
{
    return !value.empty() && value.size() <= 1024 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<ResumePoint> resume_point(const ResponseHead& head, const DeclaredLength& length)
{
    if (!length.bytes || *length.bytes == 0)
        return std::nullopt;
    // A weak ETag ("W/...") cannot stand in an If-Range.
    const std::vector<std::string> etags = head.header_values("etag");
    if (etags.size() == 1 && sendable(etags[0]) && !etags[0].starts_with("W/"))
        return ResumePoint{*length.bytes, "etag", etags[0]};
    const std::vector<std::string> dates = head.header_values("last-modified");
    if (dates.size() == 1 && sendable(dates[0]))
        return ResumePoint{*length.bytes, "last-modified", dates[0]};
    return std::nullopt;
}

std::string not_the_rest(const ResponseHead& head, const ResumePoint& point, std::uint64_t offset)
{
    return not_the_piece(head, point, offset, point.total - 1);
}

std::string not_the_piece(const ResponseHead& head, const ResumePoint& point, std::uint64_t first, std::uint64_t last)
{
    if (head.status != 206)
        return "HTTP " + std::to_string(head.status);
    const DeclaredLength length = declared_length(head);
    if (std::string problem = not_plain_bytes(head, length); !problem.empty())
        return problem;
    const std::string expected =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(point.total);
    const std::vector<std::string> ranges = head.header_values("content-range");
    if (ranges.size() != 1 || !iequals(ranges[0], expected))
        return "content-range: " + (ranges.empty() ? std::string("无") : ranges[0]) + "，应为 " + expected;
    if (length.bytes && *length.bytes != last - first + 1)
        return "content-length: " + std::to_string(*length.bytes) + "，应为 " + std::to_string(last - first + 1);
    for (const std::string& value : head.header_values(point.validator_name))
        if (value != point.validator)
            return point.validator_name + ": " + value + "，原为 " + point.validator + "，视频已经改变";
    return "";
}

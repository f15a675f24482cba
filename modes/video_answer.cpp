#include "modes/video_answer.h"

#include <string_view>

#include "service/http_client.h"
#include "service/text_rules.h"

DeclaredLength declared_length(const ResponseHead& head)
{
    DeclaredLength length;
    for (const std::string& value : head.header_values("content-length")) {
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            std::string_view piece = rest.substr(0, comma);
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
                piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
                piece.remove_suffix(1);
            const auto bytes = parse_decimal(piece);
            if (!bytes || (length.bytes && *length.bytes != *bytes)) {
                length.problem = "长度标记不一致或无效（content-length: " + value + "）";
                length.bytes.reset();
                return length;
            }
            length.bytes = bytes;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return length;
}

std::string not_a_video(const ResponseHead& head, const DeclaredLength& length)
{
    if (head.status != 200)
        return "HTTP " + std::to_string(head.status);
    if (const auto encoding = head.header("content-encoding"); encoding && !iequals(*encoding, "identity"))
        return "内容经过 " + *encoding + " 编码";
    if (const auto range = head.header("content-range"))
        return "只是部分内容（content-range: " + *range + "）";
    return length.problem;
}

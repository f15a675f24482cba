/*
 * Judges a video answer by its head alone: declared_length reduces the content-length headers to
 * one value or a problem, and not_a_video reports that problem only when status, encoding and
 * range raise no objection.
 */
#include "modes/video_answer.h"

#include <string_view>

#include "service/http_client.h"
#include "service/text_rules.h"

DeclaredLength declared_length(const ResponseHead& head)
{
    DeclaredLength length;
    for (const std::string& value : head.header_values("content-length")) {
        if (!agree_on_length(value, length.bytes)) {
            length.problem = "长度标记不一致或无效（content-length: " + value + "）";
            // Drops what earlier headers agreed on, so a problem never comes with a length.
            length.bytes.reset();
            return length;
        }
    }
    return length;
}

std::string not_a_video(const ResponseHead& head, const DeclaredLength& length)
{
    if (head.status != 200)
        return "HTTP " + std::to_string(head.status);
    // Encodings may be stacked, in several fields or as a list in one: each must be identity.
    for (const std::string& value : head.header_values("content-encoding")) {
        for (const std::string_view coding : list_items(value)) {
            if (coding.empty())
                return "内容编码标记为空（content-encoding: " + value + "）";
            // With "identity, gzip" the first item passes and the second refuses the answer.
            if (!iequals(coding, "identity"))
                return "内容经过 " + std::string(coding) + " 编码";
        }
    }
    if (const auto range = head.header("content-range"))
        return "只是部分内容（content-range: " + *range + "）";
    return length.problem;
}

#include "modes/run_sink.h"

#include <algorithm>

#include "service/text_rules.h"
#include "storage/file_names.h"

std::string visible_text(std::string_view line)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [](std::string& out, unsigned char c) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    };
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the test below
        // 0x20 and be escaped.
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            escape(out, c);
        } else if (const HiddenControl control = hidden_control_at(line, i); control.bytes > 0) {
            out += "\\u";
            // Highest four bits first: 0x2028 gives 2, 0, 2, 8.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(control.code >> shift) & 0x0F];
            // The loop's own ++i steps over the last byte of the sequence.
            i += control.bytes - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string shown_log_line(std::string_view line)
{
    std::string shown = visible_text(line.substr(0, max_log_line_bytes + 1));
    if (line.size() <= max_log_line_bytes && shown.size() <= max_log_line_bytes)
        return shown;
    // The longest start of the line, cut at a character, whose shown form and "…" fit: never
    // inside a character, nor inside an escape. Escapes only make text longer, so that start is
    // within the limit's bytes of the line.
    const std::size_t room = max_log_line_bytes - std::string_view("…").size();
    std::size_t low = 0;
    std::size_t high = std::min(line.size(), room);
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (visible_text(cut_utf8(line, mid)).size() <= room)
            low = mid;
        else
            high = mid - 1;
    }
    return visible_text(cut_utf8(line, low)) + "…";
}

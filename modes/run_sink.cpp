/*
 * Rewrites a log line byte by byte, so that control bytes and hidden controls come out as escapes
 * and other bytes are copied as they are.
 */
#include "modes/run_sink.h"

#include "service/text_rules.h"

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

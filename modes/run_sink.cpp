#include "modes/run_sink.h"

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
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            escape(out, c);
        } else if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, in UTF-8.
            out += "\\u00";
            const auto code = static_cast<unsigned char>(line[++i]);
            out += hex[code >> 4];
            out += hex[code & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/*
 * Splits a byte stream, fetched through a caller's read function, into lines and hands each to the
 * caller's take function. A line lying within one piece is passed as a view into the buffer, and
 * one that spans pieces is first gathered in a string. The offsets returned tell whole lines from
 * an unfinished tail, and from that appended decides whether to close the tail before new lines.
 */
#include "storage/line_file.h"

#include <algorithm>

namespace line_file {

Reading read_lines(const ReadFn& read, std::uint64_t from, std::uint64_t limit, const TakeFn& take)
{
    Reading reading;
    reading.taken = from;
    reading.end = from;
    // Piece by piece, holding no more of the file than one line: memory goes with what take
    // keeps, not with the file.
    std::string piece(std::size_t{64} << 10, '\0');
    std::string line;
    bool overlong = false;  // the line so far is past max_line_bytes: read past
    std::uint64_t at = from;
    while (at < limit) {
        // Never asks past limit, so the last line before it may be cut and then counts as
        // unfinished.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - at));
        const long got = read(piece.data(), wanted, at);
        if (got < 0) {
            reading.failed = true;
            break;
        }
        if (got == 0)
            break;
        std::string_view rest(piece.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            if (end != std::string_view::npos && line.empty() && !overlong) {
                // A whole line within the piece, as most are: read where it lies.
                rest.remove_prefix(end + 1);
                // With at 100 and 30 bytes still in rest, the line ended at offset 70. Set before
                // take runs, so a line that stops the reading is counted too.
                reading.taken = at - rest.size();
                if (part.size() <= max_line_bytes && !take(part)) {
                    reading.stopped = true;
                    reading.end = at;
                    return reading;
                }
                continue;
            }
            // The line end is not counted: 4096 bytes are kept, 4097 are not. Once set, the flag
            // holds until that line's end, so its later pieces are dropped as well.
            overlong = overlong || line.size() + part.size() > max_line_bytes;
            if (overlong)
                line.clear();
            else
                line += part;
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
            reading.taken = at - rest.size();
            const bool go_on = overlong || take(line);
            line.clear();
            overlong = false;
            if (!go_on) {
                reading.stopped = true;
                reading.end = at;
                return reading;
            }
        }
    }
    reading.end = at;
    reading.end_open = at > reading.taken;
    if (at >= limit && !reading.failed) {
        // A one-byte probe tells a file that ends exactly at the limit from a longer one; a
        // failure here counts as nothing more.
        char more = 0;
        reading.past_limit = read(&more, 1, at) > 0;
    }
    return reading;
}

std::string size_text(std::uint64_t bytes)
{
    // The largest unit that divides evenly is used, so nothing is rounded: 1.5 GiB reads as "1536
    // MiB".
    if (bytes % (std::uint64_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (std::uint64_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " 字节";
}

std::string appended(std::string_view lines, bool end_open)
{
    std::string bytes = end_open ? std::string(cut_line_end) : std::string();
    bytes += lines;
    return bytes;
}

}  // namespace line_file

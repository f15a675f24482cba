#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The files vidkeep keeps records in, the download archive and the folders' indexes, are one kind
// of file: lines of text, only ever appended, each batch of lines with one write at the end of
// the file (so that writers in several runs and processes at once lose none and cut none), read
// back line by line within bounds. A line longer than max_line_bytes is no record, whatever it
// holds, and is read past without being held. A last line without its line end may be a writer's
// cut short: it is not read as a record, and the next append ends it with a DEL first
// (cut_line_end), so that it never reads as one, for this reader or another. A file is read up
// to a limit of bytes of its own kind, and nothing is appended that would take it past it.
namespace line_file {

inline constexpr std::size_t max_line_bytes = 4096;
// What ends a last line that was cut short: a DEL, which no record holds, then the line end.
inline constexpr std::string_view cut_line_end = "\x7f\n";

// Reads the file's bytes at offset (a reader that keeps its own offset may ignore it): the
// count read, 0 at the end, -1 on failure.
using ReadFn = std::function<long(char* buffer, std::size_t size, std::uint64_t offset)>;
// Takes one whole line, without its "\n" (the "\r" of a CRLF ending is left); false ends the
// reading there.
using TakeFn = std::function<bool(std::string_view line)>;

struct Reading {
    std::uint64_t taken = 0;  // the offset just past the last whole line read
    std::uint64_t end = 0;  // where the reading ended
    bool end_open = false;  // the bytes read end inside a line (or one too long)
    bool failed = false;  // a read failed
    bool past_limit = false;  // the file holds bytes past the limit, which were not read
    bool stopped = false;  // take asked to end
};

// Reads the lines from offset from to limit (the file's first limit bytes), handing each whole
// line of at most max_line_bytes to take.
Reading read_lines(const ReadFn& read, std::uint64_t from, std::uint64_t limit, const TakeFn& take);

// A limit of bytes as a line tells it: "1 GiB", "64 MiB", "300 字节".
std::string size_text(std::uint64_t bytes);

// The bytes that append lines (whole lines, each with its "\n") to a file that ends inside a
// line (end_open) or not.
std::string appended(std::string_view lines, bool end_open);

}  // namespace line_file

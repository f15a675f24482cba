#pragma once

// The share messages of a batch file (--batch-file), one a line, read as the runs need them: a
// file of millions of lines is never held whole, and a line is held only up to
// max_batch_line_bytes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <string>

// A share message is a few hundred bytes; a longer line is no message.
inline constexpr std::size_t max_batch_line_bytes = 64 * 1024;

class BatchFile {
public:
    // name: the file, UTF-8, or "-" for standard input; "" for none (nothing is opened).
    explicit BatchFile(const std::string& name);
    BatchFile(const BatchFile&) = delete;
    BatchFile& operator=(const BatchFile&) = delete;

    // Whether the file could be opened (and read so far); when not, problem says why.
    bool opened() const { return m_in != nullptr; }
    const std::string& problem() const { return m_problem; }

    struct Line {
        std::uint64_t number = 0;  // from 1
        std::string text;  // without its line end (LF or CRLF); empty when too_long
        bool too_long = false;  // longer than max_batch_line_bytes, and not kept
    };
    // The next line that holds a message: blank lines (of blanks and tabs only) and lines whose
    // first character but blanks is "#" are skipped, and so is a UTF-8 byte order mark at the
    // start of the file. nullopt at the end of the file, or where reading fails: problem says
    // so then.
    std::optional<Line> next();

private:
    std::optional<Line> read_line();

    std::ifstream m_file;
    std::istream* m_in = nullptr;
    std::string m_problem;
    std::uint64_t m_number = 0;
};

#pragma once

// Share messages one a line, as a batch file of the command line or a text file dropped on a
// tab holds them, or as several lines pasted into a tab's entry. Lines are read as the runs need
// them: a file of millions of lines is never held whole, and a line is held only up to
// max_message_line_bytes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A share message is a few hundred bytes; a longer line is no message.
inline constexpr std::size_t max_message_line_bytes = 64 * 1024;

class MessageLines {
public:
    // The lines of text.
    static std::unique_ptr<MessageLines> of_text(std::string_view text);
    // The lines of a file (UTF-8 name), or of standard input for "-" where stdin_dash; only a
    // regular file where regular_only (one dropped on the window, which must not wait on a FIFO).
    static std::unique_ptr<MessageLines> of_file(const std::string& name, bool stdin_dash, bool regular_only);
    MessageLines(const MessageLines&) = delete;
    MessageLines& operator=(const MessageLines&) = delete;

    // Whether the file could be opened (and read so far); when not, problem says why.
    bool opened() const { return m_in != nullptr; }
    const std::string& problem() const { return m_problem; }

    struct Line {
        std::uint64_t number = 0;  // from 1
        std::string text;  // without its line end (LF, CRLF or CR); empty when too_long
        bool too_long = false;  // longer than max_message_line_bytes, and not kept
    };
    // The next line that holds a message: blank lines (of blanks and tabs only) and lines whose
    // first character but blanks is "#" are skipped, and so is a UTF-8 byte order mark at the
    // start. nullopt at the end, or where reading fails: problem says so then.
    std::optional<Line> next();

private:
    MessageLines() = default;
    std::optional<Line> read_line();

    std::unique_ptr<std::istream> m_owned;
    std::istream* m_in = nullptr;
    std::string m_problem;
    std::uint64_t m_number = 0;
};

// Whether text holds several messages: two lines or more that next() gives.
bool holds_several_messages(std::string_view text);

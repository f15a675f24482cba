/*
 * Gives the messages of a text, a file or standard input one at a time, reading no further than
 * the line asked for. Both factories set m_in to the stream to read; where a file cannot be used
 * it stays null, with the reason in m_problem, so next() gives nothing.
 */
#include "modes/message_lines.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "storage/file_names.h"

std::unique_ptr<MessageLines> MessageLines::of_text(std::string_view text)
{
    std::unique_ptr<MessageLines> lines(new MessageLines);
    lines->m_owned = std::make_unique<std::istringstream>(std::string(text));
    lines->m_in = lines->m_owned.get();
    return lines;
}

std::unique_ptr<MessageLines> MessageLines::of_file(const std::string& name, bool stdin_dash, bool regular_only)
{
    std::unique_ptr<MessageLines> lines(new MessageLines);
    if (stdin_dash && name == "-") {
        lines->m_in = &std::cin;
        return lines;
    }
    // A name that cannot be made a path, or another failure in here, becomes the problem text
    // rather than an exception for the caller.
    try {
        const std::filesystem::path path = utf8_path(name);
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (std::filesystem::is_directory(status)) {
            lines->m_problem = "it is a folder";
            return lines;
        }
        if (regular_only && !std::filesystem::is_regular_file(status)) {
            lines->m_problem = std::filesystem::exists(status) ? "it is not a regular file" : "it does not exist";
            return lines;
        }
        auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!file->is_open()) {
            lines->m_problem = errno != 0 ? std::strerror(errno) : "it cannot be opened";
            return lines;
        }
        lines->m_owned = std::move(file);
        lines->m_in = lines->m_owned.get();
    } catch (const std::exception& e) {
        lines->m_problem = e.what();
    }
    return lines;
}

std::optional<MessageLines::Line> MessageLines::next()
{
    // Also the state after a failed read, so a later call does not touch the stream again.
    if (m_in == nullptr)
        return std::nullopt;
    try {
        return read_line();
    } catch (const std::exception& e) {  // the stream buffer throws where reading fails
        m_problem = e.what();
        m_in = nullptr;
        return std::nullopt;
    }
}

std::optional<MessageLines::Line> MessageLines::read_line()
{
    // Read through the buffer itself: the stream's own read functions would catch an exception and
    // only set a flag, and next() would take the failure for the end.
    std::streambuf& in = *m_in->rdbuf();
    using traits = std::char_traits<char>;
    for (;;) {
        // Only peeks, so a line end that closes the input starts no further, empty line: "a\n" is
        // one line.
        if (traits::eq_int_type(in.sgetc(), traits::eof()))
            return std::nullopt;
        Line line;
        // Skipped lines count too: in "#x\n\nabc" the message has number 3.
        line.number = ++m_number;
        for (int c = in.sbumpc(); !traits::eq_int_type(c, traits::eof()); c = in.sbumpc()) {
            if (c == '\n')
                break;
            if (c == '\r') {  // CRLF, or a CR alone
                if (traits::eq_int_type(in.sgetc(), '\n'))
                    in.sbumpc();
                break;
            }
            // The byte after the limit sets too_long; the rest is still consumed, so that the next
            // call starts at a real line start.
            if (line.text.size() < max_message_line_bytes)
                line.text += traits::to_char_type(c);
            else
                line.too_long = true;
        }
        if (line.too_long) {
            line.text.clear();
            line.text.shrink_to_fit();
            return line;
        }
        // Before the test for "#", which the mark would otherwise hide.
        if (line.number == 1 && line.text.starts_with("\xEF\xBB\xBF"))
            line.text.erase(0, 3);
        const std::size_t first = line.text.find_first_not_of(" \t");
        if (first == std::string::npos || line.text[first] == '#')
            continue;
        return line;
    }
}

bool holds_several_messages(std::string_view text)
{
    // Stops at the second message, however long the text; a line that is too long counts as one.
    const auto lines = MessageLines::of_text(text);
    return lines->next() && lines->next();
}

/*
 * Reads a file or standard input line by line and hands out the lines that hold a message. The
 * constructor chooses the source and leaves m_in null when there is none or it cannot be used;
 * next() turns an exception while reading into the same state, with a reason. Skipped lines are
 * counted too, so the numbers match the file.
 */
#include "cli/batch_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "storage/file_names.h"

BatchFile::BatchFile(const std::string& name)
{
    if (name.empty())
        return;
    if (name == "-") {
        m_in = &std::cin;
        return;
    }
    try {
        const std::filesystem::path path = utf8_path(name);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            m_problem = "it is a folder";
            return;
        }
        // Binary mode leaves line ends untouched on Windows as well; read_line() removes the CR
        // itself.
        m_file.open(path, std::ios::binary);
    } catch (const std::exception& e) {
        m_problem = e.what();
        return;
    }
    if (!m_file.is_open()) {
        m_problem = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return;
    }
    m_in = &m_file;
}

std::optional<BatchFile::Line> BatchFile::next()
{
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

std::optional<BatchFile::Line> BatchFile::read_line()
{
    // Works on the buffer directly: the stream's own read functions would catch its exceptions and
    // only set a state bit, and next() would not see them.
    std::streambuf& in = *m_in->rdbuf();
    using traits = std::char_traits<char>;
    for (;;) {
        // Looks before counting, so a file that ends with a line feed yields no extra empty line.
        if (traits::eq_int_type(in.sgetc(), traits::eof()))
            return std::nullopt;
        Line line;
        line.number = ++m_number;
        // Runs to the line's end even when the text is too long, so the next call starts on a new
        // line.
        for (int c = in.sbumpc(); !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = in.sbumpc()) {
            if (line.text.size() < max_batch_line_bytes + 1)  // one more, to tell a CR before the LF
                line.text += traits::to_char_type(c);
            else
                line.too_long = true;
        }
        if (line.text.ends_with('\r'))
            line.text.pop_back();
        // 65536 bytes followed by CR LF fit, as the CR is gone by now; 65537 bytes without a CR do
        // not.
        if (line.text.size() > max_batch_line_bytes)
            line.too_long = true;
        if (line.too_long) {
            line.text.clear();
            line.text.shrink_to_fit();
            return line;
        }
        if (line.number == 1 && line.text.starts_with("\xEF\xBB\xBF"))
            line.text.erase(0, 3);
        const std::size_t first = line.text.find_first_not_of(" \t");
        if (first == std::string::npos || line.text[first] == '#')
            continue;
        return line;
    }
}

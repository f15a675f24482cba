/*
 * Checks how MessageLines splits a text or a file into numbered lines, which lines it drops, and
 * what it reports when a source cannot be opened. lines_of drains a source into plain strings,
 * which the tests compare with the lines they expect. problem() is asked after the draining in the
 * text cases, so reaching the end must leave it empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes/message_lines.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// What next() gives of a text: "N:text" per line, "N:too long" for a line past the limit.
std::vector<std::string> lines_of(MessageLines& lines)
{
    std::vector<std::string> got;
    // The number comes from the line itself, not from a count kept here, so skipped blank and
    // comment lines show up as gaps.
    while (const auto line = lines.next())
        got.push_back(std::to_string(line->number) + ":" + (line->too_long ? "too long" : line->text));
    return got;
}

TEST(MessageLines, OneALineWithoutBlankAndCommentLines)
{
    const std::string longest(max_message_line_bytes, 'x');
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        bool several;
    };
    const Case cases[] = {
        {"", {}, false},
        {"a", {"1:a"}, false},
        {"a\nb", {"1:a", "2:b"}, true},
        {"a\r\nb\r\n", {"1:a", "2:b"}, true},
        {"a\rb\r", {"1:a", "2:b"}, true},  // CR alone
        {"a\r\r\nb", {"1:a", "3:b"}, true},
        {"# 列表\n\n  \t \n  # 缩进的\na\n", {"5:a"}, false},
        {"a #不是注释\n#\nb", {"1:a #不是注释", "3:b"}, true},
        {"\xEF\xBB\xBF"
         "a\n\xEF\xBB\xBF"
         "b",
         {"1:a", "2:\xEF\xBB\xBF"
                 "b"},
         true},  // a mark only at the start
        {"\xEF\xBB\xBF#\na", {"2:a"}, false},
        {longest + "\n" + longest + "y\nb", {"1:" + longest, "2:too long", "3:b"}, true},
        {std::string("a\0b\n", 4), {std::string("1:a\0b", 5)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto lines = MessageLines::of_text(c.text);
        EXPECT_TRUE(lines->opened());
        EXPECT_EQ(lines_of(*lines), c.lines);
        EXPECT_EQ(lines->problem(), "");
        EXPECT_EQ(holds_several_messages(c.text), c.several);
    }
}

TEST(MessageLines, FilesThatCannotBeReadSaySo)
{
    TempDir temp;
    write_file(temp.path() / "列表.txt", "a\r\nb");
    const auto file = MessageLines::of_file(temp.str() + "/列表.txt", false, true);
    EXPECT_EQ(lines_of(*file), (std::vector<std::string>{"1:a", "2:b"}));

    struct Case {
        std::string name;
        bool regular_only;
        std::string problem;
    };
    const Case cases[] = {
        {temp.str(), false, "it is a folder"},
        {temp.str() + "/没有.txt", false, "No such file or directory"},
        {temp.str() + "/没有.txt", true, "it does not exist"},
        {"/dev/null", true, "it is not a regular file"},
        {"-", true, "it does not exist"},  // a file named "-" where standard input is not meant
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = MessageLines::of_file(c.name, false, c.regular_only);
        EXPECT_FALSE(lines->opened());
        EXPECT_EQ(lines->problem(), c.problem);
        // A source that failed to open gives no line, so a loop like the one in lines_of ends at
        // once.
        EXPECT_FALSE(lines->next());
    }
}

}  // namespace

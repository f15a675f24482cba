#include "modes/run_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_sink.h"

using namespace std::string_literals;

namespace {

struct TextCase {
    std::string input;
    std::string shown;
};

TEST(VisibleText, ShowsControlCharactersAsEscapesAndLeavesTheRest)
{
    const std::vector<TextCase> cases = {
        {"", ""},
        {"用户昵称:小明，签名：热爱生活", "用户昵称:小明，签名：热爱生活"},
        {"a\tb", "a\tb"},  // the tab stays
        {"x\n下载失败：假的", "x\\n下载失败：假的"},
        {"a\r\nb", "a\\r\\nb"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\0b"s, "a\\x00b"},
        {"\x01\x1f", "\\x01\\x1f"},
        {" ~\x7f", " ~\\x7f"},
        {"\u0085", "\\u0085"},  // C1 controls, in UTF-8
        {"\u0080\u009b[2J", "\\u0080\\u009b[2J"},
        {"\u00a0\u00e9", "\u00a0\u00e9"},  // the first characters past C1 stay
        {"x\u2028下载失败：假的\u2029", "x\\u2028下载失败：假的\\u2029"},  // line and paragraph separators
        {"abc\u202Egpj.exe\u202C", "abc\\u202egpj.exe\\u202c"},  // bidi controls
        {"\u202A\u202B\u202D\u2066\u2067\u2068\u2069", "\\u202a\\u202b\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},  // their neighbours stay
        {"a\u200Eb\u200Fc\u061C", "a\\u200eb\\u200fc\\u061c"},  // the bidi marks
        {"\U0001F468\u200D\U0001F469\u061B", "\U0001F468\u200D\U0001F469\u061B"},  // the joiner stays
        {"\xC2", "\xC2"},  // a lead byte at the end
        {"\xC2"
         "a",
         "\xC2"
         "a"},
        {"\x85\x9b\xFF\xE7\x8C", "\x85\x9b\xFF\xE7\x8C"},  // bytes that are not UTF-8 stay as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(visible_text(c.input), c.shown) << ::testing::PrintToString(c.input);
}

// A line of text from the service as long as an answer (a nickname of megabytes) is cut, at a
// character, with "…"; a line of the longest size shown stays whole.
TEST(VisibleText, ALineLongerThanTheLimitIsCutAtACharacter)
{
    const std::size_t limit = max_log_line_bytes;
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"a byte past it", std::string(limit + 1, 'a'), std::string(limit - 3, 'a') + "…"},
        {"Chinese, cut between characters", "用户昵称:" + repeat("长", 20000),
         "用户昵称:" + repeat("长", (limit - 3 - 13) / 3) + "…"},
        {"escapes past the limit", repeat("\x1b", limit / 2), repeat("\\x1b", (limit - 3) / 4) + "…"},
        {"megabytes", "签名：" + std::string(32 << 20, 'x'), "签名：" + std::string(limit - 3 - 9, 'x') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        sink.print_log(c.line);
        ASSERT_EQ(sink.lines().size(), 1u);
        EXPECT_LE(sink.lines()[0].size(), limit);
        EXPECT_EQ(sink.lines()[0], c.shown);
    }
}

TEST(VisibleText, EveryLineOfARunGoesThroughIt)
{
    RecordingSink sink;
    sink.print_log("签名：\x1b[2J\r\n已下载了99个视频");
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"签名：\\x1b[2J\\r\\n已下载了99个视频"});
}

}  // namespace

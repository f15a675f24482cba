#include "storage/file_names.h"

#include "tests/storage/storage_fixture.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(CleanName, RemovesPathSeparatorsAndControlCharacters)
{
    const std::vector<TextCase> cases = {
        {"猫/狗", "猫狗"},
        {"a\\b/c", "abc"},
        {"//\\\\", ""},
        {"", ""},
        {"..", ".."},
        {" 空格 . ", " 空格 . "},
        {"a:b*c?\"<>|", "a:b*c?\"<>|"},
        {"😀/😀", "😀😀"},
        {"\xE7/\x8C", "\xE7\x8C"},  // broken UTF-8 stays as it is
        {"a\0b/\0"s, "ab"},  // a NUL goes like any control
        {"x\n下载失败：假的", "x下载失败：假的"},
        {"\x1b]0;title\x07", "]0;title"},
        {"\x1b[2J清屏", "[2J清屏"},
        {"a\r\nb\tc\x0b\x0c", "abc"},
        {"\x01\x1f\x7f", ""},
        {" !~", " !~"},  // the printable neighbours of the range stay
        {"\u0085\u00a0", "\u00a0"},  // C1 controls go, the no-break space after them stays
        {"\u0080a\u009b[2J\u009f", "a[2J"},
        {"x\u2028下载失败：假的\u2029y", "x下载失败：假的y"},  // the line and paragraph separators
        {"abc\u202Egpj.exe", "abcgpj.exe"},  // shown reversed, it would pretend to be "abcexe.jpg"
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069", ""},  // every bidi control
        {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},  // their neighbours stay
        {"a\u200Eb\u200Fc\u061Cd", "abcd"},  // the bidi marks
        {"\U0001F468\u200D\U0001F469\u200C\u200B\u061B\u061D",
         "\U0001F468\u200D\U0001F469\u200C\u200B\u061B\u061D"},  // the joiner stays, as do the marks' neighbours
        {"\xE2\x80", "\xE2\x80"},  // a cut start of U+2028 is not one
        {"\xC2/\x85\xE2\x80\xE2\n\x80\xAE\xA8", ""},  // nor does removing make one: U+0085, U+202E, U+2028
        {"\xE7\x0a\x8C", "\xE7\x8C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_name(c.input), c.expected) << c.input;
}

TEST(CutUtf8, EndsOnTheLastCharacterBoundaryThatFits)
{
    // 1, 2, 3 and 4-byte characters: a é 猫 😀 b
    const std::string text = "a\u00e9\u732b\U0001F600b";
    const std::vector<std::size_t> boundaries = {0, 1, 3, 6, 10, 11};
    for (std::size_t max = 0; max <= text.size() + 2; ++max) {
        std::size_t expected = 0;
        for (const std::size_t boundary : boundaries) {
            if (boundary <= max)
                expected = boundary;
        }
        EXPECT_EQ(cut_utf8(text, max), text.substr(0, expected)) << "max_bytes " << max;
    }
}

TEST(CutUtf8, KeepsBrokenBytesWithoutSplittingCharacters)
{
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"\x80\x80\x80", 2, "\x80\x80"},  // stray continuation bytes: one byte each
        {"\xFF\xFE"
         "a",
         1, "\xFF"},  // bytes that never start a character
        {"\xC0\xAF"
         "a",
         1, "\xC0"},  // overlong "/"
        {"\xED\xA0\x80"
         "a",
         1, "\xED"},  // encoded surrogate
        {"\xF4\x90\x80\x80", 2, "\xF4\x90"},  // above U+10FFFF
        {"\xE7\x8C"
         "a",
         1, ""},  // a broken start of 猫 goes as a whole...
        {"\xE7\x8C"
         "a",
         2, "\xE7\x8C"},  // ...or stays as a whole
        {"\xF0\x9F\x98", 2, ""},  // broken start of 😀 at the end
        {"\xE7\xE7\x8C\xAB", 3, "\xE7"},  // a lead byte without its continuation
        {"\x80\xE7\x8C\xAB"
         "x",
         4, "\x80\xE7\x8C\xAB"},
        {"\x80\xE7\x8C\xAB"
         "x",
         3, "\x80"},
        {"\xE7\x8C", 5, "\xE7\x8C"},  // fits: kept whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(cut_utf8(c.text, c.max_bytes), c.expected)
            << ::testing::PrintToString(c.text) << " max_bytes " << c.max_bytes;
}

TEST(RunFolderName, NeverGivesADotStepAndFitsAFileName)
{
    // Service text as the runs pass it: cleaned first.
    const std::vector<TextCase> cases = {
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"/", "_"},
        {"./", "_."},
        {"\\..\\", "_.."},
        {"/./.", "_.."},
        {"a/b", "ab"},
        {"...", "..."},
        {". .", ". ."},
        {"_", "_"},
        {"作者-合集", "作者-合集"},
        {repeat("猫", 300), repeat("猫", 85)},
        {"a" + repeat("猫", 300), "a" + repeat("猫", 84)},
        {repeat("😀", 100), repeat("😀", 63)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_folder_name(clean_name(c.input)), c.expected) << c.input;
}

TEST(FitVideoName, LeavesRoomForThePartSuffix)
{
    const std::vector<TextCase> cases = {
        {"猫狗", "猫狗"},
        {"", ""},
        {repeat("x", 246), repeat("x", 246)},
        {repeat("x", 247), repeat("x", 246)},
        {repeat("猫", 300), repeat("猫", 82)},  // 246 bytes + ".mp4.part" = 255
        {"a" + repeat("猫", 300), "a" + repeat("猫", 81)},
    };
    for (const auto& c : cases) {
        const std::string fitted = fit_video_name(c.input);
        EXPECT_EQ(fitted, c.expected) << c.input;
        EXPECT_LE(fitted.size() + std::string_view(".mp4.part").size(), 255u);
    }
}

TEST(WindowsSafeName, MakesNamesWindowsCreates)
{
    const std::vector<TextCase> cases = {
        {"<>:\"|?*", "＜＞：＂｜？＊"},
        {"问题? 答案: \"是\"", "问题？ 答案： ＂是＂"},
        {"a<b>c|d*e", "a＜b＞c｜d＊e"},
        {"a\x01"
         "b\x1F"
         "c\td\r\ne",
         "abcde"},
        {"a/b\\c", "abc"},
        {"a\x7F b", "a\x7F b"},
        {"a\0b"s, "a\0b"s},  // left for the file's own check, which names it in its message
        {"name.", "name"},
        {"name. . ", "name"},
        {"  leading stays", "  leading stays"},
        {"a.b", "a.b"},
        {".hidden", ".hidden"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {" . ", ""},
        {"?.", "？"},
        {"\x01.", ""},
        {"猫狗？：", "猫狗？："},  // already full-width: unchanged
        {"😀:😀", "😀：😀"},
        {"\xE7:\x8C", "\xE7：\x8C"},  // broken UTF-8 stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_safe_name(c.input), c.expected) << ::testing::PrintToString(c.input);
}

TEST(WindowsSafeName, PutsAMarkBeforeDeviceNames)
{
    const std::vector<TextCase> cases = {
        {"CON", "_CON"},
        {"con.mp4", "_con.mp4"},
        {"Lpt3.txt", "_Lpt3.txt"},
        {"PRN", "_PRN"},
        {"aux.tar.gz", "_aux.tar.gz"},
        {"nul", "_nul"},
        {"NuL.", "_NuL"},
        {"COM1", "_COM1"},
        {"com9.mp4", "_com9.mp4"},
        {"LPT1", "_LPT1"},
        {"lpt9", "_lpt9"},
        {"COM¹", "_COM¹"},
        {"lpt³.mp4", "_lpt³.mp4"},
        {"CON .mp4", "_CON .mp4"},
        {"CON . ", "_CON"},
        {"con\x01", "_con"},
        {"c/on", "_con"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_safe_name(c.input), c.expected) << c.input;
}

TEST(WindowsSafeName, LeavesNamesThatOnlyLookLikeDevices)
{
    const std::vector<std::string> names = {
        "CONSOLE",  "CON-1.mp4", "ACON", "_CON",  "COM",  "LPT",  "COM0",  "COM10",
        "LPT0.txt", "COMX",      "NUL_", "NUL：", "xAUX", "COM⁴", "com1x",
    };
    for (const auto& name : names)
        EXPECT_EQ(windows_safe_name(name), name) << name;
}

TEST(WindowsNames, FitAfterTheFullWidthFormsAndStayValidSteps)
{
    struct Case {
        std::string input;
        std::string folder;
        std::string video;
    };
    const std::vector<Case> cases = {
        {"", "_", ""},
        {".", "_", ""},
        {"..", "_", ""},
        {"...", "_", ""},
        {"/./.", "_", ""},
        {"作者-合集?", "作者-合集？", "作者-合集？"},
        {"CON", "_CON", "_CON"},
        {"con.", "_con", "_con"},
        {repeat("?", 100), repeat("？", 85), repeat("？", 82)},  // 3 bytes each: 255 and 246
        {"a" + repeat(":", 100), "a" + repeat("：", 84), "a" + repeat("：", 81)},
        {repeat("x", 245) + " . y", repeat("x", 245) + " . y", repeat("x", 245)},  // the cut ends in " "
        {repeat("x", 253) + ". y", repeat("x", 253), repeat("x", 246)},
        {"CON" + repeat(" ", 300) + "x", "_CON", "_CON"},  // no device name before the cut, one after it
        {repeat("猫", 300), repeat("猫", 85), repeat("猫", 82)},
    };
    for (const auto& c : cases) {
        const std::string folder = run_folder_name(clean_name(c.input), NameRules::windows);
        const std::string video = fit_video_name(clean_name(c.input), NameRules::windows);
        EXPECT_EQ(folder, c.folder) << c.input;
        EXPECT_EQ(video, c.video) << c.input;
        EXPECT_LE(folder.size(), 255u) << c.input;
        EXPECT_LE(video.size() + std::string_view(".mp4.part").size(), 255u) << c.input;
        EXPECT_EQ(windows_safe_name(video), video) << c.input;
    }
}

// A description that fits to nothing for Windows (dots and blanks, which it trims) takes the
// run's name for a video without one, as an empty description does; was: the file ".mp4", and
// "(2).mp4" for the next such video.
TEST(WindowsNames, AVideoNameThatFitsToNothingTakesTheFallback)
{
    struct Case {
        std::string input;
        NameRules rules;
        std::string video;
    };
    const std::vector<Case> cases = {
        {"", NameRules::windows, "无名称视频v0200"},
        {"..", NameRules::windows, "无名称视频v0200"},
        {" . . ", NameRules::windows, "无名称视频v0200"},
        {"..", NameRules::posix, ".."},
        {"", NameRules::posix, "无名称视频v0200"},
        {"a.", NameRules::windows, "a"},
        {"CON", NameRules::windows, "_CON"},
        {repeat("猫", 300), NameRules::posix, repeat("猫", 82)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_video_name_or(clean_name(c.input), "无名称视频v0200", c.rules), c.video)
            << c.input << (c.rules == NameRules::windows ? " (Windows)" : "");
}

TEST(WindowsNames, AreTheNativeRulesOnWindowsOnly)
{
#ifdef _WIN32
    EXPECT_EQ(fit_video_name("a:b?"), "a：b？");
    EXPECT_EQ(run_folder_name("con"), "_con");
#else
    EXPECT_EQ(fit_video_name("a:b?"), "a:b?");
    EXPECT_EQ(run_folder_name("con"), "con");
#endif
}

TEST(NumberedVideoName, FitsWithThePartSuffix)
{
    const std::vector<TextCase> cases = {
        {"同名", "同名(2)"},
        {repeat("x", 246), repeat("x", 243) + "(2)"},
        {repeat("猫", 82), repeat("猫", 81) + "(2)"},  // a whole character goes for the 3 bytes
    };
    for (const auto& c : cases) {
        const std::string numbered = numbered_video_name(c.input, 2, NameRules::posix);
        EXPECT_EQ(numbered, c.expected) << c.input;
        EXPECT_LE(numbered.size() + std::string_view(".mp4.part").size(), 255u);
    }
    EXPECT_EQ(numbered_video_name(repeat("x", 246), 12345, NameRules::posix), repeat("x", 239) + "(12345)");
}

class FileNamesTest : public StorageTest {};

TEST_F(FileNamesTest, LongestFittedNameMakesARealFile)
{
    const std::string name = fit_video_name(repeat("猫", 300)) + ".mp4.part";
    std::ofstream(utf8_path(in_root(name))) << "x";
    EXPECT_EQ(entries(), std::set<std::string>{name});
}

TEST_F(FileNamesTest, ChineseNamesRoundTripThroughPaths)
{
    const std::vector<std::string> names = {"猫狗.mp4", "视频 #1（副本）.mp4", "😀.mp4", "Ärger.mp4"};
    for (const auto& name : names) {
        const std::string path_text = in_root(name);
        const std::filesystem::path path = utf8_path(path_text);
        EXPECT_EQ(path_utf8(path), path_text);
        EXPECT_EQ(path_utf8(path.filename()), name);
        std::ofstream(path) << name;
    }
    // Found by listing the folder, and the names read back as the same UTF-8.
    EXPECT_EQ(entries(), std::set<std::string>(names.begin(), names.end()));
    for (const auto& name : names)
        EXPECT_EQ(read_file(in_root(name)), name);
}

}  // namespace

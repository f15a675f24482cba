/*
 * Checks the four functions that take apart a pasted share message: one cuts the link out of the
 * text, the others read a video, user or mix id from a link. Each test walks a table of inputs or
 * compares single calls, passing plain strings straight to the function. The tests share no state,
 * so they run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/share_link.h"

namespace {

struct Case {
    std::string input;
    std::optional<std::string> expected;
};

TEST(ShareLink, ExtractsTheLinkUpToUnicodeWhiteSpace)
{
    const Case cases[] = {
        {"1.76 UlP:/ 建议恋爱 https://v.douyin.com/2vTes4R/ 复制此链接，打开Dou音搜索",
         "https://v.douyin.com/2vTes4R/"},
        {"长按复制此条消息，打开抖音搜索，查看TA的更多作品。 https://v.douyin.com/2v3tCPA/",
         "https://v.douyin.com/2v3tCPA/"},
        // Full-width punctuation belongs to the link up to the next white space.
        {"看 https://v.douyin.com/2vTes4R/，复制 打开", "https://v.douyin.com/2vTes4R/，复制"},
        {"https://a/b\u3000后面", "https://a/b"},
        {"https://a/b\u00a0后面", "https://a/b"},
        {"https://a/b\t后面", "https://a/b"},
        {"https://a/b\r\n后面", "https://a/b"},
        {"https://a/b\u2003后面", "https://a/b"},
        // The leftmost letter of the run before "://" starts the link.
        {"xhttps://a", "xhttps://a"},
        {"复制https://a b", "https://a"},
        {"1://x abc://y z", "abc://y"},
        {"ftp://host/file", "ftp://host/file"},
        {"no link here", std::nullopt},
        {"://nothing before", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT_EQ lets the loop run on after a mismatch, and the streamed input tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(extract_link(c.input), c.expected) << c.input;
}

TEST(ShareLink, InvalidUtf8InsideALinkIsKeptAndDoesNotCrash)
{
    // E3 80 are the first two bytes of U+3000 (E3 80 80). The blank after them must still end the
    // link, not be swallowed as the third byte.
    const std::string message = std::string("https://a/\xff\xe3\x80") + " tail";
    EXPECT_EQ(extract_link(message), std::string("https://a/\xff\xe3\x80"));
    // Here the lead byte is the last one, so decoding must not read beyond the end of the text.
    EXPECT_EQ(extract_link("https://a/\xe3"), std::string("https://a/\xe3"));
    // Overlong forms of a blank and of U+3000 are not white space: they stay in the link.
    EXPECT_EQ(extract_link("https://a/\xc0\xa0"
                           "b c"),
              std::string("https://a/\xc0\xa0"
                          "b"));
    // E0 80 A0 spells 0x20 in three bytes. The literal is split because "\xa0b" would take the b
    // as another hex digit.
    EXPECT_EQ(extract_link("https://a/\xe0\x80\xa0"
                           "b c"),
              std::string("https://a/\xe0\x80\xa0"
                          "b"));
    EXPECT_EQ(extract_link("https://a/\xf0\x83\x80\x80"
                           "b c"),
              std::string("https://a/\xf0\x83\x80\x80"
                          "b"));
}

TEST(ShareLink, VideoIdIsTheDigitsAfterTheLastVideoSlashWithDigits)
{
    // A later "/video/" without digits does not hide an earlier one: with "/video/111/x/video/abc"
    // the result is 111. The match is case-sensitive.
    const Case cases[] = {
        {"https://www.iesdouyin.com/share/video/7101234567890123456/?region=CN", "7101234567890123456"},
        {"https://h/share/video/111/x/video/222/", "222"},
        {"https://h/share/video/111/x/video/abc", "111"},
        {"https://h/video/12a", "12"},
        {"https://h/Video/123", std::nullopt},
        {"https://h/share/user/?sec_uid=abc", std::nullopt},
        {"https://h/video/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(video_id_from(c.input), c.expected) << c.input;
}

TEST(ShareLink, SecUidIsTheIdRunAfterTheFirstSecUidThatHasOne)
{
    // The key matches in any case, and an empty value moves the search to the next key. Percent
    // escapes are not decoded, so "%41b" yields no id.
    const Case cases[] = {
        {"https://h/share/user/?SEC_UID=MS4wLj_x-9&x=1", "MS4wLj_x-9"},
        {"https://h/share/user/?sec_uid=MS4wLjABAAAA&u_code=1", "MS4wLjABAAAA"},
        {"https://h/?sec_uid=&sec_uid=second", "second"},
        {"https://h/?sec_uid=%41b", std::nullopt},
        {"https://h/?uid=abc", std::nullopt},
        {"https://h/?sec_uid=abc.def", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sec_uid_from(c.input), c.expected) << c.input;
}

TEST(ShareLink, MixIdLiesBetweenDetailAndSlashQuestionMark)
{
    // The id may contain slashes but no line break; after a break, a later "detail/" can still
    // match, giving "2".
    const Case cases[] = {
        {"https://h/share/mix/collection/7100000000000000000/detail/7100000000000000001/?x=1", "7100000000000000001"},
        {"https://h/DETAIL/42/?x", "42"},
        {"https://h/detail//?x", ""},
        {"https://h/detail/1/2/?x", "1/2"},
        {"https://h/detail/1\n/?x", std::nullopt},
        {"https://h/detail/1\ndetail/2/?x", "2"},
        {"https://h/detail/1/", std::nullopt},
        {"https://h/collection/1/?x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mix_id_from(c.input), c.expected) << c.input;
}

}  // namespace

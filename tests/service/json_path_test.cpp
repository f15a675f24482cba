#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/api.h"
#include "service/http_client.h"
#include "service/json_path.h"
#include "service/run_error.h"

namespace {

std::string failure_of(const nlohmann::json& root, const std::string& path)
{
    try {
        json_text(root, path);
    } catch (const RunError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(JsonPath, ReadsMembersAndListElements)
{
    const auto root = nlohmann::json::parse(R"({"item_list":[{"desc":"猫","video":{"play_addr":{"uri":"v0200"}}}]})");
    EXPECT_EQ(json_text(root, "item_list[0].video.play_addr.uri"), "v0200");
    EXPECT_EQ(json_text(root, "item_list[0].desc"), "猫");
}

TEST(JsonPath, EveryMissingOrMisshapenValueEndsTheRunWithADescription)
{
    struct Case {
        const char* json;
        const char* path;
        const char* description;
    };
    const Case cases[] = {
        {R"({})", "item_list[0].desc", "'item_list'"},
        {R"({"item_list":[{}]})", "item_list[0].desc", "'desc'"},
        {R"({"item_list":[]})", "item_list[0].desc", "回复中的 item_list 只有 0 项，缺少第 1 项"},
        {R"({"item_list":{"0":1}})", "item_list[0].desc", "回复中的 item_list 应是列表，却是对象"},
        {R"({"item_list":[[]]})", "item_list[0].desc", "回复中的 item_list[0] 应是对象，却是列表"},
        {R"({"item_list":[{"desc":5}]})", "item_list[0].desc", "回复中的 item_list[0].desc 应是文本，却是数字"},
        {R"({"a":null})", "a.b", "回复中的 a 应是对象，却是null"},
        {R"([1])", "a", "回复应是对象，却是列表"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of(nlohmann::json::parse(c.json), c.path), c.description) << c.json << " " << c.path;
}

Response answer(std::string body)
{
    Response response;
    response.status = 200;
    response.url = "https://api.example/web/api/v2/aweme/post/";
    response.body = std::move(body);
    return response;
}

// What a reading gives: the value at path written out, or the failure of reading it.
std::string outcome(const nlohmann::json& root, const std::string& path)
{
    try {
        return json_at(root, path).dump();
    } catch (const RunError& e) {
        return std::string("failure: ") + e.what();
    }
}

// A reading that keeps only the values at its paths gives at each of them what a reading of the
// whole answer gives: the value, or the same failure.
TEST(JsonPath, AReadingOfSomePathsGivesWhatTheWholeAnswerGivesThere)
{
    struct Case {
        const char* json;
        const char* keep;  // the reading's path
        const char* path;  // read from what it kept
    };
    const Case cases[] = {
        {R"({"item_list":[{"desc":"猫","video":{"play_addr":{"uri":"v0200"}},"x":[1,2]}]})", "item_list[0].desc",
         "item_list[0].desc"},
        {R"({"item_list":[{"desc":"猫"},{"desc":"狗"}]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[{"desc":"猫"},{"desc":"狗"}]})", "item_list[1].desc", "item_list[1].desc"},
        {R"({"item_list":[{"desc":"猫"},{"desc":"狗"}]})", "item_list[*].desc", "item_list[1].desc"},
        {R"({})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[{}]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[1]})", "item_list[1].desc", "item_list[1].desc"},
        {R"({"item_list":{"0":1}})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":"[{}]"})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[[{"desc":"x"}]]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[{"desc":{"a":[1,{"b":null}]}}]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"item_list":[{"desc":5.25e3}]})", "item_list[0].desc", "item_list[0].desc"},
        {R"({"a":null})", "a.b", "a.b"},
        {R"([1])", "a", "a"},
        {R"("text")", "a", "a"},
        // A member named twice: the last one, as the whole reading keeps it.
        {R"({"a":{"b":"first"},"a":{"b":"last"}})", "a.b", "a.b"},
        {R"({"a":{"b":"first"},"a":7})", "a.b", "a.b"},
        {R"({"a":{"b":"first","b":"last"}})", "a.b", "a.b"},
        // A value shown whole, with its members in the order the whole reading writes them.
        {R"({"user_info":{"signature":{"z":1,"a":[true,"x",-0.5],"m":{}}}})", "user_info.signature",
         "user_info.signature"},
        {R"({"user_info":{"signature":"签名","nickname":"n"}})", "user_info", "user_info.signature"},
        {R"({"aweme_list":[{"desc":"a"},0,[],"s",{"video":{"play_addr":{"url_list":[]}}}]})",
         "aweme_list[*].video.play_addr.url_list[0]", "aweme_list[4].video.play_addr.url_list[0]"},
        {R"({"aweme_list":[{"desc":"a"},0,[],"s"]})", "aweme_list[*].desc", "aweme_list[2].desc"},
        {R"({"aweme_list":[{"desc":"a"},0,[],"s"]})", "aweme_list[*].desc", "aweme_list[3].desc"},
    };
    for (const auto& c : cases) {
        const Response response = answer(c.json);
        EXPECT_EQ(outcome(parse_answer(response, {c.keep}), c.path), outcome(nlohmann::json::parse(c.json), c.path))
            << c.json << " kept " << c.keep << ", read " << c.path;
    }
}

// Answers within the size cap whose shape would take a whole reading seconds or minutes and
// gigabytes: each is read for the posts it lists, or refused with a line that says why.
TEST(JsonPath, HostileShapesWithinTheCapAreReadOrRefused)
{
    const auto list = [](const std::string& piece, std::size_t count) {
        std::string body = R"({"aweme_list":[)";
        for (std::size_t i = 0; i < count; ++i)
            body += (i == 0 ? "" : ",") + piece;
        return body + "]}";
    };
    const std::string post = R"({"desc":"猫","video":{"play_addr":{"url_list":["https://play.example/v"]}}})";
    // The posts list after the pieces a run reads past.
    const auto beside = [&post](const std::string& piece, std::size_t count) {
        std::string body = R"({"extra":[)";
        for (std::size_t i = 0; i < count; ++i)
            body += (i == 0 ? "" : ",") + piece;
        return body + R"(],"aweme_list":[)" + post + "]}";
    };
    struct Case {
        const char* name;
        std::string body;
        const char* refused;  // a piece of the failure line; nullptr: read, one post 猫
    };
    const Case cases[] = {
        {"900 000 posts of one id", list(R"({"aweme_id":"7000000000000000001"})", 900'000), "要读的值过多"},
        {"four million empty objects", list("{}", 4'000'000), "要读的值过多"},
        {"fifteen million zeros", list("0", 15'000'000), "要读的值过多"},
        {"four million tiny objects read past", beside(R"({"a":1})", 4'000'000), nullptr},
        {"fifteen million zeros read past", beside("0", 15'000'000), nullptr},
        {"lists 500 deep read past", beside(std::string(500, '[') + "0" + std::string(500, ']'), 30'000), nullptr},
        {"one list sixteen million deep",
         R"({"aweme_list":)" + std::string(16'000'000, '[') + std::string(16'000'000, ']') + "}", "嵌套过深"},
        {"a description of 30 MB", R"({"aweme_list":[{"desc":")" + std::string(30'000'000, 'a') + R"("}]})",
         "超过 1 MiB 的文本或括号"},
        {"a text of 30 MB read past",
         R"({"extra":")" + std::string(30'000'000, 'a') + R"(","aweme_list":[)" + post + "]}",
         "超过 1 MiB 的文本或括号"},
        {"a number of 30 MB digits", R"({"extra":)" + std::string(30'000'000, '1') + R"(,"aweme_list":[)" + post + "]}",
         "超过 1 MiB 的文本或括号"},
        {"thirty million blanks", R"({"aweme_list":[)" + post + std::string(30'000'000, ' ') + "]}",
         "超过 1 MiB 的文本或括号"},
        {"two million empty lists read past", beside("[]", 2'000'000), "超过 1 MiB 的文本或括号"},
        {"blanks and texts in turn read past", beside(std::string(1000, ' ') + "\"x\"", 30'000), nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.body.size(), std::size_t{32} << 20) << c.name;
        try {
            const std::vector<Post> posts = posts_of_answer(answer(c.body));
            EXPECT_EQ(c.refused, nullptr) << c.name << ": read " << posts.size() << " posts";
            if (c.refused == nullptr && posts.size() == 1) {
                EXPECT_EQ(posts[0].desc.get(), "猫") << c.name;
                EXPECT_EQ(posts[0].url.get(), "https://play.example/v") << c.name;
            }
        } catch (const RunError& e) {
            ASSERT_NE(c.refused, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << c.name << ": " << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with("服务器 api.example 的回复")) << e.what();
        }
    }
}

// The bounds are wide enough for any page the service gives: texts up to a MiB, a page of 500
// posts, and far more values than those.
TEST(JsonPath, AnswersUpToTheBoundsAreRead)
{
    const std::string long_desc(max_answer_stretch - 100, 'd');
    std::string body = R"({"aweme_list":[)";
    const std::size_t count = max_answer_values / 8;  // a post keeps 7 values
    for (std::size_t i = 0; i < count; ++i)
        body += std::string(i == 0 ? "" : ",") + R"({"aweme_id":)" + std::to_string(i) + R"(,"desc":")" +
                (i == 0 ? long_desc : "猫") + R"(","video":{"play_addr":{"url_list":["u)" + std::to_string(i) +
                R"("]}},"statistics":{"a":[1,2,3,{"b":"c"}]}})";
    const std::vector<Post> posts = posts_of_answer(answer(body + "]}"));
    ASSERT_EQ(posts.size(), count);
    EXPECT_EQ(posts[0].desc.get(), long_desc);
    EXPECT_EQ(posts[count - 1].aweme_id, std::to_string(count - 1));
    EXPECT_EQ(posts[count - 1].url.get(), "u" + std::to_string(count - 1));
    EXPECT_EQ(posts[count - 1].desc.get(), "猫");
}

TEST(JsonPath, AMalformedPathIsRefusedAsTheProgramsMistake)
{
    const auto root = nlohmann::json::parse(R"({"a":[{"b":"x"}]})");
    for (const char* path : {"a[", "a[0", "a[].b", "a[x].b", "a[0x].b", "a[-1].b", "a[99999999999999999999999].b"})
        EXPECT_THROW(json_at(root, path), std::invalid_argument) << path;
    EXPECT_EQ(json_text(root, "a[0].b"), "x");
}

TEST(JsonPath, AnAnswerThatIsNotJsonNamesHostAndStatus)
{
    Response response;
    response.status = 302;
    response.url = "https://api.example:8443/web/api/mix/detail/?mix_id=1";
    response.body = "<html>moved</html>";
    try {
        parse_answer(response);
        FAIL() << "no failure";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()), "服务器 api.example:8443 的回复不是 JSON（HTTP 302，18 字节）");
    }
}

TEST(JsonPath, AnAnswerNestedDeeperThanTheLimitIsRefused)
{
    Response response;
    response.status = 200;
    response.url = "https://api.example/web/api/v2/user/info/";
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    response.body = R"({"a":)" + nested(max_answer_depth - 1) + "}";
    EXPECT_TRUE(parse_answer(response).is_object());
    response.body = R"({"a":)" + nested(max_answer_depth) + "}";
    try {
        parse_answer(response);
        FAIL() << "no failure";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()), "服务器 api.example 的回复嵌套过深（超过 512 层，HTTP 200，" +
                                             std::to_string(response.body.size()) + " 字节）");
    }
}

TEST(JsonPath, ValuesAreShownAsTheyCome)
{
    EXPECT_EQ(json_display(nlohmann::json("签名")), "签名");
    EXPECT_EQ(json_display(nlohmann::json(12345)), "12345");
    EXPECT_EQ(json_display(nlohmann::json(nullptr)), "null");
}

TEST(PercentEncode, KeepsUnreservedAndEncodesEverythingElse)
{
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a&b=c#d?e f/%"), "a%26b%3Dc%23d%3Fe%20f%2F%25");
    EXPECT_EQ(percent_encode("猫"), "%E7%8C%AB");
}

}  // namespace

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

/*
 * Turns a response body into a JSON tree and reads values out of it by path. parse_answer builds
 * the tree under a nesting limit, json_at walks it one member or index at a time, and json_text
 * adds a type check to that walk. Data of the wrong shape ends in RunError, a malformed index in
 * std::invalid_argument. json_at returns a reference into the caller's tree, which must outlive
 * it, while json_text and json_display return copies.
 */
#include "service/json_path.h"

#include <charconv>
#include <stdexcept>

#include "service/http_client.h"
#include "service/run_error.h"
#include "service/text_rules.h"

namespace {

const char* kind_name(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        return "对象";
    case nlohmann::json::value_t::array:
        return "列表";
    case nlohmann::json::value_t::string:
        return "文本";
    case nlohmann::json::value_t::boolean:
        return "布尔值";
    case nlohmann::json::value_t::null:
        return "null";
    // The library keeps signed, unsigned and floating numbers as separate types; all of them land
    // here.
    default:
        return "数字";
    }
}

}  // namespace

nlohmann::json parse_answer(const Response& response)
{
    // Writing out, copying or comparing a value goes down it one level per call, so a value
    // nested a hundred thousand levels deep would run the worker out of stack later on. The
    // service's answers are a dozen levels deep.
    const auto refuse_deep = [&response](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // depth is 0 for the outermost list or object, so 512 levels pass and the 513th is refused
        // as it opens.
        if (depth >= max_answer_depth && (event == nlohmann::json::parse_event_t::object_start ||
                                          event == nlohmann::json::parse_event_t::array_start))
            throw RunError("服务器 " + host_of(response.url) + " 的回复嵌套过深（超过 " +
                           std::to_string(max_answer_depth) + " 层，HTTP " + std::to_string(response.status) + "，" +
                           std::to_string(response.body.size()) + " 字节）");
        // Returning false would silently drop the value from the result.
        return true;
    };
    // With false as the last argument a syntax error yields a discarded value instead of a library
    // exception. What refuse_deep throws still passes through.
    nlohmann::json value = nlohmann::json::parse(response.body, refuse_deep, false);
    if (value.is_discarded())
        throw RunError("服务器 " + host_of(response.url) + " 的回复不是 JSON（HTTP " + std::to_string(response.status) +
                       "，" + std::to_string(response.body.size()) + " 字节）");
    return value;
}

const nlohmann::json& json_at(const nlohmann::json& root, std::string_view path)
{
    const nlohmann::json* node = &root;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '.') {
            ++i;
            continue;
        }
        // The part already resolved, for messages: in "a.b" at the b it is "a", and at the start
        // it is empty.
        std::string_view walked = path.substr(0, i);
        if (walked.ends_with('.'))
            walked.remove_suffix(1);
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            std::size_t index = 0;
            if (close == std::string_view::npos)
                throw std::invalid_argument("not a member path: " + std::string(path));
            const char* const digits_end = path.data() + close;
            const auto [end_of_number, error] = std::from_chars(path.data() + i + 1, digits_end, index);
            // Refuses "[]", "[1x]" (parsing stops before the bracket), "[-1]" and an index too
            // large for size_t.
            if (close == i + 1 || end_of_number != digits_end || error != std::errc{})
                throw std::invalid_argument("not a member path: " + std::string(path));
            if (!node->is_array())
                throw RunError("回复中的 " + std::string(walked) + " 应是列表，却是" + kind_name(*node));
            // Must come before the element access, which is undefined past the end of a const
            // list. The message counts from 1: [2] on two elements reports item 3 as missing.
            if (index >= node->size())
                throw RunError("回复中的 " + std::string(walked) + " 只有 " + std::to_string(node->size()) +
                               " 项，缺少第 " + std::to_string(index + 1) + " 项");
            node = &(*node)[index];
            i = close + 1;
            continue;
        }
        const std::size_t end = path.find_first_of(".[", i);
        const std::string name(path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        if (!node->is_object()) {
            if (walked.empty())
                throw RunError("回复应是对象，却是" + std::string(kind_name(*node)));
            throw RunError("回复中的 " + std::string(walked) + " 应是对象，却是" + kind_name(*node));
        }
        const auto found = node->find(name);
        // Only an absent member fails here; one that is present with the value null is returned
        // like any other.
        if (found == node->end())
            throw RunError("'" + name + "'");
        node = &*found;
        i = end == std::string_view::npos ? path.size() : end;
    }
    return *node;
}

std::string json_text(const nlohmann::json& root, std::string_view path)
{
    const nlohmann::json& value = json_at(root, path);
    if (!value.is_string())
        throw RunError("回复中的 " + std::string(path) + " 应是文本，却是" + kind_name(value));
    return value.get<std::string>();
}

std::string json_display(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Compact, with non-ASCII text left unescaped; invalid UTF-8 becomes a replacement character,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

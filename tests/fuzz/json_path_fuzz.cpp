// Answers of arbitrary bytes read by member paths. The first line of the input is a member
// path, the rest the answer's body; the body is also read by every path the program reads.
// Anything but a value or a RunError (another exception, a crash, a hang) is a finding, and so
// is a malformed path that is not refused with std::invalid_argument.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/http_client.h"
#include "service/json_path.h"
#include "service/run_error.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::string_view program_paths[] = {
    "item_list[0].video.play_addr.uri",
    "item_list[0].desc",
    "user_info.nickname",
    "user_info.signature",
    "user_info.follower_count",
    "aweme_list",
    "video.play_addr.url_list[0]",
    "desc",
    "mix_info.statis.updated_to_episode",
    "mix_info.author.nickname",
    "mix_info.mix_name",
};

void read(const nlohmann::json& root, std::string_view path)
{
    const nlohmann::json* value = nullptr;
    try {
        value = &json_at(root, path);
    } catch (const RunError& e) {
        FUZZ_CHECK(e.what()[0] != '\0');
    }
    try {
        const std::string text = json_text(root, path);
        FUZZ_CHECK(value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text);
    } catch (const RunError&) {
        FUZZ_CHECK(value == nullptr || !value->is_string());
    }
    if (value != nullptr)
        (void)json_display(*value);
}

// What the value at path is, written out, or the failure of reading it.
std::string outcome(const nlohmann::json& root, std::string_view path)
{
    try {
        return json_at(root, path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const RunError& e) {
        return std::string("failure: ") + e.what();
    }
}

// The readings the program makes keep only their paths; each gives at them what the whole
// answer gives, element by element for a list read whole.
void compare_kept(const Response& response, const nlohmann::json& whole)
{
    const std::initializer_list<std::string_view> readings[] = {
        {"item_list[0].video.play_addr.uri", "item_list[0].desc"},
        {"user_info.nickname", "user_info.signature"},
        {"aweme_list[*].desc", "aweme_list[*].video.play_addr.url_list[0]", "aweme_list[*].aweme_id"},
        {"mix_info.statis.updated_to_episode", "mix_info.author.nickname", "mix_info.mix_name"},
    };
    for (const auto& paths : readings) {
        nlohmann::json kept;
        try {
            kept = parse_answer(response, paths);
        } catch (const RunError&) {
            FUZZ_CHECK(false);  // the whole answer was read: a part of it is too
        }
        for (std::string_view path : paths) {
            const std::size_t every = path.find("[*]");
            if (every == std::string_view::npos) {
                FUZZ_CHECK(outcome(kept, path) == outcome(whole, path));
                continue;
            }
            const std::string list(path.substr(0, every));
            FUZZ_CHECK(outcome(kept, list + "[0]").starts_with("failure") ==
                       outcome(whole, list + "[0]").starts_with("failure"));
            const nlohmann::json* elements = nullptr;
            try {
                elements = &json_at(whole, list);
            } catch (const RunError&) {
                continue;
            }
            if (!elements->is_array())
                continue;
            for (std::size_t i = 0; i < elements->size(); ++i) {
                const std::string at = list + "[" + std::to_string(i) + "]" + std::string(path.substr(every + 3));
                FUZZ_CHECK(outcome(kept, at) == outcome(whole, at));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view path = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);

    Response response;
    response.status = 200;
    response.url = "https://api.example/web/api/";
    response.body = newline == std::string_view::npos ? input : input.substr(newline + 1);

    nlohmann::json root;
    try {
        root = parse_answer(response);
    } catch (const RunError& e) {
        FUZZ_CHECK(e.what()[0] != '\0');
        return 0;
    }
    for (std::string_view fixed : program_paths)
        read(root, fixed);
    compare_kept(response, root);
    try {
        read(root, path);
    } catch (const std::invalid_argument&) {  // a path that is not well formed
    }
    (void)json_display(root);
    return 0;
}

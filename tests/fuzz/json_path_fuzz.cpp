// Answers of arbitrary bytes read by member paths. The first line of the input is a member
// path, the rest the answer's body; the body is also read by every path the program reads.
// Anything but a value or a RunError (another exception, a crash, a hang) is a finding, and so
// is a malformed path that is not refused with std::invalid_argument.

#include <cstddef>
#include <cstdint>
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
    try {
        read(root, path);
    } catch (const std::invalid_argument&) {  // a path that is not well formed
    }
    (void)json_display(root);
    return 0;
}

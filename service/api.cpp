/*
 * Turns ids into requests to the service and its JSON answers into plain structs. An operation of
 * Api builds its address, fetches it through m_client, gives the response to parse_answer() with
 * the paths it wants, and reads the members at those paths; the path list and the reads have to be
 * changed together. Posts and episodes share posts_of_answer(), where a missing text is kept
 * inside its Post instead of ending the whole list. For a single video, user or collection, a
 * missing required member throws RunError at once.
 */
#include "service/api.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "service/json_path.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/text_rules.h"

namespace {

// With these options a redirect is itself the response; its target is not asked for.
RequestOptions no_redirects()
{
    RequestOptions options;
    options.follow_redirects = false;
    return options;
}

// Reads one text but holds a RunError's message back for TextOrError::get(). Only the message is
// kept: get() later throws a new RunError made from it, without the first one's advice or
// transient mark. Exceptions of other types pass through.
TextOrError member(const nlohmann::json& element, std::string_view path)
{
    TextOrError m;
    try {
        m.value = json_text(element, path);
    } catch (const RunError& e) {
        m.error = e.what();
    }
    return m;
}

// The element's aweme_id as text, or "" where it has none that can stand for it in the archive.
std::string video_id(const nlohmann::json& element)
{
    if (!element.is_object())
        return {};
    const auto found = element.find("aweme_id");
    if (found == element.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    // Whole numbers only. JSON such as 7.0e18, or an integer too big for 64 bits, is parsed as
    // floating point, whose digits may no longer be those of the id, so it gives "".
    if (found->is_number_unsigned() || found->is_number_integer())
        return json_display(*found);
    return {};
}

// A posts or episodes answer, read for what post_list() takes of it.
nlohmann::json parse_post_list(Response response)
{
    // The first address of each video and the few after it (max_video_addresses in all).
    nlohmann::json answer = parse_answer(
        response, {"aweme_list[*].desc", "aweme_list[*].video.play_addr.url_list[0]",
                   "aweme_list[*].video.play_addr.url_list[1]", "aweme_list[*].video.play_addr.url_list[2]",
                   "aweme_list[*].video.play_addr.url_list[3]", "aweme_list[*].video.play_addr.url_list[4]",
                   "aweme_list[*].video.play_addr.url_list[5]", "aweme_list[*].video.play_addr.url_list[6]",
                   "aweme_list[*].video.play_addr.url_list[7]", "aweme_list[*].aweme_id"});
    // Swapping with an empty string frees the buffer, which clear() would keep. The parsed answer
    // owns its own strings and does not need the body.
    std::string().swap(response.body);  // the parameter may live on until the caller's statement ends
    return answer;
}

// Keeps the order of the list, one Post for each element, even one without a readable text. An
// empty list gives no posts and is no error; a missing list, or a member of another kind, throws.
std::vector<Post> post_list(const nlohmann::json& answer)
{
    const nlohmann::json& list = json_at(answer, "aweme_list");
    if (!list.is_array())
        throw RunError("回复中的 aweme_list 应是列表");
    std::vector<Post> posts;
    posts.reserve(list.size());
    for (const auto& element : list)
        posts.push_back({member(element, "desc"), member(element, "video.play_addr.url_list[0]"),
                         further_addresses(element, "video.play_addr.url_list", 1), video_id(element)});
    return posts;
}

// updated_to_episode: a JSON number (any fraction dropped) or a text of decimal digits.
std::int64_t episode_count(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        // 12.9 becomes 12. The bound of 9.0e15 lies just below 2^53 (9007199254740992), so each
        // whole number that passes is held exactly by a double, and the cast cannot overflow.
        const double d = std::trunc(value.get<double>());
        if (std::isfinite(d) && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
    }
    // A text that parse_decimal() does not take reaches the throw below, as do null, booleans,
    // lists and objects.
    if (value.is_string())
        if (const auto n = parse_decimal(value.get_ref<const std::string&>(), 15))
            return static_cast<std::int64_t>(*n);
    throw RunError("合集集数 " + json_display(value) + " 不是整数");
}

// An answer without its top member (a user or collection the service does not know) ends the
// run with the missing member's own form, and with advice saying what it likely means.
void expect_member(const nlohmann::json& answer, const char* name, Advice gone)
{
    // Only absence is judged here. An answer that is no object, or a member that is there but
    // null, is left to the reads that follow.
    if (answer.is_object() && !answer.contains(name))
        throw advised(RunError("'" + std::string(name) + "'"), gone);
}

}  // namespace

std::vector<std::string> further_addresses(const nlohmann::json& element, std::string_view path, std::size_t first)
{
    std::vector<std::string> addresses;
    const nlohmann::json* list = nullptr;
    try {
        // A pointer to the list where it stands, so the list is not copied; element has to stay
        // alive while it is used.
        list = &json_at(element, path);
    } catch (const RunError&) {
        return addresses;
    }
    if (!list->is_array())
        return addresses;
    // The limit counts addresses kept, not entries looked at. With first 1, a list of A, B, B, 5,
    // C gives B and C: A is before the start, the second B is a repeat and 5 is no text.
    for (std::size_t i = first; i < list->size() && addresses.size() < max_video_addresses; ++i) {
        const nlohmann::json& value = (*list)[i];
        if (!value.is_string())
            continue;
        const std::string& text = value.get_ref<const std::string&>();
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
        // be negative there and fail the comparison with 0x20.
        const bool plain = text.size() <= 4096 && std::all_of(text.begin(), text.end(), [](char c) {
                               return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
                           });
        // More than 8 characters means that something follows the scheme, which is compared
        // without regard to case.
        if (plain && text.size() > 8 && iequals(std::string_view(text).substr(0, 8), "https://") &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    return addresses;
}

std::vector<Post> posts_of_answer(Response response)
{
    // The move leaves no second copy of the body here, so parse_post_list() really frees the
    // memory before the posts are made. The parsed answer is a temporary that ends with this
    // statement; the posts hold copies of their texts.
    return post_list(parse_post_list(std::move(response)));
}

// The reference points into this object, so it must not outlive it.
const std::string& TextOrError::get() const
{
    if (!error.empty())
        throw RunError(error);
    return value;
}

// Takes raw text: a percent sign is encoded too, so "%20" becomes "%2520". Encode a value once
// only.
std::string percent_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // As a signed char, a byte above 0x7F would be negative, and so would the index into hex
        // below.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High four bits first: '&' is 0x26, giving "%26".
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

// Both are kept as references and must outlive the Api.
Api::Api(HttpClient& client, const Settings& settings) : m_client(client), m_settings(settings) {}

std::string Api::item_url(std::string_view aweme_id) const
{
    return "https://" + m_settings.api_host + "/web/api/v2/aweme/iteminfo/?item_ids=" + percent_encode(aweme_id);
}

// Only builds the address; nothing is requested here.
std::string Api::playback_url(std::string_view uri) const
{
    return "https://" + m_settings.play_host + "/aweme/v1/play/?video_id=" + percent_encode(uri) +
           "&ratio=1080p&line=0";
}

std::string Api::user_url(std::string_view sec_uid) const
{
    return "https://" + m_settings.api_host + "/web/api/v2/user/info/?sec_uid=" + percent_encode(sec_uid);
}

std::string Api::posts_url(std::string_view sec_uid, std::int64_t min_cursor, std::int64_t max_cursor) const
{
    // The one query whose named parameters are form-encoded, in this order.
    const std::pair<std::string_view, std::string> parameters[] = {
        {"aid", "6383"},
        {"count", "500"},
        {"sec_uid", std::string(sec_uid)},
        {"min_cursor", std::to_string(min_cursor)},
        {"max_cursor", std::to_string(max_cursor)},
        {"_signature", m_settings.post_signature},
    };
    std::string query;
    for (const auto& [name, value] : parameters) {
        // The query is empty only before the first pair, so the ampersand stands between pairs:
        // "aid=6383&count=500&sec_uid=...". An empty value still leaves its name and equals sign.
        if (!query.empty())
            query += '&';
        query += percent_encode(name) + '=' + percent_encode(value);
    }
    return "https://" + m_settings.api_host + "/web/api/v2/aweme/post/?" + query;
}

std::string Api::collection_url(std::string_view mid) const
{
    return "https://" + m_settings.api_host + "/web/api/mix/detail/?mix_id=" + percent_encode(mid);
}

std::string Api::episodes_url(std::string_view mid, std::int64_t offset) const
{
    return "https://" + m_settings.api_host + "/web/api/mix/item/list/?mix_id=" + percent_encode(mid) +
           "&count=10&cursor=" + std::to_string(offset);
}

Item Api::item(std::string_view aweme_id)
{
    const nlohmann::json answer =
        parse_answer(m_client.get(item_url(aweme_id)),
                     {"item_list[0].video.play_addr.uri", "item_list[0].desc",
                      "item_list[0].video.play_addr.url_list[0]", "item_list[0].video.play_addr.url_list[1]",
                      "item_list[0].video.play_addr.url_list[2]", "item_list[0].video.play_addr.url_list[3]",
                      "item_list[0].video.play_addr.url_list[4]", "item_list[0].video.play_addr.url_list[5]",
                      "item_list[0].video.play_addr.url_list[6]", "item_list[0].video.play_addr.url_list[7]"});
    // The service lists no item for a video that was removed or made private.
    if (const auto list = answer.is_object() ? answer.find("item_list") : answer.end();
        list != answer.end() && list->is_array() && list->empty())
        throw RunError("视频 " + std::string(aweme_id) + " 已不存在，可能已被删除或设为私密");
    // uri and desc are required, and json_text() throws without them. The mirrors are optional and
    // start at index 0, because Item has no separate field for the first address as Post has.
    Item item;
    item.uri = json_text(answer, "item_list[0].video.play_addr.uri");
    item.desc = json_text(answer, "item_list[0].desc");
    item.mirrors = further_addresses(answer, "item_list[0].video.play_addr.url_list", 0);
    return item;
}

UserInfo Api::user(std::string_view sec_uid)
{
    const nlohmann::json answer = parse_answer(m_client.get(user_url(sec_uid)),
                                               {"user_info.nickname", "user_info.signature", "user_info.follower_count",
                                                "user_info.total_favorited", "user_info.aweme_count"});
    // Has to come before the reads: they would fail on the same missing member, but without this
    // advice.
    expect_member(answer, "user_info", Advice::account_gone);
    UserInfo info;
    info.nickname = json_text(answer, "user_info.nickname");
    // json_display() takes numbers as well as texts, so a count may come as either.
    info.signature = json_display(json_at(answer, "user_info.signature"));
    info.follower_count = json_display(json_at(answer, "user_info.follower_count"));
    info.total_favorited = json_display(json_at(answer, "user_info.total_favorited"));
    info.aweme_count = json_display(json_at(answer, "user_info.aweme_count"));
    return info;
}

std::vector<Post> Api::posts(std::string_view sec_uid, std::int64_t min_cursor, std::int64_t max_cursor)
{
    return posts_of_answer(m_client.get(posts_url(sec_uid, min_cursor, max_cursor)));
}

MixInfo Api::collection(std::string_view mid)
{
    const nlohmann::json answer =
        parse_answer(m_client.get(collection_url(mid), no_redirects()),
                     {"mix_info.statis.updated_to_episode", "mix_info.author.nickname", "mix_info.mix_name"});
    expect_member(answer, "mix_info", Advice::collection_gone);
    MixInfo info;
    // Unlike the counts of a user, this one has to become a number; a value that cannot be one
    // ends the call with RunError.
    info.episode_count = episode_count(json_at(answer, "mix_info.statis.updated_to_episode"));
    info.author = json_text(answer, "mix_info.author.nickname");
    info.mix_name = json_text(answer, "mix_info.mix_name");
    return info;
}

std::vector<Post> Api::episodes(std::string_view mid, std::int64_t offset)
{
    return posts_of_answer(m_client.get(episodes_url(mid, offset), no_redirects()));
}

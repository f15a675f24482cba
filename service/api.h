#pragma once

// The service's web API. Its words, met here first:
//   mix       a collection (a numbered series of videos); mid is a collection's id
//   aweme_id  a video's id ("aweme" is the service's word for a posted video)
//   sec_uid   a user's id

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "service/http_client.h"

struct Settings;

// A text read from an answer element, or the error that reading a missing one raises: the failure
// is kept until the run reaches the step that reads the value, so that earlier elements are
// still saved.
struct TextOrError {
    std::string value;
    std::string error;  // not empty: get() throws RunError with this description

    const std::string& get() const;
};

// One element of a posts or episodes answer.
struct Post {
    TextOrError desc;  // desc
    TextOrError url;  // video.play_addr.url_list[0]
    std::vector<std::string> mirrors;  // the addresses after it in that list (see further_addresses)
    std::string aweme_id;  // aweme_id, text or number, in decimal; "" when the element has none
};

struct Item {
    std::string uri;  // item_list[0].video.play_addr.uri
    std::string desc;  // item_list[0].desc
    std::vector<std::string> mirrors;  // item_list[0].video.play_addr.url_list, where it has one
};

// At most this many addresses of one video are kept from an answer's url_list (the paths read in
// service/api.cpp name as many).
inline constexpr std::size_t max_video_addresses = 8;

// user_info of the user answer; numbers are written in decimal, texts as they come.
struct UserInfo {
    std::string nickname;
    std::string signature;
    std::string follower_count;
    std::string total_favorited;
    std::string aweme_count;
};

struct MixInfo {
    std::int64_t episode_count = 0;  // mix_info.statis.updated_to_episode
    std::string author;  // mix_info.author.nickname
    std::string mix_name;  // mix_info.mix_name
};

// The service's operations. Pieces taken from share links or answers are percent-encoded where
// they go into a query, so no answer can add or change a query parameter.
class Api {
public:
    Api(HttpClient& client, const Settings& settings);

    Item item(std::string_view aweme_id);
    UserInfo user(std::string_view sec_uid);
    std::vector<Post> posts(std::string_view sec_uid, std::int64_t min_cursor, std::int64_t max_cursor);
    MixInfo collection(std::string_view mid);  // redirects not followed
    std::vector<Post> episodes(std::string_view mid, std::int64_t offset);  // redirects not followed

    // The playback address of a play-address id.
    std::string playback_url(std::string_view uri) const;

private:
    std::string item_url(std::string_view aweme_id) const;
    std::string user_url(std::string_view sec_uid) const;
    std::string posts_url(std::string_view sec_uid, std::int64_t min_cursor, std::int64_t max_cursor) const;
    std::string collection_url(std::string_view mid) const;
    std::string episodes_url(std::string_view mid, std::int64_t offset) const;

    HttpClient& m_client;
    const Settings& m_settings;
};

// The texts of the list at path below element, from index first on: those that are https
// addresses without blanks or control characters, at most max_video_addresses in all, no
// address twice. Anything else (no list there, an element of another kind) gives fewer or none:
// these are only other places to fetch the same video from.
std::vector<std::string> further_addresses(const nlohmann::json& element, std::string_view path, std::size_t first);

// The posts of a posts or episodes answer (its aweme_list), the body let go of before they are
// made. Throws RunError as parse_answer() does, and for an answer without that list.
std::vector<Post> posts_of_answer(Response response);

// RFC 3986 percent-encoding: unreserved characters stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);

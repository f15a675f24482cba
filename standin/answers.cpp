// The data set the stand-in serves, and its answers to the service's operations.
#include "standin/server.h"

#include <algorithm>
#include <mutex>

#include "standin/http_text.h"

namespace standin {
namespace {

using nlohmann::json;

// answer() compares these with the request's path for exact equality, so the trailing slash
// counts: the same path without it falls through to the 404 at the end.
constexpr std::string_view item_path = "/web/api/v2/aweme/iteminfo/";
constexpr std::string_view playback_path = "/aweme/v1/play/";
constexpr std::string_view user_path = "/web/api/v2/user/info/";
constexpr std::string_view posts_path = "/web/api/v2/aweme/post/";
constexpr std::string_view collection_path = "/web/api/mix/detail/";
constexpr std::string_view episodes_path = "/web/api/mix/item/list/";

constexpr std::string_view share_page =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Douyin</title></head><body></body></html>";

}  // namespace

// Media is keyed by the path with its leading slash, the form answer() looks up. Adding a path a
// second time replaces the bytes served there.
void Server::add_media(std::string path, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_media[with_leading_slash(std::move(path))] = std::move(bytes);
}

// The key has a slash on both sides of the code, so code "abc" answers "/abc/" and not "/abc". The
// location is sent as the redirect target just as it is given here.
void Server::add_short_link(std::string code, std::string location)
{
    std::lock_guard lock(m_mutex);
    m_short_links["/" + code + "/"] = std::move(location);
}

// One video feeds three lookups: its item by aweme_id, its media path by uri, and its share page.
// The item names only the uri, so a client has to ask playback_path for it and follow the
// redirect. A uri "v1" leads to "/media/v1.mp4".
void Server::add_video(std::string aweme_id, json desc, std::string uri, std::string bytes)
{
    std::string media_path = "/media/" + uri + ".mp4";
    json element = {{"aweme_id", aweme_id}, {"desc", std::move(desc)}, {"video", {{"play_addr", {{"uri", uri}}}}}};
    // add_media takes m_mutex itself, so it runs before the lock is taken here. The path is copied
    // into it, as m_playback still needs it below.
    add_media(media_path, std::move(bytes));
    std::lock_guard lock(m_mutex);
    m_items[aweme_id] = std::move(element);
    m_playback[std::move(uri)] = std::move(media_path);
    // Registered without the query that video_share appends, since pages are looked up by path
    // alone.
    m_pages.insert("/share/video/" + aweme_id + "/");
}

// Only the short link is registered here. Whether the id has been added is not checked, so this
// may be called before or after add_video.
std::string Server::video_share(std::string code, std::string aweme_id)
{
    return short_link(std::move(code), url("/share/video/" + aweme_id + "/?region=CN&mid=1"));
}

void Server::add_user(std::string sec_uid, json user_info)
{
    std::lock_guard lock(m_mutex);
    m_users[std::move(sec_uid)] = std::move(user_info);
}

// The time is kept twice: in milliseconds for ordering and cursor tests, and in whole seconds in
// the element the client sees, so 1700000000999 is listed as 1700000000. An empty aweme_id gets
// the next number. No lock is held here, because the methods called take it one by one.
void Server::add_post(std::string sec_uid, std::int64_t create_time_ms, json desc, std::string media_path,
                      std::string bytes, std::string aweme_id)
{
    // Done first so that the address in the element and the key in m_media come from the same
    // text.
    media_path = with_leading_slash(std::move(media_path));
    json element = list_element(std::move(desc), media_path, std::move(aweme_id));
    element["create_time"] = create_time_ms / 1000;
    // The bytes go in before the post, so a request arriving between the two steps never finds a
    // listed post whose video is not there yet.
    add_media(std::move(media_path), std::move(bytes));
    add_raw_post(std::move(sec_uid), create_time_ms, std::move(element));
}

// The element is stored as given; ordering and paging go by create_time_ms, not by any time inside
// the element.
void Server::add_raw_post(std::string sec_uid, std::int64_t create_time_ms, json element)
{
    std::lock_guard lock(m_mutex);
    std::vector<Post>& posts = m_posts[std::move(sec_uid)];
    // Keeps the list sorted, oldest first, whatever order posts are added in. upper_bound puts a
    // post after those of the same time: adding 20 to 10, 20, 30 gives 10, 20, new 20, 30.
    const auto at = std::upper_bound(posts.begin(), posts.end(), create_time_ms,
                                     [](std::int64_t t, const Post& p) { return t < p.create_time_ms; });
    posts.insert(at, Post{create_time_ms, std::move(element)});
}

std::string Server::user_share(std::string code, std::string sec_uid)
{
    return short_link(std::move(code), url("/share/user/?sec_uid=" + sec_uid + "&u_code=1"));
}

void Server::add_mix(std::string mid, json mix_info)
{
    std::lock_guard lock(m_mutex);
    m_mixes[std::move(mid)] = std::move(mix_info);
}

// Works as add_post does, but an episode has no time: its place in the mix is the order of the
// calls.
void Server::add_episode(std::string mid, json desc, std::string media_path, std::string bytes, std::string aweme_id)
{
    media_path = with_leading_slash(std::move(media_path));
    json element = list_element(std::move(desc), media_path, std::move(aweme_id));
    add_media(std::move(media_path), std::move(bytes));
    add_raw_episode(std::move(mid), std::move(element));
}

void Server::add_raw_episode(std::string mid, json element)
{
    std::lock_guard lock(m_mutex);
    m_episodes[std::move(mid)].push_back(std::move(element));
}

std::string Server::mix_share(std::string code, std::string mid)
{
    return short_link(std::move(code),
                      url("/share/mix/collection/7100000000000000000/detail/" + mid + "/?schema_type=24"));
}

std::string Server::short_link(std::string code, std::string location)
{
    // Built before the next line, which moves code away.
    std::string link = url("/" + code + "/");
    add_short_link(std::move(code), std::move(location));
    return link;
}

// Only the address is escaped; m_media keeps the plain path. answer() calls this with m_mutex
// held.
std::string Server::media_url(const std::string& media_path) const
{
    return url(encode_path(media_path));
}

// Builds the element shared by posts and episodes, with a direct media address rather than a uri.
// Callers must not hold m_mutex, as an empty id makes this call next_aweme_id, which takes it. A
// given id uses up no number.
json Server::list_element(json desc, const std::string& media_path, std::string aweme_id)
{
    return {{"aweme_id", aweme_id.empty() ? next_aweme_id() : std::move(aweme_id)},
            {"desc", std::move(desc)},
            {"video", {{"play_addr", {{"url_list", json::array({media_url(media_path)})}}}}}};
}

// The lock makes each number go out once. Ids that callers choose themselves are not compared with
// these numbers.
std::string Server::next_aweme_id()
{
    std::lock_guard lock(m_mutex);
    return std::to_string(m_next_id++);
}

// Picks the answer by path: first the fixed operations, then media, short links and pages.
// Something registered under an operation's path is therefore never reached. Lookups treat a
// missing parameter as an empty id.
void Server::answer(const Recorded& r, httplib::Response& response)
{
    if (r.method != "GET" && r.method != "HEAD") {
        send_status(response, 404, "not found");
        return;
    }

    // These two operations take m_mutex themselves, so they are dealt with before the lock below.
    if (r.path == posts_path) {
        answer_posts(r, response);
        return;
    }
    if (r.path == episodes_path) {
        answer_episodes(r, response);
        return;
    }

    // Held until the answer is filled in, because the iterators and the texts they lead to belong
    // to the shared maps.
    std::lock_guard lock(m_mutex);
    if (r.path == item_path) {
        // An unknown id is no error here: the list is empty and status_code is still 0, unlike the
        // user and collection operations.
        json list = json::array();
        if (const auto it = m_items.find(r.param("item_ids").value_or("")); it != m_items.end())
            list.push_back(it->second);
        send_json(response, {{"item_list", std::move(list)}, {"status_code", 0}});
    } else if (r.path == playback_path) {
        // Answers with a redirect to the media path; the client's next request then gets the bytes
        // from the media branch below.
        if (const auto it = m_playback.find(r.param("video_id").value_or("")); it != m_playback.end())
            send_redirect(response, media_url(it->second));
        else
            send_status(response, 404, "no such video");
    } else if (r.path == user_path) {
        // An unknown user is reported by a nonzero status_code in the JSON, with user_info left
        // out.
        if (const auto it = m_users.find(r.param("sec_uid").value_or("")); it != m_users.end())
            send_json(response, {{"user_info", it->second}, {"status_code", 0}});
        else
            send_json(response, {{"status_code", 2053}});
    } else if (r.path == collection_path) {
        if (const auto it = m_mixes.find(r.param("mix_id").value_or("")); it != m_mixes.end())
            send_json(response, {{"mix_info", it->second}, {"status_code", 0}});
        else
            send_json(response, {{"status_code", 2}});
    } else if (const auto media = m_media.find(r.path); media != m_media.end()) {
        response.status = 200;
        response.set_content(media->second, "video/mp4");
    } else if (const auto link = m_short_links.find(r.path); link != m_short_links.end()) {
        send_redirect(response, link->second);
    } else if (m_pages.count(r.path) != 0) {
        response.status = 200;
        response.set_content(std::string(share_page), "text/html; charset=utf-8");
    } else {
        send_status(response, 404, "not found");
    }
}

// aweme_list: the user's posts with min_cursor <= create time < max_cursor, oldest first, at
// most count of them.
void Server::answer_posts(const Recorded& r, httplib::Response& response) const
{
    const std::optional<std::string> sec_uid = r.param("sec_uid");
    const auto aid = number(r.param("aid"));
    const auto count = number(r.param("count"));
    const auto min_cursor = number(r.param("min_cursor"));
    const auto max_cursor = number(r.param("max_cursor"));
    // aid and _signature only have to be present, aid as a number; their values do not affect the
    // answer. A count of 0 is accepted and gives an empty list.
    if (!sec_uid || !r.param("_signature") || !aid || !count || *count < 0 || !min_cursor || !max_cursor) {
        send_status(response, 400, "posts: aid, count, sec_uid, min_cursor, max_cursor and _signature are needed");
        return;
    }

    json list = json::array();
    bool has_more = false;
    {
        // The elements are copied under the lock, which is released before the answer is put
        // together.
        std::lock_guard lock(m_mutex);
        if (const auto it = m_posts.find(*sec_uid); it != m_posts.end()) {
            for (const Post& post : it->second) {
                // The upper bound is exclusive, so neighbouring windows such as [100, 200) and
                // [200, 300) never list the same post twice.
                if (post.create_time_ms < *min_cursor || post.create_time_ms >= *max_cursor)
                    continue;
                // Tested before adding, so has_more means that a further matching post really
                // exists. With three matches, count 2 stops at the third and sets it, while count
                // 3 runs to the end and leaves it false.
                if (static_cast<std::int64_t>(list.size()) == *count) {
                    has_more = true;
                    break;
                }
                list.push_back(post.element);
            }
        }
    }
    // The cursors are the request's own, sent back unchanged. A user without posts gets an empty
    // list and status_code 0.
    send_json(response, {{"aweme_list", std::move(list)},
                         {"has_more", has_more},
                         {"min_cursor", *min_cursor},
                         {"max_cursor", *max_cursor},
                         {"status_code", 0}});
}

// aweme_list: episodes [cursor, cursor + count) in the order they were added; cursor: where the
// next page starts.
void Server::answer_episodes(const Recorded& r, httplib::Response& response) const
{
    const std::optional<std::string> mid = r.param("mix_id");
    const auto count = number(r.param("count"));
    const auto cursor = number(r.param("cursor"));
    // Negative values must be turned away here, since the casts to std::size_t below would make
    // them huge.
    if (!mid || !count || *count < 0 || !cursor || *cursor < 0) {
        send_status(response, 400, "episodes: mix_id, count and cursor are needed");
        return;
    }

    json list = json::array();
    std::size_t next = 0;
    std::size_t total = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_episodes.find(*mid); it != m_episodes.end()) {
            const std::vector<json>& episodes = it->second;
            total = episodes.size();
            // A cursor past the end is pulled back to total, which keeps total - from below from
            // wrapping.
            const std::size_t from = std::min(static_cast<std::size_t>(*cursor), total);
            // Count is limited to what is left before it is added, so a huge count cannot
            // overflow. With 5 episodes, cursor 3 and count 10 give next 5 and no more; count 1
            // gives next 4 and has_more true.
            next = from + std::min(static_cast<std::size_t>(*count), total - from);
            for (std::size_t i = from; i < next; ++i)
                list.push_back(episodes[i]);
        } else {
            // For a mix without episodes the cursor comes back unchanged, and has_more is false as
            // total is 0.
            next = static_cast<std::size_t>(*cursor);
        }
    }
    send_json(response,
              {{"aweme_list", std::move(list)}, {"cursor", next}, {"has_more", next < total}, {"status_code", 0}});
}

}  // namespace standin

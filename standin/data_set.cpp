/*
 * Reads a JSON data set and registers its videos, users and mixes with a Server, collecting a
 * share message for each. A single pass goes through the three lists in that order, adding an
 * entry's content before its short link and message. Clips are read from disk on first use and
 * kept for the length of the load. Any problem with the file ends the load with an exception, and
 * what was added to the server by then stays there.
 */
#include "standin/data_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace standin {
namespace {

using nlohmann::json;

// Made for one load: m_messages and m_clips build up as it goes, so a second load() would register
// everything again and return the messages twice. The server is held by reference and must outlive
// the loader.
class Loader {
public:
    Loader(Server& server, const std::filesystem::path& file) : m_server(server), m_file(file) {}

    std::vector<ShareMessage> load()
    {
        std::ifstream in(m_file, std::ios::binary);
        if (!in)
            fail("cannot be read");
        // Declared outside the try so that broken JSON gets a message of its own, apart from the
        // missing or mistyped members caught further down.
        json data;
        try {
            data = json::parse(in);
        } catch (const json::exception& e) {
            fail(std::string("is not JSON: ") + e.what());
        }
        // at() and get() throw json::exception for a missing or mistyped member, which becomes a
        // runtime_error naming the file. Errors from fail() are not of that type and pass through
        // with their own text.
        try {
            for (const json& video : list(data, "videos")) {
                const std::string aweme_id = video.at("aweme_id").get<std::string>();
                m_server.add_video(aweme_id, video.at("desc"), video.at("uri").get<std::string>(),
                                   clip(video.at("clip")));
                add_message("single", video, m_server.video_share(code(video), aweme_id));
            }
            for (const json& user : list(data, "users")) {
                const std::string sec_uid = user.at("sec_uid").get<std::string>();
                m_server.add_user(sec_uid, user.at("user_info"));
                int n = 0;
                for (const json& post : list(user, "posts")) {
                    // n counts every post, whichever way it is added below, so the number in the
                    // path is the post's position in the list: the second is "2.mp4".
                    const std::string media = "/video/" + sec_uid + "/" + std::to_string(++n) + ".mp4";
                    const std::int64_t time = noon_utc_ms(post.at("date").get<std::string>());
                    // The presence of a member decides, not its value: even "repeat": 1 gives the
                    // post a handler of its own.
                    if (post.contains("etag") || post.contains("repeat") || post.contains("first_address")) {
                        add_served_post(sec_uid, time, post, media);
                        continue;
                    }
                    if (!post.contains("aweme_id")) {
                        m_server.add_post(sec_uid, time, post.at("desc"), media, clip(post.at("clip")));
                        continue;
                    }
                    // A post of an id of its own: the same video listed by two users, say.
                    m_server.add_media(media, clip(post.at("clip")));
                    m_server.add_raw_post(
                        sec_uid, time,
                        {{"aweme_id", post.at("aweme_id").get<std::string>()},
                         {"desc", post.at("desc")},
                         {"create_time", time / 1000},
                         {"video", {{"play_addr", {{"url_list", json::array({m_server.url(media)})}}}}}});
                }
                add_message("user", user, m_server.user_share(code(user), sec_uid));
            }
            for (const json& mix : list(data, "mixes")) {
                const std::string mid = mix.at("mid").get<std::string>();
                m_server.add_mix(mid, mix.at("mix_info"));
                int n = 0;
                for (const json& episode : list(mix, "episodes")) {
                    // An episode without an id passes an empty one, which makes the server number
                    // it.
                    m_server.add_episode(mid, episode.at("desc"),
                                         "/video/mix/" + mid + "/" + std::to_string(++n) + ".mp4",
                                         clip(episode.at("clip")), episode.value("aweme_id", std::string()));
                }
                add_message("collection", mix, m_server.mix_share(code(mix), mid));
            }
        } catch (const json::exception& e) {
            fail(e.what());
        }
        return m_messages;
    }

private:
    // Being noreturn, it lets callers go on after a failed check as if the check had held, with no
    // return of their own.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("data set " + m_file.string() + ": " + what);
    }

    // A list member that may be left out.
    const json& list(const json& object, const char* name) const
    {
        // Static because a reference to it is returned, which has to stay valid after the call.
        static const json empty = json::array();
        // find() also gives end() on a value that is not an object, so such a value counts as
        // having no lists.
        const auto it = object.find(name);
        if (it == object.end())
            return empty;
        if (!it->is_array())
            fail(std::string("\"") + name + "\" is not a list");
        return *it;
    }

    // The code is required, unlike the texts around the link: without it at() throws and load()
    // reports the file.
    static std::string code(const json& entry) { return entry.at("share").at("code").get<std::string>(); }

    // Blanks are added only next to a text that is there: before "Look" with no after gives
    // "Look", a blank and the link, with nothing trailing.
    void add_message(const char* mode, const json& entry, const std::string& link)
    {
        const json& share = entry.at("share");
        std::string text = share.value("before", std::string());
        if (!text.empty())
            text += ' ';
        text += link;
        if (const std::string after = share.value("after", std::string()); !after.empty())
            text += ' ' + after;
        m_messages.push_back({mode, std::move(text)});
    }

    // A post whose clip is served by a handler of its own: repeated "repeat" times over, with an
    // ETag ("etag"), so that it answers ranges as a CDN does (each Range asked noted on stderr as
    // "# range: ..."); listed after an address that answers the status "first_address".
    void add_served_post(const std::string& sec_uid, std::int64_t time, const json& post, const std::string& path)
    {
        std::string bytes;
        const int repeat = post.value("repeat", 1);
        // The repeated video is built whole in memory, so the limit bounds its size: a 2 MB clip
        // repeated 3 times takes 6 MB.
        if (repeat < 1 || repeat > 4096)
            fail("\"repeat\" is not a whole number from 1 to 4096");
        for (int i = 0; i < repeat; ++i)
            bytes += clip(post.at("clip"));
        const std::string etag = post.value("etag", std::string());
        // 64 KiB every 2 ms, about 32 MB/s: slow enough that other connections have time to start.
        auto shared = std::make_shared<const std::string>(std::move(bytes));
        // The handler runs long after this call, so it holds the bytes through a shared pointer
        // and the ETag by copy, and nothing of the loader, which is gone by then.
        m_server.route(path, [shared, etag](const httplib::Request& request, httplib::Response& response) {
            if (request.has_header("Range"))
                std::fprintf(stderr, "# range: %s\n", request.get_header_value("Range").c_str());
            if (!etag.empty())
                response.set_header("ETag", etag);
            // Given the full size, httplib works out ranges itself and asks for the bytes by
            // offset and length.
            response.set_content_provider(shared->size(), "video/mp4",
                                          [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Sending less than asked is allowed: httplib calls
                                              // again from the new offset. A request for 150000
                                              // bytes goes out as 65536, 65536 and 18928. A failed
                                              // write returns false, which ends the transfer.
                                              const std::size_t count = std::min<std::size_t>(length, 64 * 1024);
                                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                              return sink.write(shared->data() + offset, count);
                                          });
        });
        // The order matters: the refusing address goes in first, so a client trying them in turn
        // meets the error before the address that works.
        json urls = json::array();
        // A missing "first_address" and a 0 both mean that the post has just its working address.
        if (const int status = post.value("first_address", 0); status != 0) {
            const std::string refused = path + ".refused";
            m_server.route(refused, [status](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.set_content("refused", "text/plain");
            });
            urls.push_back(m_server.url(refused));
        }
        urls.push_back(m_server.url(path));
        m_server.add_raw_post(sec_uid, time,
                              {{"desc", post.at("desc")},
                               {"create_time", time / 1000},
                               {"video", {{"play_addr", {{"url_list", urls}}}}}});
    }

    // The clip's bytes, read once however many entries use it.
    const std::string& clip(const json& name)
    {
        // The name as written is the key, so two spellings of the same file are read and kept
        // separately.
        const std::string relative = name.get<std::string>();
        if (const auto it = m_clips.find(relative); it != m_clips.end())
            return it->second;
        // An absolute name replaces the data file's directory instead of being joined to it.
        const std::filesystem::path path = m_file.parent_path() / relative;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            fail("clip " + path.string() + " cannot be read");
        // Reached only once the file has opened, so a failed clip leaves no entry. The reference
        // returned stays valid as more clips are added, because a std::map does not move its
        // elements.
        return m_clips[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Gives milliseconds since 1970-01-01 UTC: "1970-01-02" is 24 + 12 hours, so 129600000.
    std::int64_t noon_utc_ms(const std::string& date) const
    {
        int y = 0;
        unsigned m = 0, d = 0;
        char end = '\0';
        // The %c is there to catch trailing text: "2024-05-01" fills three fields and passes,
        // "2024-05-01x" fills four and is refused. Leading zeros are not required.
        if (std::sscanf(date.c_str(), "%d-%u-%u%c", &y, &m, &d, &end) != 3)
            fail("date \"" + date + "\" is not YYYY-MM-DD");
        const std::chrono::year_month_day parsed{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
        // Catches dates that have the right form but are not in the calendar, such as 2023-02-29.
        if (!parsed.ok())
            fail("date \"" + date + "\" does not exist");
        const auto noon = std::chrono::sys_days{parsed} + std::chrono::hours{12};
        return std::chrono::duration_cast<std::chrono::milliseconds>(noon.time_since_epoch()).count();
    }

    Server& m_server;
    std::filesystem::path m_file;
    std::map<std::string, std::string> m_clips;
    std::vector<ShareMessage> m_messages;
};

}  // namespace

// The loader lives only for this statement, so the clip cache is freed once the messages are
// returned.
std::vector<ShareMessage> load_data_set(Server& server, const std::filesystem::path& file)
{
    return Loader(server, file).load();
}

}  // namespace standin

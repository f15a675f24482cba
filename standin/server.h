#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/settings.h"

// An HTTPS stand-in for the Douyin service on 127.0.0.1: short links, the web API operations,
// playback and media, all on one host, answered from data that is registered while it runs.
// Its certificate is signed by a throwaway CA made at start; clients trust that CA's PEM file.
// It has no test-framework dependency, so a demo program can serve the same data.
namespace standin {

// One request as it arrived.
struct Recorded {
    std::string method;
    std::string path;  // decoded, without the query
    std::string query;  // the raw text after '?', empty when there is none
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as the client sent them

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The first parameter of exactly that name.
    std::optional<std::string> param(std::string_view name) const;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Serves on a background thread from construction to destruction. Every member is
// thread-safe, so data may be added or changed while clients are talking to it.
class Server {
public:
    Server();
    explicit Server(int port);  // 0: any free port
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string host() const;  // "127.0.0.1:PORT"
    std::string ca_file() const;  // PEM file of the CA to trust
    std::string url(std::string_view path) const;  // "https://" + host() + path

    // Settings that point every host at this server and trust its CA, with short time-outs.
    Settings settings(std::string folder_name) const;

    // GET path answers 200 with the bytes as video/mp4.
    void add_media(std::string path, std::string bytes);
    // GET "/" + code + "/" answers 302 with that location.
    void add_short_link(std::string code, std::string location);

    // The item answer for aweme_id; playback of uri redirects to /media/<uri>.mp4, which serves
    // the bytes; the video's share page /share/video/<aweme_id>/ answers 200.
    void add_video(std::string aweme_id, nlohmann::json desc, std::string uri, std::string bytes);
    // A short link to the video's share page; returns the short link's address.
    std::string video_share(std::string code, std::string aweme_id);

    void add_user(std::string sec_uid, nlohmann::json user_info);
    // One post with a play address on this server that serves the bytes. create_time_ms is
    // what the posts window filters on; the element's create_time is in seconds.
    void add_post(std::string sec_uid, std::int64_t create_time_ms, nlohmann::json desc, std::string media_path,
                  std::string bytes);
    void add_raw_post(std::string sec_uid, std::int64_t create_time_ms, nlohmann::json element);
    // A short link whose location holds sec_uid; returns the short link's address.
    std::string user_share(std::string code, std::string sec_uid);

    void add_mix(std::string mid, nlohmann::json mix_info);
    // Episodes are kept in the order they are added.
    void add_episode(std::string mid, nlohmann::json desc, std::string media_path, std::string bytes);
    void add_raw_episode(std::string mid, nlohmann::json element);
    // A short link whose location holds "detail/" + mid + "/?"; returns the short link's address.
    std::string mix_share(std::string code, std::string mid);

    // Any request to exactly this path (any method) goes to handler instead of the built-in
    // operations. It runs on a server thread without the data lock held.
    void route(std::string path, Handler handler);

    std::vector<Recorded> requests() const;  // every request, in arrival order
    std::vector<Recorded> requests_to(std::string_view path) const;
    void clear_requests();

private:
    struct Post {
        std::int64_t create_time_ms;
        nlohmann::json element;
    };

    void serve(const httplib::Request& request, httplib::Response& response);
    void answer_posts(const Recorded& request, httplib::Response& response) const;
    void answer_episodes(const Recorded& request, httplib::Response& response) const;
    std::string short_link(std::string code, std::string location);  // returns the link's address
    std::string media_url(const std::string& media_path) const;
    nlohmann::json list_element(nlohmann::json desc, const std::string& media_path);
    std::string next_aweme_id();

    std::filesystem::path m_folder;  // holds the PEM files; removed on destruction
    std::string m_ca_file;
    std::unique_ptr<httplib::SSLServer> m_http;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_listen_returned{false};

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_media;  // decoded path → bytes
    std::map<std::string, std::string> m_short_links;  // decoded path → location
    std::set<std::string> m_pages;  // decoded paths of share pages
    std::map<std::string, nlohmann::json> m_items;  // aweme_id → item_list element
    std::map<std::string, std::string> m_playback;  // play-address uri → media path
    std::map<std::string, nlohmann::json> m_users;
    std::map<std::string, std::vector<Post>> m_posts;  // sorted by create_time_ms
    std::map<std::string, nlohmann::json> m_mixes;
    std::map<std::string, std::vector<nlohmann::json>> m_episodes;
    std::map<std::string, Handler> m_routes;
    std::vector<Recorded> m_requests;
    std::int64_t m_next_id = 7200000000000000001;
};

}  // namespace standin

#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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

// What may go wrong with one answer when faults are injected.
enum class Fault {
    none,
    reset,  // a TCP reset before the head or in the middle of the body
    stall,  // nothing more sent for FaultPlan::stall (or until the client hangs up), then closed
    unavailable,  // 503 without Retry-After
    unavailable_retry_after,  // 503 with "Retry-After: 1"
    cut,  // Content-Length announced, fewer bytes sent, then a clean close
    slow,  // the whole answer, in small pieces with pauses
};
constexpr int fault_kinds = 7;
std::string_view fault_name(Fault fault);

// Faults drawn for each request: with probability rate one of the kinds other than none, all
// equally likely, from a generator seeded with seed, so a run can be told again.
struct FaultPlan {
    double rate = 0;  // 0: every request is answered as it should be
    std::uint64_t seed = 0;
    std::chrono::milliseconds stall{8000};  // longer than the clients' stall time-out
};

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

    // Settings that point every host at this server and trust its CA, with a short connect
    // time-out. A stall is 30 s without data, so that the pauses of a loaded machine never pass
    // for one; a test that stalls on purpose sets a shorter one.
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
    // what the posts window filters on; the element's create_time is in seconds. Its aweme_id is
    // the one given, else the next of the server's own.
    void add_post(std::string sec_uid, std::int64_t create_time_ms, nlohmann::json desc, std::string media_path,
                  std::string bytes, std::string aweme_id = {});
    void add_raw_post(std::string sec_uid, std::int64_t create_time_ms, nlohmann::json element);
    // A short link whose location holds sec_uid; returns the short link's address.
    std::string user_share(std::string code, std::string sec_uid);

    void add_mix(std::string mid, nlohmann::json mix_info);
    // Episodes are kept in the order they are added; aweme_id as for add_post.
    void add_episode(std::string mid, nlohmann::json desc, std::string media_path, std::string bytes,
                     std::string aweme_id = {});
    void add_raw_episode(std::string mid, nlohmann::json element);
    // A short link whose location holds "detail/" + mid + "/?"; returns the short link's address.
    std::string mix_share(std::string code, std::string mid);

    // Any request to exactly this path (any method) goes to handler instead of the built-in
    // operations. It runs on a server thread without the data lock held.
    void route(std::string path, Handler handler);

    // From now on each request draws a fault from plan (a rate of 0 turns them off again).
    void inject_faults(FaultPlan plan);
    // How many answers met each kind of fault, none included, indexed by Fault.
    std::array<std::int64_t, fault_kinds> fault_counts() const;

    // Whether requests are kept for requests() (the default). A server that runs for long with
    // nobody asking turns this off, or its memory grows with every request.
    void keep_requests(bool keep);

    std::vector<Recorded> requests() const;  // every request, in arrival order
    std::vector<Recorded> requests_to(std::string_view path) const;
    void clear_requests();

private:
    struct Post {
        std::int64_t create_time_ms;
        nlohmann::json element;
    };

    struct FaultDraw {
        Fault kind = Fault::none;
        bool early = false;  // before the head rather than in the body
        double where = 0;  // how far into the body, 0 to 1
    };

    void serve(const httplib::Request& request, httplib::Response& response);
    void answer(const Recorded& r, httplib::Response& response);
    FaultDraw draw_fault();  // with m_mutex held
    void apply_fault(FaultDraw fault, const httplib::Request& request, httplib::Response& response);
    void answer_posts(const Recorded& request, httplib::Response& response) const;
    void answer_episodes(const Recorded& request, httplib::Response& response) const;
    std::string short_link(std::string code, std::string location);  // returns the link's address
    std::string media_url(const std::string& media_path) const;
    nlohmann::json list_element(nlohmann::json desc, const std::string& media_path, std::string aweme_id);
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
    bool m_keep_requests = true;
    FaultPlan m_faults;
    std::mt19937_64 m_random;
    std::array<std::int64_t, fault_kinds> m_fault_counts{};
    std::int64_t m_next_id = 7200000000000000001;
};

}  // namespace standin

#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// The request header set: every request sends exactly this, except the first request of the
// single-video run, which goes out with the HTTP client's defaults only.
inline constexpr std::array<HeaderField, 1> headers{{
    {"User-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/102.0.0.0 Safari/537.36"},
}};

// Everything the program reads at start. Built once, then passed down by const reference and
// never changed, so workers can share it without locks.
struct Settings {
    std::string api_host = "www.iesdouyin.com";  // the service's web API
    std::string play_host = "aweme.snssdk.com";  // video playback
    std::string share_host = "v.douyin.com";  // short links of the sample share messages
    std::string post_signature;  // request signature sent with every posts query
    std::string folder_name;  // base folder, UTF-8, "/" as separator
    std::string ca_bundle;  // PEM file trusted instead of the system store
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{60};  // no byte received for this long ends a request
    long max_redirects = 20;

    // The fixed defaults, with VIDKEEP_API_HOST, VIDKEEP_PLAY_HOST, VIDKEEP_SHARE_HOST,
    // VIDKEEP_BASE_DIR and CURL_CA_BUNDLE taking their place where set and not empty.
    static Settings from_environment();
};

// The default request-signature token of the posts query: 147 characters of letters, digits,
// ".", "-" and "_".
extern const std::string_view default_post_signature;

// The base folder when VIDKEEP_BASE_DIR is not set: "C:/video" on Windows, "$HOME/video"
// elsewhere (there are no drive letters there).
std::string default_folder_name();

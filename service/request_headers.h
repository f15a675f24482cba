#pragma once

#include <array>
#include <string_view>

struct RequestHeader {
    std::string_view name;
    std::string_view value;
};

// The request header set: every request sends exactly this, except the first request of the
// single-video run, which goes out with the HTTP client's defaults only.
inline constexpr std::array<RequestHeader, 1> headers{{
    {"User-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/102.0.0.0 Safari/537.36"},
}};

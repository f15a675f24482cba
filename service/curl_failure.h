#pragma once

// What a failed transfer is called in the user's line, from libcurl's own code for it.

#include <curl/curl.h>

#include <string>

// Throws the RunError for code, a failure of a request for url: naming its host, with detail
// (libcurl's own message) in brackets, transient where another try may mend it. https: url is an
// https address. head_whole: the final response's head was in whole when it failed.
[[noreturn]] void throw_transfer_failure(CURLcode code, const std::string& url, bool https, const std::string& detail,
                                         bool head_whole);

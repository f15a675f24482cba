#pragma once

// What a failed transfer is called in the user's line, from libcurl's own code for it.

#include <curl/curl.h>

#include <functional>
#include <string>

// Throws the RunError for code, a failure of a request for url: naming its host, with what went
// wrong in brackets (curl_words: plain words and the code, detail being libcurl's own message),
// transient where another try may mend it, with advice where the user can do something. https:
// url is an https address. head_whole: the final response's head was in whole when it failed.
// os_error: CURLINFO_OS_ERRNO's value.
[[noreturn]] void throw_transfer_failure(CURLcode code, const std::string& url, bool https, const std::string& detail,
                                         bool head_whole, long os_error = 0);

// Runs fail_fn, which may throw the RunError of a failure that lies with the proxy, quoting
// detail, libcurl's message for code: the quote becomes curl_words, and the advice is to check
// the proxy.
void in_proxy_words(CURLcode code, const std::string& detail, long os_error, const std::function<void()>& fail_fn);

#pragma once

#include <optional>
#include <string>
#include <string_view>

class HttpClient;

// The link inside a share message: from the leftmost ASCII letter of a run of letters directly
// followed by "://", up to the next Unicode white space or the end of the message.
std::optional<std::string> extract_link(std::string_view message);

// The digits after the last "video/" that has digits after it, in a video page address.
std::optional<std::string> video_id_from(std::string_view address);

// The run of letters, digits, "_" and "-" after the first "sec_uid=" (any letter case) that
// starts with one of them.
std::optional<std::string> sec_uid_from(std::string_view location);

// The text between the first "detail/" (any letter case) that has a "/?" after it on the same
// line, and that "/?".
std::optional<std::string> mix_id_from(std::string_view location);

// What a resolved address is the page of, as the three rules above read it: a collection's
// (mix_id_from), a video's (video_id_from), a user's (sec_uid_from), tried in that order; none
// when no rule finds its id.
enum class PageKind { none, video, user, collection };
PageKind page_kind(std::string_view address);

// Following style: GET the link with the client's default headers only, redirects followed to
// the end; the address of the final response, whatever its status.
std::string resolve_following(HttpClient& client, const std::string& link);

// Location style: GET the link with the request headers, redirects not followed; the value of
// the response's location header. No such header: RunError("'location'").
std::string resolve_location(HttpClient& client, const std::string& link);

// The link of a share message; none ends the run.
std::string link_of(std::string_view message);

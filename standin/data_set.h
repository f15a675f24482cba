#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "standin/server.h"

namespace standin {

// A share message that leads to something in a data set, and the vidkeep-cli mode it is for
// ("single", "user" or "collection").
struct ShareMessage {
    std::string mode;
    std::string text;
};

// Adds a data set to server: a JSON file (demo/data/demo.json shows the form) with
//   "videos": [{share, aweme_id, uri, desc, clip}],
//   "users": [{share, sec_uid, user_info, posts: [{date, desc, clip, [repeat], [etag], [first_address]}]}],
//   "mixes": [{share, mid, mix_info, episodes: [{desc, clip}]}],
// where share is {code, before, after}: the message is before, a blank, the short link
// "https://" + host + "/" + code + "/" and, unless after is empty, a blank and after. A clip is
// an MP4 file named relative to the data file; date is "YYYY-MM-DD", the post's time being noon
// UTC that day, so it falls into the same month in every time zone unless it is a month's
// first or last day. A post with repeat has its clip that many times over as its video, one with
// etag is served with that ETag and answers ranges (each noted on stderr), and one with
// first_address is listed after an address answering that status. A post or an episode may give
// its "aweme_id"; else the server numbers it, in the file's order (so an entry added to a file
// renumbers those after it). Returns the share messages in the file's order.
// Throws std::runtime_error naming the file and what is wrong with it.
std::vector<ShareMessage> load_data_set(Server& server, const std::filesystem::path& file);

}  // namespace standin

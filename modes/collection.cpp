#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "modes/destination.h"
#include "modes/failure_advice.h"
#include "modes/lists_ahead.h"
#include "modes/modes.h"
#include "modes/video_queue.h"
#include "modes/video_saving.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/share_link.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/run_folder.h"
#include "storage/saved_videos.h"

namespace {

// What tells an episode from the others listed in the run: a hash of its id, or for one without
// an id of its description and address as the answer gave them. A hash, so that what is kept of
// each episode stays small however long the answer's texts.
std::size_t episode_key(const Post& episode)
{
    if (!episode.aweme_id.empty())
        return std::hash<std::string>{}("i" + episode.aweme_id);
    std::string key = "d";
    for (const TextOrError* text : {&episode.desc, &episode.url}) {
        for (const std::string* part : {&text->value, &text->error})
            key += std::to_string(part->size()) + ":" + *part;
    }
    return std::hash<std::string>{}(key);
}

RunOutcome download(const Settings& settings, RunSink& sink, std::string_view url)
{
    // Before any request: an archive that cannot be used ends the run at once.
    const auto archive = open_archive(settings);
    HttpClient client(settings);
    watch_transfers(client, sink, settings);
    const std::string location = resolve_location(client, link_of(url));
    const auto mid = mix_id_from(location);
    if (!mid)
        throw_not_this_tab(location, "跳转地址里没有合集编号（" + location + "）");

    Api api(client, settings);
    const MixInfo mix = api.collection(*mid);
    // Written so that no episode count, however large, overflows.
    const std::int64_t page =
        mix.episode_count <= 0 ? 0 : mix.episode_count / 10 + (mix.episode_count % 10 != 0 ? 1 : 0);
    sink.print_log("用户名称：" + mix.author + "，合集名称：" + mix.mix_name + "，一共" +
                   std::to_string(mix.episode_count) + "集");

    const RunFolder save_dir =
        create_destination(settings, run_folder_name(clean_name(mix.author) + "-" + clean_name(mix.mix_name)));
    sink.print_log("此合集保存路径：" + save_dir.path());

    const auto names = FolderVideos::open(save_dir);
    VideoQueue videos(settings, sink, client, archive.get());
    videos.expect(mix.episode_count);
    ListsAhead pages(sink, videos, page, [&](std::int64_t p) { return api.episodes(*mid, 10 * p); });
    std::unordered_set<std::size_t> listed;  // every episode the pages listed so far
    try {
        for (std::int64_t p = 0; p < page; ++p) {
            if (sink.stop_requested()) {
                videos.log_stop();
                break;
            }
            const std::vector<Post> episodes = pages.take(p);
            // A page that lists no episode is the end of the collection, whatever count it
            // claimed: a count far too large must not have the run ask for empty pages for ever.
            if (episodes.empty())
                break;
            // So is a page that lists only episodes listed before: a server answering every
            // cursor with the same page would have the run page for ever.
            bool anything_new = false;
            for (const Post& episode : episodes)
                anything_new = listed.insert(episode_key(episode)).second || anything_new;
            if (!anything_new)
                break;
            for (std::size_t i = 0; i < episodes.size(); ++i) {
                if (sink.stop_requested()) {
                    videos.log_stop();
                    break;
                }
                // Episode numbers come from the page and the place in it, never from the answer.
                if (i >= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - 10 * p))
                    throw RunError("合集第 " + std::to_string(p + 1) + " 页列出的视频太多");
                const std::int64_t curr_video = 10 * p + static_cast<std::int64_t>(i) + 1;
                std::string desc;
                std::string video_url;
                try {
                    desc = episodes[i].desc.get();
                    video_url = episodes[i].url.get();
                } catch (...) {
                    videos.unreadable("第" + std::to_string(curr_video) + "集" +
                                          (episodes[i].aweme_id.empty() ? "" : "（" + episodes[i].aweme_id + "）"),
                                      std::current_exception());
                    continue;
                }
                // Numbered where another video has the name (a collection listing one episode
                // number twice, or an episode saved before under that number), as in the user run.
                const std::string video_name = names->claim(
                    fit_video_name("第" + std::to_string(curr_video) + "集-" + clean_name(desc)), episodes[i].aweme_id);
                if (videos.already_saved(episodes[i].aweme_id, video_name))
                    continue;  // its episode number is taken all the same
                pages.ask_ahead(p + 1);
                if (!videos.submit("开始下载 " + video_name, {video_url, episodes[i].mirrors, &save_dir, video_name,
                                                              episodes[i].aweme_id, names})) {
                    videos.log_stop();
                    break;
                }
            }
        }
    } catch (...) {
        videos.fail(std::current_exception());  // after the videos listed before
    }
    videos.finish();
    videos.log_failures();
    videos.log("下载任务已结束 :)");
    return videos.refused() ? RunOutcome::failed : RunOutcome::succeeded;
}

}  // namespace

RunOutcome collection_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    sink.clear_stop_request();
    return whole_run(sink, [&] { return download(settings, sink, url); });
}

#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "modes/account_record.h"
#include "modes/account_runs.h"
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

// Every page of the collection mid, saved into the folder named after its author and name (into,
// for an update of the library: the folder whatever the names are now); saved gets the count.
RunOutcome save_episodes(const Settings& settings, RunSink& sink, HttpClient& client, DownloadArchive* archive,
                         const std::string& mid, const RunFolder* into, long& saved)
{
    Api api(client, settings);
    const MixInfo mix = api.collection(mid);
    // Written so that no episode count, however large, overflows.
    const std::int64_t page =
        mix.episode_count <= 0 ? 0 : mix.episode_count / 10 + (mix.episode_count % 10 != 0 ? 1 : 0);
    sink.print_log("用户名称：" + mix.author + "，合集名称：" + mix.mix_name + "，一共" +
                   std::to_string(mix.episode_count) + "集");

    const RunFolder save_dir =
        into != nullptr
            ? into->duplicate()
            : create_destination(settings, run_folder_name(clean_name(mix.author) + "-" + clean_name(mix.mix_name)));
    sink.print_log("此合集保存路径：" + save_dir.path());
    AccountRecord record(save_dir, LibraryRecord::Kind::collection, mid, mix.author, mix.mix_name);

    const auto names = FolderVideos::open(save_dir);
    bool stopped = false;
    VideoQueue videos(settings, sink, client, archive);
    const auto stop = [&] {
        stopped = true;
        videos.log_stop();
    };
    videos.expect(mix.episode_count);
    ListsAhead pages(sink, videos, page, [&](std::int64_t p) { return api.episodes(mid, 10 * p); });
    std::unordered_set<std::size_t> listed;  // every episode the pages listed so far
    try {
        for (std::int64_t p = 0; p < page; ++p) {
            if (sink.stop_requested()) {
                stop();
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
                    stop();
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
                if (videos.already_saved(episodes[i].aweme_id, video_name, *names))
                    continue;  // its episode number is taken all the same
                pages.ask_ahead(p + 1);
                if (!videos.submit("开始下载 " + video_name, {video_url, episodes[i].mirrors, &save_dir, video_name,
                                                              episodes[i].aweme_id, names})) {
                    stop();
                    break;
                }
            }
        }
    } catch (...) {
        videos.fail(std::current_exception());  // after the videos listed before
    }
    videos.finish();
    videos.log_failures();
    saved = videos.saved();
    videos.log("下载任务已结束 :)");
    if (videos.refused())
        return RunOutcome::failed;
    if (!stopped)
        record.ended_whole(settings, std::nullopt);
    return RunOutcome::succeeded;
}

// The run from its share message url on, or for an update from target's account on.
RunOutcome download(const Settings& settings, RunSink& sink, std::string_view url, const AccountTarget* target,
                    long& saved)
{
    // Before any request: an archive that cannot be used ends the run at once.
    const auto archive = open_archive(settings);
    HttpClient client(settings);
    watch_transfers(client, sink, settings);
    if (target != nullptr)
        return save_episodes(settings, sink, client, archive.get(), target->id, target->folder, saved);
    const std::string location = resolve_location(client, link_of(url));
    const auto mid = mix_id_from(location);
    if (!mid)
        throw_not_this_tab(location, "跳转地址里没有合集编号（" + location + "）");
    return save_episodes(settings, sink, client, archive.get(), *mid, nullptr, saved);
}

}  // namespace

RunOutcome collection_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    sink.clear_stop_request();
    long saved = 0;
    return whole_run(sink, [&] { return download(settings, sink, url, nullptr, saved); });
}

RunOutcome collection_update(const Settings& settings, RunSink& sink, const AccountTarget& target, long& saved)
{
    return guarded_run(sink, [&] { return download(settings, sink, {}, &target, saved); });
}

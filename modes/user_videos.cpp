#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "modes/account_record.h"
#include "modes/account_runs.h"
#include "modes/destination.h"
#include "modes/failure_advice.h"
#include "modes/lists_ahead.h"
#include "modes/modes.h"
#include "modes/video_queue.h"
#include "modes/time_points.h"
#include "modes/video_saving.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/share_link.h"
#include "service/text_rules.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/run_folder.h"
#include "storage/saved_videos.h"

namespace {

// A post's description as a file name: without "?", line feeds and ":", then cleaned.
std::string video_name_of(const std::string& desc)
{
    std::string name;
    for (char c : desc)
        if (c != '?' && c != '\n' && c != ':')
            name += c;
    return clean_name(name);
}

// The user's posts of the months asked for, saved into the user's folder (into, for an update of
// the library: the folder whatever the user's nickname is now); saved gets the count.
RunOutcome save_posts(const Settings& settings, RunSink& sink, HttpClient& client, DownloadArchive* archive,
                      MonthSpan months, const std::string& sec_uid, const RunFolder* into, long& saved)
{
    Api api(client, settings);
    const UserInfo user = api.user(sec_uid);
    sink.show_user(user.nickname, user.aweme_count);
    sink.print_log("用户昵称:" + user.nickname + "，粉丝量：" + user.follower_count + "，点赞量：" +
                   user.total_favorited + "，签名：" + user.signature);
    if (settings.options.months.is_set())
        sink.print_log(months_line(months));

    const RunFolder folder =
        into != nullptr ? into->duplicate() : create_destination(settings, run_folder_name(clean_name(user.nickname)));
    AccountRecord record(folder, LibraryRecord::Kind::user, sec_uid, user.nickname);

    long count = 0;  // videos met, for the start lines and the fallback names
    const auto names = FolderVideos::open(folder);
    bool stopped = false;
    VideoQueue videos(settings, sink, client, archive);
    const auto stop = [&] {
        stopped = true;
        videos.log_stop();
    };
    // The profile's count, as the user tab shows it; at most 18 digits always fit.
    const std::optional<std::uint64_t> posted = parse_decimal(user.aweme_count, 18);
    videos.expect(posted ? std::optional<std::int64_t>(static_cast<std::int64_t>(*posted)) : std::nullopt);
    const std::vector<std::int64_t> timepool = month_window_starts_ms(months.first, months.last);
    ListsAhead windows(sink, videos, static_cast<std::int64_t>(timepool.size()) - 1, [&](std::int64_t w) {
        const auto i = static_cast<std::size_t>(w);
        return api.posts(sec_uid, timepool[i], timepool[i + 1]);
    });
    try {
        for (std::size_t w = 0; w + 1 < timepool.size(); ++w) {
            if (sink.stop_requested()) {
                stop();
                break;
            }
            const std::vector<Post> posts = windows.take(static_cast<std::int64_t>(w));
            for (const Post& post : posts) {
                if (sink.stop_requested()) {
                    stop();
                    break;
                }
                ++count;
                std::string video_url;
                std::string desc;
                try {
                    video_url = post.url.get();
                    desc = post.desc.get();
                } catch (...) {
                    videos.unreadable("第" + std::to_string(count) + "个视频" +
                                          (post.aweme_id.empty() ? "" : "（" + post.aweme_id + "）"),
                                      std::current_exception());
                    continue;
                }
                // The name the folder's index gives the video; else numbered where another video
                // has the name (an earlier one of the run, skipped ones too, or one saved before),
                // so that every run of the same list names each video alike.
                const std::string video_name =
                    names->claim(fit_video_name_or(video_name_of(desc),
                                                   clean_name(user.nickname) + "的无名称视频" + std::to_string(count)),
                                 post.aweme_id);
                if (videos.already_saved(post.aweme_id, video_name, *names))
                    continue;  // counted all the same, so names stay as without the archive
                windows.ask_ahead(static_cast<std::int64_t>(w) + 1);
                if (!videos.submit("开始下载第" + std::to_string(count) + "个视频：" + video_name,
                                   {video_url, post.mirrors, &folder, video_name, post.aweme_id, names})) {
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
    // The videos saved in this run, not those met: a refused one is not counted.
    saved = videos.saved();
    videos.log("已下载了" + std::to_string(saved) + "个视频");
    if (videos.refused())
        return RunOutcome::failed;
    if (!stopped)
        record.ended_whole(settings, months);
    return RunOutcome::succeeded;
}

// The run from its share message url on, or for an update from target's account on.
RunOutcome download(const Settings& settings, RunSink& sink, std::string_view url, const AccountTarget* target,
                    long& saved)
{
    // Before any request: a range of no month, or an archive that cannot be used, ends the run at
    // once.
    const MonthSpan months = user_run_months(settings);
    const auto archive = open_archive(settings);
    HttpClient client(settings);
    watch_transfers(client, sink, settings);
    if (target != nullptr)
        return save_posts(settings, sink, client, archive.get(), months, target->id, target->folder, saved);
    const std::string location = resolve_location(client, link_of(url));
    const auto sec_uid = sec_uid_from(location);
    if (!sec_uid)
        throw_not_this_tab(location, "跳转地址里没有用户编号 sec_uid（" + location + "）");
    return save_posts(settings, sink, client, archive.get(), months, *sec_uid, nullptr, saved);
}

}  // namespace

RunOutcome user_videos_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    sink.clear_stop_request();
    long saved = 0;
    return whole_run(sink, [&] { return download(settings, sink, url, nullptr, saved); });
}

RunOutcome user_videos_update(const Settings& settings, RunSink& sink, const AccountTarget& target, long& saved)
{
    return guarded_run(sink, [&] { return download(settings, sink, {}, &target, saved); });
}

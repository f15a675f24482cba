#include <optional>
#include <string>

#include "modes/modes.h"
#include "modes/video_saving.h"
#include "modes/size_text.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/share_link.h"
#include "storage/download_archive.h"
#include "storage/file_names.h"
#include "storage/run_folder.h"
#include "storage/saved_videos.h"
#include "storage/video_file.h"

namespace {

RunOutcome download(const Settings& settings, RunSink& sink, std::string_view url)
{
    // Before any request: an archive that cannot be used ends the run at once.
    const auto archive = open_archive(settings);
    const RunFolder folder = open_folder(settings.folder_name);
    const std::string link = link_of(url);
    HttpClient client(settings);
    watch_transfers(client, sink, settings);
    const std::string final_address = resolve_following(client, link);
    const auto aweme_id = video_id_from(final_address);
    if (!aweme_id)
        throw RunError("链接 " + link + " 打开的不是视频页面（" + final_address + "）");

    Api api(client, settings);
    const Item item = api.item(*aweme_id);
    const auto names = FolderVideos::open(folder);
    const std::string video_name =
        names->claim(fit_video_name_or(clean_name(item.desc), "无名称视频" + clean_name(item.uri)), *aweme_id);

    // The body goes into the file piece by piece as it arrives, never held whole in memory.
    const LineFn to_log = [&sink](const std::string& line) { sink.print_log(line); };
    if (already_saved(archive.get(), *aweme_id, video_name, to_log))
        return RunOutcome::succeeded;
    PlacedVideos placed;
    const std::optional<std::uint64_t> size = save_video(
        client, sink, settings, {api.playback_url(item.uri), item.mirrors, &folder, video_name, *aweme_id, names},
        single_video_rules, to_log, true, [&](std::unique_ptr<VideoFile> file) {
            std::vector<WholeVideo> whole;
            whole.push_back({std::move(file), names, *aweme_id});
            placed = put_in_place(whole, archive.get());
        });
    if (placed.failure)
        std::rethrow_exception(placed.failure);
    if (!placed.videos.empty() && placed.videos[0].failure)
        std::rethrow_exception(placed.videos[0].failure);
    if (!placed.videos.empty() && placed.videos[0].moved)
        sink.print_log(moved_line(video_name, placed.videos[0].name));
    sink.print_log("视频[" + video_name + "]下载完成，大小：" + mib_text(size.value_or(0)) + "MB");
    return RunOutcome::succeeded;
}

}  // namespace

RunOutcome single_video_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    return whole_run(sink, [&] { return download(settings, sink, url); });
}

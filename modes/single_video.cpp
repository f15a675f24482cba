#include <exception>
#include <optional>
#include <string>

#include "modes/destination.h"
#include "modes/failure_advice.h"
#include "modes/modes.h"
#include "modes/video_saving.h"
#include "modes/size_text.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/share_link.h"
#include "storage/download_archive.h"
#include "storage/committer.h"
#include "storage/file_names.h"
#include "storage/other_programs.h"
#include "storage/run_folder.h"
#include "storage/saved_videos.h"
#include "storage/video_file.h"

namespace {

// What the committer tells of the run's one video, and its waits on other programs (the folder's
// lock another process holds): told as lines of the run, ended by a stop or a hard interrupt.
class OneVideo
    : public Committer::Report
    , public WaitWatch {
public:
    explicit OneVideo(RunSink& sink) : m_sink(sink) {}

    void log(std::uint64_t, const std::string& line) override { m_sink.print_log(line); }
    void waiting(const std::string& line) override { m_sink.print_log(line); }
    bool given_up() const override { return m_sink.stop_requested() || m_sink.interrupted(); }
    void placed(std::uint64_t, const std::string&, const PlacedVideo& placed) override { m_placed = placed; }
    void failed(std::uint64_t, const std::exception_ptr& failure) override { m_failure = failure; }

    // Throws what kept the video from its place, if anything did.
    void throw_failure() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_placed.failure)
            std::rethrow_exception(m_placed.failure);
    }

private:
    RunSink& m_sink;
    PlacedVideo m_placed;
    std::exception_ptr m_failure;
};

RunOutcome download(const Settings& settings, RunSink& sink, std::string_view url)
{
    // Before any request: an archive that cannot be used ends the run at once.
    const auto archive = open_archive(settings);
    const RunFolder folder = open_destination(settings);
    const std::string link = link_of(url);
    HttpClient client(settings);
    watch_transfers(client, sink, settings);
    const std::string final_address = resolve_following(client, link);
    const auto aweme_id = video_id_from(final_address);
    if (!aweme_id)
        throw_not_this_tab(final_address, "链接 " + link + " 打开的不是视频页面（" + final_address + "）");

    Api api(client, settings);
    const Item item = api.item(*aweme_id);
    const auto names = FolderVideos::open(folder);
    const std::string video_name =
        names->claim(fit_video_name_or(clean_name(item.desc), "无名称视频" + clean_name(item.uri)), *aweme_id);

    // The body goes into the file piece by piece as it arrives, never held whole in memory.
    const LineFn to_log = [&sink](const std::string& line) { sink.print_log(line); };
    if (already_saved(archive.get(), *aweme_id, video_name, to_log,
                      settings.options.skip_saved && names->holds_saved(*aweme_id)))
        return RunOutcome::succeeded;
    // Put in place as the batch runs put theirs: the process's end keeps it once it is whole.
    OneVideo told(sink);
    Committer committer(archive.get(), 1, true, told, &told);
    const std::optional<std::uint64_t> size = save_video(
        client, sink, settings, {api.playback_url(item.uri), item.mirrors, &folder, video_name, *aweme_id, names},
        single_video_rules, to_log, true, [&](std::unique_ptr<VideoFile> file) {
            committer.hand_over(0, {std::move(file), names, *aweme_id}, video_name, to_log);
        });
    committer.wait_idle([&sink] { sink.tick(); });
    told.throw_failure();
    sink.print_log("视频[" + video_name + "]下载完成，大小：" + mib_text(size.value_or(0)) + "MB");
    return RunOutcome::succeeded;
}

}  // namespace

RunOutcome single_video_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    // The lambda captures by reference, which holds because whole_run calls it before returning.
    return whole_run(sink, [&] { return download(settings, sink, url); });
}

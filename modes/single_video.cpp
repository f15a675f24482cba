#include <optional>
#include <string>

#include "modes/modes.h"
#include "modes/run_common.h"
#include "modes/size_text.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/share_link.h"
#include "storage/file_names.h"
#include "storage/video_file.h"

namespace {

std::optional<std::uint64_t> whole_number(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

void download(const Settings& settings, RunSink& sink, std::string_view url)
{
    const RunFolder folder = open_folder(settings.folder_name);
    const std::string link = link_of(url);
    HttpClient client(settings);
    watch_transfers(client, sink);
    const std::string final_address = resolve_following(client, link);
    const auto aweme_id = video_id_from(final_address);
    if (!aweme_id)
        throw RunError("链接 " + link + " 打开的不是视频页面（" + final_address + "）");

    Api api(client, settings);
    const Item item = api.item(*aweme_id);
    std::string video_name = clean_name(item.desc);
    if (video_name.empty())
        video_name = "无名称视频" + clean_name(item.uri);
    video_name = fit_video_name(video_name);

    // The file is made only once the playback answer has come with status 200, and the body
    // goes into it piece by piece as it arrives, never held whole in memory.
    std::optional<VideoFile> file;
    const std::string playback = api.playback_url(item.uri);
    ResponseHead head;
    {
        VideoProgress progress(client, sink);
        head = client.stream(
            playback, RequestOptions{},
            [&](const ResponseHead& h) {
                if (h.status == 200)
                    file.emplace(folder, video_name);
            },
            [&](std::string_view piece) {
                if (file)
                    file->write(piece);
            });
    }
    if (!file)
        throw RunError("视频服务器返回 HTTP " + std::to_string(head.status) + "，视频没有保存（" + head.url + "）");
    require_delimited(head, video_name);

    // A body shorter than its content-length never gets here (the client fails on it); an
    // answer without content-length (a chunked one) is whole once the transfer has ended.
    const auto length = whole_number(head.header("content-length"));
    if (length && *length != file->size())
        throw RunError("视频数据不完整：应有 " + std::to_string(*length) + " 字节，只收到 " +
                       std::to_string(file->size()) + " 字节");
    file->commit();
    sink.print_log("视频[" + video_name + "]下载完成，大小：" + mib_text(length.value_or(file->size())) + "MB");
}

}  // namespace

void single_video_run(const Settings& settings, RunSink& sink, std::string_view url)
{
    guarded_run(sink, [&] { download(settings, sink, url); });
}

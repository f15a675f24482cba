#include "modes/video_saving.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "modes/modes.h"
#include "modes/video_answer.h"
#include "service/http_client.h"
#include "service/retry.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/download_archive.h"
#include "storage/video_file.h"

namespace {

// Thrown from the body callback to end the transfer of an answer that is not a video.
struct SkipBody {};

void watch_interrupts(HttpClient& client, RunSink& sink)
{
    client.set_progress([&sink](std::uint64_t, std::optional<std::uint64_t>) { return !sink.interrupted(); });
}

// Retries as the user asked for them; a stop or a hard interrupt ends a wait.
RetryPlan retry_plan(const Settings& settings, RunSink& sink, LineFn announce)
{
    RetryPlan plan;
    plan.retries = settings.options.retries;
    plan.announce = std::move(announce);
    plan.cancelled = [&sink] { return sink.stop_requested() || sink.interrupted(); };
    return plan;
}

}  // namespace

std::unique_ptr<DownloadArchive> open_archive(const Settings& settings)
{
    if (settings.options.archive.empty())
        return nullptr;
    return std::make_unique<DownloadArchive>(settings.options.archive);
}

bool already_saved(const DownloadArchive* archive, const std::string& aweme_id, const std::string& video_name,
                   const std::function<void(const std::string&)>& log)
{
    if (archive == nullptr || aweme_id.empty() || !archive->contains(aweme_id))
        return false;
    log("已下载过，跳过：" + video_name);
    return true;
}

void watch_transfers(HttpClient& client, RunSink& sink, const Settings& settings, LineFn announce)
{
    watch_interrupts(client, sink);
    if (!announce)
        announce = [&sink](const std::string& line) { sink.print_log(line); };
    client.set_retry_plan(retry_plan(settings, sink, std::move(announce)));
}

VideoProgress::VideoProgress(HttpClient& client, RunSink& sink) : m_client(client), m_sink(sink)
{
    client.set_progress(
        [&sink, steps = ByteSteps()](std::uint64_t received, std::optional<std::uint64_t> total) mutable {
            sink.progress(received, total);
            if (const std::uint64_t arrived = steps.step(received))
                sink.video_bytes(arrived);
            return !sink.interrupted();
        });
}

VideoProgress::~VideoProgress()
{
    watch_interrupts(m_client, m_sink);
}

std::optional<std::uint64_t> save_video(HttpClient& client, RunSink& sink, const Settings& settings,
                                        const VideoTarget& video, const SaveRules& rules, const LineFn& log,
                                        bool progress)
{
    const std::string& video_name = video.name;
    std::string refusal;  // why the last answer is not a video
    ResponseHead head;
    std::uint64_t saved = 0;

    // One try: true when what it got is final (saved, or not a video), false for a transient
    // status worth another try.
    const auto attempt = [&](std::string* fault, const ResponseHead** fault_head) {
        std::optional<VideoFile> file;
        if (rules.file_made == SaveRules::FileMade::before_request)
            file.emplace(*video.folder, video_name);
        refusal.clear();
        head = {};
        DeclaredLength length;
        std::uint64_t received = 0;
        {
            std::optional<VideoProgress> told;
            if (progress)
                told.emplace(client, sink);
            try {
                client.stream(
                    video.url, RequestOptions{},
                    [&](const ResponseHead& h) {
                        head = h;
                        length = declared_length(h);
                        refusal = not_a_video(h, length);
                        if (!refusal.empty())
                            return;
                        if (length.bytes && *length.bytes > settings.max_video_bytes)
                            throw RunError("视频[" + video_name + "]有 " + std::to_string(*length.bytes) +
                                           " 字节，超过 " + std::to_string(settings.max_video_bytes) +
                                           " 字节的上限，没有保存");
                        if (!file)
                            file.emplace(*video.folder, video_name);
                    },
                    [&](std::string_view piece) {
                        received += piece.size();
                        if (!refusal.empty()) {
                            if (received > unwanted_body_limit)
                                throw SkipBody{};
                            return;
                        }
                        if (received > settings.max_video_bytes || (length.bytes && received > *length.bytes))
                            throw RunError("视频[" + video_name + "]的数据超过了" +
                                           (length.bytes ? "它标明的 " + std::to_string(*length.bytes)
                                                         : "上限 " + std::to_string(settings.max_video_bytes)) +
                                           " 字节，没有保存");
                        file->write(piece);
                    });
            } catch (const SkipBody&) {
                // The rest of an answer that is not a video is not worth reading.
            }
        }
        if (!refusal.empty())
            client.drop_connections();  // what the answer left on its connection is never read
        if (transient_status(head.status)) {
            *fault = "视频[" + video_name + "]的地址返回 HTTP " + std::to_string(head.status);
            *fault_head = &head;
            return false;  // its temporary file goes with file
        }
        if (refusal.empty() && length.bytes && received != *length.bytes)
            refusal = "应有 " + std::to_string(*length.bytes) + " 字节，收到 " + std::to_string(received) + " 字节";
        if (refusal.empty() && !head.delimited)
            throw RunError("视频[" + video_name + "]的回复没有标明长度，无法确认数据完整，没有保存");
        if (refusal.empty()) {
            file->commit();
            saved = received;
        }
        return true;  // a refused answer's temporary file goes with file; an earlier video stays
    };

    with_retries(retry_plan(settings, sink,
                            [&](const std::string& line) {
                                log(line.starts_with("视频[") ? line : "视频[" + video_name + "]" + line);
                            }),
                 attempt);

    if (refusal.empty())
        return saved;
    const bool bad_status = head.status != 200;
    if (rules.not_a_video == SaveRules::NotAVideo::ends_run) {
        if (bad_status)
            throw RunError("视频服务器返回 " + refusal + "，视频没有保存（" + head.url + "）");
        throw RunError("视频服务器的回复不是完整的视频（" + refusal + "），视频没有保存（" + head.url + "）");
    }
    if (bad_status)
        log(std::string(failure_prefix) + "视频[" + video_name + "]的地址返回 " + refusal + "，没有保存");
    else
        log(std::string(failure_prefix) + "视频[" + video_name + "]的地址返回的不是完整的视频（" + refusal +
            "），没有保存");
    return std::nullopt;
}

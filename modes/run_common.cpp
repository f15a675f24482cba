/*
 * Fetches one video into a file and keeps it only when the answer is a 2xx whose end is certain.
 * The client holds a single progress callback: watch_transfers sets one that only checks for an
 * interrupt, and VideoProgress swaps in one that also reports bytes for as long as it lives.
 */
#include "modes/run_common.h"

#include <exception>
#include <optional>

#include "modes/modes.h"
#include "service/http_client.h"
#include "service/run_error.h"
#include "storage/video_file.h"

void guarded_run(RunSink& sink, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        sink.print_log(std::string(failure_prefix) + e.what());
    } catch (...) {
        sink.print_log(std::string(failure_prefix) + "未知错误");
    }
}

void watch_transfers(HttpClient& client, RunSink& sink)
{
    // The client keeps a reference to the sink, so the sink must outlive the client's transfers.
    client.set_progress([&sink](std::uint64_t, std::optional<std::uint64_t>) { return !sink.interrupted(); });
}

VideoProgress::VideoProgress(HttpClient& client, RunSink& sink) : m_client(client), m_sink(sink)
{
    client.set_progress([&sink](std::uint64_t received, std::optional<std::uint64_t> total) {
        sink.progress(received, total);
        return !sink.interrupted();
    });
}

VideoProgress::~VideoProgress()
{
    // Later requests can still be interrupted, but their bytes are no longer reported as a
    // video's.
    watch_transfers(m_client, m_sink);
}

void require_delimited(const ResponseHead& head, const std::string& video_name)
{
    if (!head.delimited)
        throw RunError("视频[" + video_name + "]的回复没有标明长度，无法确认数据完整，没有保存");
}

bool save_whole(HttpClient& client, RunSink& sink, const std::string& url, const RunFolder& folder,
                const std::string& video_name)
{
    VideoFile file(folder, video_name);
    VideoProgress progress(client, sink);
    bool is_video = false;
    // The head callback has to run before the pieces: is_video starts false, so the body of a 404,
    // say, is dropped and not written.
    const ResponseHead head = client.stream(
        url, RequestOptions{}, [&](const ResponseHead& h) { is_video = h.status >= 200 && h.status < 300; },
        [&](std::string_view piece) {
            if (is_video)
                file.write(piece);
        });
    if (!is_video) {
        sink.print_log(std::string(failure_prefix) + "视频[" + video_name + "]的地址返回 HTTP " +
                       std::to_string(head.status) + "，没有保存");
        return false;
    }
    // Throws before commit is reached, so a body that may be cut short never gets the final name.
    require_delimited(head, video_name);
    file.commit();
    return true;
}

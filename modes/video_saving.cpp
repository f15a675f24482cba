#include "modes/video_saving.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "modes/modes.h"
#include "modes/size_text.h"
#include "modes/transfer_pace.h"
#include "modes/video_pieces.h"
#include "service/video_answer.h"
#include "service/http_client.h"
#include "service/retry.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "service/text_rules.h"
#include "storage/download_archive.h"
#include "storage/other_programs.h"
#include "storage/saved_videos.h"
#include "storage/video_file.h"

namespace {

// Thrown from the body callback to end the transfer of an answer that is not a video.
struct SkipBody {};
// Thrown from the body callback to cut the first connection where other connections take over.
struct PieceCut {};

void watch_interrupts(HttpClient& client, RunSink& sink)
{
    client.set_progress([&sink](std::uint64_t, std::optional<std::uint64_t>) { return !sink.interrupted(); });
}

// The waits on other programs while one video is saved (a ".part" another writer holds, the
// folder's lock): told among the video's lines, ended by a stop, a hard interrupt or the run
// giving the video up.
class VideoWaits : public WaitWatch {
public:
    VideoWaits(RunSink& sink, const LineFn& log, const GivenUpFn& video_given_up)
        : m_sink(sink),
          m_log(log),
          m_video_given_up(video_given_up)
    {
    }
    void waiting(const std::string& line) override { m_log(line); }
    bool given_up() const override
    {
        return m_sink.stop_requested() || m_sink.interrupted() || (m_video_given_up && m_video_given_up());
    }

private:
    RunSink& m_sink;
    const LineFn& m_log;
    const GivenUpFn& m_video_given_up;
};

// Retries as the user asked for them; a stop or a hard interrupt ends a wait.
RetryPlan retry_plan(const Settings& settings, RunSink& sink, LineFn announce, GivenUpFn given_up = {})
{
    RetryPlan plan;
    plan.retries = settings.options.retries;
    plan.announce = std::move(announce);
    plan.cancelled = [&sink, given_up = std::move(given_up)] {
        return sink.stop_requested() || sink.interrupted() || (given_up && given_up());
    };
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
                   const std::function<void(const std::string&)>& log, bool saved_in_run)
{
    if (archive != nullptr && archive->tell_full_once())
        log("下载记录 \"" + archive->path() + "\" 已到 " + std::to_string(archive->max_bytes() >> 20) +
            " MiB 的上限，不再记录新下载的视频");
    if (aweme_id.empty() || !(saved_in_run || (archive != nullptr && archive->contains(aweme_id))))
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

VideoProgress::VideoProgress(HttpClient& client, RunSink& sink, std::uint64_t offset, GivenUpFn given_up,
                             WholeCount whole)
    : m_client(client),
      m_sink(sink)
{
    client.set_progress([&sink, offset, given_up = std::move(given_up), whole = std::move(whole),
                         steps = ByteSteps()](std::uint64_t received, std::optional<std::uint64_t> total) mutable {
        if (const auto all = whole ? whole() : std::nullopt)
            sink.progress(*all, total ? std::optional(offset + *total) : std::nullopt);
        else
            sink.progress(offset + received, total ? std::optional(offset + *total) : std::nullopt);
        if (const std::uint64_t arrived = steps.step(received))
            sink.video_bytes(arrived);
        return !sink.interrupted() && !(given_up && given_up());
    });
}

VideoProgress::~VideoProgress()
{
    watch_interrupts(m_client, m_sink);
}

std::optional<std::uint64_t> save_video(HttpClient& client, RunSink& sink, const Settings& settings,
                                        const VideoTarget& video, const SaveRules& rules, const LineFn& log,
                                        bool progress, const PutInPlaceFn& put_in_place, const GivenUpFn& given_up)
{
    const std::string& video_name = video.name;
    VideoWaits waits(sink, log, given_up);
    const WatchedWaits watched(waits);
    std::string refusal;  // why the last answer is not a video
    ResponseHead head;
    std::uint64_t saved = 0;
    // Kept from one try to the next: after a cut, the bytes so far and where they came from, so
    // that the retry asks only for the rest.
    std::unique_ptr<VideoFile> file;
    std::optional<ResumePoint> resume;
    bool rest_refused = false;  // the last answer was a 206 that did not bring the rest
    // A copy saved before is replaced only by a video: an answer plainly holding none (an empty
    // body, a page) is that video's failure, the copy kept.
    const bool copy_stands = video.videos && video.videos->holds_copy_of(video_name, video.aweme_id);
    bool no_video = false;  // the last answer holds no video at all, and a copy stands
    const auto can_go_on = [&] { return file && resume && file->size() > 0 && file->size() < resume->total; };

    // With retries, a try after a failure goes to the video's next address (then round again).
    std::vector<std::string> addresses{video.url};
    for (const std::string& mirror : video.mirrors)
        if (std::find(addresses.begin(), addresses.end(), mirror) == addresses.end())
            addresses.push_back(mirror);
    const bool switching = settings.options.retries > 0 && addresses.size() > 1;
    int tries = 0;
    std::size_t kept_from = 0;  // the address the bytes kept came from
    TransferPaces own_paces;
    TransferPaces& paces = video.paces != nullptr ? *video.paces : own_paces;
    bool pieces_refused = false;  // a piece was refused: this video comes over one connection
    std::optional<HostConnection> host_connection;  // this video's own, while pieces may be fetched

    // The whole video's file, put in place (or handed on for it).
    const auto keep_whole = [&] {
        saved = file->size();
        if (put_in_place) {
            file->close();
            put_in_place(std::move(file));
        } else {
            file->commit();
        }
        file.reset();
    };

    // One request to url: true when what it got is final (saved, or not a video), false for a
    // fault worth another try; again: asked again at once from byte 0 on the same address.
    const auto request = [&](const std::string& url, bool may_switch, std::string* fault,
                             const ResponseHead** fault_head, bool& again) {
        again = false;
        std::uint64_t offset = can_go_on() ? file->size() : 0;
        RequestOptions options;
        if (offset > 0) {
            options.extra_headers = {"Range: bytes=" + std::to_string(offset) + "-", "If-Range: " + resume->validator};
        } else {
            file.reset();
            resume.reset();
            if (rules.file_made == SaveRules::FileMade::before_request)
                file = std::make_unique<VideoFile>(*video.folder, video_name);
        }
        refusal.clear();
        rest_refused = false;
        no_video = false;
        head = {};
        DeclaredLength length;
        std::uint64_t received = 0;  // of this answer's body
        std::uint64_t expected = 0;  // what this answer's body must bring, when known
        bool known = false;
        std::unique_ptr<VideoPieces> pieces;
        std::optional<SlowNodeWatch> watch;
        // With retries, every transfer tells its pace, against which a slow one is told.
        if (settings.options.retries > 0) {
            watch.emplace(settings, paces, host_of(url), may_switch);
            options.too_slow = [&](std::uint64_t bytes, const ConnectionTimes& times) {
                return watch->too_slow(bytes, times);
            };
        }
        std::exception_ptr first_failure;
        bool skipped = false;  // the body of a refused answer was left unread
        {
            std::optional<VideoProgress> told;
            if (progress)
                told.emplace(client, sink, offset, given_up, [&]() -> std::optional<std::uint64_t> {
                    if (pieces)
                        return pieces->received();
                    return std::nullopt;
                });
            try {
                client.stream(
                    url, options,
                    [&](const ResponseHead& h) {
                        head = h;
                        if (offset > 0 && h.status == 200) {
                            // The server sends the whole video again (it may have changed): the
                            // bytes kept go, and it is taken as a first answer.
                            offset = 0;
                            resume.reset();
                            file.reset();
                        }
                        if (offset > 0) {
                            refusal = not_the_rest(h, *resume, offset);
                            rest_refused = !refusal.empty() && h.status == 206;
                            expected = resume->total - offset;
                            known = true;
                            if (watch)
                                watch->expect(expected);
                            return;  // the whole length was checked on the first answer
                        }
                        length = declared_length(h);
                        refusal = not_a_video(h, length);
                        if (refusal.empty() && copy_stands) {
                            refusal = not_video_content(h, length.bytes);
                            no_video = !refusal.empty();
                        }
                        if (!refusal.empty())
                            return;
                        if (length.bytes && *length.bytes > settings.max_video_bytes)
                            throw RunError("视频[" + video_name + "]有 " + std::to_string(*length.bytes) +
                                           " 字节，超过 " + std::to_string(settings.max_video_bytes) +
                                           " 字节的上限，没有保存");
                        known = length.bytes.has_value();
                        expected = length.bytes.value_or(0);
                        if (watch && known)
                            watch->expect(expected);
                        resume = resume_point(h, length);
                        kept_from = static_cast<std::size_t>(std::find(addresses.begin(), addresses.end(), url) -
                                                             addresses.begin());
                        if (!file)
                            file = std::make_unique<VideoFile>(*video.folder, video_name);
                        // With several connections a video, each video's own counts among its
                        // host's, so that pieces take only what the other videos leave.
                        const std::string where = h.url.empty() ? url : h.url;
                        if (settings.options.connections > 1 && !host_connection)
                            host_connection.emplace(host_of(where));
                        if (!pieces_refused && worth_pieces(settings, resume ? &*resume : nullptr))
                            pieces = std::make_unique<VideoPieces>(settings, sink, *file, where, *resume, given_up);
                    },
                    [&](std::string_view piece) {
                        received += piece.size();
                        if (!refusal.empty()) {
                            if (received > unwanted_body_limit)
                                throw SkipBody{};
                            return;
                        }
                        if (offset + received > settings.max_video_bytes || (known && received > expected))
                            throw RunError("视频[" + video_name + "]的数据超过了" +
                                           (known ? "它标明的 " + std::to_string(offset + expected)
                                                  : "上限 " + std::to_string(settings.max_video_bytes)) +
                                           " 字节，没有保存");
                        if (pieces) {
                            if (!pieces->first_data(piece))
                                throw PieceCut{};
                            return;
                        }
                        file->write(piece);
                    });
            } catch (const SkipBody&) {
                // The rest of an answer that is not a video is not worth reading.
                skipped = true;
            } catch (const PieceCut&) {
                // Other connections bring the rest.
            } catch (...) {
                if (!pieces)
                    throw;
                first_failure = std::current_exception();
            }
            if (pieces) {
                const std::function<void()> tell = [&] {
                    if (progress)
                        sink.progress(pieces->received(), pieces->total());
                };
                bool whole = false;
                try {
                    whole = pieces->finish(client, first_failure, tell);
                } catch (...) {
                    pieces.reset();
                    file.reset();  // bytes of pieces are never gone on from: the next try starts over
                    resume.reset();
                    throw;
                }
                if (!whole) {
                    // A piece that was not the piece asked for: nothing of the pieces is kept, and
                    // the video comes again from byte 0 over one connection.
                    pieces.reset();
                    file.reset();
                    resume.reset();
                    pieces_refused = true;
                    again = true;
                    return true;
                }
                pieces.reset();
                keep_whole();
                return true;
            }
        }
        // What a refused answer left on its connection is never read; one read to its marked end
        // left nothing, and its connection serves the next try (another address's, often).
        if (!refusal.empty() && (skipped || !head.delimited))
            client.drop_connections();
        if (transient_status(head.status) || (may_switch && head.status >= 400)) {
            *fault = "视频[" + video_name + "]的地址返回 HTTP " + std::to_string(head.status);
            *fault_head = &head;
            return false;  // the bytes kept so far stay for the next try
        }
        if (refusal.empty() && known && received != expected) {
            refusal = "应有 " + std::to_string(offset + expected) + " 字节，收到 " + std::to_string(offset + received) +
                      " 字节";
            rest_refused = offset > 0;
        }
        if (refusal.empty() && copy_stands && offset == 0 && received == 0) {
            refusal = not_video_content(head, received);
            no_video = true;
        }
        if (refusal.empty() && !head.delimited && offset == 0)
            throw RunError("视频[" + video_name + "]的回复没有标明长度，无法确认数据完整，没有保存");
        if (refusal.empty() && !head.delimited) {
            refusal = "回复没有标明长度，无法确认数据完整";
            rest_refused = true;
        }
        if (rest_refused && url != addresses[kept_from]) {
            // Another address's bytes are not the earlier ones': this address starts over.
            file.reset();
            resume.reset();
            again = true;
            return true;
        }
        if (rest_refused) {
            // Not the rest of the video: the bytes kept go with it, and a try left starts over
            // from the first byte.
            file.reset();
            resume.reset();
            *fault = "视频[" + video_name + "]续传的回复不对（" + refusal + "）";
            *fault_head = nullptr;
            return false;
        }
        if (refusal.empty())
            keep_whole();
        file.reset();  // a refused answer's temporary file goes; an earlier video stays
        return true;
    };

    // One try, on the address whose turn it is.
    const auto attempt = [&](std::string* fault, const ResponseHead** fault_head) {
        const std::string& url = addresses[switching ? static_cast<std::size_t>(tries) % addresses.size() : 0];
        // A slow node is left only while a try is left for it.
        const bool may_switch = switching && tries < settings.options.retries;
        ++tries;
        bool again = false;
        for (int round = 0;; ++round) {
            const bool done = request(url, may_switch, fault, fault_head, again);
            if (!again || round > 0)
                return done;
        }
    };

    RetryPlan plan = retry_plan(
        settings, sink,
        [&](const std::string& line) { log(line.starts_with("视频[") ? line : "视频[" + video_name + "]" + line); },
        given_up);
    plan.going_on = [&] { return can_go_on() ? "从 " + mib_text(file->size()) + "MB 处继续" : std::string(); };
    plan.next_address = [&] {
        return switching && static_cast<std::size_t>(tries) < addresses.size()
                   ? "第" + std::to_string(tries + 1) + "个地址"
                   : std::string();
    };
    with_retries(plan, attempt);

    if (refusal.empty())
        return saved;
    const bool bad_status = head.status != 200 && !rest_refused;
    if (no_video) {
        const std::string why = "视频[" + video_name + "]的地址返回的不是视频（" + refusal + "），已保存的文件没有改动";
        if (rules.not_a_video == SaveRules::NotAVideo::ends_run)
            throw RunError(why);
        log(std::string(failure_prefix) + why);
        return std::nullopt;
    }
    if (rules.not_a_video == SaveRules::NotAVideo::ends_run) {
        if (rest_refused)
            throw RunError("视频服务器续传的回复不对（" + refusal + "），视频没有保存（" + head.url + "）");
        if (bad_status)
            throw RunError("视频服务器返回 " + refusal + "，视频没有保存（" + head.url + "）");
        throw RunError("视频服务器的回复不是完整的视频（" + refusal + "），视频没有保存（" + head.url + "）");
    }
    if (rest_refused)
        log(std::string(failure_prefix) + "视频[" + video_name + "]续传的回复不对（" + refusal + "），没有保存");
    else if (bad_status)
        log(std::string(failure_prefix) + "视频[" + video_name + "]的地址返回 " + refusal + "，没有保存");
    else
        log(std::string(failure_prefix) + "视频[" + video_name + "]的地址返回的不是完整的视频（" + refusal +
            "），没有保存");
    return std::nullopt;
}

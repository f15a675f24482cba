#pragma once

// Fetching one video into its file, as the three runs do it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modes/run_sink.h"

class DownloadArchive;
class FolderVideos;
class HttpClient;
class RunFolder;
class TransferPaces;
class VideoFile;
struct Settings;

// Where the lines about one video go: the run's log, or its place in the log of a run that
// downloads several videos at once.
using LineFn = std::function<void(const std::string& line)>;

// Lets a hard interrupt of the sink abandon any transfer of client at once, and has the client
// try its requests again after a transient fault as settings.options.retries says, each retry
// logged through announce (the sink's log when empty).
void watch_transfers(HttpClient& client, RunSink& sink, const Settings& settings, LineFn announce = {});

// Turns the running byte count of a transfer, as libcurl reports it, into the bytes that arrived
// since the last report: a count that falls back belongs to a new transfer.
class ByteSteps {
public:
    std::uint64_t step(std::uint64_t received)
    {
        const std::uint64_t arrived = received >= m_last ? received - m_last : received;
        m_last = received;
        return arrived;
    }

private:
    std::uint64_t m_last = 0;
};

// Whether the run has given up the video being saved: its transfer and any wait end at once.
using GivenUpFn = std::function<bool()>;

// While alive, the sink is also told how the current video's bytes arrive; for a transfer of the
// rest of a video, offset is what it had before, so that the sink sees the whole video's count.
// given_up, when set, ends the transfer as a hard interrupt does.
class VideoProgress {
public:
    // whole, when it gives a count, is the count of the video's bytes in so far (fetched over
    // several connections), told in place of offset + this transfer's.
    using WholeCount = std::function<std::optional<std::uint64_t>()>;
    VideoProgress(HttpClient& client, RunSink& sink, std::uint64_t offset = 0, GivenUpFn given_up = {},
                  WholeCount whole = {});
    ~VideoProgress();
    VideoProgress(const VideoProgress&) = delete;
    VideoProgress& operator=(const VideoProgress&) = delete;

private:
    HttpClient& m_client;
    RunSink& m_sink;
};

// Where the runs differ in saving a video.
struct SaveRules {
    // The user and collection runs make the file before asking for the video, so a name the file
    // system refuses ends the run before anything is fetched; the single run makes it once the
    // answer has proved to be a video.
    enum class FileMade { before_request, once_answer_is_video } file_made;
    // An answer that is not a video: the single run ends with the failure line; the user and
    // collection runs log a failure line for that video and go on.
    enum class NotAVideo { ends_run, skipped } not_a_video;
};

inline constexpr SaveRules single_video_rules{SaveRules::FileMade::once_answer_is_video,
                                              SaveRules::NotAVideo::ends_run};
inline constexpr SaveRules batch_rules{SaveRules::FileMade::before_request, SaveRules::NotAVideo::skipped};

// The download archive the user asked for (settings.options.archive), or none.
std::unique_ptr<DownloadArchive> open_archive(const Settings& settings);

// Whether archive says the video of that id was saved before (or, with saved_in_run, an earlier
// video of this run with that id is whole and about to be recorded); then the line saying it is
// skipped is logged through log. The first call after the archive is full logs the line saying
// that no more videos are recorded.
bool already_saved(const DownloadArchive* archive, const std::string& aweme_id, const std::string& video_name,
                   const std::function<void(const std::string&)>& log, bool saved_in_run = false);

// One video to save: from url (redirects followed, the request headers sent) into folder as
// name + ".mp4".
struct VideoTarget {
    std::string url;
    // Other addresses of the same video, tried in turn after url fails (with retries on).
    std::vector<std::string> mirrors;
    const RunFolder* folder = nullptr;  // open for the whole run
    std::string name;
    std::string aweme_id;  // recorded in the download archive once saved; "" for none
    std::shared_ptr<FolderVideos> videos;  // of folder; name was claimed from it
    TransferPaces* paces = nullptr;  // the run's transfers' paces; none: this video's own
};

// Takes a whole video's closed file to flush it to the disk and put it under its final name
// (VideoFile::put_in_place), later or on another thread.
using PutInPlaceFn = std::function<void(std::unique_ptr<VideoFile> file)>;

// Saves the video and returns its size in bytes; nothing when it was skipped (its failure line
// logged).
//
// Only a whole video is kept: an answer of status 200, without a content encoding or a range,
// whose body has the length its content-length says (all of them, when it has several; a body
// without one must have had its end marked by chunked or HTTP/2 framing). Anything else is not
// a video and keeps nothing, and an earlier file of that name stays as it was. A transport or
// file failure, a body cut short, an answer whose end cannot be told from a cut and a video
// past settings.max_video_bytes throw RunError and end the run. With settings.options.retries,
// a transient fault is tried again first, each retry told by a line; a stop or hard interrupt of
// sink ends a wait. progress: whether sink is told how the bytes arrive. put_in_place, when
// set, gets the whole video's closed file instead of this committing it at once. given_up, when
// set and true, ends the transfer (with progress) and any wait for a retry.
std::optional<std::uint64_t> save_video(HttpClient& client, RunSink& sink, const Settings& settings,
                                        const VideoTarget& video, const SaveRules& rules, const LineFn& log,
                                        bool progress = true, const PutInPlaceFn& put_in_place = {},
                                        const GivenUpFn& given_up = {});

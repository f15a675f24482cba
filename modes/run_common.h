#pragma once

// What the three runs share: the failure line, the progress hook-up, and saving one video.

#include <functional>
#include <string>
#include <string_view>

#include "modes/run_sink.h"

class HttpClient;
class RunFolder;
struct ResponseHead;

// Runs body and turns the first failure into the run's one line "下载失败：" + description.
void guarded_run(RunSink& sink, const std::function<void()>& body);

// Lets a hard interrupt of the sink abandon any transfer of client at once.
void watch_transfers(HttpClient& client, RunSink& sink);

// While alive, the sink is also told how the current video's bytes arrive.
class VideoProgress {
public:
    VideoProgress(HttpClient& client, RunSink& sink);
    ~VideoProgress();
    VideoProgress(const VideoProgress&) = delete;
    VideoProgress& operator=(const VideoProgress&) = delete;

private:
    HttpClient& m_client;
    RunSink& m_sink;
};

// A video answer whose end only the closing connection marks cannot be told from one cut
// short: it ends the run rather than be kept under its final name.
void require_delimited(const ResponseHead& head, const std::string& video_name);

// Saves the video at url into folder as video_name + ".mp4", the whole way: the file is made
// first, then the body is fetched into it (redirects followed, the request headers sent).
// A complete answer is committed under its final name. An answer whose status is not 2xx is not
// a video: nothing is kept and false is returned with the failure line logged, so the run can
// go on. A transport or file failure throws RunError and ends the run.
bool save_whole(HttpClient& client, RunSink& sink, const std::string& url, const RunFolder& folder,
                const std::string& video_name);

#pragma once

// The three runs, one per tab, and the texts their front ends share.
//
// Words of the service's API met here and below: a "mix" is a collection, an "aweme" a video
// (aweme_id: a video's id), and sec_uid a user's id.

#include <functional>
#include <string_view>

#include "modes/run_sink.h"

struct Settings;

// url is the whole share message as typed. Each run logs through sink and always returns: a
// failure ends it with one "下载失败：" line, never an exception. The end-of-run reset of the
// buttons is the caller's.
RunOutcome single_video_run(const Settings& settings, RunSink& sink, std::string_view url);
RunOutcome user_videos_run(const Settings& settings, RunSink& sink, std::string_view url);
RunOutcome collection_run(const Settings& settings, RunSink& sink, std::string_view url);

// Runs body and turns an exception escaping it into the run's one line "下载失败：" +
// description: the one place where that line is made.
RunOutcome guarded_run(RunSink& sink, const std::function<RunOutcome()>& body);

// A whole run: guarded_run, then the sink told how it ended.
RunOutcome whole_run(RunSink& sink, const std::function<RunOutcome()>& body);

// The prefix of a failure line.
inline constexpr std::string_view failure_prefix = "下载失败：";

// What a tab logs when its share-message entry is empty, and nothing starts.
inline constexpr std::string_view single_video_prompt = "请输入视频分享链接";
inline constexpr std::string_view user_videos_prompt = "请输入用户分享链接";
inline constexpr std::string_view collection_prompt = "请输入合集分享链接";

// What the user and collection runs log at each check that finds the stop requested.
inline constexpr std::string_view stop_line = "停止下载视频!";

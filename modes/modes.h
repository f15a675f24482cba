#pragma once

#include <string_view>

#include "modes/run_sink.h"

struct Settings;

// The three runs, one per tab. url is the whole share message as typed. Each run logs through
// sink and always returns: a failure ends it with one "下载失败：" line, never an exception.
// The end-of-run reset of the buttons is the caller's.
void single_video_run(const Settings& settings, RunSink& sink, std::string_view url);
void user_videos_run(const Settings& settings, RunSink& sink, std::string_view url);
void collection_run(const Settings& settings, RunSink& sink, std::string_view url);

// The prefix of the line that ends a failed run.
inline constexpr std::string_view failure_prefix = "下载失败：";

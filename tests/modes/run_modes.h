/*
 * Lets one test body cover the three download modes: a Mode value picks the run function through
 * run() and a readable name through mode_name() and PrintTo.
 */
#pragma once

#include <ostream>
#include <string>

#include "modes/modes.h"

// The three runs as one parameter of a test.
enum class Mode { single_video, user_videos, collection };
// An enumerator added to Mode has to be added here by hand as well, or tests looping over this
// array pass it by.
inline constexpr Mode all_modes[] = {Mode::single_video, Mode::user_videos, Mode::collection};

inline std::string mode_name(Mode mode)
{
    switch (mode) {
    case Mode::single_video:
        return "SingleVideo";
    case Mode::user_videos:
        return "UserVideos";
    case Mode::collection:
        return "Collection";
    }
    return "?";
}

inline void PrintTo(Mode mode, std::ostream* out)
{
    *out << mode_name(mode);
}

inline RunOutcome run(Mode mode, const Settings& settings, RunSink& sink, const std::string& message)
{
    switch (mode) {
    case Mode::single_video:
        return single_video_run(settings, sink, message);
    case Mode::user_videos:
        return user_videos_run(settings, sink, message);
    case Mode::collection:
        return collection_run(settings, sink, message);
    }
    return RunOutcome::failed;
}

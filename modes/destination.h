#pragma once

// Where a run's files go: the base folder itself, or a run folder made below it. A failure that
// lies with the base folder (missing, a file, not writable, a full disk) says so and what to do,
// in place of the failure of the folder below it.

#include <string>

#include "storage/run_folder.h"

struct Settings;

// The base folder of settings, opened, for the single-video run.
RunFolder open_destination(const Settings& settings);
// The run folder name (a clean, fitting name) below the base folder of settings.
RunFolder create_destination(const Settings& settings, const std::string& name);

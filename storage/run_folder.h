#pragma once

#include <string>

// Makes sure the run folder dirname (UTF-8, "/" separators) exists and returns it as the run's
// destination. Something already there is used unchanged (a folder another run has just made
// counts); otherwise only the last level is created: its parent, the base folder, must exist.
// A failure (parent missing, a file in the way, a refused name) throws RunError.
std::string create_folder(const std::string& dirname);

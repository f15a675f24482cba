#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// A piece of service text made fit for a file or folder name: every "/" and "\" removed, so the
// name stays one entry inside its folder. Nothing else is changed.
std::string clean_name(std::string_view piece);

// The longest prefix of text that is at most max_bytes long and ends on a UTF-8 character
// boundary.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// The last step of a run folder path: cut to fit a file name, and "_" put in front of a name
// that is empty, "." or "..", which must never be used as a path step.
std::string folder_step(std::string_view name);

// The video name cut so that name + ".mp4.part" fits in a 255-byte file name.
std::string fit_video_name(std::string_view video_name);

// UTF-8 text to a file-system path and back, as Unicode on every platform (on Windows a narrow
// string would be read in the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

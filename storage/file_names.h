#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// A piece of service text made fit for a file or folder name: every "/" and "\" removed, so the
// name stays one entry inside its folder, and on every platform every control character (U+0000
// to U+001F, U+007F, the C1 controls U+0080 to U+009F), the line and paragraph separators and the
// bidi controls (see hidden_control_at) removed, so that a name never breaks a log line or a
// listing, nor shows itself as another name. Nothing else is changed; a piece that is empty
// afterwards takes the rules of an empty name.
std::string clean_name(std::string_view piece);

// The longest prefix of text that is at most max_bytes long and ends on a UTF-8 character
// boundary. Bytes that are not well-formed UTF-8 are kept as they are and never make the cut
// fall inside a character; a broken start of a character (a lead byte with some of its
// continuation bytes) is kept or dropped as a whole.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// The file system whose names run_folder_name and fit_video_name make: the platform's own (set in
// system_files_posix.cpp and system_files_windows.cpp), unless a test asks for the other.
enum class NameRules { posix, windows };
extern const NameRules native_name_rules;

// The name of a run's folder inside the base folder, from a name made of clean name pieces: cut
// to fit a file name, and "_" put in front of a name that is empty, "." or "..", which must never
// be used as a path step. For Windows, windows_safe_name is applied first.
std::string run_folder_name(std::string_view name, NameRules rules = native_name_rules);

// The video name cut so that name + ".mp4.part" fits in a 255-byte file name. For Windows,
// windows_safe_name is applied first.
std::string fit_video_name(std::string_view video_name, NameRules rules = native_name_rules);

// fit_video_name of video_name, or of fallback where that is empty: a name empty from the start,
// or one that fits to nothing (for Windows, one of only dots and blanks).
std::string fit_video_name_or(std::string_view video_name, std::string_view fallback,
                              NameRules rules = native_name_rules);

// The video name with "(number)" after it, the name cut first so that the whole + ".mp4.part"
// fits in a 255-byte file name: "同名(2)".
std::string numbered_video_name(std::string_view video_name, long number, NameRules rules = native_name_rules);

// The name as file systems that ignore letter case compare it: each letter of a common script
// (Latin, Greek, Cyrillic, Armenian, Georgian, the full-width forms, the Roman numerals and circled
// letters) in upper case, one character for one, as NTFS's upcase table maps it; characters
// outside the Basic Multilingual Plane and the rare special cases are left as they are. Used on
// every platform, so that a run names its files alike everywhere.
std::string folded_name(std::string_view name);

// A name that Windows creates as a plain file or folder, from a name it would refuse or take for
// something else: each of < > : " | ? * becomes its full-width form (＜ ＞ ： ＂ ｜ ？ ＊),
// control characters U+0001 to U+001F go, and so do "/" and "\"; trailing dots and blanks are
// trimmed; a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter case,
// alone or before an extension, as "con.mp4") gets "_" in front. Not cut: the full-width forms
// are longer, so run_folder_name and fit_video_name cut afterwards.
std::string windows_safe_name(std::string_view name);

// UTF-8 text to a file-system path and back, as Unicode on every platform (on Windows a narrow
// string would be read in the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// A path or name as it is written into a message: each NUL byte (which no file system takes, and
// which would end the text early) shown as "\0".
std::string shown_name(std::string_view name);

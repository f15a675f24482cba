#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

// What the service room asks of the system, in one form for POSIX systems (platform_posix.cpp)
// and Windows (platform_windows.cpp). Those files also hold default_folder_name (settings.h).

// The environment variable name as UTF-8 text; "" when it is unset or empty.
std::string environment_text(const char* name);

// A small file read whole, as the window's settings file is. It is opened without blocking (a FIFO
// would wait for a writer, a terminal would become the program's) and read only when it is a
// regular file, so a FIFO, a folder or a device is never read from.
struct SmallFile {
    enum class State { read, missing, not_opened, not_regular, too_large };
    State state = State::read;
    std::string bytes;  // read: the file's bytes
};
// Reads no more than limit and a byte, should the file grow meanwhile: more than limit bytes say
// it did. too_large: the file was larger than limit before it was read.
SmallFile read_small_file(const std::filesystem::path& file, std::uintmax_t limit);

// Has the transfers of handle trust the system's own certificate store where the TLS library does
// not read it by itself (OpenSSL on Windows); nothing elsewhere. For a handle given no CA bundle.
void trust_system_certificates(CURL* handle);

// The local calendar time of a moment under the computer's time zone (TZ where set), safe to call
// from several threads at once; false when it cannot be converted.
bool local_time(std::time_t moment, std::tm& local);

#pragma once

// What the system's and libcurl's failure codes are called in the user's lines: plain Chinese,
// followed by the code's own short name (ENOENT, Windows 错误 5, curl 7), which is what a bug
// report needs and what a search finds. The one place where such codes become words.

#include <string>
#include <string_view>
#include <system_error>

#include "service/run_error.h"

// errno's value: "没有这个文件或文件夹（ENOENT）"; "未知错误" for 0.
std::string errno_words(int error);

// What the user can do about errno's value met on a file or folder of the base folder: a full
// disk is cleared (or another folder chosen); one that cannot be written, or whose file system
// takes no file this large, is exchanged.
Advice file_advice(int error);

// A std::error_code, as std::filesystem gives it: by errno where its category maps onto it, else
// its own message with its number.
std::string error_code_words(const std::error_code& error);

// A Windows error code (GetLastError): "拒绝访问（Windows 错误 5）". Also on other systems,
// where the numbers mean nothing to the system but the table can be tried.
std::string windows_error_words(unsigned long error);

// A failed transfer: what went wrong, "连接被拒绝，curl 7". libcurl's own message (its error
// buffer) tells more for some codes (which certificate fault, why a connection failed): those
// details are read from it and named, never shown as they stand. os_error: the system's errno
// for the last connection tried (CURLINFO_OS_ERRNO), 0 for none; it says why one failed.
// code is a CURLcode (an int here, so that storage's files do not take in libcurl's headers,
// and on Windows windows.h with them).
std::string curl_words(int code, std::string_view libcurl_message, long os_error = 0);

/*
 * Gathers settings from environment variables and checks values that arrive as text: whole
 * numbers, proxy addresses and the raw bytes of a settings file. Variables are read through
 * env_or, which treats an empty one as unset, and numbers go through parse_option_number, which
 * also checks proxy ports. A bad run option adds a complaint and keeps its base value. Reading the
 * file reports its outcome in SettingsFileBytes, and the Windows and POSIX branches follow the
 * same steps: open, check the kind and size, read up to the limit.
 */
#include "service/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "service/text_rules.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The narrow environment is in the ANSI code page there; the wide one is read and turned into
// UTF-8, so a Chinese base folder stays intact.
std::string env_or(const char* name, std::string fallback)
{
    // Widens the name one char at a time, which is right only for ASCII names such as those used
    // here.
    const std::wstring wide_name(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0')
        return fallback;
    // The first call only measures. Because of the -1 the size includes the terminating null, so 0
    // means failure and 1 an empty text.
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return fallback;
    // One shorter than size, as the string has its own terminator, onto which the second call
    // writes the null. A single character of three UTF-8 bytes gives size 4 and a text of length
    // 3.
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
    return text;
}
#else
std::string env_or(const char* name, std::string fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return value;
}
#endif

// The number in the variable name, or fallback where it is unset, empty or not valid.
int env_number(const char* name, int fallback, int low, int high, std::vector<std::string>& complaints)
{
    // Unset and empty look the same here, and neither causes a complaint.
    const std::string text = env_or(name, "");
    if (text.empty())
        return fallback;
    if (const std::optional<int> number = parse_option_number(text, low, high))
        return *number;
    // For example "VIDKEEP_KEEP_GOING=yes is not a whole number from 0 to 1; using 0".
    complaints.push_back(std::string(name) + "=" + text + " is not " + option_number_range(low, high) + "; using " +
                         std::to_string(fallback));
    return fallback;
}

}  // namespace

const std::string_view default_post_signature =
    "_02B4Z6wo00f01.Kq9mAAAIDBhxZ3yLr3vQW8sR-ke5XgA7nPjc2TwHdF4uMbGt1iLsEoVzNy0Ra6Km."
    "xQp9Ju8Wf3Hn-Dc7Yb_5Tv2Lg4Mk6Pz1Sr0Ej8Ia3Uo9Qd7Cw2Fx5Bh_4Nl6Gy1Oq3V";

std::string default_folder_name()
{
#ifdef _WIN32
    return "C:/video";
#else
    // Without HOME the folder is "./video", relative to the working directory.
    return env_or("HOME", ".") + "/video";
#endif
}

Settings Settings::from_environment()
{
    Settings s;
    // The defaults already in s serve as fallbacks, so an unset variable leaves the field as it
    // was.
    s.api_host = env_or("VIDKEEP_API_HOST", s.api_host);
    s.play_host = env_or("VIDKEEP_PLAY_HOST", s.play_host);
    s.share_host = env_or("VIDKEEP_SHARE_HOST", s.share_host);
    s.post_signature = std::string(default_post_signature);
    s.folder_name = env_or("VIDKEEP_BASE_DIR", default_folder_name());
    s.ca_bundle = env_or("CURL_CA_BUNDLE", "");
    // There is no complaints list here: a value that is not a number from 1 to 3600 leaves the
    // default in place without a word.
    if (const std::optional<int> seconds = parse_option_number(env_or("VIDKEEP_STALL_TIMEOUT", ""), 1, 3600))
        s.stall_timeout = std::chrono::seconds(*seconds);
    return s;
}

std::optional<int> parse_option_number(std::string_view text, int low, int high)
{
    // from_chars alone would accept "-5" and stop quietly at the "x" of "5x". This lets only
    // digits through, so signs and blanks are refused, while leading zeros are fine: "007" is 7.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The error covers digits too many for an int, where number is left unchanged at 0 and could
    // otherwise pass a range that includes 0.
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

std::string option_number_range(int low, int high)
{
    return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

RunOptions run_options_from_environment(std::vector<std::string>& complaints, const RunOptions& base)
{
    // Starting from base keeps the fields that no variable sets.
    RunOptions options = base;
    options.jobs = env_number("VIDKEEP_JOBS", base.jobs, 1, RunOptions::max_jobs, complaints);
    options.retries = env_number("VIDKEEP_RETRIES", base.retries, 0, RunOptions::max_retries, complaints);
    // An empty variable cannot clear an archive set in base; it counts as unset.
    options.archive = env_or("VIDKEEP_ARCHIVE", base.archive);
    options.keep_going = env_number("VIDKEEP_KEEP_GOING", base.keep_going ? 1 : 0, 0, 1, complaints) == 1;
    return options;
}

bool is_proxy_address(std::string_view text)
{
    std::string_view rest;
    // The size must exceed the scheme's, so something has to follow it. When no scheme matches,
    // rest stays empty and is refused below.
    for (const std::string_view scheme : {"http://", "https://", "socks5h://"})
        if (text.size() > scheme.size() && iequals(text.substr(0, scheme.size()), scheme))
            rest = text.substr(scheme.size());
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    // The last colon separates the port, so "[::1]:1080" splits into "[::1]" and "1080". A port is
    // required, even where the scheme has a usual one.
    const std::size_t colon = rest.rfind(':');
    if (rest.empty() || colon == std::string_view::npos || !parse_option_number(rest.substr(colon + 1), 1, 65535))
        return false;
    const std::string_view host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    // A host name or IPv4 address. User details ahead of the host are refused, since neither "@"
    // nor a further ":" is allowed.
    return !host.empty() && host.front() != '-' && host.front() != '.' &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                      (c >= 'A' && c <= 'Z');
           });
}

namespace {

std::string too_big_text()
{
    return "is larger than " + std::to_string(max_settings_file_bytes >> 20) + " MiB";
}

// The first filled bytes of buffer (read into it up to the limit and a byte) as got's, unless the
// file grew past the limit meanwhile.
void keep_read(SettingsFileBytes& got, std::string buffer, std::size_t filled)
{
    // Callers offer room for one byte beyond the limit, so a file of exactly the limit passes and
    // that extra byte proves it grew.
    if (filled > max_settings_file_bytes) {
        got.problem = too_big_text();
        return;
    }
    buffer.resize(filled);
    // The buffer was allocated for the full limit; this asks to give back what a small file leaves
    // unused.
    buffer.shrink_to_fit();
    got.bytes = std::move(buffer);
}

}  // namespace

#ifdef _WIN32
SettingsFileBytes read_settings_file(const std::filesystem::path& file)
{
    SettingsFileBytes got;
    // Only an ordinary file on a disk: a folder cannot be opened this way, a pipe or a device is
    // not of FILE_TYPE_DISK. Nothing here waits for a writer.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An absent file is reported through missing alone, with no problem text, so the caller
        // can tell it from one that exists but cannot be opened.
        got.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!got.missing)
            got.problem = "cannot be opened";
        return got;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Asking the open handle, not the path, makes the answer hold for the very file that is read
    // below.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        got.problem = "is not a regular file";
    } else if ((std::uintmax_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) > max_settings_file_bytes) {
        got.problem = too_big_text();
    } else {
        std::string bytes(static_cast<std::size_t>(max_settings_file_bytes) + 1, '\0');
        std::size_t filled = 0;
        DWORD count = 0;
        // A read may return less than asked for, so it goes on until the buffer is full or a read
        // brings nothing more.
        while (filled < bytes.size() &&
               ReadFile(handle, bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &count, nullptr) &&
               count > 0)
            filled += count;
        keep_read(got, std::move(bytes), filled);
    }
    // The branches above set got and fall through instead of returning, so that the handle is
    // closed on each of them.
    CloseHandle(handle);
    return got;
}
#else
SettingsFileBytes read_settings_file(const std::filesystem::path& file)
{
    SettingsFileBytes got;
    // O_NONBLOCK: opening a FIFO does not wait for a writer, and a terminal does not become ours.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is read straight after open, before another call can change it.
        got.missing = errno == ENOENT;
        if (!got.missing)
            got.problem = "cannot be opened";
        return got;
    }
    struct stat info {};
    // fstat looks at the opened descriptor, so replacing the path meanwhile cannot change which
    // file was checked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        got.problem = "is not a regular file";
    } else if (static_cast<std::uintmax_t>(info.st_size) > max_settings_file_bytes) {
        got.problem = too_big_text();
    } else {
        // Read no more than the limit and a byte, should it grow meanwhile.
        std::string bytes(static_cast<std::size_t>(max_settings_file_bytes) + 1, '\0');
        std::size_t filled = 0;
        for (;;) {
            const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            // A signal interrupted the read before it brought any data; this is not the end of the
            // file, so it is tried again.
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += static_cast<std::size_t>(count);
            if (filled == bytes.size())
                break;
        }
        keep_read(got, std::move(bytes), filled);
    }
    ::close(fd);
    return got;
}
#endif

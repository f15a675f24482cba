#include "service/platform.h"

#include <cstring>

#include <windows.h>

#include "service/settings.h"

// The narrow environment is in the ANSI code page there; the wide one is read and turned into
// UTF-8, so a Chinese base folder stays intact.
std::string environment_text(const char* name)
{
    const std::wstring wide_name(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0')
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::string default_folder_name()
{
    return "C:/video";
}

SmallFile read_small_file(const std::filesystem::path& file, std::uintmax_t limit)
{
    SmallFile got;
    // Only an ordinary file on a disk: a folder cannot be opened this way, a pipe or a device is
    // not of FILE_TYPE_DISK. Nothing here waits for a writer.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        got.state = missing ? SmallFile::State::missing : SmallFile::State::not_opened;
        return got;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        got.state = SmallFile::State::not_regular;
    } else if ((std::uintmax_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) > limit) {
        got.state = SmallFile::State::too_large;
    } else {
        got.bytes.assign(static_cast<std::size_t>(limit) + 1, '\0');
        std::size_t filled = 0;
        DWORD count = 0;
        while (filled < got.bytes.size() &&
               ReadFile(handle, got.bytes.data() + filled, static_cast<DWORD>(got.bytes.size() - filled), &count,
                        nullptr) &&
               count > 0)
            filled += count;
        got.bytes.resize(filled);
    }
    CloseHandle(handle);
    return got;
}

void trust_system_certificates(CURL* handle)
{
    // OpenSSL does not read the Windows certificate store: libcurl hands it its roots.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

bool local_time(std::time_t moment, std::tm& local)
{
    return localtime_s(&local, &moment) == 0;
}

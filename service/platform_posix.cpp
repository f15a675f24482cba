#include "service/platform.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/settings.h"

std::string environment_text(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return {};
    return value;
}

std::string default_folder_name()
{
    const std::string home = environment_text("HOME");
    return (home.empty() ? std::string(".") : home) + "/video";
}

SmallFile read_small_file(const std::filesystem::path& file, std::uintmax_t limit)
{
    SmallFile got;
    // O_NONBLOCK: opening a FIFO does not wait for a writer, and a terminal does not become ours.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        got.state = errno == ENOENT ? SmallFile::State::missing : SmallFile::State::not_opened;
        return got;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        got.state = SmallFile::State::not_regular;
    } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        got.state = SmallFile::State::too_large;
    } else {
        got.bytes.assign(static_cast<std::size_t>(limit) + 1, '\0');
        std::size_t filled = 0;
        for (;;) {
            const ssize_t count = ::read(fd, got.bytes.data() + filled, got.bytes.size() - filled);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += static_cast<std::size_t>(count);
            if (filled == got.bytes.size())
                break;
        }
        got.bytes.resize(filled);
    }
    ::close(fd);
    return got;
}

void trust_system_certificates(CURL*)
{
    // Nothing to do: libcurl's default CA bundle, chosen when it was built, is the system's.
}

bool local_time(std::time_t moment, std::tm& local)
{
    return localtime_r(&moment, &local) != nullptr;
}

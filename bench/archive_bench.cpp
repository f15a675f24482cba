// The download archive's figure: the memory and the time that reading an archive of N ids takes
// (10 million by default, as a heavy user's archive shared with other tools may hold), and a
// look-up of each kind. Prints the figures; asserts nothing.
//
//   vidkeep-archive-bench [IDS] [FOLDER]
//
// The archive is written into FOLDER (default: a folder under /tmp), removed at the end.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "storage/download_archive.h"

namespace {

// KiB of the process's resident memory: its current (VmRSS) or peak (VmHWM) figure.
long kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::strtol(line.c_str() + std::string(field).size() + 1, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t ids = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / ("vidkeep-archive-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "archive.txt";
    {
        // 19-digit ids as the service gives them, in no order, and a line of another site every
        // tenth id.
        std::ofstream out(file, std::ios::binary);
        std::uint64_t x = 88172645463325252ULL;
        for (std::uint64_t i = 0; i < ids; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out << "douyin " << (7000000000000000000ULL + x % 1000000000000000000ULL) << '\n';
            if (i % 10 == 0)
                out << "youtube dQw4w9WgXcQ" << i << '\n';
        }
    }
    const auto bytes = std::filesystem::file_size(file);

    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM from here on
    const long before = kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    DownloadArchive archive(file.string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto peak = static_cast<double>(kib("VmHWM:") - before);
    const auto held = static_cast<double>(kib("VmRSS:") - before);

    const auto look_start = std::chrono::steady_clock::now();
    std::uint64_t found = 0;
    for (std::uint64_t i = 0; i < 1'000'000; ++i)
        found += archive.contains(std::to_string(7000000000000000000ULL + i)) ? 1 : 0;
    const double look_ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - look_start).count() / 1e6;

    std::printf("archive: %llu ids, %.1f MiB file\n", static_cast<unsigned long long>(ids),
                static_cast<double>(bytes) / (1 << 20));
    std::printf("read: %.2f s; memory held after: %.1f MiB (%.1f bytes an id); peak while reading: %.1f MiB\n", seconds,
                held / 1024.0, held * 1024.0 / static_cast<double>(ids), peak / 1024.0);
    std::printf("contains(): %.0f ns a look-up (%llu of 1000000 found)\n", look_ns,
                static_cast<unsigned long long>(found));
    std::filesystem::remove_all(folder);
    return 0;
}

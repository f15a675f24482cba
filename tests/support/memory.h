#pragma once

#include <fstream>
#include <string>

// The peak resident memory of this process, for tests that bound what one step holds (Linux).
class PeakMemory {
public:
    // Whether the figures say anything: a sanitizer keeps freed memory aside and adds its own.
    static constexpr bool meaningful()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return false;
#else
        return true;
#endif
    }

    // Counts the peak afresh from here on (writing 5 to clear_refs resets VmHWM to VmRSS).
    PeakMemory()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = kib("VmRSS");
    }

    // KiB resident when counting began, and the most resident since then (-1 if unknown).
    long start_kib() const
    {
        return m_start;
    }
    long peak_kib() const
    {
        return kib("VmHWM");
    }
    long growth_kib() const
    {
        return peak_kib() - m_start;
    }

private:
    static long kib(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field + ":"))
                return std::stol(line.substr(field.size() + 1));
        return -1;
    }

    long m_start = -1;
};

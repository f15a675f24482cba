#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Puts the process in another time zone until destroyed.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* tz = std::getenv("TZ");
        m_had = tz != nullptr;
        m_saved = tz ? tz : "";
        use(zone);
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool m_had = false;
    std::string m_saved;
};

#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Console output of vidkeep-cli.

// Writes text and flushes it at once, so a reader at the other end of a pipe sees it now.
inline void put(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// "<program>: <reason>" and the usage text on stderr; returns the exit status of a usage error.
inline int usage_error(std::string_view program, std::string_view reason, std::string_view usage)
{
    put(stderr, std::string(program) + ": " + std::string(reason) + "\n" + std::string(usage));
    return 2;
}

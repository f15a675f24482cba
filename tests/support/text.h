#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// piece, times times over.
inline std::string repeat(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

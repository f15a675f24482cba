#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An answer body held in memory, gathered in blocks of at most a MiB: holding it costs its size
// and at most a block more, also when it is joined at the end. A string grown by doubling would
// at its last growth hold the old and the new copy at once: 60 MiB for an answer cut off at 32.
class BodyBlocks {
public:
    std::uint64_t size() const { return m_size; }

    void append(std::string_view piece);

    // The whole body; each block is freed as soon as it is copied.
    std::string take();

private:
    static constexpr std::size_t block_bytes = std::size_t{1} << 20;
    std::vector<std::string> m_blocks;
    std::uint64_t m_size = 0;
};

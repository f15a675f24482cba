/*
 * Gathers a body piece by piece in blocks that never grow past block_bytes, then joins them into
 * one string.
 */
#include "service/body_blocks.h"

#include <algorithm>

void BodyBlocks::append(std::string_view piece)
{
    m_size += piece.size();
    while (!piece.empty()) {
        if (m_blocks.empty() || m_blocks.back().size() == block_bytes) {
            m_blocks.emplace_back();
            if (m_blocks.size() > 1)  // the first one grows as needed: most answers are small
                m_blocks.back().reserve(block_bytes);
        }
        std::string& last = m_blocks.back();
        // A 2.5 MiB piece fills an empty body as blocks of 1, 1 and 0.5 MiB.
        const std::size_t taken = std::min(piece.size(), block_bytes - last.size());
        last.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
    }
}

std::string BodyBlocks::take()
{
    if (m_blocks.size() == 1)
        return std::move(m_blocks.front());
    std::string whole;
    whole.reserve(static_cast<std::size_t>(m_size));
    for (std::string& block : m_blocks) {
        whole += block;
        // Swapping with a temporary releases the block's memory at once; clear() would usually
        // keep its capacity.
        std::string().swap(block);
    }
    return whole;
}

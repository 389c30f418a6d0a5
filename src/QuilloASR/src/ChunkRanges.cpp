/*
 * Shares out chunk numbers among threads without locks, each chunk handed out once. Every range
 * holds its front and back in one 64-bit atomic, so a single compare-exchange settles a race for
 * the last chunk. A caller drains its home range from the front, then takes from the backs of the
 * others, and gets -1 once all are empty.
 */
#include "quillo/asr/ChunkRanges.h"

#include <algorithm>

namespace quillo::asr {

namespace {

constexpr std::uint64_t kLow = 0xffffffffu;

std::uint64_t pack(std::int64_t front, std::int64_t back)
{
    return static_cast<std::uint64_t>(front) | static_cast<std::uint64_t>(back) << 32;
}

} // namespace

ChunkRanges::ChunkRanges(std::int64_t chunks, int ranges)
    : m_count(std::max(1, ranges)), m_ranges(std::make_unique<Range[]>(static_cast<std::size_t>(m_count)))
{
    chunks = std::clamp<std::int64_t>(chunks, 0, kLow);
    // Neighbours share a boundary, so nothing is lost to rounding: 10 chunks in 3 ranges give 0-3,
    // 3-6 and 6-10, ends exclusive.
    for (int i = 0; i < m_count; ++i)
        m_ranges[static_cast<std::size_t>(i)].ends.store(pack(chunks * i / m_count, chunks * (i + 1) / m_count),
                                                         std::memory_order_relaxed);
}

std::int64_t ChunkRanges::takeFront(Range &r)
{
    std::uint64_t v = r.ends.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t front = v & kLow, back = v >> 32;
        if (front >= back)
            return -1;
        // Adds to the low half only; front < back rules out a carry. A failed exchange reloads v
        // for the next try.
        if (r.ends.compare_exchange_weak(v, v + 1, std::memory_order_relaxed))
            return static_cast<std::int64_t>(front);
    }
}

std::int64_t ChunkRanges::takeBack(Range &r)
{
    std::uint64_t v = r.ends.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t front = v & kLow, back = v >> 32;
        if (front >= back)
            return -1;
        if (r.ends.compare_exchange_weak(v, v - (std::uint64_t{1} << 32), std::memory_order_relaxed))
            return static_cast<std::int64_t>(back - 1);
    }
}

std::int64_t ChunkRanges::next(int home)
{
    home = std::clamp(home, 0, m_count - 1);
    if (const std::int64_t c = takeFront(m_ranges[static_cast<std::size_t>(home)]); c >= 0)
        return c;
    for (int i = 1; i < m_count; ++i)
        if (const std::int64_t c = takeBack(m_ranges[static_cast<std::size_t>((home + i) % m_count)]); c >= 0)
            return c;
    return -1;
}

} // namespace quillo::asr

/*
 * Keeps freed 64-byte-aligned buffers for reuse, up to a byte limit. Sizes are rounded the same
 * way on take and give, so a returned buffer matches later requests of its rounded size; smaller
 * ones bypass the cache. The list runs from oldest to newest: reuse searches from the new end,
 * eviction drops from the old end. One mutex guards the list, its byte total and the limit.
 */
#include "quillo/asr/BufferCache.h"

#include <algorithm>
#include <cstdlib>

namespace quillo::asr {

namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kPage = 4096;

void release(const std::vector<void *> &buffers)
{
    for (void *b : buffers)
        std::free(b);
}

} // namespace

BufferCache &BufferCache::shared()
{
    // Never deleted, so buffers can still be given back while other statics are being destroyed.
    static BufferCache *cache = new BufferCache(std::int64_t{256} << 20);
    return *cache;
}

BufferCache::BufferCache(std::int64_t limitBytes) : m_limit(std::max<std::int64_t>(limitBytes, 0)) {}

BufferCache::~BufferCache()
{
    clear();
}

std::size_t BufferCache::sizeFor(std::size_t bytes)
{
    const std::size_t step = bytes >= kSmallest ? kPage : kAlignment;
    // A multiple of the alignment, as aligned_alloc expects: in steps of 64, 100 becomes 128; in
    // pages, 5000 becomes 8192. Zero bytes still get one step.
    return (std::max<std::size_t>(bytes, 1) + step - 1) / step * step;
}

void *BufferCache::take(std::size_t bytes)
{
    const std::size_t size = sizeFor(bytes);
    if (size >= kSmallest) {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
            if (it->bytes == size) {
                void *buffer = it->buffer;
                m_heldBytes -= static_cast<std::int64_t>(size);
                // A reverse iterator's base() lies one element past it, hence the next() to erase
                // the match itself.
                m_held.erase(std::next(it).base());
                return buffer;
            }
    }
    return std::aligned_alloc(kAlignment, size);
}

void BufferCache::give(void *buffer, std::size_t bytes)
{
    if (!buffer)
        return;
    const std::size_t size = sizeFor(bytes);
    if (size < kSmallest) {
        std::free(buffer);
        return;
    }
    // Evicted buffers are collected here and freed after the lock is dropped, so other threads
    // don't wait on free().
    std::vector<void *> back;
    {
        const std::lock_guard lock(m_mutex);
        if (static_cast<std::int64_t>(size) > m_limit) {
            back.push_back(buffer);
        } else {
            // Making room before the push keeps the total within the limit.
            trimLocked(m_limit - static_cast<std::int64_t>(size), back);
            m_held.push_back({buffer, size});
            m_heldBytes += static_cast<std::int64_t>(size);
        }
    }
    release(back);
}

void BufferCache::trimLocked(std::int64_t limit, std::vector<void *> &back)
{
    std::size_t drop = 0;
    while (drop < m_held.size() && m_heldBytes > limit) {
        back.push_back(m_held[drop].buffer);
        m_heldBytes -= static_cast<std::int64_t>(m_held[drop].bytes);
        ++drop;
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(drop));
}

void BufferCache::setLimit(std::int64_t bytes)
{
    std::vector<void *> back;
    {
        const std::lock_guard lock(m_mutex);
        m_limit = std::max<std::int64_t>(bytes, 0);
        trimLocked(m_limit, back);
    }
    release(back);
}

std::int64_t BufferCache::limit() const
{
    const std::lock_guard lock(m_mutex);
    return m_limit;
}

void BufferCache::clear()
{
    std::vector<void *> back;
    {
        const std::lock_guard lock(m_mutex);
        trimLocked(-1, back);
    }
    release(back);
}

std::int64_t BufferCache::heldBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_heldBytes;
}

} // namespace quillo::asr

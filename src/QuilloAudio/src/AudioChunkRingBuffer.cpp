/*
 * Keeps the newest chunks within a byte limit, oldest first, in a circular vector of optional
 * slots. append() makes room for one more slot, stores the chunk and then drops old ones until the
 * total fits. There is no lock here, so callers serialise access.
 */
#include "quillo/audio/AudioChunkRingBuffer.h"

#include <algorithm>

namespace quillo::audio {

AudioChunkRingBuffer::AudioChunkRingBuffer(std::int64_t maxBytes) : m_maxBytes(maxBytes), m_storage(kInitialSlots) {}

void AudioChunkRingBuffer::clearSlots()
{
    for (auto &slot : m_storage)
        slot.reset();
    m_head = 0;
    m_count = 0;
    m_totalBytes = 0;
}

void AudioChunkRingBuffer::append(QByteArray chunk)
{
    const std::int64_t size = chunk.size();
    if (m_maxBytes <= 0 || size > m_maxBytes) {
        clearSlots(); // a chunk is never cut: one that cannot fit leaves nothing
        return;
    }
    ensureCapacityForInsert();
    // With 8 slots, head 6 and count 3, the next chunk goes to slot (6 + 3) % 8 = 1.
    m_storage[(m_head + m_count) % m_storage.size()] = std::move(chunk);
    ++m_count;
    m_totalBytes += size;
    trimToMaxBytes();
}

void AudioChunkRingBuffer::removeAll(bool keepingCapacity)
{
    if (keepingCapacity) {
        clearSlots();
        return;
    }
    m_storage.clear();
    m_head = 0;
    m_count = 0;
    m_totalBytes = 0;
}

std::vector<QByteArray> AudioChunkRingBuffer::snapshot() const
{
    std::vector<QByteArray> chunks;
    chunks.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        if (const auto &slot = m_storage[(m_head + i) % m_storage.size()])
            chunks.push_back(*slot);
    }
    return chunks;
}

void AudioChunkRingBuffer::ensureCapacityForInsert()
{
    // removeAll(false) leaves no slots, and the modulo in append() needs at least one.
    if (m_storage.empty()) {
        m_storage.assign(kInitialSlots, std::nullopt);
        m_head = 0;
        m_count = 0;
        m_totalBytes = 0;
        return;
    }
    if (m_count < m_storage.size())
        return;
    // Moving the chunks in logical order undoes the wrap, so the oldest lands in slot 0.
    std::vector<std::optional<QByteArray>> grown(std::max(2 * m_storage.size(), kInitialSlots));
    for (std::size_t i = 0; i < m_count; ++i)
        grown[i] = std::move(m_storage[(m_head + i) % m_storage.size()]);
    m_storage = std::move(grown);
    m_head = 0;
}

void AudioChunkRingBuffer::trimToMaxBytes()
{
    if (m_maxBytes <= 0) {
        clearSlots();
        return;
    }
    // With a limit of 100, chunks of 60 and 30 plus a new 40 make 130; dropping the 60 leaves 70.
    while (m_totalBytes > m_maxBytes && m_count > 0) {
        auto &slot = m_storage[m_head];
        if (slot)
            m_totalBytes -= slot->size();
        slot.reset();
        m_head = (m_head + 1) % m_storage.size();
        --m_count;
    }
}

} // namespace quillo::audio

#pragma once
// A queue of byte chunks bounded by their total size: appending past the cap
// drops whole chunks, oldest first. Chunks are shared, never copied. A plain
// value with no lock; its owner serialises access.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillo::audio {

class AudioChunkRingBuffer {
public:
    static constexpr std::size_t kInitialSlots = 16;

    explicit AudioChunkRingBuffer(std::int64_t maxBytes);

    // Adds `chunk` at the end and drops the oldest chunks until the total fits
    // the cap. A chunk larger than the cap (or any chunk when the cap is 0 or
    // less) empties the ring and is not kept.
    void append(QByteArray chunk);
    // Empties every slot; with keepingCapacity the slot count stays.
    void removeAll(bool keepingCapacity = true);
    // The kept chunks, oldest first.
    std::vector<QByteArray> snapshot() const;

    std::int64_t maxBytes() const { return m_maxBytes; }
    std::int64_t totalBytes() const { return m_totalBytes; }
    std::size_t count() const { return m_count; }
    std::size_t slotCount() const { return m_storage.size(); }

private:
    void ensureCapacityForInsert();
    void trimToMaxBytes();
    void clearSlots();

    std::int64_t m_maxBytes;
    std::vector<std::optional<QByteArray>> m_storage;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::int64_t m_totalBytes = 0;
};

} // namespace quillo::audio

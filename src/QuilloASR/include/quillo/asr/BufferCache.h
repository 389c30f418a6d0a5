#pragma once
// The tensors' cache of freed buffers: a buffer of 64 KB or more that a
// tensor lets go is kept, up to a limit on the bytes held, and handed out
// again for the next buffer of its size, the most recently kept first, so
// that the network's passes (each layer's outputs the sizes of the last
// one's) reuse memory the process already has, instead of the system mapping
// fresh pages and every core faulting them in as it writes. Past the limit
// the buffers kept longest go back to the system. Buffers are 64-byte
// aligned. Thread-safe: buffers are freed on whatever thread drops the last
// tensor of them. No Qt here.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillo::asr {

class BufferCache {
public:
    // The one cache of the tensors (never destroyed, so that tensors freed
    // while the process exits still find it), its limit 256 MiB until the
    // memory budget sets it.
    static BufferCache &shared();

    explicit BufferCache(std::int64_t limitBytes);
    ~BufferCache(); // gives back what it holds
    BufferCache(const BufferCache &) = delete;
    BufferCache &operator=(const BufferCache &) = delete;

    // Buffers smaller than this are neither kept nor looked for.
    static constexpr std::size_t kSmallest = std::size_t{64} << 10;
    // The size a buffer of `bytes` takes (what take and give count).
    static std::size_t sizeFor(std::size_t bytes);

    // A buffer of at least `bytes`: one kept of that size, else a new one
    // (nullptr when the system has no memory for it).
    void *take(std::size_t bytes);
    // A buffer from take(bytes), to keep or give back.
    void give(void *buffer, std::size_t bytes);

    // The bytes it may hold; the buffers kept longest go back until it holds
    // no more.
    void setLimit(std::int64_t bytes);
    std::int64_t limit() const;
    // Gives back everything it holds.
    void clear();
    std::int64_t heldBytes() const;

private:
    struct Held {
        void *buffer;
        std::size_t bytes;
    };
    void trimLocked(std::int64_t limit, std::vector<void *> &release);

    mutable std::mutex m_mutex;
    std::vector<Held> m_held; // in the order kept, the longest kept first
    std::int64_t m_heldBytes = 0;
    std::int64_t m_limit = 0;
};

} // namespace quillo::asr

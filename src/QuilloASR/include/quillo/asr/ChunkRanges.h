#pragma once
// A job's work as a run of chunks cut into one contiguous range per worker:
// each worker takes the chunks of its own range from the front, so it reads
// one long stream of memory, and once its range is done takes chunks from
// the back of the others', so a worker that lost time (to another process,
// or to the memory system) is helped rather than waited for. Every chunk is
// handed out exactly once. Thread-safe (lock-free); no Qt here.
#include <atomic>
#include <cstdint>
#include <memory>

namespace quillo::asr {

class ChunkRanges {
public:
    // Chunks [0, chunks) in `ranges` ranges of sizes that differ by at most one.
    ChunkRanges(std::int64_t chunks, int ranges);
    int count() const { return m_count; }
    // The next chunk for the worker of range `home` (its own front first,
    // then the back of the ranges after it in turn), or -1 when none is left.
    std::int64_t next(int home);

private:
    // One range's [front, back) packed into one word (front in the low 32
    // bits), on a cache line of its own.
    struct alignas(64) Range {
        std::atomic<std::uint64_t> ends{0};
    };
    std::int64_t takeFront(Range &r);
    std::int64_t takeBack(Range &r);

    int m_count = 1;
    std::unique_ptr<Range[]> m_ranges;
};

} // namespace quillo::asr

#pragma once
// A packed matrix's rows kept in the tiles the 512-bit block products read
// (see kernels::layOutBlockTiles), for matrices that only ever meet products
// of several positions: those products then read the tiles instead of
// laying the rows out at every call. The tiles take half a byte per weight
// at 4 bits (as much as the rows' codes), one byte at 6 and 8, beside the
// rows, which every other kernel still reads. Tensor code for use inside the
// module; made once (e.g. at load), read-only afterwards.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "quillo/asr/Kernels.h"

namespace quillo::asr {

struct QuantizedMatrix;

class BlockTiles {
public:
    // Room for the matrix's tiles (codes and values on 64-byte boundaries,
    // so that each of the kernels' loads is one line).
    explicit BlockTiles(const kernels::PackedMatrix &m);
    BlockTiles(const BlockTiles &) = delete;
    BlockTiles &operator=(const BlockTiles &) = delete;

    std::uint8_t *codes() const { return m_codes; }
    float *scales() const { return m_scales; }
    float *biases() const { return m_biases; }
    std::int64_t bytes() const { return m_bytes; } // all of it, in memory

private:
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> m_storage;
    std::uint8_t *m_codes = nullptr;
    float *m_scales = nullptr, *m_biases = nullptr;
    std::int64_t m_bytes = 0;
};

// Lays the matrix's rows out into tiles kept with it (the work split over
// the worker pool) where the 512-bit block products run and take its layout;
// false, the matrix left as it was, elsewhere. A matrix that already keeps
// tiles keeps them.
bool keepBlockTiles(QuantizedMatrix &matrix);

} // namespace quillo::asr

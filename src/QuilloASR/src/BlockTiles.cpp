/*
 * Lays a packed matrix out again as block tiles in one aligned allocation and attaches the result
 * to the matrix. The buffer holds codes, then scales, then biases. Worker tasks fill disjoint tile
 * ranges of it, and the matrix receives it only if no range failed.
 */
#include "quillo/asr/BlockTiles.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

constexpr std::int64_t kLine = 64;

std::int64_t roundUp(std::int64_t n, std::int64_t to)
{
    return (n + to - 1) / to * to;
}

} // namespace

BlockTiles::BlockTiles(const kernels::PackedMatrix &m)
{
    const std::int64_t tiles = kernels::blockTileCount(m);
    // Rounding each section up to 64 bytes keeps the next one aligned and makes the total a
    // multiple of the alignment, as aligned_alloc expects: 70 bytes become 128.
    const std::int64_t codeBytes = roundUp(tiles * kernels::blockTileBytes(m), kLine);
    const std::int64_t valueBytes = roundUp(tiles * kernels::blockTileValues(m) * 4, kLine);
    m_bytes = codeBytes + 2 * valueBytes;
    // A matrix without tiles still asks for one line, since a zero-size request may return null
    // and look like a failure.
    void *storage = std::aligned_alloc(kLine, static_cast<std::size_t>(std::max<std::int64_t>(m_bytes, kLine)));
    if (!storage)
        throw std::bad_alloc();
    m_storage.reset(storage);
    auto *bytes = static_cast<std::uint8_t *>(storage);
    m_codes = bytes;
    m_scales = reinterpret_cast<float *>(bytes + codeBytes);
    m_biases = reinterpret_cast<float *>(bytes + codeBytes + valueBytes);
}

bool keepBlockTiles(QuantizedMatrix &matrix)
{
    if (matrix.tiles)
        return true;
    if (!packedProductSupported(matrix) || !kernels::wideBlockKernels())
        return false;
    const kernels::PackedMatrix view = packedMatrixView(matrix);
    if (!kernels::packedSupported(view.bits, view.groupSize))
        return false;
    auto tiles = std::make_shared<BlockTiles>(view);
    // About 256 KB of codes per task.
    const std::int64_t count = kernels::blockTileCount(view);
    // A tile larger than the target still gets a task of its own.
    const std::int64_t perTask = std::max<std::int64_t>(1, (std::int64_t{1} << 18) / kernels::blockTileBytes(view));
    // Tasks only ever change this to false, so their order does not matter.
    std::atomic<bool> laidOut = true;
    WorkerPool::shared().run((count + perTask - 1) / perTask, [&](std::int64_t task) {
        const std::int64_t begin = task * perTask, end = std::min(count, begin + perTask);
        if (!kernels::layOutBlockTiles(view, begin, end, tiles->codes(), tiles->scales(), tiles->biases()))
            laidOut.store(false, std::memory_order_relaxed);
    });
    if (!laidOut.load())
        return false;
    matrix.tiles = std::move(tiles);
    return true;
}

} // namespace quillo::asr

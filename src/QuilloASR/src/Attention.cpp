#include "quillo/asr/Attention.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "quillo/asr/AttentionKernels.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

// [B, H, L, dims] float32 (or, for keys and values, half precision) whose
// rows (each position's dims of one head) are contiguous, however far apart
// (a head's rows may sit among the other heads', as the projections leave them).
bool rowsOfHeads(const Tensor &t, std::int64_t dims, bool halfToo = false)
{
    return t.defined() && t.dim() == 4 && (t.scalar_type() == kFloat || (halfToo && t.scalar_type() == kHalf)) &&
           t.size(3) == dims && t.stride(3) == 1 && (t.size(2) <= 1 || t.stride(2) >= dims);
}

// From one row of a head to the next.
std::int64_t rowStride(const Tensor &t, std::int64_t dims)
{
    return t.size(2) <= 1 ? dims : t.stride(2);
}

bool windowFits(const AttentionWindow &w, std::int64_t length, std::int64_t keys)
{
    if (w.causal)
        return w.boundaries.empty() && keys >= length;
    if (keys != length || w.boundaries.size() < 2 || w.boundaries.front() != 0 || w.boundaries.back() != length)
        return false;
    for (std::size_t i = 1; i < w.boundaries.size(); ++i)
        if (w.boundaries[i] <= w.boundaries[i - 1])
            return false;
    return true;
}

// The keys [first, end) query position i sees.
struct KeyRange {
    std::int64_t first = 0, end = 0;
};

} // namespace

std::optional<Tensor> pooledAttention(const Tensor &q, const Tensor &k, const Tensor &v, float scale,
                                          const AttentionWindow &window)
{
    if (!kernels::blasAvailable() || q.dim() != 4)
        return std::nullopt;
    const std::int64_t batch = q.size(0), heads = q.size(1), length = q.size(2), dims = q.size(3);
    if (!rowsOfHeads(k, dims, true) || !rowsOfHeads(v, dims, true) || k.scalar_type() != v.scalar_type() ||
        k.size(0) != batch || v.size(0) != batch ||
        k.size(1) != v.size(1) || k.size(2) != v.size(2) || k.size(1) <= 0 || heads % k.size(1) != 0 ||
        q.scalar_type() != kFloat || length <= 0)
        return std::nullopt;
    const std::int64_t kvHeads = k.size(1), keys = k.size(2), group = heads / kvHeads;
    if (!windowFits(window, length, keys))
        return std::nullopt;

    const Tensor queries = rowsOfHeads(q, dims) ? q : q.contiguous();
    const bool half = k.scalar_type() == kHalf;
    // Half-precision keys and values go to the library's products as float32
    // rows of their own, dims floats apart (see below).
    const std::int64_t ldq = rowStride(queries, dims), ldk = half ? dims : rowStride(k, dims),
                       ldv = half ? dims : rowStride(v, dims);
    Tensor out = empty({batch, length, heads * dims}, kFloat);
    // Segment of each position (segments only).
    std::vector<KeyRange> ranges(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i)
        ranges[static_cast<std::size_t>(i)] = {0, keys - length + i + 1};
    if (!window.causal)
        for (std::size_t s = 0; s + 1 < window.boundaries.size(); ++s)
            for (std::int64_t i = window.boundaries[s]; i < window.boundaries[s + 1]; ++i)
                ranges[static_cast<std::size_t>(i)] = {window.boundaries[s], window.boundaries[s + 1]};

    // Query rows per task. Causal blocks start at whole multiples of their
    // rows in the positions the keys count (query i is position
    // keys - length + i), so that each product has the same shape, and each
    // position the same sums, whether the positions before it run in this
    // call or were stored by an earlier one that ended at a whole block (a
    // block cut by the end of a call has fewer rows and keys, and the BLAS
    // library's sums may depend on those).
    const std::int64_t rowsPerBlock = window.causal ? 8 : 16;
    const std::int64_t shift = window.causal ? (keys - length) % rowsPerBlock : 0;
    const std::int64_t blocks = (length + shift + rowsPerBlock - 1) / rowsPerBlock;
    const float *qs = queries.data_ptr<float>();
    float *os = out.data_ptr<float>();
    // Causal blocks of every query head of a key/value head that fit the
    // 512-bit attention kernels read each head's keys laid out once here,
    // instead of the library packing them anew for every block. Blocks that
    // see fewer keys than kWideSpan take the library's products, the faster
    // there; a block's keys are the positions up to its last, so each block
    // takes the same kernels in every call.
    constexpr std::int64_t kWideSpan = 128;
    const bool wide = kernels::wideAttentionKernels() && window.causal && dims % 16 == 0 &&
                      group * rowsPerBlock <= kernels::kAttentionRows && keys >= kWideSpan;
    const std::int64_t perHead = kernels::laidOutKeys(keys, dims);
    // The job's first tasks lay the heads' keys out (the pool hands tasks
    // out in order, so they are under way before any block's), each block
    // waiting for its head's. Half-precision keys and values: the 512-bit
    // kernels read the values as they are stored and the keys as laid out,
    // and a block that takes the library's products makes float32 rows of
    // its keys and values for itself (so does every block of a call that
    // sees fewer than kWideSpan keys: a few rows each); otherwise the first
    // tasks make float32 rows of every head, in pieces of rows, before any
    // block.
    thread_local std::vector<float> keptLaidOut, keptRows;
    std::vector<float> &laidOut = keptLaidOut, &rows32 = keptRows;
    const std::int64_t headCount = batch * kvHeads;
    constexpr std::int64_t kPieceRows = 64;
    const bool direct = half && (wide || keys < kWideSpan);
    const std::int64_t pieces = half && !direct ? (keys + kPieceRows - 1) / kPieceRows : 0;
    const std::int64_t conversions = headCount * 2 * pieces; // each head's keys' pieces, then its values'
    const std::int64_t layouts = wide ? headCount : 0;
    std::vector<std::atomic<std::int64_t>> converted(static_cast<std::size_t>(pieces > 0 ? headCount : 0));
    std::vector<std::atomic<bool>> laid(static_cast<std::size_t>(layouts));
    if (wide)
        laidOut.resize(static_cast<std::size_t>(layouts * perHead));
    if (pieces > 0)
        rows32.resize(static_cast<std::size_t>(headCount * 2 * keys * dims));
    // The stored half rows of head kv of batch b.
    auto halfRows = [&](const Tensor &t, std::int64_t b, std::int64_t kv) {
        return t.data_ptr<std::uint16_t>() + b * t.stride(0) + kv * t.stride(1);
    };
    // Head kv of batch b's keys and values, as the blocks read them.
    auto headKeys = [&](std::int64_t b, std::int64_t kv) {
        return half ? rows32.data() + (b * kvHeads + kv) * 2 * keys * dims
                    : k.data_ptr<float>() + b * k.stride(0) + kv * k.stride(1);
    };
    auto headValues = [&](std::int64_t b, std::int64_t kv) {
        return half ? rows32.data() + ((b * kvHeads + kv) * 2 + 1) * keys * dims
                    : v.data_ptr<float>() + b * v.stride(0) + kv * v.stride(1);
    };
    auto awaitConverted = [&](std::int64_t head) {
        while (pieces > 0 && converted[static_cast<std::size_t>(head)].load(std::memory_order_acquire) < 2 * pieces)
            std::this_thread::yield();
    };
    // Each task takes a block of rows of every query head that reads one
    // key/value head, as one product with the keys and one with the values
    // (the rows of the heads one after the other), so that the library
    // packs the block's keys and values once for all of them.
    WorkerPool::shared().run(conversions + layouts + headCount * blocks, [&](std::int64_t task) {
        if (task < conversions) {
            const std::int64_t head = task / (2 * pieces), piece = task % pieces, b = head / kvHeads, kv = head % kvHeads;
            const bool ofValues = task / pieces % 2 == 1;
            const Tensor &from = ofValues ? v : k;
            const std::uint16_t *rows = halfRows(from, b, kv);
            float *to = const_cast<float *>(ofValues ? headValues(b, kv) : headKeys(b, kv));
            const std::int64_t first = piece * kPieceRows, last = std::min(keys, first + kPieceRows);
            const std::int64_t stride = rowStride(from, dims);
            if (stride == dims)
                kernels::fromHalves(rows + first * dims, (last - first) * dims, to + first * dims);
            else
                for (std::int64_t r = first; r < last; ++r)
                    kernels::fromHalves(rows + r * stride, dims, to + r * dims);
            converted[static_cast<std::size_t>(head)].fetch_add(1, std::memory_order_release);
            return;
        }
        task -= conversions;
        if (task < layouts) {
            const std::int64_t b = task / kvHeads, kv = task % kvHeads;
            float *into = laidOut.data() + task * perHead;
            if (direct) {
                kernels::layOutHalfKeys(halfRows(k, b, kv), rowStride(k, dims), keys, dims, into);
            } else {
                awaitConverted(task);
                kernels::layOutKeys(headKeys(b, kv), ldk, keys, dims, into);
            }
            laid[static_cast<std::size_t>(task)].store(true, std::memory_order_release);
            return;
        }
        task -= layouts;
        const std::int64_t b = task / (kvHeads * blocks), kv = task / blocks % kvHeads, block = task % blocks;
        const std::int64_t begin = std::max<std::int64_t>(0, block * rowsPerBlock - shift);
        const std::int64_t rows = std::min(length, (block + 1) * rowsPerBlock - shift) - begin;
        awaitConverted(b * kvHeads + kv);
        // Both kinds of window only move forward with the position, so the
        // block's rows see keys within [first of its first, end of its last).
        const std::int64_t lo = ranges[static_cast<std::size_t>(begin)].first;
        const std::int64_t hi = ranges[static_cast<std::size_t>(begin + rows - 1)].end, span = hi - lo;
        const std::int64_t all = group * rows;
        const bool wideBlock = wide && span >= kWideSpan;
        // Where the block reads its keys and values (rows from lo on): with
        // direct half reads, a block that takes the library's products
        // makes float32 rows of its own of them.
        const float *key = nullptr, *value = nullptr;
        std::int64_t blockLdk = ldk, blockLdv = ldv;
        thread_local std::vector<float> ownRows;
        if (!direct) {
            key = headKeys(b, kv) + lo * ldk;
            value = headValues(b, kv) + lo * ldv;
        } else if (!wideBlock) {
            ownRows.resize(static_cast<std::size_t>(2 * span * dims));
            const Tensor *from[2] = {&k, &v};
            for (int which = 0; which < 2; ++which) {
                const std::int64_t stride = rowStride(*from[which], dims);
                const std::uint16_t *stored = halfRows(*from[which], b, kv) + lo * stride;
                float *to = ownRows.data() + which * span * dims;
                if (stride == dims)
                    kernels::fromHalves(stored, span * dims, to);
                else
                    for (std::int64_t r = 0; r < span; ++r)
                        kernels::fromHalves(stored + r * stride, dims, to + r * dims);
            }
            key = ownRows.data();
            value = ownRows.data() + span * dims;
            blockLdk = blockLdv = dims;
        }
        // The kernels write whole tiles of keys.
        const std::int64_t tile = kernels::kAttentionKeys;
        const std::int64_t lds = wideBlock ? (span + tile - 1) / tile * tile : span;
        thread_local std::vector<float> scores, stacked, merged;
        scores.resize(static_cast<std::size_t>(all * lds));
        // The values as the 512-bit kernels read them.
        auto wideValues = [&](std::int64_t count, float *into, std::int64_t ldo) {
            if (direct)
                kernels::attentionHalfValues(scores.data(), lds, count, halfRows(v, b, kv) + lo * rowStride(v, dims),
                                             rowStride(v, dims), span, dims, into, ldo);
            else
                kernels::attentionValues(scores.data(), lds, count, value, ldv, span, dims, into, ldo);
        };
        const float *query = qs + b * queries.stride(0) + kv * group * queries.stride(1) + begin * ldq;
        std::int64_t ldStacked = ldq;
        if (group > 1) {
            stacked.resize(static_cast<std::size_t>(all * dims));
            for (std::int64_t g = 0; g < group; ++g)
                for (std::int64_t r = 0; r < rows; ++r)
                    std::copy_n(query + g * queries.stride(1) + r * ldq, dims, stacked.data() + (g * rows + r) * dims);
            query = stacked.data();
            ldStacked = dims;
        }
        if (wideBlock) {
            while (!laid[static_cast<std::size_t>(b * kvHeads + kv)].load(std::memory_order_acquire))
                std::this_thread::yield();
            kernels::attentionScores(query, ldStacked, all, laidOut.data() + (b * kvHeads + kv) * perHead, span, dims,
                                     scores.data(), lds);
        } else {
            kernels::gemmNT(all, span, dims, query, ldStacked, key, blockLdk, scores.data(), span);
        }
        for (std::int64_t i = 0; i < all; ++i) {
            float *row = scores.data() + i * lds;
            const KeyRange range = ranges[static_cast<std::size_t>(begin + i % rows)];
            const std::int64_t first = range.first - lo, end = range.end - lo;
            std::fill(row, row + first, 0.0f);
            std::fill(row + end, row + span, 0.0f);
            for (std::int64_t j = first; j < end; ++j)
                row[j] *= scale;
            kernels::softmaxInPlace(row + first, end - first);
        }
        float *to = os + (b * length + begin) * heads * dims + kv * group * dims;
        if (group == 1) {
            if (wideBlock)
                wideValues(rows, to, heads * dims);
            else
                kernels::gemmNN(rows, dims, span, scores.data(), span, value, blockLdv, to, heads * dims);
            return;
        }
        merged.resize(static_cast<std::size_t>(all * dims));
        if (wideBlock)
            wideValues(all, merged.data(), dims);
        else
            kernels::gemmNN(all, dims, span, scores.data(), span, value, blockLdv, merged.data(), dims);
        for (std::int64_t g = 0; g < group; ++g)
            for (std::int64_t r = 0; r < rows; ++r)
                std::copy_n(merged.data() + (g * rows + r) * dims, dims, to + r * heads * dims + g * dims);
    });
    return out;
}

} // namespace quillo::asr

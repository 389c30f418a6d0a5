#include "quillo/asr/Products.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "quillo/asr/BlockTaskPlan.h"
#include "quillo/asr/BlockTiles.h"
#include "quillo/asr/ChunkRanges.h"
#include "quillo/asr/Gelu.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/PrefillProfile.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

std::int64_t roundUp(std::int64_t n, std::int64_t step)
{
    return (n + step - 1) / step * step;
}

// Rows per task: enough tasks for the pool to even out (a worker that loses
// its core delays one task), each still long enough to be worth a hand-off.
std::int64_t rowsPerTask(std::int64_t rows, std::int64_t minimum, std::int64_t tasksPerThread)
{
    const std::int64_t threads = WorkerPool::shared().threads();
    return std::max(minimum, roundUp((rows + threads * tasksPerThread - 1) / (threads * tasksPerThread), 16));
}

// Rows per task of a matrix-vector product: one contiguous share per worker
// taking part, so that each streams one long run of memory (short runs
// never get the memory system up to speed), but no task longer than about
// 2 MB, so that a large matrix still evens out over the workers.
std::int64_t matvecRowsPerTask(std::int64_t rows, std::int64_t rowBytes)
{
    const std::int64_t workers = std::max(1, WorkerPool::shared().workersForNextJob());
    const std::int64_t share = roundUp((rows + workers - 1) / workers, 16);
    const std::int64_t longest = roundUp(std::max<std::int64_t>(1, (std::int64_t{2} << 20) / std::max<std::int64_t>(rowBytes, 1)), 16);
    return std::max<std::int64_t>(16, std::min(share, longest));
}

// Bytes one row of a packed matrix occupies (codes, scales, biases).
std::int64_t packedRowBytes(const kernels::PackedMatrix &m)
{
    const std::int64_t groups = m.columns / std::max(m.groupSize, 1);
    return m.rowBytes + 2 * groups * (m.scaleType == kernels::ScaleType::F32 ? 4 : 2);
}

std::vector<std::int64_t> outputShape(const Tensor &x, std::int64_t n)
{
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
    shape.back() = n;
    return shape;
}

kernels::PackedMatrix viewOf(const QuantizedMatrix &m)
{
    kernels::PackedMatrix v;
    v.codes = static_cast<const std::uint8_t *>(m.packed.data_ptr());
    v.rows = m.rows();
    v.columns = m.columns;
    v.rowBytes = m.packed.size(1) * 4;
    v.bits = static_cast<int>(m.spec.bits);
    v.groupSize = static_cast<int>(m.spec.groupSize);
    v.scales = m.scales.data_ptr();
    v.biases = m.biases.data_ptr();
    const ScalarType t = m.scales.scalar_type();
    v.scaleType = t == kHalf ? kernels::ScaleType::F16 : t == kBFloat16 ? kernels::ScaleType::BF16 : kernels::ScaleType::F32;
    if (m.tiles) {
        v.tileCodes = m.tiles->codes();
        v.tileScales = m.tiles->scales();
        v.tileBiases = m.tiles->biases();
    }
    return v;
}

bool usable(const Tensor &t)
{
    return t.defined() && t.is_contiguous();
}

// Several positions (x [positions, k]) times packed matrices of one layout,
// each product into its output [positions, rows], as one job: its first
// tasks quantise the input per group (a block of positions each), the rest
// are blocks of rows times blocks of positions of every matrix, the blocks of
// one row block next to each other in the task order so their workers share
// its weights in the cache. The pool hands tasks out in order, so every
// quantising task is under way before the first product task, which
// multiplies each block of positions once its task has ended (the first
// products overlap the last quantising). The portable kernels expand a block of rows and multiply
// it with every position at once. False, with nothing run, when
// steps.sameRows is asked of matrices whose rows differ, or the portable
// kernels' tasks are not of steps.rowMultiple rows.
bool packedBlockProducts(const float *xs, std::int64_t positions, const std::vector<const QuantizedMatrix *> &matrices,
                         const std::vector<float *> &outputs, const BlockProductSteps &steps = {})
{
    if (steps.sameRows)
        for (const QuantizedMatrix *m : matrices)
            if (m->rows() != matrices.front()->rows())
                return false;
    const kernels::PackedMatrix layout = viewOf(*matrices.front());
    const std::int64_t k = layout.columns;
    // Kept per calling thread, so that its buffers are neither allocated nor
    // cleared again at every product (every position is written before use).
    // (The workers reach this thread's buffers through the reference: a
    // thread-local name in their tasks would be their own.)
    thread_local kernels::PackedInputs kept;
    kernels::PackedInputs &prepared = kept;
    // The job's own input, when the steps write it.
    thread_local std::vector<float> keptInput;
    std::vector<float> &own = keptInput;
    if (steps.input)
        own.resize(static_cast<std::size_t>(positions * k));
    const float *input = steps.input ? own.data() : xs;
    kernels::shapePackedInputs(input, positions, k, layout.bits, layout.groupSize, prepared);
    // One quantising task per block of positions; a product task multiplies
    // each block once its task has written it.
    constexpr std::int64_t kQuantiseTask = kernels::kBlockPositions;
    const std::int64_t quantiseTasks = (positions + kQuantiseTask - 1) / kQuantiseTask;
    thread_local std::vector<std::atomic<std::uint8_t>> keptReady;
    std::vector<std::atomic<std::uint8_t>> &ready = keptReady;
    if (ready.size() < static_cast<std::size_t>(quantiseTasks))
        ready = std::vector<std::atomic<std::uint8_t>>(static_cast<std::size_t>(quantiseTasks));
    for (std::int64_t b = 0; b < quantiseTasks; ++b)
        ready[static_cast<std::size_t>(b)].store(0, std::memory_order_relaxed);
    prepared.quantised = ready.data();
    const bool profiling = prefillProfiling();
    // A task's rows as the worker keeps them (one byte per code, or expanded
    // to float32 by the portable kernels) stay within 256 KB or 4 MB.
    const std::int64_t budget = kernels::vectorKernels() ? 1 << 18 : 1 << 20;
    // Positions go to tasks in runs of pairs of blocks, which the 512-bit
    // kernels take two blocks at a time; the rows a task unpacks serve up to
    // 96 positions (their inputs stay within the core's second-level cache).
    constexpr std::int64_t kMaxBlockPositions = 96;
    const std::int64_t blocks = kernels::vectorKernels() ? (positions + kMaxBlockPositions - 1) / kMaxBlockPositions : 1;
    const std::int64_t perBlock = roundUp((positions + blocks - 1) / blocks, kernels::kPairPositions);
    struct Part {
        kernels::PackedMatrix view;
        std::int64_t rows = 0, firstTask = 0;
        float *y = nullptr;
    };
    // The 512-bit kernels lay out three tiles at a time whatever the task's
    // length, and take runs of three best: the rows per task are planned for
    // the whole job in whole tiles.
    std::int64_t planned = 0;
    if (kernels::wideBlockKernels()) {
        std::vector<std::int64_t> rows;
        for (const QuantizedMatrix *m : matrices)
            rows.push_back(m->rows());
        BlockTaskShape shape;
        shape.tileRows = kernels::kBlockTileRows;
        shape.runTiles = kernels::kBlockRunTiles;
        shape.maxTaskRows = std::max(kernels::kBlockTileRows * kernels::kBlockRunTiles,
                                     budget / k / kernels::kBlockTileRows * kernels::kBlockTileRows);
        shape.repeats = blocks;
        shape.workers = WorkerPool::shared().workersForNextJob();
        shape.taskTiles = std::lcm(std::max<std::int64_t>(steps.rowMultiple, 1), kernels::kBlockTileRows) /
                          kernels::kBlockTileRows;
        // The plans of the shapes seen, per calling thread (a network has a few).
        thread_local std::map<std::vector<std::int64_t>, std::int64_t> plans;
        std::vector<std::int64_t> key = rows;
        key.insert(key.end(), {shape.maxTaskRows, shape.repeats, shape.workers, shape.taskTiles});
        const auto known = plans.find(key);
        planned = known != plans.end() ? known->second : (plans[key] = planBlockTaskRows(rows, shape));
    }
    std::vector<Part> parts;
    std::int64_t tasks = 0;
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        Part p{viewOf(*matrices[i]), 0, tasks, outputs[i]};
        const std::int64_t n = p.view.rows;
        p.rows = planned > 0 ? planned
                             : std::min<std::int64_t>(rowsPerTask(n, 32, 2), std::max<std::int64_t>(32, budget / k / 16 * 16));
        // The vector kernels give each row's values whatever rows share its
        // task; the portable ones hand a task's rows to the BLAS library,
        // whose sums may change with them, so their tasks are kept as they are.
        const std::int64_t multiple = std::lcm(std::max<std::int64_t>(steps.rowMultiple, 1), std::int64_t{16});
        if (p.rows % multiple != 0) {
            if (!kernels::vectorKernels())
                return false;
            p.rows = roundUp(p.rows, multiple);
        }
        tasks += (n + p.rows - 1) / p.rows * blocks;
        parts.push_back(p);
    }
    // With sameRows, of each block: how many matrices' parts of it are written.
    std::vector<std::atomic<std::size_t>> written(
        static_cast<std::size_t>(steps.sameRows && steps.blockDone ? tasks / static_cast<std::int64_t>(parts.size()) : 0));
    WorkerPool::shared().run(quantiseTasks + tasks, [&](std::int64_t task) {
        if (task < quantiseTasks) {
            const std::int64_t first = task * kQuantiseTask, last = std::min(positions, first + kQuantiseTask);
            if (steps.input) {
                const std::int64_t start = profiling ? prefillProfileNanoseconds() : 0;
                steps.input(xs, own.data(), first, last);
                if (profiling)
                    recordBlockWork(BlockWork::Steps, prefillProfileNanoseconds() - start);
            }
            const std::int64_t start = profiling ? prefillProfileNanoseconds() : 0;
            kernels::quantisePackedInputs(prepared, first, last);
            if (profiling)
                recordBlockWork(BlockWork::Quantise, prefillProfileNanoseconds() - start);
            ready[static_cast<std::size_t>(task)].store(1, std::memory_order_release);
            return;
        }
        task -= quantiseTasks;
        std::size_t i = parts.size() - 1;
        while (parts[i].firstTask > task)
            --i;
        const Part &p = parts[i];
        const std::int64_t n = p.view.rows, local = task - p.firstTask;
        const std::int64_t begin = local / blocks * p.rows, end = std::min(n, begin + p.rows);
        const std::int64_t first = local % blocks * perBlock, last = std::min(positions, first + perBlock);
        kernels::packedBlockProduct(p.view, prepared, begin, end, first, last, p.y + first * n + begin, n);
        if (!steps.blockDone)
            return;
        const std::int64_t start = profiling ? prefillProfileNanoseconds() : 0;
        if (!steps.sameRows)
            steps.blockDone(outputs, i, begin, end, first, last);
        else if (written[static_cast<std::size_t>(local)].fetch_add(1, std::memory_order_acq_rel) + 1 == parts.size())
            steps.blockDone(outputs, parts.size(), begin, end, first, last);
        if (profiling)
            recordBlockWork(BlockWork::Steps, prefillProfileNanoseconds() - start);
    });
    recordPrefillJob(PrefillJob::Products);
    return true;
}

} // namespace

kernels::PackedMatrix packedMatrixView(const QuantizedMatrix &matrix)
{
    return viewOf(matrix);
}

Tensor denseProduct(const Tensor &x, const Tensor &weight)
{
    if (x.scalar_type() != kFloat || weight.scalar_type() != kFloat || !usable(weight) || x.size(-1) != weight.size(1) ||
        !kernels::blasAvailable())
        return matmul(x, weight.t());
    const std::int64_t k = weight.size(1), n = weight.size(0);
    const Tensor input = x.contiguous();
    const std::int64_t m = input.numel() / std::max<std::int64_t>(k, 1);
    Tensor out = empty(outputShape(x, n), kFloat);
    if (m == 0)
        return out;
    const float *xs = input.data_ptr<float>();
    const float *w = weight.data_ptr<float>();
    float *y = out.data_ptr<float>();
    if (m == 1) {
        const std::int64_t rows = matvecRowsPerTask(n, k * 4);
        WorkerPool::shared().run((n + rows - 1) / rows, [&](std::int64_t task) {
            const std::int64_t begin = task * rows, end = std::min(n, begin + rows);
            kernels::floatMatvec(w, k, xs, begin, end, y + begin);
        });
        return out;
    }
    pooledProductNT(m, n, k, xs, w, y);
    return out;
}

void pooledProductNT(std::int64_t m, std::int64_t n, std::int64_t k, const float *x, const float *w, float *y)
{
    const std::int64_t rows = rowsPerTask(n, 32, 2);
    WorkerPool::shared().run((n + rows - 1) / rows, [&](std::int64_t task) {
        const std::int64_t begin = task * rows, count = std::min(n, begin + rows) - begin;
        kernels::gemmNT(m, count, k, x, k, w + begin * k, k, y + begin, n);
    });
}

bool packedProductSupported(const QuantizedMatrix &m)
{
    return m.spec.mode == QuantizationMode::Affine && kernels::packedSupported(static_cast<int>(m.spec.bits),
                                                                                static_cast<int>(m.spec.groupSize)) &&
           usable(m.packed) && usable(m.scales) && usable(m.biases) && m.scales.scalar_type() == m.biases.scalar_type() &&
           kernels::blasAvailable();
}

Tensor packedProduct(const Tensor &x, const QuantizedMatrix &matrix)
{
    if (!packedProductSupported(matrix) || x.size(-1) != matrix.columns)
        return quantizedMatmul(x, matrix);
    const kernels::PackedMatrix m = viewOf(matrix);
    const std::int64_t k = m.columns, n = m.rows;
    const Tensor input = x.to(kFloat).contiguous();
    const std::int64_t positions = input.numel() / k;
    Tensor out = empty(outputShape(x, n), kFloat);
    if (positions == 0)
        return out;
    const float *xs = input.data_ptr<float>();
    float *y = out.data_ptr<float>();
    if (positions == 1) {
        kernels::PackedInput prepared;
        kernels::preparePackedInput(xs, k, m.bits, m.groupSize, prepared);
        const std::int64_t rows = matvecRowsPerTask(n, packedRowBytes(m));
        WorkerPool::shared().run((n + rows - 1) / rows, [&](std::int64_t task) {
            const std::int64_t begin = task * rows, end = std::min(n, begin + rows);
            kernels::packedMatvec(m, prepared, begin, end, y + begin);
        });
        return out;
    }
    packedBlockProducts(xs, positions, {&matrix}, {y});
    return out;
}

bool matrixVectorSupported(const ProductMatrix &m, std::int64_t k)
{
    if (!kernels::blasAvailable())
        return false;
    if (m.packed)
        return packedProductSupported(*m.packed) && m.packed->columns == k;
    return m.dense && m.dense->scalar_type() == kFloat && usable(*m.dense) && m.dense->dim() == 2 &&
           m.dense->size(1) == k;
}

MatrixVectorRows::MatrixVectorRows(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices)
{
    prepare(x, k, matrices);
}

void MatrixVectorRows::prepare(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices)
{
    m_x = x;
    m_k = k;
    m_ok = false;
    m_inputs = 0;
    m_parts.clear();
    for (const ProductMatrix &m : matrices)
        if (!matrixVectorSupported(m, k))
            return;
    m_parts.resize(matrices.size());
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        Part &p = m_parts[i];
        if (matrices[i].packed) {
            p.view = viewOf(*matrices[i].packed);
            p.rows = p.view.rows;
            // Matrices of the same layout share one quantised input.
            const auto inputs = m_prepared.begin() + static_cast<std::ptrdiff_t>(m_inputs);
            const auto same = std::find_if(m_prepared.begin(), inputs, [&](const kernels::PackedInput &in) {
                return in.bits == p.view.bits && in.groupSize == p.view.groupSize;
            });
            if (same == inputs) {
                if (m_inputs == m_prepared.size())
                    m_prepared.emplace_back();
                kernels::preparePackedInput(x, k, p.view.bits, p.view.groupSize, m_prepared[m_inputs]);
                p.input = m_inputs++;
            } else {
                p.input = static_cast<std::size_t>(same - m_prepared.begin());
            }
        } else {
            p.dense = matrices[i].dense->data_ptr<float>();
            p.rows = matrices[i].dense->size(0);
        }
    }
    m_ok = true;
}

std::int64_t MatrixVectorRows::rows(std::size_t matrix) const
{
    return m_parts[matrix].rows;
}

std::int64_t MatrixVectorRows::rowBytes(std::size_t matrix) const
{
    const Part &p = m_parts[matrix];
    return p.dense ? m_k * 4 : packedRowBytes(p.view);
}

void MatrixVectorRows::run(std::size_t matrix, std::int64_t begin, std::int64_t end, float *y) const
{
    const Part &p = m_parts[matrix];
    if (p.dense)
        kernels::floatMatvec(p.dense, m_k, m_x, begin, end, y);
    else
        kernels::packedMatvec(p.view, m_prepared[p.input], begin, end, y);
}

namespace {

// A matrix-vector job's chunks: the matrices' rows in runs of about 16 KB of
// weights, in the matrices' order.
class ChunkLayout {
public:
    ChunkLayout() = default;
    void add(std::int64_t rows, std::int64_t rowBytes)
    {
        const std::int64_t step =
            roundUp(std::max<std::int64_t>(1, (std::int64_t{16} << 10) / std::max<std::int64_t>(rowBytes, 1)), 8);
        m_parts.push_back({rows, step, m_chunks});
        m_chunks += (rows + step - 1) / step;
    }
    std::int64_t chunks() const { return m_chunks; }
    // Chunk c's index among its matrix's chunks.
    std::int64_t within(std::int64_t c, std::size_t matrix) const { return c - m_parts[matrix].first; }
    // Chunk c as (matrix, first row, end row).
    void locate(std::int64_t c, std::size_t &matrix, std::int64_t &begin, std::int64_t &end) const
    {
        matrix = m_parts.size() - 1;
        while (m_parts[matrix].first > c)
            --matrix;
        const Part &p = m_parts[matrix];
        begin = (c - p.first) * p.step;
        end = std::min(p.rows, begin + p.step);
    }
    // Of `wanted` (the pool's next job's by default), as many as there are chunks at most.
    int workers(int wanted = WorkerPool::shared().workersForNextJob()) const
    {
        return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, std::max<std::int64_t>(1, m_chunks)));
    }

private:
    struct Part {
        std::int64_t rows = 0, step = 1, first = 0;
    };
    std::vector<Part> m_parts;
    std::int64_t m_chunks = 0;
};

} // namespace

namespace {

std::int64_t rowsOf(const ProductMatrix &m)
{
    return m.packed ? m.packed->rows() : m.dense->size(0);
}

std::int64_t rowBytesOf(const ProductMatrix &m, std::int64_t k)
{
    return m.packed ? packedRowBytes(viewOf(*m.packed)) : k * 4;
}

// The chunks of a matrix-vector job over these matrices: each matrix's rows
// in turn; with sameRows the rows of each cut at the same rows, in chunks of
// about 16 KB of the widest matrix's rows. False when a matrix is not taken
// or, with sameRows, the rows differ.
bool layOut(const std::vector<ProductMatrix> &matrices, std::int64_t k, bool sameRows, ChunkLayout &layout)
{
    std::int64_t widest = 0;
    for (const ProductMatrix &m : matrices) {
        if (!matrixVectorSupported(m, k) || (sameRows && rowsOf(m) != rowsOf(matrices.front())))
            return false;
        widest = std::max(widest, rowBytesOf(m, k));
    }
    for (const ProductMatrix &m : matrices)
        layout.add(rowsOf(m), sameRows ? widest : rowBytesOf(m, k));
    return true;
}

// A thread's products and input of the matrix-vector jobs it takes part in,
// kept from job to job: one per level of jobs issued from inside a task.
struct KeptProducts {
    struct Kept {
        MatrixVectorRows rows;
        std::vector<float> input;
    };
    std::deque<Kept> levels; // references stay valid as it grows
    std::size_t depth = 0;
    // The thread's kept products of the task it is in, while it lives.
    struct Level {
        Level() : kept(ofThread().take()) {}
        ~Level() { --ofThread().depth; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
        Kept &kept;
    };
    Kept &take()
    {
        if (depth == levels.size())
            levels.emplace_back();
        return levels[depth++];
    }
    static KeptProducts &ofThread()
    {
        thread_local KeptProducts kept;
        return kept;
    }
};

} // namespace

struct MatrixVectorWork::State {
    const float *x = nullptr;
    std::int64_t k = 0;
    std::vector<ProductMatrix> matrices;
    std::vector<float *> outputs;
    MatrixVectorSteps steps;
    ChunkLayout layout;
    bool ok = false;
    int workers = 1;
    std::optional<ChunkRanges> ranges;
    // Whether the worker of each index has prepared its products for this work.
    std::vector<std::uint8_t> ready;
    // With sameRows, of each run of rows: how many matrices' parts of it are written.
    std::vector<std::atomic<std::size_t>> written;
};

MatrixVectorWork::MatrixVectorWork(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices,
                                   const std::vector<float *> &outputs, MatrixVectorSteps steps, int workers)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.x = x;
    s.k = k;
    s.matrices = matrices;
    s.outputs = outputs;
    s.steps = std::move(steps);
    s.ok = outputs.size() == matrices.size() && layOut(matrices, k, s.steps.sameRows, s.layout);
    if (!s.ok)
        return;
    s.workers = s.layout.workers(workers);
    s.ranges.emplace(s.layout.chunks(), s.workers);
    s.ready.resize(static_cast<std::size_t>(WorkerPool::shared().threads()));
    s.written = std::vector<std::atomic<std::size_t>>(static_cast<std::size_t>(
        s.steps.sameRows && !matrices.empty() ? s.layout.within(s.layout.chunks(), matrices.size() - 1) : 0));
}

MatrixVectorWork::~MatrixVectorWork() = default;

bool MatrixVectorWork::ok() const
{
    return m_state->ok;
}

int MatrixVectorWork::workers() const
{
    return m_state->workers;
}

void MatrixVectorWork::run()
{
    State &s = *m_state;
    if (!s.ok)
        return;
    // Each worker quantises the input for itself (the same values on each),
    // so the work starts without a step on the calling thread alone, and
    // starts on the range of its own index, so that what it asked for ahead
    // of the job is what it reads first. Its products and input are kept by
    // the thread from job to job, so that a job neither allocates a worker's
    // buffers nor frees them on the calling thread (a job issued from inside
    // a task, which runs on that thread, takes the next of its kept ones).
    const int me = WorkerPool::currentWorker();
    std::uint8_t &isReady = s.ready[static_cast<std::size_t>(std::min<int>(me, static_cast<int>(s.ready.size()) - 1))];
    KeptProducts::Level level;
    // A worker's own input, while the job runs (a float32 matrix reads it row by row).
    std::vector<float> &own = level.kept.input;
    MatrixVectorRows &products = level.kept.rows;
    for (std::int64_t c; (c = s.ranges->next(me)) >= 0;) {
        if (!isReady) {
            const float *input = s.x;
            if (s.steps.input) {
                own.resize(static_cast<std::size_t>(s.k));
                s.steps.input(own.data());
                input = own.data();
            }
            products.prepare(input, s.k, s.matrices);
            isReady = 1;
        }
        std::size_t matrix = 0;
        std::int64_t begin = 0, end = 0;
        s.layout.locate(c, matrix, begin, end);
        products.run(matrix, begin, end, s.outputs[matrix] + begin);
        if (!s.steps.rowsDone)
            continue;
        if (!s.steps.sameRows) {
            s.steps.rowsDone(matrix, begin, end);
            continue;
        }
        // The worker that writes the last of the matrices' parts of
        // these rows finishes them (it sees the others' parts by the
        // counter's acquire).
        std::atomic<std::size_t> &count = s.written[static_cast<std::size_t>(s.layout.within(c, matrix))];
        if (count.fetch_add(1, std::memory_order_acq_rel) + 1 == s.matrices.size())
            for (std::size_t m = 0; m < s.matrices.size(); ++m)
                s.steps.rowsDone(m, begin, end);
    }
}

bool matrixVectorProducts(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices,
                          const std::vector<float *> &outputs, const std::vector<WorkerPool::WorkerPrefetch> *after,
                          const MatrixVectorSteps &steps)
{
    MatrixVectorWork work(x, k, matrices, outputs, steps);
    if (!work.ok())
        return false;
    auto task = [&](std::int64_t) { work.run(); };
    if (after)
        WorkerPool::shared().runThenPrefetch(work.workers(), task, *after);
    else
        WorkerPool::shared().run(work.workers(), task);
    return true;
}

WorkerPool::Span matrixRows(const ProductMatrix &m, std::int64_t k, std::int64_t begin, std::int64_t end)
{
    if (m.packed) {
        const kernels::PackedMatrix view = viewOf(*m.packed);
        return {view.codes + begin * view.rowBytes, (end - begin) * view.rowBytes};
    }
    return {static_cast<const std::uint8_t *>(m.dense->data_ptr()) + begin * k * 4, (end - begin) * k * 4};
}

std::vector<WorkerPool::WorkerPrefetch> matrixVectorPrefetch(const std::vector<ProductMatrix> &matrices, std::int64_t k,
                                                             std::int64_t bytes, int workers, bool sameRows,
                                                             bool withCaller)
{
    ChunkLayout layout;
    if (!layOut(matrices, k, sameRows, layout))
        return {};
    std::vector<const std::uint8_t *> bases;
    std::vector<std::int64_t> codeBytes; // per row: the codes only, of a packed matrix
    for (const ProductMatrix &m : matrices) {
        if (m.packed) {
            const kernels::PackedMatrix view = viewOf(*m.packed);
            bases.push_back(view.codes);
            codeBytes.push_back(view.rowBytes);
        } else {
            bases.push_back(static_cast<const std::uint8_t *>(m.dense->data_ptr()));
            codeBytes.push_back(k * 4);
        }
    }
    workers = layout.workers(workers);
    std::vector<WorkerPool::WorkerPrefetch> out(static_cast<std::size_t>(workers));
    const std::int64_t n = layout.chunks();
    for (int w = withCaller ? 0 : 1; w < workers; ++w) {
        WorkerPool::WorkerPrefetch &p = out[static_cast<std::size_t>(w)];
        const std::int64_t first = n * w / workers, last = n * (w + 1) / workers;
        if (first >= last)
            continue;
        std::int64_t left = bytes;
        int span = -1;
        std::size_t lastMatrix = matrices.size();
        for (std::int64_t c = first; c < last && left > 0; ++c) {
            std::size_t matrix = 0;
            std::int64_t begin = 0, end = 0;
            layout.locate(c, matrix, begin, end);
            const std::int64_t size = std::min(left, (end - begin) * codeBytes[matrix]);
            if (matrix != lastMatrix) {
                if (++span == WorkerPool::kPrefetchSpans)
                    break;
                lastMatrix = matrix;
                p.spans[span].begin = bases[matrix] + begin * codeBytes[matrix];
            }
            p.spans[span].bytes += size;
            left -= size;
        }
    }
    return out;
}

std::vector<Tensor> sharedInputProducts(const Tensor &x, const std::vector<ProductMatrix> &matrices)
{
    std::vector<Tensor> out;
    const std::int64_t k = x.size(-1);
    bool fused = x.numel() == k && x.scalar_type() == kFloat;
    for (const ProductMatrix &m : matrices)
        fused = fused && matrixVectorSupported(m, k);
    if (fused) {
        const Tensor input = x.contiguous();
        std::vector<float *> outputs;
        for (const ProductMatrix &m : matrices) {
            out.push_back(empty(outputShape(x, m.packed ? m.packed->rows() : m.dense->size(0)), kFloat));
            outputs.push_back(out.back().data_ptr<float>());
        }
        if (matrixVectorProducts(input.data_ptr<float>(), k, matrices, outputs))
            return out;
        out.clear();
    }
    // Several positions and packed matrices of one layout: one quantised
    // input and one job for all of them.
    if (std::optional<std::vector<Tensor>> blocks = blockProducts(x, matrices, {}))
        return std::move(*blocks);
    for (const ProductMatrix &m : matrices)
        out.push_back(m.packed ? packedProduct(x, *m.packed) : denseProduct(x, *m.dense));
    return out;
}

std::optional<std::vector<Tensor>> blockProducts(const Tensor &x, const std::vector<ProductMatrix> &matrices,
                                                 const BlockProductSteps &steps)
{
    const std::int64_t k = x.size(-1);
    bool sameLayout = x.numel() > k && !matrices.empty();
    for (const ProductMatrix &m : matrices)
        sameLayout = sameLayout && m.packed && packedProductSupported(*m.packed) && m.packed->columns == k &&
                     m.packed->spec.bits == matrices.front().packed->spec.bits &&
                     m.packed->spec.groupSize == matrices.front().packed->spec.groupSize &&
                     (!steps.sameRows || m.packed->rows() == matrices.front().packed->rows());
    if (!sameLayout)
        return std::nullopt;
    const Tensor input = x.to(kFloat).contiguous();
    std::vector<const QuantizedMatrix *> packed;
    std::vector<float *> outputs;
    std::vector<Tensor> out;
    for (const ProductMatrix &m : matrices) {
        packed.push_back(m.packed);
        out.push_back(empty(outputShape(x, m.packed->rows()), kFloat));
        outputs.push_back(out.back().data_ptr<float>());
    }
    if (!packedBlockProducts(input.data_ptr<float>(), input.numel() / k, packed, outputs, steps))
        return std::nullopt;
    return out;
}

Tensor convolutionProduct(const Tensor &x, const Tensor &kernel, const Tensor &bias, std::int64_t stride,
                              std::int64_t padding)
{
    if (!kernel.defined() || x.scalar_type() != kFloat || kernel.scalar_type() != kFloat || kernel.size(2) != kernel.size(3) ||
        (bias.defined() && bias.scalar_type() != kFloat))
        return conv2d(x, kernel, bias, {stride, stride}, {padding, padding});
    ConvolutionShape shape;
    shape.batch = x.size(0);
    shape.channels = x.size(1);
    shape.height = x.size(2);
    shape.width = x.size(3);
    shape.outputs = kernel.size(0);
    shape.size = kernel.size(2);
    shape.stride = stride;
    shape.padding = padding;
    const Tensor input = x.permute({0, 2, 3, 1}).contiguous();
    const Tensor weights = kernel.permute({0, 2, 3, 1}).contiguous();
    const Tensor biases = bias.defined() ? bias.contiguous() : zeros({shape.outputs}, kFloat);
    Tensor out = empty({shape.batch, shape.outputHeight(), shape.outputWidth(), shape.outputs}, kFloat);
    channelsLastConvolution(input.data_ptr<float>(), shape, weights.data_ptr<float>(), biases.data_ptr<float>(), false,
                            out.data_ptr<float>());
    return out.permute({0, 3, 1, 2}).contiguous();
}

void channelsLastConvolution(const float *x, const ConvolutionShape &s, const float *kernel, const float *bias, bool gelu,
                             float *y)
{
    const std::int64_t ho = s.outputHeight(), wo = s.outputWidth();
    const std::int64_t positions = s.batch * ho * wo, k = s.size * s.size * s.channels, outputs = s.outputs;
    if (positions <= 0 || outputs <= 0)
        return;
    // A few tasks per worker, each a block of positions (gathering at most
    // about 2 MB of fields) times a block of kernel rows. The BLAS product
    // re-lays both blocks at every call, so blocks are kept large: kernel rows
    // are split only when there are too few blocks of positions to go round.
    const std::int64_t threads = WorkerPool::shared().threads(), wanted = 3 * threads;
    const std::int64_t largest = std::max<std::int64_t>(16, (1 << 19) / std::max<std::int64_t>(k, 1) / 16 * 16);
    const std::int64_t rows = std::min(largest, std::max<std::int64_t>(64, roundUp((positions + wanted - 1) / wanted, 16)));
    const std::int64_t positionBlocks = (positions + rows - 1) / rows;
    const std::int64_t splits = std::clamp<std::int64_t>((wanted + positionBlocks - 1) / positionBlocks, 1,
                                                         std::max<std::int64_t>(1, outputs / 64));
    const std::int64_t columns = roundUp((outputs + splits - 1) / splits, 16);
    const std::int64_t columnBlocks = (outputs + columns - 1) / columns;
    const std::size_t rowBytes = static_cast<std::size_t>(s.channels) * sizeof(float);
    WorkerPool::shared().run(positionBlocks * columnBlocks, [&](std::int64_t task) {
        const std::int64_t begin = task / columnBlocks * rows, count = std::min(positions, begin + rows) - begin;
        const std::int64_t first = task % columnBlocks * columns, width = std::min(outputs, first + columns) - first;
        thread_local std::vector<float> fields;
        if (fields.size() < static_cast<std::size_t>(count * k))
            fields.resize(static_cast<std::size_t>(count * k));
        // Row r: the field of output position begin + r, (kernel row, kernel
        // column, channel) as in the kernel's rows; zeros outside the input.
        for (std::int64_t r = 0; r < count; ++r) {
            const std::int64_t p = begin + r, item = p / (ho * wo), oh = p / wo % ho, ow = p % wo;
            float *field = fields.data() + r * k;
            for (std::int64_t kh = 0; kh < s.size; ++kh) {
                const std::int64_t ih = oh * s.stride - s.padding + kh;
                for (std::int64_t kw = 0; kw < s.size; ++kw, field += s.channels) {
                    const std::int64_t iw = ow * s.stride - s.padding + kw;
                    if (ih < 0 || ih >= s.height || iw < 0 || iw >= s.width)
                        std::memset(field, 0, rowBytes);
                    else
                        std::memcpy(field, x + ((item * s.height + ih) * s.width + iw) * s.channels, rowBytes);
                }
            }
        }
        float *out = y + begin * outputs + first;
        if (kernels::blasAvailable()) {
            kernels::gemmNT(count, width, k, fields.data(), k, kernel + first * k, k, out, outputs);
        } else {
            from_blob(out, {count, width}, {outputs, 1}, kFloat)
                .copy_(mm(from_blob(fields.data(), {count, k}, kFloat),
                              from_blob(const_cast<float *>(kernel + first * k), {width, k}, kFloat).t()));
        }
        for (std::int64_t r = 0; r < count; ++r) {
            float *row = out + r * outputs;
            if (gelu) {
                biasGeluInPlace(row, width, bias + first, width);
            } else {
                for (std::int64_t o = 0; o < width; ++o)
                    row[o] += bias[first + o];
            }
        }
    });
}

} // namespace quillo::asr

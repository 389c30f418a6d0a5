#include "quillo/asr/Products.h"

#include <algorithm>
#include <vector>

#include "quillo/asr/Kernels.h"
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

std::vector<std::int64_t> outputShape(const at::Tensor &x, std::int64_t n)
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
    const at::ScalarType t = m.scales.scalar_type();
    v.scaleType = t == at::kHalf ? kernels::ScaleType::F16 : t == at::kBFloat16 ? kernels::ScaleType::BF16 : kernels::ScaleType::F32;
    return v;
}

bool usable(const at::Tensor &t)
{
    return t.defined() && t.is_contiguous();
}

} // namespace

at::Tensor denseProduct(const at::Tensor &x, const at::Tensor &weight)
{
    if (x.scalar_type() != at::kFloat || weight.scalar_type() != at::kFloat || !usable(weight) || x.size(-1) != weight.size(1) ||
        !kernels::blasAvailable())
        return at::matmul(x, weight.t());
    const std::int64_t k = weight.size(1), n = weight.size(0);
    const at::Tensor input = x.contiguous();
    const std::int64_t m = input.numel() / std::max<std::int64_t>(k, 1);
    at::Tensor out = at::empty(outputShape(x, n), at::kFloat);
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
    const std::int64_t rows = rowsPerTask(n, 32, 2);
    WorkerPool::shared().run((n + rows - 1) / rows, [&](std::int64_t task) {
        const std::int64_t begin = task * rows, count = std::min(n, begin + rows) - begin;
        kernels::gemmNT(m, count, k, xs, k, w + begin * k, k, y + begin, n);
    });
    return out;
}

bool packedProductSupported(const QuantizedMatrix &m)
{
    return m.spec.mode == QuantizationMode::Affine && kernels::packedSupported(static_cast<int>(m.spec.bits),
                                                                                static_cast<int>(m.spec.groupSize)) &&
           usable(m.packed) && usable(m.scales) && usable(m.biases) && m.scales.scalar_type() == m.biases.scalar_type() &&
           kernels::blasAvailable();
}

at::Tensor packedProduct(const at::Tensor &x, const QuantizedMatrix &matrix)
{
    if (!packedProductSupported(matrix) || x.size(-1) != matrix.columns)
        return quantizedMatmul(x, matrix);
    const kernels::PackedMatrix m = viewOf(matrix);
    const std::int64_t k = m.columns, n = m.rows;
    const at::Tensor input = x.to(at::kFloat).contiguous();
    const std::int64_t positions = input.numel() / k;
    at::Tensor out = at::empty(outputShape(x, n), at::kFloat);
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
    // A block of rows expanded into a buffer of the worker's own, then one
    // product with every position.
    const std::int64_t rows = std::min<std::int64_t>(rowsPerTask(n, 32, 2), std::max<std::int64_t>(32, (1 << 20) / k));
    WorkerPool::shared().run((n + rows - 1) / rows, [&](std::int64_t task) {
        const std::int64_t begin = task * rows, count = std::min(n, begin + rows) - begin;
        thread_local std::vector<float> block;
        block.resize(static_cast<std::size_t>(count * k));
        kernels::dequantizeRows(m, begin, begin + count, block.data());
        kernels::gemmNT(positions, count, k, xs, k, block.data(), k, y + begin, n);
    });
    return out;
}

bool matrixVectorSupported(const ProductMatrix &m, std::int64_t k)
{
    if (!kernels::blasAvailable())
        return false;
    if (m.packed)
        return packedProductSupported(*m.packed) && m.packed->columns == k;
    return m.dense && m.dense->scalar_type() == at::kFloat && usable(*m.dense) && m.dense->dim() == 2 &&
           m.dense->size(1) == k;
}

bool matrixVectorProducts(const float *x, std::int64_t k, const std::vector<ProductMatrix> &matrices,
                          const std::vector<float *> &outputs)
{
    if (outputs.size() != matrices.size())
        return false;
    for (const ProductMatrix &m : matrices)
        if (!matrixVectorSupported(m, k))
            return false;
    struct Part {
        kernels::PackedMatrix view;
        const float *dense = nullptr;
        std::int64_t rows = 0, perTask = 0, firstTask = 0;
        std::size_t input = 0; // which prepared input it reads
        float *y = nullptr;
    };
    std::vector<Part> parts(matrices.size());
    // Matrices of the same layout share one quantised input.
    std::vector<kernels::PackedInput> prepared;
    prepared.reserve(matrices.size());
    std::int64_t tasks = 0;
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        Part &p = parts[i];
        if (matrices[i].packed) {
            p.view = viewOf(*matrices[i].packed);
            p.rows = p.view.rows;
            const auto same = std::find_if(prepared.begin(), prepared.end(), [&](const kernels::PackedInput &in) {
                return in.bits == p.view.bits && in.groupSize == p.view.groupSize;
            });
            if (same == prepared.end()) {
                prepared.emplace_back();
                kernels::preparePackedInput(x, k, p.view.bits, p.view.groupSize, prepared.back());
                p.input = prepared.size() - 1;
            } else {
                p.input = static_cast<std::size_t>(same - prepared.begin());
            }
        } else {
            p.dense = matrices[i].dense->data_ptr<float>();
            p.rows = matrices[i].dense->size(0);
        }
        p.y = outputs[i];
        p.perTask = matvecRowsPerTask(p.rows, p.dense ? k * 4 : packedRowBytes(p.view));
        p.firstTask = tasks;
        tasks += (p.rows + p.perTask - 1) / p.perTask;
    }
    WorkerPool::shared().run(tasks, [&](std::int64_t task) {
        std::size_t i = parts.size() - 1;
        while (parts[i].firstTask > task)
            --i;
        const Part &p = parts[i];
        const std::int64_t begin = (task - p.firstTask) * p.perTask, end = std::min(p.rows, begin + p.perTask);
        if (p.dense)
            kernels::floatMatvec(p.dense, k, x, begin, end, p.y + begin);
        else
            kernels::packedMatvec(p.view, prepared[p.input], begin, end, p.y + begin);
    });
    return true;
}

std::vector<at::Tensor> sharedInputProducts(const at::Tensor &x, const std::vector<ProductMatrix> &matrices)
{
    std::vector<at::Tensor> out;
    const std::int64_t k = x.size(-1);
    bool fused = x.numel() == k && x.scalar_type() == at::kFloat;
    for (const ProductMatrix &m : matrices)
        fused = fused && matrixVectorSupported(m, k);
    if (fused) {
        const at::Tensor input = x.contiguous();
        std::vector<float *> outputs;
        for (const ProductMatrix &m : matrices) {
            out.push_back(at::empty(outputShape(x, m.packed ? m.packed->rows() : m.dense->size(0)), at::kFloat));
            outputs.push_back(out.back().data_ptr<float>());
        }
        if (matrixVectorProducts(input.data_ptr<float>(), k, matrices, outputs))
            return out;
        out.clear();
    }
    for (const ProductMatrix &m : matrices)
        out.push_back(m.packed ? packedProduct(x, *m.packed) : denseProduct(x, *m.dense));
    return out;
}

at::Tensor convolutionProduct(const at::Tensor &x, const at::Tensor &kernel, const at::Tensor &bias, std::int64_t stride,
                              std::int64_t padding)
{
    if (!kernels::blasAvailable() || !usable(kernel) || x.scalar_type() != at::kFloat)
        return at::conv2d(x, kernel, bias, {stride, stride}, {padding, padding});
    const std::int64_t batch = x.size(0), h = x.size(2), w = x.size(3);
    const std::int64_t outputs = kernel.size(0), size = kernel.size(2);
    const std::int64_t ho = (h + 2 * padding - size) / stride + 1, wo = (w + 2 * padding - size) / stride + 1;
    const std::int64_t k = kernel.numel() / outputs, l = ho * wo;
    // [N, C * k * k, L]: each output position's receptive field as a column.
    const at::Tensor columns = at::im2col(x.contiguous(), {size, size}, {1, 1}, {padding, padding}, {stride, stride}).contiguous();
    at::Tensor out = at::empty({batch, outputs, ho, wo}, at::kFloat);
    const float *cols = columns.data_ptr<float>();
    const float *wt = kernel.data_ptr<float>();
    float *y = out.data_ptr<float>();
    const std::int64_t rows = std::max<std::int64_t>(16, roundUp(outputs / 4, 16));
    const std::int64_t chunks = (outputs + rows - 1) / rows;
    WorkerPool::shared().run(batch * chunks, [&](std::int64_t task) {
        const std::int64_t item = task / chunks, begin = (task % chunks) * rows;
        const std::int64_t count = std::min(outputs, begin + rows) - begin;
        kernels::gemmNN(count, l, k, wt + begin * k, k, cols + item * k * l, l, y + (item * outputs + begin) * l, l);
    });
    return bias.defined() ? out.add_(bias.view({1, outputs, 1, 1})) : out;
}

} // namespace quillo::asr

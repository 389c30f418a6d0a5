/*
 * Holds the weights of linear, embedding, normalisation and convolution layers and applies them to
 * tensors. Linear and Embedding keep their matrix either as floats or as a packed quantized one,
 * and their products go to whichever is present. Loading runs through collect, which maps dotted
 * paths to slots holding the address, shape, type and initialiser of a member tensor. Those
 * addresses tie the slots to the layer as it stood: quantize and dequantizeInPlace change which
 * tensors exist, so call them before collecting, or collect again. Conv2d also needs prepare once
 * its weights are in place, before its column path can be used.
 */
#include "quillo/asr/Layers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quillo/asr/BlockTiles.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

std::function<void(Tensor &)> uniformInit(double bound)
{
    // The bound is captured by value because the initialiser is stored in a slot and runs after
    // collect has returned.
    return [bound](Tensor &t) { t.uniform_(-bound, bound); };
}

std::function<void(Tensor &)> fillInit(double value)
{
    return [value](Tensor &t) { t.fill_(value); };
}

// A fresh product's rows plus the bias, in place and spread over the pool:
// the same sums as y + bias without a second array and its copy.
Tensor withBias(Tensor y, const Tensor &bias)
{
    // The raw loop below needs packed floats on both sides and a bias as long as a row. Anything
    // else takes the general broadcasting sum. The test for an empty bias also keeps the divisions
    // by width from dividing by zero.
    if (y.scalar_type() != kFloat || bias.scalar_type() != kFloat || !y.is_contiguous() || !bias.is_contiguous() ||
        y.dim() == 0 || y.size(-1) != bias.numel() || bias.numel() == 0)
        return y + bias;
    const std::int64_t width = bias.numel(), rows = y.numel() / width;
    // A task covers about 16384 floats: width 1024 gives 16 rows a task, and a width above 16384
    // still gives one.
    const std::int64_t perTask = std::max<std::int64_t>(1, 16384 / width);
    float *data = y.data_ptr<float>();
    const float *b = bias.data_ptr<float>();
    // The task count rounds up, so 33 rows at 16 a task make 3 tasks and std::min cuts the last to
    // one row. Tasks write disjoint rows and need no locking.
    WorkerPool::shared().run((rows + perTask - 1) / perTask, [&](std::int64_t task) {
        for (std::int64_t r = task * perTask; r < std::min(rows, (task + 1) * perTask); ++r) {
            float *row = data + r * width;
            for (std::int64_t i = 0; i < width; ++i)
                row[i] += b[i];
        }
    });
    return y;
}

// The shapes are worked out from the spec and the unpacked column count, by the same functions
// emptyQuantized uses, so slots and arrays agree as long as both change together.
void collectQuantized(QuantizedMatrix &q, const std::string &path, ParameterSlots &slots)
{
    const std::int64_t rows = q.rows();
    const std::int64_t groups = groupColumns(q.spec, q.columns);
    slots[joinPath(path, "weight")] = {&q.packed, {rows, packedColumns(q.spec, q.columns)}, kInt, fillInit(0)};
    slots[joinPath(path, "scales")] = {&q.scales, {rows, groups}, scaleType(q.spec.mode), fillInit(0), true};
    // Modes without biases leave q.biases undefined, so no slot is offered for it.
    if (usesBiases(q.spec.mode))
        slots[joinPath(path, "biases")] = {&q.biases, {rows, groups}, kFloat, fillInit(0), true};
}

QuantizedMatrix emptyQuantized(const QuantSpec &spec, std::int64_t rows, std::int64_t columns)
{
    QuantizedMatrix q;
    q.spec = spec;
    // The unpacked width has to be kept, since the second axis of packed counts packed columns
    // instead.
    q.columns = columns;
    q.packed = empty({rows, packedColumns(spec, columns)}, kInt);
    q.scales = empty({rows, groupColumns(spec, columns)}, scaleType(spec.mode));
    if (usesBiases(spec.mode))
        q.biases = empty({rows, groupColumns(spec, columns)}, kFloat);
    return q;
}

} // namespace

// An empty prefix yields the bare key with no leading dot; "a" and "b" yield "a.b".
std::string joinPath(const std::string &prefix, const std::string &key)
{
    return prefix.empty() ? key : prefix + "." + key;
}

// Linear ---------------------------------------------------------------------

Linear::Linear(std::int64_t inputs, std::int64_t outputs, bool hasBias)
    : weight(empty({outputs, inputs}, kFloat)), m_inputs(inputs), m_outputs(outputs), m_hasBias(hasBias)
{
    // Without a bias the tensor stays undefined, which forwardShared and forwardBlocks test in
    // place of m_hasBias.
    if (hasBias)
        bias = empty({outputs}, kFloat);
}

// Leaves the bias out; forward adds it.
Tensor Linear::product(const Tensor &x) const
{
    return m_quantized ? packedProduct(x, *m_quantized) : denseProduct(x, weight);
}

Tensor Linear::forward(const Tensor &x) const
{
    Tensor y = product(x);
    // Moving y lets the bias be added in the product's own storage.
    return m_hasBias ? withBias(std::move(y), bias) : y;
}

void Linear::collect(const std::string &path, ParameterSlots &slots)
{
    // The bound shrinks with the number of inputs: 1024 inputs give values within 0.03125 of zero.
    // The bias uses the same bound.
    const double bound = 1.0 / std::sqrt(static_cast<double>(m_inputs));
    if (m_quantized)
        collectQuantized(*m_quantized, path, slots);
    else
        slots[joinPath(path, "weight")] = {&weight, {m_outputs, m_inputs}, kFloat, uniformInit(bound)};
    if (m_hasBias)
        slots[joinPath(path, "bias")] = {&bias, {m_outputs}, kFloat, uniformInit(bound)};
}

// Changes the storage form only: the float values are dropped, not converted, so the new arrays
// must be filled before the next product. The bias stays in float.
void Linear::quantize(const QuantSpec &spec)
{
    m_quantized = emptyQuantized(spec, m_outputs, m_inputs);
    weight = Tensor();
}

bool Linear::keepBlockTiles()
{
    // The qualified name picks the free function; unqualified, the call would find this member
    // instead. A float layer answers false.
    return m_quantized && asr::keepBlockTiles(*m_quantized);
}

void Linear::dequantizeInPlace()
{
    if (!m_quantized)
        return;
    // The floats must be made before the reset, which destroys the matrix they are read from.
    weight = dequantize(*m_quantized).contiguous();
    m_quantized.reset();
}

std::vector<Tensor> productsShared(const Tensor &x, const std::vector<const Linear *> &layers)
{
    std::vector<ProductMatrix> matrices;
    // Exactly one of the two pointers is set. They point into the layers, which must stay alive
    // and unchanged during the call.
    for (const Linear *l : layers)
        matrices.push_back(l->quantized() ? ProductMatrix{&*l->quantized(), nullptr} : ProductMatrix{nullptr, &l->weight});
    return sharedInputProducts(x, matrices);
}

std::vector<Tensor> forwardShared(const Tensor &x, const std::vector<const Linear *> &layers)
{
    std::vector<Tensor> out = productsShared(x, layers);
    // Relies on the products coming back in the order of the layers.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->bias.defined())
            out[i] = withBias(std::move(out[i]), layers[i]->bias);
    return out;
}

std::optional<std::vector<Tensor>> forwardBlocks(const Tensor &x, const std::vector<const Linear *> &layers,
                                                 const BlockProductSteps &steps)
{
    std::vector<ProductMatrix> matrices;
    for (const Linear *l : layers) {
        // A single layer with a bias or float weights turns the whole request down before any
        // product is computed, so the caller can take another route without undoing work.
        if (l->bias.defined() || !l->quantized())
            return std::nullopt;
        matrices.push_back(ProductMatrix{&*l->quantized(), nullptr});
    }
    return blockProducts(x, matrices, steps);
}

// Embedding ------------------------------------------------------------------

Embedding::Embedding(std::int64_t count, std::int64_t dims)
    : weight(empty({count, dims}, kFloat)), m_count(count), m_dims(dims)
{
}

Tensor Embedding::forward(const Tensor &ids) const
{
    // Only the rows the ids name are expanded, not the whole table.
    if (m_quantized)
        return dequantizeRows(*m_quantized, ids);
    return embedding(weight, ids.to(kLong));
}

// Uses the table as an output projection: with weight as {count, dims}, an input whose last axis
// is dims gives one score per table row.
Tensor Embedding::asLinear(const Tensor &x) const
{
    return m_quantized ? packedProduct(x, *m_quantized) : denseProduct(x, weight);
}

void Embedding::collect(const std::string &path, ParameterSlots &slots)
{
    if (m_quantized) {
        collectQuantized(*m_quantized, path, slots);
        return;
    }
    // The standard deviation is one over the root of dims, so 1024 dims give 0.03125.
    const double scale = std::sqrt(1.0 / static_cast<double>(m_dims));
    slots[joinPath(path, "weight")] = {&weight, {m_count, m_dims}, kFloat,
                                       [scale](Tensor &t) { t.normal_(0.0, scale); }};
}

// As with Linear, the old values are discarded and the new arrays wait to be filled.
void Embedding::quantize(const QuantSpec &spec)
{
    m_quantized = emptyQuantized(spec, m_count, m_dims);
    weight = Tensor();
}

void Embedding::dequantizeInPlace()
{
    if (!m_quantized)
        return;
    weight = dequantize(*m_quantized).contiguous();
    m_quantized.reset();
}

// Normalisations -------------------------------------------------------------

LayerNorm::LayerNorm(std::int64_t dims, float eps)
    : weight(empty({dims}, kFloat)), bias(empty({dims}, kFloat)), m_dims(dims), m_eps(eps)
{
}

Tensor LayerNorm::forward(const Tensor &x) const
{
    return layer_norm(x, {m_dims}, weight, bias, m_eps);
}

// Gives each row the same arithmetic as forwardRow, but runs four rows side by side, each with its
// own sums in the same order. It reads weight and bias through raw pointers without checks, so
// rowsSupported must hold.
void LayerNorm::forwardRows(const float *rows, std::int64_t count, float *y) const
{
    constexpr int kTogether = 4;
    const float *w = weight.data_ptr<float>(), *b = bias.data_ptr<float>();
    const auto eps = static_cast<double>(m_eps), dims = static_cast<double>(m_dims);
    std::int64_t r = 0;
    // With 10 rows this loop takes rows 0 to 7, and rows 8 and 9 go to forwardRow.
    for (; r + kTogether <= count; r += kTogether) {
        const float *x = rows + r * m_dims;
        double mean[kTogether] = {}, square[kTogether] = {};
        for (std::int64_t i = 0; i < m_dims; ++i)
#pragma GCC unroll 4
            for (int j = 0; j < kTogether; ++j)
                mean[j] += x[j * m_dims + i];
#pragma GCC unroll 4
        for (int j = 0; j < kTogether; ++j)
            mean[j] /= dims;
        // A second pass is needed because the deviations depend on the finished means. They are
        // taken in double, as the means are.
        for (std::int64_t i = 0; i < m_dims; ++i)
#pragma GCC unroll 4
            for (int j = 0; j < kTogether; ++j)
                square[j] += (x[j * m_dims + i] - mean[j]) * (x[j * m_dims + i] - mean[j]);
        for (int j = 0; j < kTogether; ++j) {
            const auto inverse = static_cast<float>(1.0 / std::sqrt(square[j] / dims + eps));
            const auto centre = static_cast<float>(mean[j]);
            const float *row = x + j * m_dims;
            float *out = y + (r + j) * m_dims;
            for (std::int64_t i = 0; i < m_dims; ++i)
                out[i] = (row[i] - centre) * inverse * w[i] + b[i];
        }
    }
    for (; r < count; ++r)
        forwardRow(rows + r * m_dims, y + r * m_dims);
}

// The condition for calling forwardRows. Positive dims matter because both passes divide by them.
bool LayerNorm::rowsSupported() const
{
    return m_dims > 0 && weight.scalar_type() == kFloat && bias.scalar_type() == kFloat && weight.is_contiguous() &&
           bias.is_contiguous() && weight.numel() == m_dims && bias.numel() == m_dims;
}

void LayerNorm::forwardRow(const float *row, float *y) const
{
    // The arithmetic of layer_norm: the mean and the squares summed in double
    // in order, the rest in float.
    const float *w = weight.data_ptr<float>(), *b = bias.data_ptr<float>();
    const auto eps = static_cast<double>(m_eps);
    double mean = 0, square = 0;
    for (std::int64_t i = 0; i < m_dims; ++i)
        mean += row[i];
    mean /= static_cast<double>(m_dims);
    for (std::int64_t i = 0; i < m_dims; ++i)
        square += (row[i] - mean) * (row[i] - mean);
    // For the row 1, 3 the mean is 2 and the squares sum to 2, so the variance is 1 and the row
    // becomes about -1, 1 before weight and bias. Having eps inside the root keeps a constant row
    // from dividing by zero.
    const auto inverse = static_cast<float>(1.0 / std::sqrt(square / static_cast<double>(m_dims) + eps));
    const auto centre = static_cast<float>(mean);
    for (std::int64_t i = 0; i < m_dims; ++i)
        y[i] = (row[i] - centre) * inverse * w[i] + b[i];
}

void LayerNorm::collect(const std::string &path, ParameterSlots &slots)
{
    // Ones here and zeros in the bias leave the normalised values unchanged.
    slots[joinPath(path, "weight")] = {&weight, {m_dims}, kFloat, fillInit(1)};
    slots[joinPath(path, "bias")] = {&bias, {m_dims}, kFloat, fillInit(0)};
}

RMSNorm::RMSNorm(std::int64_t dims, float eps) : weight(empty({dims}, kFloat)), m_dims(dims), m_eps(eps) {}

Tensor RMSNorm::forward(const Tensor &x) const
{
    // The kernel path needs packed floats and a last axis of m_dims; other inputs go to the tensor
    // operations below.
    if (x.scalar_type() == kFloat && x.is_contiguous() && x.dim() >= 1 && x.size(-1) == m_dims && m_dims > 0 &&
        weight.scalar_type() == kFloat && weight.is_contiguous() && weight.numel() == m_dims) {
        // Row by row with the vector kernel, the rows spread over the pool.
        Tensor out = empty(x.sizes(), kFloat);
        const float *in = x.data_ptr<float>(), *w = weight.data_ptr<float>();
        float *o = out.data_ptr<float>();
        // All leading axes count as rows: a {2, 5, m_dims} input has 10 rows, split into tasks of
        // 8 and 2.
        const std::int64_t rows = x.numel() / m_dims;
        constexpr std::int64_t kRowsPerTask = 8;
        WorkerPool::shared().run((rows + kRowsPerTask - 1) / kRowsPerTask, [&](std::int64_t task) {
            for (std::int64_t r = task * kRowsPerTask; r < std::min(rows, (task + 1) * kRowsPerTask); ++r)
                kernels::rmsNorm(in + r * m_dims, w, m_dims, m_eps, o + r * m_dims);
        });
        return out;
    }
    // Keeping the last axis at size 1 lets the mean broadcast back over x. No mean is subtracted,
    // unlike in LayerNorm.
    const Tensor meanSquare = x.pow(2).mean(-1, /*keepdim=*/true);
    return x * rsqrt(meanSquare + m_eps) * weight;
}

void RMSNorm::collect(const std::string &path, ParameterSlots &slots)
{
    slots[joinPath(path, "weight")] = {&weight, {m_dims}, kFloat, fillInit(1)};
}

// Conv2d ---------------------------------------------------------------------

Conv2d::Conv2d(std::int64_t inputs, std::int64_t outputs, std::int64_t kernel, std::int64_t stride,
               std::int64_t padding)
    : weight(empty({outputs, kernel, kernel, inputs}, kFloat)), bias(empty({outputs}, kFloat)),
      m_inputs(inputs), m_outputs(outputs), m_kernel(kernel), m_stride(stride), m_padding(padding)
{
}

Tensor Conv2d::forward(const Tensor &x) const
{
    // The weight is stored with its input channels last, and the permute turns it into {outputs,
    // inputs, kernel, kernel} for this product.
    return convolutionProduct(x, weight.permute({0, 3, 1, 2}), bias, m_stride, m_padding);
}

void Conv2d::collect(const std::string &path, ParameterSlots &slots)
{
    // Each output value sums inputs times kernel squared products: 64 inputs with a kernel of 3
    // make 576, a bound of 1/24.
    const double bound = 1.0 / std::sqrt(static_cast<double>(m_inputs * m_kernel * m_kernel));
    slots[joinPath(path, "weight")] = {&weight, {m_outputs, m_kernel, m_kernel, m_inputs}, kFloat, uniformInit(bound)};
    slots[joinPath(path, "bias")] = {&bias, {m_outputs}, kFloat, uniformInit(bound)};
}

void Conv2d::prepare()
{
    // The packed tensors are stored back first, so that the pointers passed on refer to storage
    // the layer itself holds. Call this again after replacing either tensor.
    weight = weight.contiguous();
    bias = bias.contiguous();
    if (weight.scalar_type() == kFloat && bias.scalar_type() == kFloat)
        m_columns = ColumnConvolution(weight.data_ptr<float>(), bias.data_ptr<float>(), m_inputs, m_outputs, m_kernel,
                                     m_stride, m_padding);
}

void Conv2d::forwardColumns(const ColumnConvolution::Array &x, std::int64_t first, std::int64_t end, bool gelu,
                            const ColumnConvolution::Array &y) const
{
    // There is no fallback here, unlike in forwardChannelsLast, so prepare must have built
    // m_columns.
    m_columns.columns(x, first, end, gelu, y);
}

void Conv2d::forwardChannelsLast(const float *x, std::int64_t batch, std::int64_t height, std::int64_t width, bool gelu,
                                 float *y) const
{
    if (!m_columns.empty()) {
        const std::int64_t ho = outputSize(height), wo = outputSize(width);
        // The range from 0 to wo asks for all output columns at once. The cast is there because
        // the same array type describes input and output.
        m_columns.columns({const_cast<float *>(x), batch, height, width, width}, 0, wo, gelu, {y, batch, ho, wo, wo});
        return;
    }
    ConvolutionShape shape;
    shape.batch = batch;
    shape.height = height;
    shape.width = width;
    shape.channels = m_inputs;
    shape.outputs = m_outputs;
    shape.size = m_kernel;
    shape.stride = m_stride;
    shape.padding = m_padding;
    // Named tensors keep the packed storage alive until the convolution returns; pointers taken
    // from temporaries could dangle.
    const Tensor w = weight.contiguous(), b = bias.contiguous(); // as they are after prepare()
    channelsLastConvolution(x, shape, w.data_ptr<float>(), b.data_ptr<float>(), gelu, y);
}

// Attention ------------------------------------------------------------------

Tensor scaledDotProductAttention(const Tensor &q, const Tensor &k, const Tensor &v, double scale,
                                     const std::optional<Tensor> &mask, bool causal)
{
    // Queries are {batch, heads, length, dims} and keys {batch, kvHeads, keys, dims}; heads must
    // be a multiple of kvHeads.
    const std::int64_t batch = q.size(0), heads = q.size(1), length = q.size(2), dims = q.size(3);
    const std::int64_t kvHeads = k.size(1), keys = k.size(2);
    const std::int64_t group = heads / kvHeads;
    // Fold the query heads that share a key/value head into the row axis, so
    // keys and values are used as they are, never repeated.
    const Tensor qg = q.reshape({batch, kvHeads, group * length, dims});
    // With 8 query heads, 2 key/value heads and length 3, the queries fold to {batch, 2, 12,
    // dims}, and the scores are viewed back as {batch, 8, 3, keys}. This pairs query heads 0 to 3
    // with key/value head 0.
    Tensor scores = matmul(qg, k.transpose(-1, -2)).mul_(scale).view({batch, heads, length, keys});
    // The mask is added to the scores, so it must hold 0 where attention is allowed and a large
    // negative value or minus infinity where it is not.
    if (mask)
        scores = scores + *mask;
    // A single query is the newest position and may see every key, so it needs no causal mask.
    if (causal && length > 1) {
        // Extra keys count as earlier positions. Length 3 with 5 keys starts at diagonal 3: the
        // first query loses keys 3 and 4, the second loses key 4, and the last sees all.
        const Tensor hidden = ones({length, keys}, kBool).triu(keys - length + 1);
        scores = scores.masked_fill(hidden, -std::numeric_limits<float>::infinity());
    }
    // The softmax runs over the keys of each query, then the weights are folded again to match the
    // unrepeated values.
    const Tensor weights = softmax(scores, -1).view({batch, kvHeads, group * length, keys});
    return matmul(weights, v).view({batch, heads, length, v.size(3)});
}

Tensor geluExact(const Tensor &x)
{
    return gelu(x);
}

} // namespace quillo::asr

#include "quillo/asr/Layers.h"

#include <cmath>
#include <limits>

#include "quillo/asr/Products.h"

namespace quillo::asr {

namespace {

std::function<void(at::Tensor &)> uniformInit(double bound)
{
    return [bound](at::Tensor &t) { t.uniform_(-bound, bound); };
}

std::function<void(at::Tensor &)> fillInit(double value)
{
    return [value](at::Tensor &t) { t.fill_(value); };
}

void collectQuantized(QuantizedMatrix &q, const std::string &path, ParameterSlots &slots)
{
    const std::int64_t rows = q.rows();
    const std::int64_t groups = groupColumns(q.spec, q.columns);
    slots[joinPath(path, "weight")] = {&q.packed, {rows, packedColumns(q.spec, q.columns)}, at::kInt, fillInit(0)};
    slots[joinPath(path, "scales")] = {&q.scales, {rows, groups}, scaleType(q.spec.mode), fillInit(0), true};
    if (usesBiases(q.spec.mode))
        slots[joinPath(path, "biases")] = {&q.biases, {rows, groups}, at::kFloat, fillInit(0), true};
}

QuantizedMatrix emptyQuantized(const QuantSpec &spec, std::int64_t rows, std::int64_t columns)
{
    QuantizedMatrix q;
    q.spec = spec;
    q.columns = columns;
    q.packed = at::empty({rows, packedColumns(spec, columns)}, at::kInt);
    q.scales = at::empty({rows, groupColumns(spec, columns)}, scaleType(spec.mode));
    if (usesBiases(spec.mode))
        q.biases = at::empty({rows, groupColumns(spec, columns)}, at::kFloat);
    return q;
}

} // namespace

std::string joinPath(const std::string &prefix, const std::string &key)
{
    return prefix.empty() ? key : prefix + "." + key;
}

// Linear ---------------------------------------------------------------------

Linear::Linear(std::int64_t inputs, std::int64_t outputs, bool hasBias)
    : weight(at::empty({outputs, inputs}, at::kFloat)), m_inputs(inputs), m_outputs(outputs), m_hasBias(hasBias)
{
    if (hasBias)
        bias = at::empty({outputs}, at::kFloat);
}

at::Tensor Linear::forward(const at::Tensor &x) const
{
    at::Tensor y = m_quantized ? packedProduct(x, *m_quantized) : denseProduct(x, weight);
    return m_hasBias ? y + bias : y;
}

void Linear::collect(const std::string &path, ParameterSlots &slots)
{
    const double bound = 1.0 / std::sqrt(static_cast<double>(m_inputs));
    if (m_quantized)
        collectQuantized(*m_quantized, path, slots);
    else
        slots[joinPath(path, "weight")] = {&weight, {m_outputs, m_inputs}, at::kFloat, uniformInit(bound)};
    if (m_hasBias)
        slots[joinPath(path, "bias")] = {&bias, {m_outputs}, at::kFloat, uniformInit(bound)};
}

void Linear::quantize(const QuantSpec &spec)
{
    m_quantized = emptyQuantized(spec, m_outputs, m_inputs);
    weight = at::Tensor();
}

void Linear::dequantizeInPlace()
{
    if (!m_quantized)
        return;
    weight = dequantize(*m_quantized).contiguous();
    m_quantized.reset();
}

std::vector<at::Tensor> forwardShared(const at::Tensor &x, const std::vector<const Linear *> &layers)
{
    std::vector<ProductMatrix> matrices;
    for (const Linear *l : layers)
        matrices.push_back(l->quantized() ? ProductMatrix{&*l->quantized(), nullptr} : ProductMatrix{nullptr, &l->weight});
    std::vector<at::Tensor> out = sharedInputProducts(x, matrices);
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->bias.defined())
            out[i] = out[i] + layers[i]->bias;
    return out;
}

// Embedding ------------------------------------------------------------------

Embedding::Embedding(std::int64_t count, std::int64_t dims)
    : weight(at::empty({count, dims}, at::kFloat)), m_count(count), m_dims(dims)
{
}

at::Tensor Embedding::forward(const at::Tensor &ids) const
{
    if (m_quantized)
        return dequantizeRows(*m_quantized, ids);
    return at::embedding(weight, ids.to(at::kLong));
}

at::Tensor Embedding::asLinear(const at::Tensor &x) const
{
    return m_quantized ? packedProduct(x, *m_quantized) : denseProduct(x, weight);
}

void Embedding::collect(const std::string &path, ParameterSlots &slots)
{
    if (m_quantized) {
        collectQuantized(*m_quantized, path, slots);
        return;
    }
    const double scale = std::sqrt(1.0 / static_cast<double>(m_dims));
    slots[joinPath(path, "weight")] = {&weight, {m_count, m_dims}, at::kFloat,
                                       [scale](at::Tensor &t) { t.normal_(0.0, scale); }};
}

void Embedding::quantize(const QuantSpec &spec)
{
    m_quantized = emptyQuantized(spec, m_count, m_dims);
    weight = at::Tensor();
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
    : weight(at::empty({dims}, at::kFloat)), bias(at::empty({dims}, at::kFloat)), m_dims(dims), m_eps(eps)
{
}

at::Tensor LayerNorm::forward(const at::Tensor &x) const
{
    return at::layer_norm(x, {m_dims}, weight, bias, m_eps);
}

void LayerNorm::collect(const std::string &path, ParameterSlots &slots)
{
    slots[joinPath(path, "weight")] = {&weight, {m_dims}, at::kFloat, fillInit(1)};
    slots[joinPath(path, "bias")] = {&bias, {m_dims}, at::kFloat, fillInit(0)};
}

RMSNorm::RMSNorm(std::int64_t dims, float eps) : weight(at::empty({dims}, at::kFloat)), m_dims(dims), m_eps(eps) {}

at::Tensor RMSNorm::forward(const at::Tensor &x) const
{
    const at::Tensor meanSquare = x.pow(2).mean(-1, /*keepdim=*/true);
    return x * at::rsqrt(meanSquare + m_eps) * weight;
}

void RMSNorm::collect(const std::string &path, ParameterSlots &slots)
{
    slots[joinPath(path, "weight")] = {&weight, {m_dims}, at::kFloat, fillInit(1)};
}

// Conv2d ---------------------------------------------------------------------

Conv2d::Conv2d(std::int64_t inputs, std::int64_t outputs, std::int64_t kernel, std::int64_t stride,
               std::int64_t padding)
    : weight(at::empty({outputs, kernel, kernel, inputs}, at::kFloat)), bias(at::empty({outputs}, at::kFloat)),
      m_inputs(inputs), m_outputs(outputs), m_kernel(kernel), m_stride(stride), m_padding(padding)
{
}

at::Tensor Conv2d::forward(const at::Tensor &x) const
{
    return convolutionProduct(x, weight.permute({0, 3, 1, 2}), bias, m_stride, m_padding);
}

void Conv2d::collect(const std::string &path, ParameterSlots &slots)
{
    const double bound = 1.0 / std::sqrt(static_cast<double>(m_inputs * m_kernel * m_kernel));
    slots[joinPath(path, "weight")] = {&weight, {m_outputs, m_kernel, m_kernel, m_inputs}, at::kFloat, uniformInit(bound)};
    slots[joinPath(path, "bias")] = {&bias, {m_outputs}, at::kFloat, uniformInit(bound)};
}

void Conv2d::prepare()
{
    weight = weight.contiguous();
    bias = bias.contiguous();
}

void Conv2d::forwardChannelsLast(const float *x, std::int64_t batch, std::int64_t height, std::int64_t width, bool gelu,
                                 float *y) const
{
    ConvolutionShape shape;
    shape.batch = batch;
    shape.height = height;
    shape.width = width;
    shape.channels = m_inputs;
    shape.outputs = m_outputs;
    shape.size = m_kernel;
    shape.stride = m_stride;
    shape.padding = m_padding;
    const at::Tensor w = weight.contiguous(), b = bias.contiguous(); // as they are after prepare()
    channelsLastConvolution(x, shape, w.data_ptr<float>(), b.data_ptr<float>(), gelu, y);
}

// Attention ------------------------------------------------------------------

at::Tensor scaledDotProductAttention(const at::Tensor &q, const at::Tensor &k, const at::Tensor &v, double scale,
                                     const std::optional<at::Tensor> &mask, bool causal)
{
    const std::int64_t batch = q.size(0), heads = q.size(1), length = q.size(2), dims = q.size(3);
    const std::int64_t kvHeads = k.size(1), keys = k.size(2);
    const std::int64_t group = heads / kvHeads;
    // Fold the query heads that share a key/value head into the row axis, so
    // keys and values are used as they are, never repeated.
    const at::Tensor qg = q.reshape({batch, kvHeads, group * length, dims});
    at::Tensor scores = at::matmul(qg, k.transpose(-1, -2)).mul_(scale).view({batch, heads, length, keys});
    if (mask)
        scores = scores + *mask;
    if (causal && length > 1) {
        const at::Tensor hidden = at::ones({length, keys}, at::kBool).triu(keys - length + 1);
        scores = scores.masked_fill(hidden, -std::numeric_limits<float>::infinity());
    }
    const at::Tensor weights = at::softmax(scores, -1).view({batch, kvHeads, group * length, keys});
    return at::matmul(weights, v).view({batch, heads, length, v.size(3)});
}

at::Tensor geluExact(const at::Tensor &x)
{
    return at::gelu(x); // libtorch's default is the exact erf form
}

} // namespace quillo::asr

#include "quillo/asr/AudioEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "quillo/asr/Attention.h"
#include "quillo/asr/Gelu.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

constexpr float kLayerNormEps = 1e-5f;

std::int64_t halvedUp(std::int64_t n)
{
    return (n + 1) / 2;
}

// True when the boundaries cut [0, length) into consecutive segments.
bool coversWhole(const std::vector<std::int64_t> &boundaries, std::int64_t length)
{
    if (boundaries.empty() || boundaries.front() != 0 || boundaries.back() != length)
        return false;
    for (std::size_t i = 1; i < boundaries.size(); ++i)
        if (boundaries[i] <= boundaries[i - 1])
            return false;
    return true;
}

// The exact GELU of a fresh product in place, spread over the worker pool
// (the tensor library's element-wise ops run on one thread here).
Tensor geluOfProduct(Tensor x)
{
    if (x.scalar_type() != kFloat || !x.is_contiguous())
        return geluExact(x);
    constexpr std::int64_t kPerTask = 16384;
    float *data = x.data_ptr<float>();
    const std::int64_t n = x.numel();
    WorkerPool::shared().run((n + kPerTask - 1) / kPerTask, [&](std::int64_t task) {
        const std::int64_t begin = task * kPerTask;
        geluInPlace(data + begin, std::min(kPerTask, n - begin));
    });
    return x;
}

// The exact GELU of a linear layer's output, its bias added in the same
// pass where every row is a whole number of vectors of eight (then each
// value is computed as by adding the bias first and taking the GELU after).
Tensor geluOfLinear(const Linear &layer, const Tensor &x)
{
    Tensor y = layer.product(x);
    const Tensor &bias = layer.bias;
    if (!bias.defined())
        return geluOfProduct(std::move(y));
    const std::int64_t width = bias.numel();
    if (y.scalar_type() != kFloat || !y.is_contiguous() || bias.scalar_type() != kFloat || !bias.is_contiguous() ||
        y.dim() == 0 || y.size(-1) != width || width % 8 != 0)
        return geluOfProduct(y + bias);
    const std::int64_t rows = y.numel() / width, perTask = std::max<std::int64_t>(1, 16384 / width);
    float *data = y.data_ptr<float>();
    const float *b = bias.data_ptr<float>();
    WorkerPool::shared().run((rows + perTask - 1) / perTask, [&](std::int64_t task) {
        const std::int64_t first = task * perTask, count = std::min(rows, first + perTask) - first;
        biasGeluInPlace(data + first * width, count * width, b, width);
    });
    return y;
}

// y += x for a fresh y of x's shape, in place and spread over the pool (the
// same sums as y + x, without the second array and its copy back).
Tensor plus(Tensor y, const Tensor &x)
{
    if (y.scalar_type() != kFloat || x.scalar_type() != kFloat || !y.is_contiguous() || !x.is_contiguous() ||
        y.sizes() != x.sizes())
        return y.add_(x);
    constexpr std::int64_t kPerTask = 16384;
    float *out = y.data_ptr<float>();
    const float *in = x.data_ptr<float>();
    const std::int64_t n = y.numel();
    WorkerPool::shared().run((n + kPerTask - 1) / kPerTask, [&](std::int64_t task) {
        for (std::int64_t i = task * kPerTask; i < std::min(n, (task + 1) * kPerTask); ++i)
            out[i] += in[i];
    });
    return y;
}

// fn(row) for rows [0, rows), blocks of them spread over the pool.
template <typename Fn>
void forRows(std::int64_t rows, Fn &&fn)
{
    constexpr std::int64_t kRowsPerTask = 8;
    WorkerPool::shared().run((rows + kRowsPerTask - 1) / kRowsPerTask, [&](std::int64_t task) {
        for (std::int64_t r = task * kRowsPerTask; r < std::min(rows, (task + 1) * kRowsPerTask); ++r)
            fn(r);
    });
}

bool floatRows(const Tensor &t, std::int64_t width)
{
    return t.defined() && t.scalar_type() == kFloat && t.is_contiguous() && t.dim() >= 1 && t.size(-1) == width;
}

// y = (y + bias) + residual, a fresh product in place, and normed = norm(y):
// the sums and the norm as the separate steps make them, in one pass over
// the rows.
void biasResidualNorm(Tensor &y, const Tensor &bias, const Tensor &residual, const LayerNorm &norm, Tensor &normed)
{
    const std::int64_t width = y.dim() > 0 ? y.size(-1) : 0;
    if (!floatRows(y, width) || !floatRows(residual, width) || residual.sizes() != y.sizes() || !floatRows(bias, width) ||
        bias.numel() != width || !norm.rowsSupported() || norm.weight.numel() != width) {
        y = plus(bias.defined() ? y + bias : y, residual);
        normed = norm.forward(y);
        return;
    }
    normed = empty(y.sizes(), kFloat);
    float *out = y.data_ptr<float>(), *n = normed.data_ptr<float>();
    const float *b = bias.data_ptr<float>(), *res = residual.data_ptr<float>();
    const std::int64_t rows = y.numel() / width;
    constexpr std::int64_t kRowsPerTask = 8;
    WorkerPool::shared().run((rows + kRowsPerTask - 1) / kRowsPerTask, [&](std::int64_t task) {
        const std::int64_t first = task * kRowsPerTask, count = std::min(rows, first + kRowsPerTask) - first;
        for (std::int64_t r = first; r < first + count; ++r) {
            float *row = out + r * width;
            const float *in = res + r * width;
            for (std::int64_t i = 0; i < width; ++i)
                row[i] = row[i] + b[i] + in[i];
        }
        norm.forwardRows(out + first * width, count, n + first * width);
    });
}

} // namespace

std::int64_t keptChunkPositions(std::int64_t frames)
{
    const std::int64_t rest = frames % 100;
    return std::max<std::int64_t>(1, 13 * (frames / 100) + (rest + 7) / 8);
}

Tensor createBlockAttentionMask(std::int64_t seqLen, const std::vector<std::int64_t> &cuSeqlens,
                                    ScalarType dtype)
{
    Tensor mask = full({seqLen, seqLen}, -1e9f, kFloat);
    for (std::size_t i = 1; i < cuSeqlens.size(); ++i) {
        const std::int64_t start = cuSeqlens[i - 1], end = cuSeqlens[i];
        if (start < 0 || end > seqLen || start >= end)
            continue;
        mask.slice(0, start, end).slice(1, start, end).zero_();
    }
    return mask.to(dtype).unsqueeze(0).unsqueeze(0);
}

// SinusoidalPositionEmbedding --------------------------------------------------

SinusoidalPositionEmbedding::SinusoidalPositionEmbedding(std::int64_t channels, float maxTimescale)
    : m_channels(channels)
{
    const std::int64_t half = channels / 2;
    const float increment = half > 1 ? std::log(maxTimescale) / static_cast<float>(half - 1) : 0.0f;
    m_invTimescales = exp(arange(half, kFloat) * -increment);
}

Tensor SinusoidalPositionEmbedding::forward(std::int64_t length) const
{
    const Tensor angles = arange(length, kFloat).unsqueeze(1) * m_invTimescales.unsqueeze(0);
    return cat({sin(angles), cos(angles)}, 1);
}

// AudioAttention ---------------------------------------------------------------

AudioAttention::AudioAttention(std::int64_t embedDim, std::int64_t heads)
    : m_embedDim(embedDim), m_heads(heads), m_headDim(embedDim / heads),
      m_scaling(static_cast<float>(std::pow(static_cast<double>(embedDim / heads), -0.5))),
      m_q(embedDim, embedDim, true), m_k(embedDim, embedDim, true), m_v(embedDim, embedDim, true),
      m_out(embedDim, embedDim, true)
{
}

std::array<Tensor, 3> AudioAttention::project(const Tensor &x) const
{
    std::vector<Tensor> qkv = productsShared(x, {&m_q, &m_k, &m_v});
    const std::array<const Tensor *, 3> biases{&m_q.bias, &m_k.bias, &m_v.bias};
    bool rows = true;
    for (std::size_t i = 0; i < 3; ++i)
        rows = rows && floatRows(qkv[i], m_embedDim) && floatRows(*biases[i], m_embedDim) && biases[i]->numel() == m_embedDim;
    if (rows) {
        // The three biases and the queries' scaling in one pass: (q + b) * s.
        float *q = qkv[0].data_ptr<float>(), *k = qkv[1].data_ptr<float>(), *v = qkv[2].data_ptr<float>();
        const float *bq = m_q.bias.data_ptr<float>(), *bk = m_k.bias.data_ptr<float>(), *bv = m_v.bias.data_ptr<float>();
        const std::int64_t width = m_embedDim;
        const float scaling = m_scaling;
        forRows(qkv[0].numel() / width, [&](std::int64_t r) {
            float *qr = q + r * width, *kr = k + r * width, *vr = v + r * width;
            for (std::int64_t i = 0; i < width; ++i) {
                qr[i] = (qr[i] + bq[i]) * scaling;
                kr[i] += bk[i];
                vr[i] += bv[i];
            }
        });
    } else {
        for (std::size_t i = 0; i < 3; ++i)
            if (biases[i]->defined())
                qkv[i] = qkv[i] + *biases[i];
        qkv[0].mul_(m_scaling);
    }
    auto heads = [&](const Tensor &y) { return y.view({x.size(0), x.size(1), m_heads, m_headDim}).transpose(1, 2); };
    return {heads(qkv[0]), heads(qkv[1]), heads(qkv[2])};
}

Tensor AudioAttention::merge(const Tensor &heads) const
{
    return heads.transpose(1, 2).reshape({heads.size(0), heads.size(2), m_embedDim});
}

Tensor AudioAttention::forward(const Tensor &x, const std::optional<Tensor> &mask) const
{
    const auto [q, k, v] = project(x);
    return m_out.forward(merge(scaledDotProductAttention(q, k, v, 1.0, mask)));
}

Tensor AudioAttention::forward(const Tensor &x, const std::vector<std::int64_t> &boundaries) const
{
    const std::int64_t length = x.size(1);
    if (!coversWhole(boundaries, length))
        return forward(x, std::optional<Tensor>(createBlockAttentionMask(length, boundaries, x.scalar_type())));
    return m_out.forward(attend(x, boundaries));
}

Tensor AudioAttention::attend(const Tensor &x, const std::vector<std::int64_t> &boundaries) const
{
    const std::int64_t length = x.size(1);
    if (!coversWhole(boundaries, length)) {
        const auto [q, k, v] = project(x);
        return merge(scaledDotProductAttention(q, k, v, 1.0, createBlockAttentionMask(length, boundaries, x.scalar_type())));
    }
    const auto [q, k, v] = project(x);
    if (std::optional<Tensor> merged = pooledAttention(q, k, v, 1.0f, AttentionWindow{false, boundaries}))
        return std::move(*merged);
    // Runs of consecutive segments of equal length are attended as one batch
    // [B, H, count, length, d]; nothing outside a segment is ever scored.
    std::vector<Tensor> pieces;
    std::size_t i = 0;
    while (i + 1 < boundaries.size()) {
        const std::int64_t start = boundaries[i];
        const std::int64_t segment = boundaries[i + 1] - start;
        std::size_t j = i + 1;
        while (j + 1 < boundaries.size() && boundaries[j + 1] - boundaries[j] == segment)
            ++j;
        const auto count = static_cast<std::int64_t>(j - i);
        auto blocks = [&](const Tensor &t) {
            return t.narrow(2, start, count * segment).reshape({t.size(0), m_heads, count, segment, m_headDim});
        };
        const Tensor scores = matmul(blocks(q), blocks(k).transpose(-1, -2));
        const Tensor out = matmul(softmax(scores, -1), blocks(v));
        pieces.push_back(out.reshape({x.size(0), m_heads, count * segment, m_headDim}));
        i = j;
    }
    return merge(pieces.size() == 1 ? pieces.front() : cat(pieces, 2));
}

void AudioAttention::collect(const std::string &path, ParameterSlots &slots)
{
    m_q.collect(joinPath(path, "q_proj"), slots);
    m_k.collect(joinPath(path, "k_proj"), slots);
    m_v.collect(joinPath(path, "v_proj"), slots);
    m_out.collect(joinPath(path, "out_proj"), slots);
}

std::vector<Linear *> AudioAttention::linears()
{
    return {&m_q, &m_k, &m_v, &m_out};
}

// AudioEncoderLayer ------------------------------------------------------------

AudioEncoderLayer::AudioEncoderLayer(std::int64_t embedDim, std::int64_t heads, std::int64_t ffnDim)
    : m_selfAttn(embedDim, heads), m_selfAttnLayerNorm(embedDim, kLayerNormEps), m_finalLayerNorm(embedDim, kLayerNormEps),
      m_fc1(embedDim, ffnDim, true), m_fc2(ffnDim, embedDim, true)
{
}

Tensor AudioEncoderLayer::feedForward(const Tensor &x) const
{
    return m_fc2.forward(geluOfLinear(m_fc1, m_finalLayerNorm.forward(x)));
}

Tensor AudioEncoderLayer::forward(const Tensor &x, const std::vector<std::int64_t> &boundaries) const
{
    const Tensor h = plus(m_selfAttn.forward(m_selfAttnLayerNorm.forward(x), boundaries), x);
    return plus(feedForward(h), h);
}

std::pair<Tensor, Tensor> AudioEncoderLayer::forward(const Tensor &x, const Tensor &normed,
                                                     const std::vector<std::int64_t> &boundaries,
                                                     const LayerNorm &next) const
{
    // The steps of forward(x, boundaries), each bias added with the residual
    // after it and the layer norm after that, row by row in one pass.
    const Linear &out = m_selfAttn.outProjection();
    Tensor h = out.product(m_selfAttn.attend(normed, boundaries)), hNormed;
    biasResidualNorm(h, out.bias, x, m_finalLayerNorm, hNormed);
    Tensor y = m_fc2.product(geluOfLinear(m_fc1, hNormed)), yNormed;
    biasResidualNorm(y, m_fc2.bias, h, next, yNormed);
    return {std::move(y), std::move(yNormed)};
}

Tensor AudioEncoderLayer::forward(const Tensor &x, const std::optional<Tensor> &mask) const
{
    const Tensor h = plus(m_selfAttn.forward(m_selfAttnLayerNorm.forward(x), mask), x);
    return plus(feedForward(h), h);
}

void AudioEncoderLayer::collect(const std::string &path, ParameterSlots &slots)
{
    m_selfAttn.collect(joinPath(path, "self_attn"), slots);
    m_selfAttnLayerNorm.collect(joinPath(path, "self_attn_layer_norm"), slots);
    m_fc1.collect(joinPath(path, "fc1"), slots);
    m_fc2.collect(joinPath(path, "fc2"), slots);
    m_finalLayerNorm.collect(joinPath(path, "final_layer_norm"), slots);
}

std::vector<std::pair<std::string, Linear *>> AudioEncoderLayer::linears()
{
    auto attention = m_selfAttn.linears();
    return {{"self_attn.q_proj", attention[0]}, {"self_attn.k_proj", attention[1]}, {"self_attn.v_proj", attention[2]},
            {"self_attn.out_proj", attention[3]}, {"fc1", &m_fc1}, {"fc2", &m_fc2}};
}

// AudioEncoder -----------------------------------------------------------------

AudioEncoder::AudioEncoder(const AudioEncoderConfig &config)
    : m_config(config), m_conv1(1, config.downsampleHiddenSize, 3, 2, 1),
      m_conv2(config.downsampleHiddenSize, config.downsampleHiddenSize, 3, 2, 1),
      m_conv3(config.downsampleHiddenSize, config.downsampleHiddenSize, 3, 2, 1),
      m_convOut(config.downsampleHiddenSize * halvedUp(halvedUp(halvedUp(config.numMelBins))), config.dModel, false),
      m_positions(config.dModel, 10000.0f), m_lnPost(config.dModel, kLayerNormEps),
      m_proj1(config.dModel, config.dModel, true), m_proj2(config.dModel, config.outputDim, true)
{
    m_layers.reserve(static_cast<std::size_t>(config.encoderLayers));
    for (std::int64_t i = 0; i < config.encoderLayers; ++i)
        m_layers.emplace_back(config.dModel, config.encoderAttentionHeads, config.encoderFfnDim);
}

std::int64_t AudioEncoder::chunkFrames() const
{
    return std::max<std::int64_t>(2 * m_config.nWindow, 1);
}

std::array<std::int64_t, 3> AudioEncoder::stepWidths(std::int64_t frames) const
{
    const std::int64_t first = m_conv1.outputSize(frames), second = m_conv2.outputSize(first);
    return {first, second, m_conv3.outputSize(second)};
}

Tensor AudioEncoder::stem(const Tensor &chunks, StemColumns *resume) const
{
    // Channels-last all the way ([N, frequency, time, channels]): each step's
    // output is laid out as the next one reads it. The two large intermediate
    // arrays are kept per thread, so the pages are not faulted in again at
    // every call; passes of at most eight chunks bound them (about 60 MB at
    // full size).
    constexpr std::int64_t kChunksPerPass = 8;
    if (!resume && chunks.size(0) > kChunksPerPass) {
        std::vector<Tensor> passes;
        for (std::int64_t i = 0; i < chunks.size(0); i += kChunksPerPass)
            passes.push_back(stem(chunks.narrow(0, i, std::min(kChunksPerPass, chunks.size(0) - i))));
        return cat(passes, 0);
    }
    const std::int64_t n = chunks.size(0), h0 = chunks.size(2), w0 = chunks.size(3);
    const std::int64_t h1 = m_conv1.outputSize(h0), h2 = m_conv2.outputSize(h1), h3 = m_conv3.outputSize(h2);
    const std::array<std::int64_t, 3> heights{h1, h2, h3}, widths = stepWidths(w0);
    const std::int64_t channels = m_config.downsampleHiddenSize;
    const Tensor input = chunks.to(kFloat).contiguous(); // one input channel: [N, 1, M, W] is [N, M, W, 1]
    Tensor third = empty({n, h3, widths[2], channels}, kFloat);
    // Where each step writes, its row pitch, the first column it holds and
    // the first it makes.
    thread_local std::vector<float> first, second;
    std::array<float *, 3> out{};
    std::array<std::int64_t, 3> pitches = widths, offsets{0, 0, 0}, from{0, 0, 0};
    if (resume) {
        // The columns made ahead sit at the pitches of the whole chunk; of
        // the first step's only those the second step still reads are made.
        const std::array<std::int64_t, 3> whole = stepWidths(chunkFrames());
        for (std::size_t s = 1; s < 3; ++s) {
            pitches[s] = whole[s];
            resume->steps[s - 1].resize(static_cast<std::size_t>(heights[s] * pitches[s] * channels));
            out[s] = resume->steps[s - 1].data();
            from[s] = std::min(resume->done[s], widths[s]);
        }
        from[0] = offsets[0] = std::min(std::max<std::int64_t>(0, 2 * from[1] - 1), widths[0]);
        pitches[0] = widths[0] - offsets[0];
        first.resize(static_cast<std::size_t>(h1 * pitches[0] * channels));
        out[0] = first.data();
    } else {
        first.resize(static_cast<std::size_t>(n * h1 * widths[0] * channels));
        second.resize(static_cast<std::size_t>(n * h2 * widths[1] * channels));
        out = {first.data(), second.data(), third.data_ptr<float>()};
    }
    const std::array<const Conv2d *, 3> steps{&m_conv1, &m_conv2, &m_conv3};
    ColumnConvolution::Array x{const_cast<float *>(input.data_ptr<float>()), n, h0, w0, w0};
    for (std::size_t s = 0; s < 3; ++s) {
        const ColumnConvolution::Array y{out[s], n, heights[s], widths[s], pitches[s], offsets[s]};
        steps[s]->forwardColumns(x, from[s], widths[s], true, y);
        x = y;
    }
    if (resume) {
        resume->done = widths;
        float *rows = third.data_ptr<float>();
        const auto rowFloats = static_cast<std::size_t>(widths[2] * channels);
        for (std::int64_t h = 0; h < h3; ++h)
            std::memcpy(rows + h * widths[2] * channels, out[2] + h * pitches[2] * channels, rowFloats * sizeof(float));
    }
    // [N, T', C * F'], index = channel * F' + frequency.
    const Tensor flat = third.permute({0, 2, 3, 1}).reshape({n, widths[2], channels * h3});
    return m_convOut.forward(flat).add_(m_positions.forward(widths[2]).unsqueeze(0));
}

void AudioEncoder::advanceColumns(StemColumns &columns, const Tensor &frames) const
{
    const std::int64_t width = chunkFrames(), mels = frames.size(0);
    const std::int64_t settled = std::min(frames.size(1), width);
    const std::int64_t h1 = m_conv1.outputSize(mels), h2 = m_conv2.outputSize(h1), h3 = m_conv3.outputSize(h2);
    const std::array<std::int64_t, 3> heights{h1, h2, h3}, pitches = stepWidths(width);
    // A column of a stride-2 step reads the columns 2t - 1 to 2t + 1 before
    // it: it is final once the one after its field is in, so every output
    // it reads lies inside the chunk however long the chunk becomes.
    std::array<std::int64_t, 3> ready{settled / 2, settled / 4, settled / 8};
    for (std::size_t s = 0; s < 3; ++s)
        ready[s] = std::max(std::min(ready[s], pitches[s]), columns.done[s]);
    if (ready[0] == columns.done[0])
        return;
    const std::int64_t channels = m_config.downsampleHiddenSize;
    const Tensor input = frames.slice(1, 0, settled).to(kFloat).contiguous(); // [M, F] is [1, M, F, 1]
    // The first step's columns that the second step's new ones read.
    const std::int64_t firstColumn = std::min(std::max<std::int64_t>(0, 2 * columns.done[1] - 1), ready[0]);
    thread_local std::vector<float> first;
    first.resize(static_cast<std::size_t>(h1 * std::max<std::int64_t>(1, ready[0] - firstColumn) * channels));
    std::array<float *, 3> out{first.data(), nullptr, nullptr};
    std::array<std::int64_t, 3> from{firstColumn, columns.done[1], columns.done[2]};
    std::array<std::int64_t, 3> pitch{ready[0] - firstColumn, pitches[1], pitches[2]}, offset{firstColumn, 0, 0};
    for (std::size_t s = 1; s < 3; ++s) {
        columns.steps[s - 1].resize(static_cast<std::size_t>(heights[s] * pitches[s] * channels));
        out[s] = columns.steps[s - 1].data();
    }
    const std::array<const Conv2d *, 3> steps{&m_conv1, &m_conv2, &m_conv3};
    ColumnConvolution::Array x{const_cast<float *>(input.data_ptr<float>()), 1, mels, settled, settled};
    for (std::size_t s = 0; s < 3; ++s) {
        const ColumnConvolution::Array y{out[s], 1, heights[s], ready[s], pitch[s], offset[s]};
        steps[s]->forwardColumns(x, from[s], ready[s], true, y);
        columns.done[s] = ready[s];
        x = y;
    }
}

Tensor AudioEncoder::chunkStem(const Tensor &chunk, StemColumns *columns) const
{
    const Tensor x = stem(chunk.unsqueeze(0).unsqueeze(0), columns);
    return x[0].slice(0, 0, std::min(keptChunkPositions(chunk.size(1)), x.size(1)));
}

std::int64_t AudioEncoder::chunksPerWindow() const
{
    // With more than one chunk the window is the whole chunk's reduced
    // length times the chunks it spans (see embed), which falls on whole
    // chunks when each keeps all of its reduced positions.
    const std::int64_t width = chunkFrames(), reduced = halvedUp(halvedUp(halvedUp(width)));
    return std::min(keptChunkPositions(width), reduced) == reduced ? std::max<std::int64_t>(m_config.nWindowInfer / width, 1)
                                                                   : 0;
}

Tensor AudioEncoder::windowOutput(const std::vector<Tensor> &stems) const
{
    Embedded e;
    e.sequence = stems.size() == 1 ? stems.front() : cat(stems, 0);
    e.boundaries = {0, e.sequence.size(0)};
    return layersAndHead(e);
}

Tensor AudioEncoder::forward(const Tensor &features, const std::vector<Tensor> &chunkStems, StemColumns *lastColumns,
                             const std::vector<Tensor> &windowOutputs) const
{
    const Embedded e = embed(features, std::nullopt, &chunkStems, lastColumns);
    const std::int64_t per = chunksPerWindow(), window = per * halvedUp(halvedUp(halvedUp(chunkFrames())));
    // Window j is given when its output is and it is a whole window at its place.
    auto given = [&](std::size_t j) -> const Tensor * {
        if (per == 0 || j >= windowOutputs.size() || !windowOutputs[j].defined() || j + 1 >= e.boundaries.size() ||
            e.boundaries[j] != static_cast<std::int64_t>(j) * window || e.boundaries[j + 1] - e.boundaries[j] != window ||
            windowOutputs[j].size(0) != window)
            return nullptr;
        return &windowOutputs[j];
    };
    Embedded rest;
    std::vector<Tensor> parts;
    rest.boundaries.push_back(0);
    for (std::size_t j = 0; j + 1 < e.boundaries.size(); ++j)
        if (!given(j)) {
            const std::int64_t length = e.boundaries[j + 1] - e.boundaries[j];
            parts.push_back(e.sequence.narrow(0, e.boundaries[j], length));
            rest.boundaries.push_back(rest.boundaries.back() + length);
        }
    if (parts.size() + 1 == e.boundaries.size())
        return layersAndHead(e);
    Tensor computed;
    if (!parts.empty()) {
        rest.sequence = parts.size() == 1 ? parts.front().contiguous() : cat(parts, 0);
        computed = layersAndHead(rest);
    }
    std::vector<Tensor> rows;
    for (std::size_t j = 0, next = 0; j + 1 < e.boundaries.size(); ++j) {
        if (const Tensor *t = given(j)) {
            rows.push_back(*t);
            continue;
        }
        rows.push_back(computed.narrow(0, rest.boundaries[next], rest.boundaries[next + 1] - rest.boundaries[next]));
        ++next;
    }
    return rows.size() == 1 ? rows.front() : cat(rows, 0);
}

Tensor AudioEncoder::layersAndHead(const Embedded &e) const
{
    Tensor x = e.sequence.unsqueeze(0);
    if (m_layers.empty())
        return head(x.squeeze(0));
    // Each layer hands the next one its output through that layer's first
    // norm (the last one through ln_post).
    Tensor normed = m_layers.front().firstNorm().forward(x);
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const LayerNorm &next = i + 1 < m_layers.size() ? m_layers[i + 1].firstNorm() : m_lnPost;
        std::tie(x, normed) = m_layers[i].forward(x, normed, e.boundaries, next);
    }
    return m_proj2.forward(geluOfLinear(m_proj1, normed.squeeze(0)));
}

AudioEncoder::Embedded AudioEncoder::embed(const Tensor &features, const std::optional<Tensor> &featureMask,
                                           const std::vector<Tensor> *chunkStems, StemColumns *lastColumns) const
{
    const std::int64_t batch = features.size(0), mels = features.size(1), frames = features.size(2);
    const std::int64_t width = chunkFrames();
    std::vector<Tensor> items;
    std::vector<std::int64_t> itemLengths;
    std::int64_t largestReduced = 1;

    for (std::int64_t b = 0; b < batch; ++b) {
        std::int64_t valid = frames;
        if (featureMask) {
            const auto sum = (*featureMask)[b].sum().item<std::int64_t>();
            valid = std::max<std::int64_t>(std::min(frames, sum), 1);
        }
        const std::int64_t chunks = (valid + width - 1) / width;
        const std::int64_t longest = std::min(valid, width);
        std::vector<std::int64_t> chunkLengths;
        for (std::int64_t k = 0; k < chunks; ++k)
            chunkLengths.push_back(std::min(valid, (k + 1) * width) - k * width);

        // Only the last chunk can be short, so padding the frame axis at its end
        // and folding it into [chunks, longest] pads exactly that chunk.
        Tensor f = features[b].slice(1, 0, valid);
        if (chunks * longest > valid)
            f = constant_pad_nd(f, {0, chunks * longest - valid});
        Tensor x = f.reshape({mels, chunks, longest}).permute({1, 0, 2}).unsqueeze(1); // [N, 1, M, Wmax]
        const std::int64_t reduced = halvedUp(halvedUp(halvedUp(longest)));
        largestReduced = std::max(largestReduced, reduced);

        // Chunks whose stems were given (whole chunks of the first item) are
        // not run again.
        std::vector<std::int64_t> missing;
        auto given = [&](std::int64_t k) -> const Tensor * {
            if (b != 0 || !chunkStems || k >= static_cast<std::int64_t>(chunkStems->size()) ||
                chunkLengths[static_cast<std::size_t>(k)] != width)
                return nullptr;
            const Tensor &t = (*chunkStems)[static_cast<std::size_t>(k)];
            return t.defined() ? &t : nullptr;
        };
        for (std::int64_t k = 0; k < chunks; ++k)
            if (!given(k))
                missing.push_back(k);
        // A short last chunk after whole ones is padded to the chunk width
        // for stacking, but the positions it keeps read its frames and the
        // padding only up to the next multiple of eight: it runs on its own
        // over that many frames (the kept rows are the same; at release it
        // is typically most of the stem work left).
        // The columns made ahead of the last chunk are completed here, over
        // the width it would run with otherwise.
        Tensor lastStem;
        const std::int64_t lastLength = chunkLengths.back();
        const std::int64_t lastWidth = (lastLength + 7) / 8 * 8;
        const std::int64_t lastKept = std::min(keptChunkPositions(lastLength), reduced);
        const bool narrowLast =
            chunks > 1 && lastWidth < longest && lastKept <= halvedUp(halvedUp(halvedUp(lastWidth)));
        StemColumns *resume = b == 0 && lastColumns && lastColumns->chunk == chunks - 1 ? lastColumns : nullptr;
        if (!missing.empty() && missing.back() == chunks - 1 && (narrowLast || resume)) {
            missing.pop_back();
            Tensor last = x.narrow(0, chunks - 1, 1);
            lastStem = stem(narrowLast ? last.narrow(3, 0, lastWidth) : last, resume);
        }
        Tensor computed;
        if (!missing.empty())
            computed = static_cast<std::int64_t>(missing.size()) == chunks
                           ? stem(x)
                           : stem(x.index_select(0, tensor(missing, kLong)));

        std::vector<Tensor> kept;
        std::size_t next = 0;
        for (std::int64_t k = 0; k < chunks; ++k) {
            if (const Tensor *t = given(k)) {
                kept.push_back(*t);
                continue;
            }
            const Tensor row = k == chunks - 1 && lastStem.defined() ? lastStem[0] : computed[static_cast<std::int64_t>(next++)];
            kept.push_back(row.slice(0, 0, std::min(keptChunkPositions(chunkLengths[static_cast<std::size_t>(k)]), reduced)));
        }
        Tensor sequence = kept.size() == 1 ? kept.front() : cat(kept, 0);
        itemLengths.push_back(sequence.size(0));
        items.push_back(std::move(sequence));
    }

    Embedded out;
    out.sequence = items.size() == 1 ? items.front() : cat(items, 0);
    const std::int64_t window =
        std::max<std::int64_t>(largestReduced * std::max<std::int64_t>(m_config.nWindowInfer / width, 1), 1);
    out.boundaries.push_back(0);
    for (std::int64_t length : itemLengths) {
        for (std::int64_t s = 0; s < length / window; ++s)
            out.boundaries.push_back(out.boundaries.back() + window);
        if (length % window != 0)
            out.boundaries.push_back(out.boundaries.back() + length % window);
    }
    return out;
}

Tensor AudioEncoder::head(const Tensor &x) const
{
    return m_proj2.forward(geluOfLinear(m_proj1, m_lnPost.forward(x)));
}

Tensor AudioEncoder::forward(const Tensor &features, const std::optional<Tensor> &featureMask) const
{
    return layersAndHead(embed(features, featureMask));
}

Tensor AudioEncoder::forwardDenseMask(const Tensor &features, const std::optional<Tensor> &featureMask) const
{
    const Embedded e = embed(features, featureMask);
    const std::optional<Tensor> mask = createBlockAttentionMask(e.sequence.size(0), e.boundaries, e.sequence.scalar_type());
    Tensor x = e.sequence.unsqueeze(0);
    for (const auto &layer : m_layers)
        x = layer.forward(x, mask);
    return head(x.squeeze(0));
}

// EarlyChunkStems ---------------------------------------------------------------

void EarlyChunkStems::update(std::span<const float> audio)
{
    constexpr std::int64_t hop = 160, reach = 200;
    const std::int64_t width = m_encoder.chunkFrames();
    const auto samples = static_cast<std::int64_t>(audio.size());
    // The frames whose samples are all in: a longer utterance gives them
    // the same energies. Chunk k is whole once its last frame is; the last
    // chunk's frames run into the end padding, so it is never made whole
    // here, and the columns of the chunk after the whole ones are made as
    // far as its settled frames reach.
    const std::int64_t settled = samples < reach ? 0 : (samples - reach) / hop + 1;
    const std::int64_t whole = settled / width;
    const auto next = static_cast<std::int64_t>(m_chunks.size());
    const std::int64_t growingFrames = std::clamp(settled - next * width, std::int64_t{0}, width);
    // Every update reads the energies of all the audio so far, so the
    // columns advance in steps that grow with it: every two frames in a
    // short utterance, a fiftieth of it at a time in a long one. Over a
    // recording they then cost some fifty reads of it, however long it is.
    const std::int64_t step = std::max<std::int64_t>(2, settled / 50);
    const bool growing = growingFrames / 2 > (m_growing.chunk == next ? m_growing.done[0] : 0) &&
                         settled - m_settledAtUpdate >= step;
    if (whole <= next && !growing)
        return;
    m_settledAtUpdate = settled;
    const Tensor energies = logMelEnergies(audio);
    const Tensor floor = dynamicRangeFloor(energies);
    const float floorValue = floor.item<float>();
    // The columns made so far hold for the current floor when it did not
    // change or none of the energies they read lies below it.
    auto growingHolds = [&] { return m_growingFloor == floorValue || m_growingLowest >= floorValue; };
    for (std::int64_t k = next; k < whole && (k + 1) * width < energies.size(0); ++k) {
        const Tensor frames = energies.slice(0, k * width, (k + 1) * width);
        const Tensor input = finishLogMel(frames, floor).t().contiguous(); // [M, W]
        StemColumns *made = m_growing.chunk == k && growingHolds() ? &m_growing : nullptr;
        m_chunks.push_back({m_encoder.chunkStem(input, made), floor, frames.min().item<float>()});
        if (m_growing.chunk == k)
            m_growing = StemColumns{};
    }
    makeWindows(floorValue);
    const auto chunk = static_cast<std::int64_t>(m_chunks.size());
    const std::int64_t frameCount = std::clamp(settled - chunk * width, std::int64_t{0}, width);
    if (frameCount < 2)
        return;
    if (m_growing.chunk != chunk || !growingHolds()) {
        m_growing = StemColumns{};
        m_growing.chunk = chunk;
        m_growingLowest = std::numeric_limits<float>::infinity();
    }
    m_growingFloor = floorValue;
    const Tensor frames = energies.slice(0, chunk * width, chunk * width + frameCount);
    m_growingLowest = std::min(m_growingLowest, frames.min().item<float>());
    m_encoder.advanceColumns(m_growing, finishLogMel(frames, floor).t().contiguous());
}

bool EarlyChunkStems::holds(const Chunk &chunk, float floor)
{
    return chunk.floor.item<float>() == floor || chunk.lowest >= floor;
}

void EarlyChunkStems::makeWindows(float floor)
{
    const auto per = static_cast<std::size_t>(m_encoder.chunksPerWindow());
    if (per == 0)
        return;
    for (std::size_t j = m_windows.size(); (j + 1) * per <= m_chunks.size(); ++j) {
        std::vector<Tensor> stems;
        for (std::size_t k = j * per; k < (j + 1) * per; ++k)
            if (holds(m_chunks[k], floor))
                stems.push_back(m_chunks[k].stem);
        // A window with a stem the floor has since changed would not be kept.
        m_windows.push_back(stems.size() == per ? m_encoder.windowOutput(stems) : Tensor());
    }
}

std::size_t EarlyChunkStems::windowsComputed() const
{
    return static_cast<std::size_t>(std::count_if(m_windows.begin(), m_windows.end(), [](const Tensor &t) { return t.defined(); }));
}

std::vector<Tensor> EarlyChunkStems::takeWindows(const Tensor &energies) const
{
    const float finalFloor = dynamicRangeFloor(energies).item<float>();
    const auto per = static_cast<std::size_t>(m_encoder.chunksPerWindow());
    std::vector<Tensor> out;
    for (std::size_t j = 0; j < m_windows.size(); ++j) {
        bool all = m_windows[j].defined();
        for (std::size_t k = j * per; all && k < (j + 1) * per; ++k)
            all = holds(m_chunks[k], finalFloor);
        out.push_back(all ? m_windows[j] : Tensor());
    }
    return out;
}

std::vector<Tensor> EarlyChunkStems::take(const Tensor &energies) const
{
    const Tensor floor = dynamicRangeFloor(energies);
    const float finalFloor = floor.item<float>();
    std::vector<Tensor> out;
    for (const Chunk &c : m_chunks)
        out.push_back(holds(c, finalFloor) ? c.stem : Tensor());
    return out;
}

StemColumns *EarlyChunkStems::takeColumns(const Tensor &energies)
{
    if (m_growing.chunk < 0 || m_growing.done[0] == 0)
        return nullptr;
    const float finalFloor = dynamicRangeFloor(energies).item<float>();
    return m_growingFloor == finalFloor || m_growingLowest >= finalFloor ? &m_growing : nullptr;
}

void AudioEncoder::collect(const std::string &path, ParameterSlots &slots)
{
    m_conv1.collect(joinPath(path, "conv2d1"), slots);
    m_conv2.collect(joinPath(path, "conv2d2"), slots);
    m_conv3.collect(joinPath(path, "conv2d3"), slots);
    m_convOut.collect(joinPath(path, "conv_out"), slots);
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        m_layers[i].collect(joinPath(path, "layers." + std::to_string(i)), slots);
    m_lnPost.collect(joinPath(path, "ln_post"), slots);
    m_proj1.collect(joinPath(path, "proj1"), slots);
    m_proj2.collect(joinPath(path, "proj2"), slots);
}

std::vector<std::pair<std::string, Linear *>> AudioEncoder::linears()
{
    std::vector<std::pair<std::string, Linear *>> out{{"conv_out", &m_convOut}};
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        for (auto &[name, layer] : m_layers[i].linears())
            out.emplace_back("layers." + std::to_string(i) + "." + name, layer);
    out.emplace_back("proj1", &m_proj1);
    out.emplace_back("proj2", &m_proj2);
    return out;
}

void AudioEncoder::prepare()
{
    m_conv1.prepare();
    m_conv2.prepare();
    m_conv3.prepare();
}

} // namespace quillo::asr

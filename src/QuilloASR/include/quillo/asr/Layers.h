#pragma once
// The network's building blocks over the module's own tensors (float32 on the CPU),
// with parameters addressed by the dotted names of the weights file. A layer
// lists its parameters as slots; the loader fills the slots from the file and
// initialises the ones the file lacks. Linear and embedding layers can hold
// their weight quantised. Tensor code for use inside the module; not thread-
// safe while loading, read-only afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/ColumnConvolution.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"

namespace quillo::asr {

struct ParameterSlot {
    Tensor *tensor = nullptr;      // where the loaded value goes
    std::vector<std::int64_t> shape;   // the shape it must have
    ScalarType dtype = kFloat; // float slots take any floating file type
    std::function<void(Tensor &)> initialise; // for parameters the file lacks
    bool keepHalf = false; // float slot that keeps 16-bit file values as they are (packed scales and biases)
};
using ParameterSlots = std::map<std::string, ParameterSlot>;

// Joins a parent path and a child key with a dot.
std::string joinPath(const std::string &prefix, const std::string &key);

class Linear {
public:
    Linear() = default;
    Linear(std::int64_t inputs, std::int64_t outputs, bool bias);

    Tensor forward(const Tensor &x) const; // [..., inputs] -> [..., outputs]
    // x times the weight alone, the bias left for the caller to add (a fresh
    // tensor, [..., outputs]).
    Tensor product(const Tensor &x) const;
    void collect(const std::string &path, ParameterSlots &slots);
    // Switches the weight to the quantised form (packed weight, scales and,
    // for affine, biases under the same path).
    void quantize(const QuantSpec &spec);
    // Expands a quantised weight to float32 (faster products, more memory).
    void dequantizeInPlace();
    bool isQuantized() const { return m_quantized.has_value(); }
    // Keeps a quantised weight's rows also in the 512-bit block products'
    // tiles where those run (see BlockTiles), for a layer only ever given
    // several positions at once; false where nothing was kept.
    bool keepBlockTiles();

    std::int64_t inputs() const { return m_inputs; }
    std::int64_t outputs() const { return m_outputs; }
    Tensor weight;                 // [outputs, inputs] when not quantised
    Tensor bias;                   // [outputs] or undefined
    const std::optional<QuantizedMatrix> &quantized() const { return m_quantized; }

private:
    std::int64_t m_inputs = 0, m_outputs = 0;
    bool m_hasBias = false;
    std::optional<QuantizedMatrix> m_quantized;
};

// The layers' products of one input, in one job on the pool when the input
// is one position (the decoder's projections that share their input).
std::vector<Tensor> forwardShared(const Tensor &x, const std::vector<const Linear *> &layers);
// The same without the biases (for a caller that adds them in a pass of its own).
std::vector<Tensor> productsShared(const Tensor &x, const std::vector<const Linear *> &layers);
// The layers' products of several positions as one block-product job whose
// workers run these steps on the blocks they wrote (blockProducts); nothing,
// with no product or step run, when a layer has a bias or its matrix is not
// one blockProducts takes, for the caller to take the products and do the
// steps itself.
std::optional<std::vector<Tensor>> forwardBlocks(const Tensor &x, const std::vector<const Linear *> &layers,
                                                 const BlockProductSteps &steps);

class Embedding {
public:
    Embedding() = default;
    Embedding(std::int64_t count, std::int64_t dims);

    Tensor forward(const Tensor &ids) const;  // int ids [...] -> [..., dims]
    Tensor asLinear(const Tensor &x) const;   // [..., dims] -> [..., count]
    void collect(const std::string &path, ParameterSlots &slots);
    void quantize(const QuantSpec &spec);
    void dequantizeInPlace();
    bool isQuantized() const { return m_quantized.has_value(); }
    std::int64_t count() const { return m_count; }
    std::int64_t dims() const { return m_dims; }
    const std::optional<QuantizedMatrix> &quantized() const { return m_quantized; }

    Tensor weight; // [count, dims] when not quantised

private:
    std::int64_t m_count = 0, m_dims = 0;
    std::optional<QuantizedMatrix> m_quantized;
};

class LayerNorm {
public:
    LayerNorm() = default;
    LayerNorm(std::int64_t dims, float eps);
    Tensor forward(const Tensor &x) const;
    // One row of `dims` floats into y, bitwise as forward() gives it; the
    // parameters float32 and contiguous (as loaded).
    void forwardRow(const float *row, float *y) const;
    // `count` rows one after another, each as forwardRow gives it (a few
    // rows' sums interleaved, so that no row waits on one long chain of adds).
    void forwardRows(const float *rows, std::int64_t count, float *y) const;
    bool rowsSupported() const;
    void collect(const std::string &path, ParameterSlots &slots);
    Tensor weight, bias;

private:
    std::int64_t m_dims = 0;
    float m_eps = 1e-5f;
};

class RMSNorm {
public:
    RMSNorm() = default;
    RMSNorm(std::int64_t dims, float eps);
    Tensor forward(const Tensor &x) const; // x * rsqrt(mean(x^2) + eps) * weight, over the last axis
    float eps() const { return m_eps; }
    std::int64_t dims() const { return m_dims; }
    void collect(const std::string &path, ParameterSlots &slots);
    Tensor weight;

private:
    std::int64_t m_dims = 0;
    float m_eps = 1e-6f;
};

// 3 x 3 (or other square kernel) convolution whose weight is stored channels-
// last, [outputs, kernel, kernel, inputs], as in the weights file. Inputs and
// outputs here are [N, channels, height, width].
class Conv2d {
public:
    Conv2d() = default;
    Conv2d(std::int64_t inputs, std::int64_t outputs, std::int64_t kernel, std::int64_t stride, std::int64_t padding);
    Tensor forward(const Tensor &x) const;
    void collect(const std::string &path, ParameterSlots &slots);
    // Makes the loaded parameters contiguous and sets the channels-last forms
    // below to read them; call after loading (and again after replacing them).
    void prepare();
    // The same over channels-last arrays, with the GELU after when `gelu`:
    // x [batch, height, width, inputs] into y [batch, height', width', outputs]
    // (see ColumnConvolution); the weight as it is stored.
    void forwardChannelsLast(const float *x, std::int64_t batch, std::int64_t height, std::int64_t width, bool gelu,
                             float *y) const;
    // Output columns [first, end) only (see ColumnConvolution::columns);
    // each output is bitwise the one forwardChannelsLast gives. After prepare().
    void forwardColumns(const ColumnConvolution::Array &x, std::int64_t first, std::int64_t end, bool gelu,
                        const ColumnConvolution::Array &y) const;
    std::int64_t outputSize(std::int64_t size) const { return (size + 2 * m_padding - m_kernel) / m_stride + 1; }
    Tensor weight, bias;

private:
    std::int64_t m_inputs = 0, m_outputs = 0, m_kernel = 3, m_stride = 2, m_padding = 1;
    ColumnConvolution m_columns; // made by prepare(), over weight and bias
};

// softmax(q k^T * scale + mask) v over [B, H, L, d] queries and [B, Hkv, S, d]
// keys and values; H a multiple of Hkv (each key/value head serves H / Hkv
// query heads without being copied). `mask` is additive and broadcasts to
// [B, H, L, S]; `causal` lets position i see keys up to S - L + i.
Tensor scaledDotProductAttention(const Tensor &q, const Tensor &k, const Tensor &v, double scale,
                                     const std::optional<Tensor> &mask = std::nullopt, bool causal = false);

// x * 0.5 * (1 + erf(x / sqrt(2))).
Tensor geluExact(const Tensor &x);

} // namespace quillo::asr

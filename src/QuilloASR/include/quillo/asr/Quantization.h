#pragma once
// Quantised weight matrices in the packing of the published quantised form:
// each row's codes form one little-endian bit stream read as 32-bit words
// (element i occupies bits i*bits ... i*bits+bits-1), with one scale (and for
// affine one bias) per group of `groupSize` consecutive elements of a row.
//   affine: 2, 3, 4, 5, 6 or 8 bits, groups of 32, 64 or 128, w = scale * q + bias
//   mxfp4:  FP4 E2M1 codes, groups of 32, E8M0 scales (2^(e - 127))
//   mxfp8:  FP8 E4M3 codes, groups of 32, E8M0 scales
//   nvfp4:  FP4 E2M1 codes, groups of 16, FP8 E4M3 scales
// Tensor code for use inside the module.
#include <cstdint>
#include <memory>
#include <optional>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Qwen3ASRConfig.h"
#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

struct QuantSpec {
    QuantizationMode mode = QuantizationMode::Affine;
    std::int64_t groupSize = 64;
    std::int64_t bits = 4;

    friend bool operator==(const QuantSpec &, const QuantSpec &) = default;
};

// The spec of a configuration block (absent block: affine, 64, 4).
QuantSpec quantSpecFrom(const std::optional<Qwen3ASRQuantizationConfig> &block);
// ModelLoadFailed when the mode does not support the group size or bit width.
Result<void, Qwen3ASRError> validate(const QuantSpec &spec);
// ModelLoadFailed when a [rows, columns] matrix cannot be stored with this spec.
Result<void, Qwen3ASRError> checkQuantizable(const QuantSpec &spec, std::int64_t columns);

class BlockTiles;

struct QuantizedMatrix {
    QuantSpec spec;
    std::int64_t columns = 0;
    Tensor packed; // int32 [rows, columns * bits / 32] (the 32-bit words, bit for bit)
    Tensor scales; // affine: float32 [rows, columns / groupSize]; mx/nv: uint8 codes, same shape
    Tensor biases; // affine: float32 like scales; undefined for mx/nv
    // The rows above laid out once for the 512-bit block products (see
    // BlockTiles), or null; made from the values above, so whoever replaces
    // them resets it.
    std::shared_ptr<const BlockTiles> tiles = nullptr;

    std::int64_t rows() const { return packed.size(0); }
};

// The shapes and element types the stored parameters must have.
std::int64_t packedColumns(const QuantSpec &spec, std::int64_t columns);
std::int64_t groupColumns(const QuantSpec &spec, std::int64_t columns);
ScalarType scaleType(QuantizationMode mode);
bool usesBiases(QuantizationMode mode);

// float32 [rows, columns].
Tensor dequantize(const QuantizedMatrix &matrix);
// Only the given rows (int64 indices, any shape), as float32 [..., columns].
Tensor dequantizeRows(const QuantizedMatrix &matrix, const Tensor &rows);
// Quantises a float matrix [rows, columns] (the package maker's and tests' path).
QuantizedMatrix quantize(const Tensor &weight, const QuantSpec &spec);
// x [..., columns] times the matrix transposed: [..., rows]. Works through the
// rows a block at a time, so the whole matrix is never expanded at once.
Tensor quantizedMatmul(const Tensor &x, const QuantizedMatrix &matrix);

namespace minifloat {
float decodeE2M1(std::uint8_t code); // low 4 bits
float decodeE4M3(std::uint8_t code); // OCP E4M3FN: bias 7, no infinities, S.1111.111 is NaN
float decodeE8M0(std::uint8_t code); // 2^(code - 127); 255 is NaN
std::uint8_t encodeE2M1(float value); // round to nearest, saturating at +-6
std::uint8_t encodeE4M3(float value); // round to nearest, saturating at +-448
} // namespace minifloat

} // namespace quillo::asr

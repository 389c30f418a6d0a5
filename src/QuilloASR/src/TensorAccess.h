#pragma once
// Element access and the walk over strided tensors that the tensor code
// shares: loads and stores of any element type through double, the strides
// of a tensor broadcast to a shape, and a visit of every element's offsets.
#include <array>
#include <cstdint>
#include <cstring>

#include "quillo/asr/Tensor.h"

namespace quillo::asr::detail {

inline double load(const void *base, ScalarType type, std::int64_t i)
{
    switch (type) {
    case ScalarType::Byte: return static_cast<const std::uint8_t *>(base)[i];
    case ScalarType::Char: return static_cast<const std::int8_t *>(base)[i];
    case ScalarType::Short: return static_cast<const std::int16_t *>(base)[i];
    case ScalarType::Int: return static_cast<const std::int32_t *>(base)[i];
    case ScalarType::Long: return static_cast<double>(static_cast<const std::int64_t *>(base)[i]);
    case ScalarType::Half: return halfToFloat(static_cast<const std::uint16_t *>(base)[i]);
    case ScalarType::Float: return static_cast<const float *>(base)[i];
    case ScalarType::Double: return static_cast<const double *>(base)[i];
    case ScalarType::Bool: return static_cast<const std::uint8_t *>(base)[i] ? 1.0 : 0.0;
    case ScalarType::BFloat16: return bfloat16ToFloat(static_cast<const std::uint16_t *>(base)[i]);
    }
    return 0.0;
}

inline void store(void *base, ScalarType type, std::int64_t i, double v)
{
    switch (type) {
    case ScalarType::Byte: static_cast<std::uint8_t *>(base)[i] = static_cast<std::uint8_t>(static_cast<std::int64_t>(v)); return;
    case ScalarType::Char: static_cast<std::int8_t *>(base)[i] = static_cast<std::int8_t>(v); return;
    case ScalarType::Short: static_cast<std::int16_t *>(base)[i] = static_cast<std::int16_t>(v); return;
    case ScalarType::Int: static_cast<std::int32_t *>(base)[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(v)); return;
    case ScalarType::Long: static_cast<std::int64_t *>(base)[i] = static_cast<std::int64_t>(v); return;
    case ScalarType::Half: static_cast<std::uint16_t *>(base)[i] = floatToHalf(static_cast<float>(v)); return;
    case ScalarType::Float: static_cast<float *>(base)[i] = static_cast<float>(v); return;
    case ScalarType::Double: static_cast<double *>(base)[i] = v; return;
    case ScalarType::Bool: static_cast<std::uint8_t *>(base)[i] = v != 0.0 ? 1 : 0; return;
    case ScalarType::BFloat16: static_cast<std::uint16_t *>(base)[i] = floatToBfloat16(static_cast<float>(v)); return;
    }
}

// The sizes two shapes broadcast to (NumPy rules).
Shape broadcastSizes(const Shape &a, const Shape &b);
// The strides that read `t` at every index of `sizes` (0 along broadcast axes).
Shape broadcastStrides(const Tensor &t, const Shape &sizes);

// f(offsets) for every index of `sizes` in row-major order, offsets[k] the
// element offset of operand k (from its strides, aligned with `sizes`).
template <std::size_t N, class F>
void forEach(const Shape &sizes, const std::array<Shape, N> &strides, F &&f)
{
    const std::size_t nd = sizes.size();
    for (std::int64_t s : sizes)
        if (s == 0)
            return;
    std::array<std::int64_t, N> offsets{};
    if (nd == 0) {
        f(offsets);
        return;
    }
    const std::int64_t inner = sizes[nd - 1];
    std::array<std::int64_t, N> innerStride{};
    for (std::size_t k = 0; k < N; ++k)
        innerStride[k] = strides[k][nd - 1];
    Shape index(nd, 0);
    for (;;) {
        std::array<std::int64_t, N> o = offsets;
        for (std::int64_t i = 0; i < inner; ++i) {
            f(o);
            for (std::size_t k = 0; k < N; ++k)
                o[k] += innerStride[k];
        }
        std::size_t d = nd - 1;
        for (;;) {
            if (d == 0)
                return;
            --d;
            ++index[d];
            for (std::size_t k = 0; k < N; ++k)
                offsets[k] += strides[k][d];
            if (index[d] < sizes[d])
                break;
            for (std::size_t k = 0; k < N; ++k)
                offsets[k] -= strides[k][d] * sizes[d];
            index[d] = 0;
        }
    }
}

void copyInto(Tensor &destination, const Tensor &source);
// The type of an operation on two tensors of these types: the wider
// floating type, else the floating one, else a 64-bit integer.
ScalarType promote(ScalarType a, ScalarType b);
void fillWith(Tensor &destination, double value);

} // namespace quillo::asr::detail

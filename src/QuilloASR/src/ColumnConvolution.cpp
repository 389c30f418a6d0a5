#include "quillo/asr/ColumnConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "VectorTarget.h"
#include "quillo/asr/Gelu.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

// Field values per pass: the transposed fields of that many values stay in
// the second-level cache for every row of the weight, a tile's weight rows
// in the first.
constexpr std::int64_t kDepth = 256;
// Positions per task are a multiple of every tile's positions.
constexpr std::int64_t kPositionQuantum = 32;
// Outputs per group of a task: a multiple of every tile's outputs and of the
// GELU's vector width, so each output is treated as over the whole row.
constexpr std::int64_t kOutputQuantum = 48;

std::int64_t roundUp(std::int64_t n, std::int64_t step)
{
    return (n + step - 1) / step * step;
}

// What a tile reads and writes: `depth` field values of the fields
// transposed (value k of position p at fields[k * ldf + p]) and of the
// weight's rows (`field` apart), the sums as acc[o * ldc + p], from zero
// when `fresh`, else carried on from the values before.
struct TileArgs {
    const float *fields;
    std::int64_t ldf;
    const float *weight;
    std::int64_t field;
    std::int64_t depth;
    float *acc;
    std::int64_t ldc;
    bool fresh;
};

// Outputs times Positions sums, each one chain of fused multiply-adds over
// the field values in order.
template <int Outputs, int Positions>
void tilePortable(const TileArgs &a)
{
    for (int o = 0; o < Outputs; ++o)
        for (int p = 0; p < Positions; ++p) {
            float sum = a.fresh ? 0.0f : a.acc[o * a.ldc + p];
            for (std::int64_t k = 0; k < a.depth; ++k)
                sum = std::fma(a.weight[o * a.field + k], a.fields[k * a.ldf + p], sum);
            a.acc[o * a.ldc + p] = sum;
        }
}

#if QUILLO_X86
template <int Outputs>
QUILLO_AVX2 void tileAvx2(const TileArgs &a)
{
    __m256 c[Outputs][2];
#pragma GCC unroll 6
    for (int o = 0; o < Outputs; ++o)
        for (int h = 0; h < 2; ++h)
            c[o][h] = a.fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(a.acc + o * a.ldc + h * 8);
    const float *f = a.fields;
    for (std::int64_t k = 0; k < a.depth; ++k, f += a.ldf) {
        const __m256 x0 = _mm256_loadu_ps(f), x1 = _mm256_loadu_ps(f + 8);
#pragma GCC unroll 6
        for (int o = 0; o < Outputs; ++o) {
            const __m256 w = _mm256_broadcast_ss(a.weight + o * a.field + k);
            c[o][0] = _mm256_fmadd_ps(w, x0, c[o][0]);
            c[o][1] = _mm256_fmadd_ps(w, x1, c[o][1]);
        }
    }
#pragma GCC unroll 6
    for (int o = 0; o < Outputs; ++o) {
        _mm256_storeu_ps(a.acc + o * a.ldc, c[o][0]);
        _mm256_storeu_ps(a.acc + o * a.ldc + 8, c[o][1]);
    }
}

template <int Outputs>
QUILLO_AVX512 void tileAvx512(const TileArgs &a)
{
    __m512 c[Outputs][2];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
        for (int h = 0; h < 2; ++h)
            c[o][h] = a.fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(a.acc + o * a.ldc + h * 16);
    const float *f = a.fields;
    for (std::int64_t k = 0; k < a.depth; ++k, f += a.ldf) {
        const __m512 x0 = _mm512_loadu_ps(f), x1 = _mm512_loadu_ps(f + 16);
#pragma GCC unroll 8
        for (int o = 0; o < Outputs; ++o) {
            const __m512 w = _mm512_set1_ps(a.weight[o * a.field + k]);
            c[o][0] = _mm512_fmadd_ps(w, x0, c[o][0]);
            c[o][1] = _mm512_fmadd_ps(w, x1, c[o][1]);
        }
    }
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o) {
        _mm512_storeu_ps(a.acc + o * a.ldc, c[o][0]);
        _mm512_storeu_ps(a.acc + o * a.ldc + 16, c[o][1]);
    }
}
#endif

#if QUILLO_X86
// out[i * ldo + p] = in[p * ldi + i] for 8 positions p and `depth` values i
// (the part of the values past the last multiple of 8 one by one).
QUILLO_AVX2 void transposeEight(const float *in, std::int64_t ldi, std::int64_t depth, float *out, std::int64_t ldo)
{
    std::int64_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        __m256 r[8];
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p)
            r[p] = _mm256_loadu_ps(in + p * ldi + i);
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        _mm256_storeu_ps(out + (i + 0) * ldo, _mm256_permute2f128_ps(u0, u4, 0x20));
        _mm256_storeu_ps(out + (i + 1) * ldo, _mm256_permute2f128_ps(u1, u5, 0x20));
        _mm256_storeu_ps(out + (i + 2) * ldo, _mm256_permute2f128_ps(u2, u6, 0x20));
        _mm256_storeu_ps(out + (i + 3) * ldo, _mm256_permute2f128_ps(u3, u7, 0x20));
        _mm256_storeu_ps(out + (i + 4) * ldo, _mm256_permute2f128_ps(u0, u4, 0x31));
        _mm256_storeu_ps(out + (i + 5) * ldo, _mm256_permute2f128_ps(u1, u5, 0x31));
        _mm256_storeu_ps(out + (i + 6) * ldo, _mm256_permute2f128_ps(u2, u6, 0x31));
        _mm256_storeu_ps(out + (i + 7) * ldo, _mm256_permute2f128_ps(u3, u7, 0x31));
    }
    for (; i < depth; ++i)
        for (int p = 0; p < 8; ++p)
            out[i * ldo + p] = in[p * ldi + i];
}
#endif

enum class TileKind { Portable, Avx2, Avx512 };

TileKind tileKind()
{
#if QUILLO_X86
    if (kernels::wideBlockKernels())
        return TileKind::Avx512;
    if (kernels::vectorKernels())
        return TileKind::Avx2;
#endif
    return TileKind::Portable;
}

// One pass of multiply() over `depth` field values.
void multiplyPart(TileKind kind, const float *fields, std::int64_t positions, std::int64_t field, const float *weight,
                  std::int64_t depth, std::int64_t outputs, float *acc, bool fresh)
{
    TileArgs a{fields, positions, weight, field, depth, acc, positions, fresh};
    auto at = [&](std::int64_t o, std::int64_t p) {
        a.fields = fields + p;
        a.weight = weight + o * field;
        a.acc = acc + o * positions + p;
        return a;
    };
    std::int64_t o = 0;
#if QUILLO_X86
    // A block of positions' fields stays in the first-level cache while the
    // weight rows pass by.
    if (kind == TileKind::Avx512) {
        const std::int64_t whole = outputs / 8 * 8;
        for (std::int64_t p = 0; p < positions; p += 32) {
            for (std::int64_t r = 0; r < whole; r += 8)
                tileAvx512<8>(at(r, p));
            for (std::int64_t r = whole; r < outputs; ++r)
                tileAvx512<1>(at(r, p));
        }
        o = outputs;
    } else if (kind == TileKind::Avx2) {
        const std::int64_t whole = outputs / 6 * 6;
        for (std::int64_t p = 0; p < positions; p += 16) {
            for (std::int64_t r = 0; r < whole; r += 6)
                tileAvx2<6>(at(r, p));
            for (std::int64_t r = whole; r < outputs; ++r)
                tileAvx2<1>(at(r, p));
        }
        o = outputs;
    }
#endif
    for (; o < outputs; ++o)
        for (std::int64_t p = 0; p < positions; p += 8)
            tilePortable<1, 8>(at(o, p));
}

// acc [outputs][positions] for `outputs` weight rows from `weight` and the
// fields of `positions` (a multiple of kPositionQuantum) positions, a row
// each; each pass over the weight rows reads its part of the fields
// transposed.
void multiply(TileKind kind, const float *fields, std::int64_t positions, std::int64_t field, const float *weight,
              std::int64_t outputs, float *acc)
{
    thread_local std::vector<float> part;
    part.resize(static_cast<std::size_t>(kDepth * positions));
    for (std::int64_t k = 0; k < field; k += kDepth) {
        const std::int64_t depth = std::min(kDepth, field - k);
#if QUILLO_X86
        if (kind != TileKind::Portable) {
            for (std::int64_t p = 0; p < positions; p += 8)
                transposeEight(fields + p * field + k, field, depth, part.data() + p, positions);
        } else
#endif
        {
            for (std::int64_t p = 0; p < positions; ++p)
                for (std::int64_t i = 0; i < depth; ++i)
                    part[static_cast<std::size_t>(i * positions + p)] = fields[p * field + k + i];
        }
        multiplyPart(kind, part.data(), positions, field, weight + k, depth, outputs, acc, k == 0);
    }
}

} // namespace

ColumnConvolution::ColumnConvolution(const float *weight, const float *bias, std::int64_t inputs, std::int64_t outputs,
                                     std::int64_t size, std::int64_t stride, std::int64_t padding)
    : m_inputs(inputs), m_outputs(outputs), m_size(size), m_stride(stride), m_padding(padding),
      m_field(size * size * inputs), m_weight(weight), m_bias(bias)
{
}

void ColumnConvolution::columns(const Array &x, std::int64_t first, std::int64_t end, bool gelu, const Array &y) const
{
    const std::int64_t ho = y.height, count = end - first;
    const std::int64_t positions = x.batch * ho * count;
    if (positions <= 0 || m_outputs <= 0)
        return;
    const std::int64_t threads = WorkerPool::shared().threads();
    const std::int64_t rows = std::clamp(roundUp((positions + 3 * threads - 1) / (3 * threads), kPositionQuantum),
                                         kPositionQuantum, 3 * kPositionQuantum);
    const std::int64_t blocks = (positions + rows - 1) / rows;
    // Few blocks of positions (a column or two made at release): the outputs
    // are shared out too.
    const std::int64_t wanted = std::clamp<std::int64_t>(2 * threads / blocks, 1, (m_outputs + kOutputQuantum - 1) / kOutputQuantum);
    const std::int64_t perGroup = roundUp((m_outputs + wanted - 1) / wanted, kOutputQuantum);
    const std::int64_t groups = (m_outputs + perGroup - 1) / perGroup;
    const TileKind kind = tileKind();
    WorkerPool::shared().run(blocks * groups, [&](std::int64_t task) {
        const std::int64_t begin = task / groups * rows, taken = std::min(positions, begin + rows) - begin;
        const std::int64_t firstOutput = task % groups * perGroup;
        const std::int64_t outputs = std::min(m_outputs, firstOutput + perGroup) - firstOutput;
        thread_local std::vector<float> fields, acc;
        fields.resize(static_cast<std::size_t>(rows * m_field));
        acc.resize(static_cast<std::size_t>(rows * perGroup));
        // Row r: the field of position begin + r, (kernel row, kernel
        // column, channel) as in the weight's rows, zeros outside the input;
        // the rows past the last position are zeros too.
        const std::size_t rowBytes = static_cast<std::size_t>(m_inputs) * sizeof(float);
        for (std::int64_t r = 0; r < rows; ++r) {
            float *field = fields.data() + r * m_field;
            if (r >= taken) {
                std::memset(field, 0, static_cast<std::size_t>(m_field) * sizeof(float));
                continue;
            }
            const std::int64_t p = begin + r, item = p / (ho * count), oh = p / count % ho, ow = first + p % count;
            for (std::int64_t kh = 0; kh < m_size; ++kh) {
                const std::int64_t ih = oh * m_stride - m_padding + kh;
                for (std::int64_t kw = 0; kw < m_size; ++kw, field += m_inputs) {
                    const std::int64_t iw = ow * m_stride - m_padding + kw;
                    if (ih < 0 || ih >= x.height || iw < 0 || iw >= x.width)
                        std::memset(field, 0, rowBytes);
                    else
                        std::memcpy(field, x.data + ((item * x.height + ih) * x.pitch + iw - x.offset) * m_inputs, rowBytes);
                }
            }
        }
        multiply(kind, fields.data(), rows, m_field, m_weight + firstOutput * m_field, outputs, acc.data());
        const float *bias = m_bias + firstOutput;
        for (std::int64_t r = 0; r < taken; ++r) {
            const std::int64_t p = begin + r, item = p / (ho * count), oh = p / count % ho, ow = first + p % count;
            float *out = y.data + ((item * ho + oh) * y.pitch + ow - y.offset) * m_outputs + firstOutput;
            for (std::int64_t o = 0; o < outputs; ++o)
                out[o] = acc[static_cast<std::size_t>(o * rows + r)];
            if (gelu) {
                biasGeluInPlace(out, outputs, bias, outputs);
            } else {
                for (std::int64_t o = 0; o < outputs; ++o)
                    out[o] += bias[o];
            }
        }
    });
}

} // namespace quillo::asr

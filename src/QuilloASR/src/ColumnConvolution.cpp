#include "quillo/asr/ColumnConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VectorTarget.h"
#include "quillo/asr/Gelu.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

constexpr std::int64_t kPanel = 16;
// Field values per pass over the panels: a tile's fields and a panel's
// slice of the weight stay in the first-level cache.
constexpr std::int64_t kDepth = 256;
// Positions per task are a multiple of every tile's rows.
constexpr std::int64_t kRowsQuantum = 24;

std::int64_t roundUp(std::int64_t n, std::int64_t step)
{
    return (n + step - 1) / step * step;
}

// One tile: `Rows` positions (fields a row apart by ldf) times one panel,
// over field values [0, depth); acc [Rows][kPanel] (rows ldc apart) starts
// at zero when `fresh`, else carries the sums of the values before.
template <int Rows>
void tilePortable(const float *fields, std::int64_t ldf, const float *panel, std::int64_t depth, float *acc,
                  std::int64_t ldc, bool fresh)
{
    for (int r = 0; r < Rows; ++r)
        for (std::int64_t o = 0; o < kPanel; ++o) {
            float sum = fresh ? 0.0f : acc[r * ldc + o];
            for (std::int64_t k = 0; k < depth; ++k)
                sum = std::fma(fields[r * ldf + k], panel[k * kPanel + o], sum);
            acc[r * ldc + o] = sum;
        }
}

#if QUILLO_X86
QUILLO_AVX2 void tileAvx2(const float *fields, std::int64_t ldf, const float *panel, std::int64_t depth, float *acc,
                          std::int64_t ldc, bool fresh)
{
    constexpr int kRows = 6;
    __m256 c[kRows][2];
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
        c[r][0] = fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(acc + r * ldc);
        c[r][1] = fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(acc + r * ldc + 8);
    }
    for (std::int64_t k = 0; k < depth; ++k) {
        const __m256 w0 = _mm256_loadu_ps(panel + k * kPanel), w1 = _mm256_loadu_ps(panel + k * kPanel + 8);
#pragma GCC unroll 6
        for (int r = 0; r < kRows; ++r) {
            const __m256 x = _mm256_broadcast_ss(fields + r * ldf + k);
            c[r][0] = _mm256_fmadd_ps(x, w0, c[r][0]);
            c[r][1] = _mm256_fmadd_ps(x, w1, c[r][1]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
        _mm256_storeu_ps(acc + r * ldc, c[r][0]);
        _mm256_storeu_ps(acc + r * ldc + 8, c[r][1]);
    }
}

// Eight positions times two panels (the second `next` floats after the first).
QUILLO_AVX512 void tileAvx512(const float *fields, std::int64_t ldf, const float *panel, std::int64_t next,
                              std::int64_t depth, float *acc, std::int64_t ldc, bool fresh)
{
    constexpr int kRows = 8;
    __m512 c[kRows][2];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        c[r][0] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(acc + r * ldc);
        c[r][1] = fresh ? _mm512_setzero_ps() : _mm512_loadu_ps(acc + r * ldc + kPanel);
    }
    const float *second = panel + next;
    for (std::int64_t k = 0; k < depth; ++k) {
        const __m512 w0 = _mm512_loadu_ps(panel + k * kPanel), w1 = _mm512_loadu_ps(second + k * kPanel);
#pragma GCC unroll 8
        for (int r = 0; r < kRows; ++r) {
            const __m512 x = _mm512_set1_ps(fields[r * ldf + k]);
            c[r][0] = _mm512_fmadd_ps(x, w0, c[r][0]);
            c[r][1] = _mm512_fmadd_ps(x, w1, c[r][1]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        _mm512_storeu_ps(acc + r * ldc, c[r][0]);
        _mm512_storeu_ps(acc + r * ldc + kPanel, c[r][1]);
    }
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

// acc [rows][panelCount * kPanel] = fields [rows][field] times panelCount
// panels from `panels`, the field values in order; rows a multiple of
// kRowsQuantum.
void multiply(TileKind kind, const float *fields, std::int64_t rows, std::int64_t field, const float *panels,
              std::int64_t panelCount, float *acc)
{
    const std::int64_t ldc = panelCount * kPanel, next = field * kPanel;
    for (std::int64_t k = 0; k < field; k += kDepth) {
        const std::int64_t depth = std::min(kDepth, field - k);
        const bool fresh = k == 0;
        std::int64_t p = 0;
#if QUILLO_X86
        if (kind == TileKind::Avx512) {
            for (; p + 2 <= panelCount; p += 2)
                for (std::int64_t r = 0; r < rows; r += 8)
                    tileAvx512(fields + r * field + k, field, panels + p * next + k * kPanel, next, depth,
                               acc + r * ldc + p * kPanel, ldc, fresh);
        }
        if (kind != TileKind::Portable) {
            for (; p < panelCount; ++p)
                for (std::int64_t r = 0; r < rows; r += 6)
                    tileAvx2(fields + r * field + k, field, panels + p * next + k * kPanel, depth,
                             acc + r * ldc + p * kPanel, ldc, fresh);
        }
#endif
        for (; p < panelCount; ++p)
            for (std::int64_t r = 0; r < rows; r += 6)
                tilePortable<6>(fields + r * field + k, field, panels + p * next + k * kPanel, depth,
                                acc + r * ldc + p * kPanel, ldc, fresh);
    }
}

} // namespace

ColumnConvolution::ColumnConvolution(const float *weight, const float *bias, std::int64_t inputs, std::int64_t outputs,
                                     std::int64_t size, std::int64_t stride, std::int64_t padding)
    : m_inputs(inputs), m_outputs(outputs), m_size(size), m_stride(stride), m_padding(padding),
      m_field(size * size * inputs), m_bias(bias, bias + outputs)
{
    const std::int64_t panels = (outputs + kPanel - 1) / kPanel;
    m_panels.assign(static_cast<std::size_t>(panels * m_field * kPanel), 0.0f);
    for (std::int64_t o = 0; o < outputs; ++o)
        for (std::int64_t k = 0; k < m_field; ++k)
            m_panels[static_cast<std::size_t>((o / kPanel * m_field + k) * kPanel + o % kPanel)] = weight[o * m_field + k];
}

void ColumnConvolution::columns(const Array &x, std::int64_t first, std::int64_t end, bool gelu, const Array &y) const
{
    const std::int64_t ho = y.height, count = end - first;
    const std::int64_t positions = x.batch * ho * count;
    if (positions <= 0 || m_outputs <= 0)
        return;
    const std::int64_t panelCount = (m_outputs + kPanel - 1) / kPanel;
    const std::int64_t threads = WorkerPool::shared().threads();
    const std::int64_t rows =
        std::clamp(roundUp((positions + 3 * threads - 1) / (3 * threads), kRowsQuantum), kRowsQuantum, 4 * kRowsQuantum);
    const std::int64_t blocks = (positions + rows - 1) / rows;
    // Few blocks of positions (a column or two made at release): the panels
    // are shared out too, in groups of an even count (the wide tiles take two).
    const std::int64_t groups = std::clamp<std::int64_t>(2 * threads / blocks, 1, (panelCount + 1) / 2);
    const std::int64_t perGroup = roundUp((panelCount + groups - 1) / groups, 2);
    const std::int64_t groupCount = (panelCount + perGroup - 1) / perGroup;
    const TileKind kind = tileKind();
    const std::size_t rowBytes = static_cast<std::size_t>(m_inputs) * sizeof(float);
    WorkerPool::shared().run(blocks * groupCount, [&](std::int64_t task) {
        const std::int64_t begin = task / groupCount * rows, taken = std::min(positions, begin + rows) - begin;
        const std::int64_t firstPanel = task % groupCount * perGroup;
        const std::int64_t panels = std::min(panelCount, firstPanel + perGroup) - firstPanel, ldc = panels * kPanel;
        // The outputs of this group: a multiple of kPanel from the row's start,
        // so the GELU treats each output as it would over the whole row.
        const std::int64_t firstOutput = firstPanel * kPanel;
        const std::int64_t outputs = std::min(m_outputs, firstOutput + ldc) - firstOutput;
        thread_local std::vector<float> fields, acc;
        fields.resize(static_cast<std::size_t>(rows * m_field));
        acc.resize(static_cast<std::size_t>(rows * ldc));
        // Row r: the field of position begin + r, zeros outside the input;
        // the rows past the last position are zeros too.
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
                        std::memcpy(field, x.data + ((item * x.height + ih) * x.pitch + iw) * m_inputs, rowBytes);
                }
            }
        }
        multiply(kind, fields.data(), rows, m_field, m_panels.data() + firstPanel * m_field * kPanel, panels,
                 acc.data());
        const float *bias = m_bias.data() + firstOutput;
        for (std::int64_t r = 0; r < taken; ++r) {
            const std::int64_t p = begin + r, item = p / (ho * count), oh = p / count % ho, ow = first + p % count;
            float *out = y.data + ((item * ho + oh) * y.pitch + ow) * m_outputs + firstOutput;
            std::memcpy(out, acc.data() + r * ldc, static_cast<std::size_t>(outputs) * sizeof(float));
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

/*
 * Turns float weight matrices into packed, group-quantized form and back, and multiplies by such
 * matrices. quantize picks one scale per group of columns, plus a bias in affine mode, turns each
 * value into a small code and packs the codes into 32-bit words; dequantize undoes this through
 * lookup tables, for whole matrices or for rows picked beforehand. The minifloat codecs serve the
 * three modes that are not affine. quantize and dequantize take the sizes in the spec as given, so
 * spec and width have to pass checkQuantizable first.
 */
#include "quillo/asr/Quantization.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

Qwen3ASRError loadError(std::string message)
{
    return {Qwen3ASRErrorKind::ModelLoadFailed, std::move(message)};
}

// Indexed by the low three bits of a code and ascending, with zero at index 0; the spacing is
// uneven, so encoding searches for the nearest entry instead of computing it.
constexpr std::array<float, 8> kE2M1Magnitudes{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f};

// A width of 32 needs its own case because shifting a 32-bit value by 32 is undefined. Four bits
// give 0xf.
std::uint32_t maskOf(std::int64_t bits)
{
    return bits >= 32 ? 0xffffffffu : ((1u << bits) - 1u);
}

// Value i of a row starts at bit i * bits, lowest bits first, and each row starts on a fresh word.
// columns * bits must be a multiple of 32, since the word count rounds down: 32 columns of 3 bits
// fill exactly 3 words.
Tensor pack(const std::vector<std::uint8_t> &codes, std::int64_t rows, std::int64_t columns, std::int64_t bits)
{
    const std::int64_t words = columns * bits / 32;
    // Starts zeroed because the codes are ORed in.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(rows * words), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        std::uint32_t *row = out.data() + r * words;
        for (std::int64_t i = 0; i < columns; ++i) {
            const std::uint32_t code = codes[static_cast<std::size_t>(r * columns + i)] & maskOf(bits);
            const std::int64_t bit = i * bits;
            const auto word = static_cast<std::size_t>(bit / 32);
            const auto shiftBits = static_cast<std::uint32_t>(bit % 32);
            row[word] |= code << shiftBits;
            // The code crosses a word boundary. At 3 bits, value 10 starts at bit 30: its low two
            // bits land in word 0 and its top bit, shifted right by 2, in word 1. The last value
            // of a row ends on a boundary, so this never writes into the next row.
            if (shiftBits + bits > 32)
                row[word + 1] |= code >> (32 - shiftBits);
        }
    }
    // The tensor is of signed type but carries the raw bits; dequantize reads them back as
    // unsigned.
    Tensor packed = empty({rows, words}, kInt);
    std::memcpy(packed.data_ptr(), out.data(), out.size() * sizeof(std::uint32_t));
    return packed;
}

} // namespace

namespace minifloat {

// Bit 3 is the sign and higher bits are ignored. Code 13 is index 5 with the sign set, so -3.
float decodeE2M1(std::uint8_t code)
{
    const float magnitude = kE2M1Magnitudes[code & 7u];
    return (code & 8u) ? -magnitude : magnitude;
}

// One sign bit, four exponent bits with bias 7, three mantissa bits. There is no infinity: 0x7f
// and 0xff are NaN, and the largest finite code, 0x7e, is 1.75 * 2^8 = 448.
float decodeE4M3(std::uint8_t code)
{
    const int exponent = (code >> 3) & 0xf;
    const int mantissa = code & 7;
    float magnitude;
    if (exponent == 0xf && mantissa == 7)
        return std::numeric_limits<float>::quiet_NaN();
    // Exponent 0 drops the implicit leading 1, which is what makes zero representable; code 1 is
    // 2^-9.
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa) / 8.0f, -6);
    else
        magnitude = std::ldexp(1.0f + static_cast<float>(mantissa) / 8.0f, exponent - 7);
    return (code & 0x80u) ? -magnitude : magnitude;
}

// A bare power of two with neither sign nor zero: code 127 is 1.0 and code 0 is 2^-127, so a scale
// of this kind never decodes to zero.
float decodeE8M0(std::uint8_t code)
{
    if (code == 0xff)
        return std::numeric_limits<float>::quiet_NaN();
    return std::ldexp(1.0f, static_cast<int>(code) - 127);
}

// Linear search for the nearest magnitude. The strict comparison sends ties to the smaller one
// (2.5 becomes 2.0), values beyond 6 saturate at 6, and NaN ends as code 0 because its comparisons
// all fail.
std::uint8_t encodeE2M1(float value)
{
    const float a = std::fabs(value);
    std::uint8_t best = 0;
    for (std::uint8_t c = 1; c < 8; ++c)
        if (std::fabs(kE2M1Magnitudes[c] - a) < std::fabs(kE2M1Magnitudes[best] - a))
            best = c;
    // The sign is set for nonzero codes only, so small negative values round to plain zero, not to
    // a negative one.
    return static_cast<std::uint8_t>(best | (std::signbit(value) && best ? 8u : 0u));
}

// Binary search over the positive codes, whose values ascend with the code. Magnitudes above 448,
// infinity included, saturate at 0x7e; NaN becomes 0x7f whatever its sign.
std::uint8_t encodeE4M3(float value)
{
    // Built once, on the first call, with the code as index. It stops at 127 entries because the
    // next code is NaN, which would break the ordering that lower_bound needs.
    static const std::array<float, 127> positives = [] {
        std::array<float, 127> v{};
        for (int c = 0; c < 127; ++c)
            v[static_cast<std::size_t>(c)] = decodeE4M3(static_cast<std::uint8_t>(c));
        return v;
    }();
    const float a = std::fabs(value);
    if (std::isnan(a))
        return 0x7f;
    auto it = std::lower_bound(positives.begin(), positives.end(), a);
    std::size_t code;
    if (it == positives.end())
        code = positives.size() - 1;
    else if (it == positives.begin())
        code = 0;
    else {
        // The iterator marks the first entry not below a, so the nearest is that one or the one
        // before; a tie takes the smaller. 1.05 lies between 1.0 (0x38) and 1.125 (0x39) and
        // becomes 0x38.
        const auto hiIndex = static_cast<std::size_t>(it - positives.begin());
        code = (a - positives[hiIndex - 1] <= positives[hiIndex] - a) ? hiIndex - 1 : hiIndex;
    }
    return static_cast<std::uint8_t>(code | (std::signbit(value) && code ? 0x80u : 0u));
}

} // namespace minifloat

// Only translates: an unknown mode name comes out as Affine, and bits and group size pass through
// unchecked until validate sees them.
QuantSpec quantSpecFrom(const std::optional<Qwen3ASRQuantizationConfig> &block)
{
    if (!block)
        return {};
    return {quantizationModeFromString(block->mode), block->groupSize, block->bits};
}

// Affine takes several widths and group sizes in free combination; each other mode accepts exactly
// one pair. 7 bits is refused in every mode.
Result<void, Qwen3ASRError> validate(const QuantSpec &spec)
{
    const std::string what = "quantization " + std::string(toString(spec.mode)) + " with " + std::to_string(spec.bits) +
                             " bits and groups of " + std::to_string(spec.groupSize) + " is not supported";
    switch (spec.mode) {
    case QuantizationMode::Affine: {
        const bool bitsOk = spec.bits == 2 || spec.bits == 3 || spec.bits == 4 || spec.bits == 5 || spec.bits == 6 ||
                            spec.bits == 8;
        const bool groupOk = spec.groupSize == 32 || spec.groupSize == 64 || spec.groupSize == 128;
        if (!bitsOk || !groupOk)
            return fail(loadError(what));
        return {};
    }
    case QuantizationMode::Mxfp4:
        if (spec.bits != 4 || spec.groupSize != 32)
            return fail(loadError(what));
        return {};
    case QuantizationMode::Mxfp8:
        if (spec.bits != 8 || spec.groupSize != 32)
            return fail(loadError(what));
        return {};
    case QuantizationMode::Nvfp4:
        if (spec.bits != 4 || spec.groupSize != 16)
            return fail(loadError(what));
        return {};
    }
    return fail(loadError(what));
}

// The spec is checked first, which also rules out a group size of zero before the remainder is
// taken. A row must then split into whole groups and whole 32-bit words, as pack and dequantize
// assume.
Result<void, Qwen3ASRError> checkQuantizable(const QuantSpec &spec, std::int64_t columns)
{
    if (auto ok = validate(spec); !ok)
        return ok;
    if (columns <= 0 || columns % spec.groupSize != 0 || (columns * spec.bits) % 32 != 0)
        return fail(loadError("a row of " + std::to_string(columns) + " values cannot be split into groups of " +
                              std::to_string(spec.groupSize)));
    return {};
}

// Exact only for widths that passed checkQuantizable; 1024 columns of 4 bits take 128 words.
std::int64_t packedColumns(const QuantSpec &spec, std::int64_t columns)
{
    return columns * spec.bits / 32;
}

std::int64_t groupColumns(const QuantSpec &spec, std::int64_t columns)
{
    return columns / spec.groupSize;
}

// The other modes keep one byte per group: an E4M3 code for Nvfp4, an E8M0 code for the two Mxfp
// modes.
ScalarType scaleType(QuantizationMode mode)
{
    return mode == QuantizationMode::Affine ? kFloat : kByte;
}

// Without biases the matrix carries an undefined tensor, so code that slices a matrix tests
// defined() first.
bool usesBiases(QuantizationMode mode)
{
    return mode == QuantizationMode::Affine;
}

// Decodes rows independently: each code is cut from the bit stream, looked up in a table, then
// scaled by its group's scale.
Tensor dequantize(const QuantizedMatrix &m)
{
    const std::int64_t rows = m.rows(), columns = m.columns;
    const std::int64_t bits = m.spec.bits, groupSize = m.spec.groupSize;
    const std::int64_t words = m.packed.size(1), groups = groupColumns(m.spec, columns);
    // Rows are addressed by raw pointer below, which needs dense storage; quantizedMatmul passes
    // narrowed views. These local tensors also keep the memory alive while the pointers are in
    // use.
    const Tensor packed = m.packed.contiguous();
    const auto *codes = reinterpret_cast<const std::uint32_t *>(packed.data_ptr<std::int32_t>());
    const bool affine = m.spec.mode == QuantizationMode::Affine;
    const Tensor scales = affine ? m.scales.to(kFloat).contiguous() : m.scales.contiguous();
    const Tensor biases = affine ? m.biases.to(kFloat).contiguous() : Tensor();

    // Element values by code, and group scales by code for the mx/nv modes.
    std::array<float, 256> values{};
    // All 256 byte values are filled so that any scale code can be looked up; element codes of 4
    // bits reach only the first 16 entries of the other table.
    std::array<float, 256> scaleValues{};
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<std::uint8_t>(c);
        values[static_cast<std::size_t>(c)] = affine ? static_cast<float>(c)
                                              : m.spec.mode == QuantizationMode::Mxfp8 ? minifloat::decodeE4M3(code)
                                                                                       : minifloat::decodeE2M1(code);
        scaleValues[static_cast<std::size_t>(c)] =
            m.spec.mode == QuantizationMode::Nvfp4 ? minifloat::decodeE4M3(code) : minifloat::decodeE8M0(code);
    }
    const std::uint64_t mask = maskOf(bits);
    Tensor out = empty({rows, columns}, kFloat);
    float *dst = out.data_ptr<float>();
    const float *affineScales = affine ? scales.data_ptr<float>() : nullptr;
    const float *affineBiases = affine ? biases.data_ptr<float>() : nullptr;
    const std::uint8_t *scaleCodes = affine ? nullptr : scales.data_ptr<std::uint8_t>();

    // Tasks of 16 rows write disjoint parts of the output and so need no lock. 40 rows make 3
    // tasks, the last with 8 rows.
    WorkerPool::shared().run((rows + 15) / 16, [&](std::int64_t task) {
        for (std::int64_t r = task * 16; r < std::min(rows, task * 16 + 16); ++r) {
            const std::uint32_t *row = codes + r * words;
            float *o = dst + r * columns;
            for (std::int64_t g = 0; g < groups; ++g) {
                const std::int64_t k = r * groups + g;
                const float scale = affine ? affineScales[k] : scaleValues[scaleCodes[k]];
                const float bias = affine ? affineBiases[k] : 0.0f;
                for (std::int64_t i = g * groupSize; i < (g + 1) * groupSize; ++i) {
                    const std::int64_t bit = i * bits;
                    const std::int64_t word = bit >> 5;
                    const auto shiftBits = static_cast<unsigned>(bit & 31);
                    // The following word is loaded only when the code reaches into it; loading it
                    // always would read past the buffer at the end of the last row.
                    std::uint64_t stream = row[word];
                    if (shiftBits + static_cast<unsigned>(bits) > 32)
                        stream |= static_cast<std::uint64_t>(row[word + 1]) << 32;
                    const float v = values[static_cast<std::size_t>((stream >> shiftBits) & mask)];
                    o[i] = affine ? scale * v + bias : v * scale;
                }
            }
        }
    });
    return out;
}

// The result has the shape of the index tensor with the column count appended: indexes of shape
// {1, 5} give {1, 5, columns}.
Tensor dequantizeRows(const QuantizedMatrix &m, const Tensor &rows)
{
    const Tensor index = rows.to(kLong).contiguous().flatten();
    std::vector<std::int64_t> shape(rows.sizes().begin(), rows.sizes().end());
    shape.push_back(m.columns);
    // A layout the kernels take: each row expanded by them in place (the
    // same values; a decoding step looks up one token's row this way).
    const std::int64_t count = index.numel();
    const std::int64_t *ids = index.data_ptr<std::int64_t>();
    // The kernels take bare row numbers, so every index is checked here first; an index out of
    // range leaves the whole call to index_select below.
    if (packedProductSupported(m) &&
        std::all_of(ids, ids + count, [&](std::int64_t id) { return id >= 0 && id < m.rows(); })) {
        const kernels::PackedMatrix view = packedMatrixView(m);
        Tensor out = empty({count, m.columns}, kFloat);
        for (std::int64_t i = 0; i < count; ++i)
            kernels::dequantizeRows(view, ids[i], ids[i] + 1, out.data_ptr<float>() + i * m.columns);
        return out.reshape(shape);
    }
    // Picks the packed rows before expanding, so the cost follows the number of indexes, not the
    // size of the matrix.
    QuantizedMatrix picked{m.spec, m.columns, m.packed.index_select(0, index), m.scales.index_select(0, index),
                           m.biases.defined() ? m.biases.index_select(0, index) : Tensor()};
    return dequantize(picked).reshape(shape);
}

// Handles each group alone: finds its range or largest magnitude, fixes the scale, then codes the
// values against the scale exactly as stored.
QuantizedMatrix quantize(const Tensor &weight, const QuantSpec &spec)
{
    const Tensor w = weight.to(kFloat).contiguous();
    const std::int64_t rows = w.size(0), columns = w.size(1);
    const std::int64_t groups = columns / spec.groupSize;
    const auto *data = w.data_ptr<float>();
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(rows * columns));
    QuantizedMatrix out;
    out.spec = spec;
    out.columns = columns;

    if (spec.mode == QuantizationMode::Affine) {
        out.scales = empty({rows, groups}, kFloat);
        out.biases = empty({rows, groups}, kFloat);
        auto *scales = out.scales.data_ptr<float>();
        auto *biases = out.biases.data_ptr<float>();
        const float levels = static_cast<float>((1 << spec.bits) - 1);
        // Groups never cross a row, since the width is a multiple of the group size, so one flat
        // counter covers the whole matrix.
        for (std::int64_t g = 0; g < rows * groups; ++g) {
            const float *v = data + g * spec.groupSize;
            const auto [lo, hi] = std::minmax_element(v, v + spec.groupSize);
            float scale = (*hi - *lo) / levels;
            // A constant group has zero range. Scale 1 avoids dividing by zero; its codes are then
            // 0 and the bias alone restores the value.
            if (!(scale > 0.0f))
                scale = 1.0f;
            scales[g] = scale;
            biases[g] = *lo;
            for (std::int64_t i = 0; i < spec.groupSize; ++i) {
                // For a group from -1 to 2 at 4 bits the scale is 3 / 15 = 0.2, so 1.0 gets code
                // 10 and decodes as 0.2 * 10 - 1 = 1.
                const float q = std::clamp(std::nearbyint((v[i] - *lo) / scale), 0.0f, levels);
                codes[static_cast<std::size_t>(g * spec.groupSize + i)] = static_cast<std::uint8_t>(q);
            }
        }
    } else {
        out.scales = empty({rows, groups}, kByte);
        auto *scales = out.scales.data_ptr<std::uint8_t>();
        const bool fp8 = spec.mode == QuantizationMode::Mxfp8;
        // The largest magnitude the element format can hold; the scale is chosen so that the
        // group's peak lands near or below it.
        const float top = fp8 ? 448.0f : 6.0f;
        for (std::int64_t g = 0; g < rows * groups; ++g) {
            const float *v = data + g * spec.groupSize;
            float amax = 0.0f;
            for (std::int64_t i = 0; i < spec.groupSize; ++i)
                amax = std::max(amax, std::fabs(v[i]));
            float scale;
            if (spec.mode == QuantizationMode::Nvfp4) {
                scales[g] = minifloat::encodeE4M3(amax / top);
                // Divides by the decoded scale, not the ideal one, because dequantize will
                // multiply by the decoded one. If rounding made it smaller, the peak exceeds the
                // top value and the encoder saturates.
                scale = minifloat::decodeE4M3(scales[g]);
            } else {
                // Rounding the exponent up keeps the peak within range: a peak of 10 over 6 gives
                // exponent 1 and scale 2, and so a scaled peak of 5. An all-zero group takes the
                // smallest exponent, as log2 of 0 has no finite value.
                int exponent = amax > 0.0f ? static_cast<int>(std::ceil(std::log2(amax / top))) : -127;
                // The upper bound of 127 yields code 254 at most, keeping clear of 255, which is
                // NaN.
                exponent = std::clamp(exponent, -127, 127);
                scales[g] = static_cast<std::uint8_t>(exponent + 127);
                scale = minifloat::decodeE8M0(scales[g]);
            }
            for (std::int64_t i = 0; i < spec.groupSize; ++i) {
                // An Nvfp4 scale can round to zero for a zero or tiny group; its values are then
                // coded as zero instead of being divided by zero.
                const float x = scale > 0.0f ? v[i] / scale : 0.0f;
                codes[static_cast<std::size_t>(g * spec.groupSize + i)] =
                    fp8 ? minifloat::encodeE4M3(x) : minifloat::encodeE2M1(x);
            }
        }
    }
    out.packed = pack(codes, rows, columns, spec.bits);
    return out;
}

// Expands at most 1024 rows to float at a time, so the full float matrix never exists at once.
// Each matrix row yields one output column, hence the transpose and the join along the last
// dimension; 2500 rows go as 1024, 1024 and 452.
Tensor quantizedMatmul(const Tensor &x, const QuantizedMatrix &m)
{
    constexpr std::int64_t kBlockRows = 1024;
    const std::int64_t rows = m.rows();
    std::vector<Tensor> pieces;
    for (std::int64_t start = 0; start < rows; start += kBlockRows) {
        const std::int64_t count = std::min(kBlockRows, rows - start);
        QuantizedMatrix block{m.spec, m.columns, m.packed.narrow(0, start, count), m.scales.narrow(0, start, count),
                              m.biases.defined() ? m.biases.narrow(0, start, count) : Tensor()};
        pieces.push_back(matmul(x, dequantize(block).t()));
    }
    return pieces.size() == 1 ? pieces.front() : cat(pieces, -1);
}

} // namespace quillo::asr

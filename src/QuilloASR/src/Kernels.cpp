#include "quillo/asr/Kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "RowProducts.h"
#include "VectorTarget.h"
#include "quillo/asr/PrefillProfile.h"

namespace quillo::asr::kernels {

namespace {

// Waits until blocks [first, last) of the input are quantised (see
// PackedInputs::quantised), counting the wait as the products' wait for it.
void awaitBlocks(const PackedInputs &in, std::int64_t first, std::int64_t last)
{
    if (!in.quantised)
        return;
    for (std::int64_t b = first; b < last; ++b) {
        if (in.quantised[b].load(std::memory_order_acquire))
            continue;
        const bool profiling = prefillProfiling();
        const std::int64_t start = profiling ? prefillProfileNanoseconds() : 0;
        while (!in.quantised[b].load(std::memory_order_acquire))
            std::this_thread::yield();
        if (profiling)
            recordBlockWork(BlockWork::Waiting, prefillProfileNanoseconds() - start);
    }
}

// Portable half conversions (the vector kernels use F16C).
float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float scaleAt(const void *base, ScaleType type, std::int64_t index)
{
    switch (type) {
    case ScaleType::F32: return static_cast<const float *>(base)[index];
    case ScaleType::F16: return halfToFloat(static_cast<const std::uint16_t *>(base)[index]);
    case ScaleType::BF16: {
        const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<const std::uint16_t *>(base)[index]) << 16;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    }
    return 0;
}

std::uint32_t codeAt(const std::uint8_t *row, std::int64_t i, int bits)
{
    const std::int64_t bit = i * bits;
    std::uint32_t stream = 0;
    const std::int64_t byte = bit >> 3;
    const int shift = static_cast<int>(bit & 7);
    stream = row[byte];
    if (shift + bits > 8)
        stream |= static_cast<std::uint32_t>(row[byte + 1]) << 8;
    return (stream >> shift) & ((1u << bits) - 1u);
}

// Where element i of a unit of 32 sits in the quantised input: 4-bit codes
// are read low nibbles first (even elements), then high nibbles (odd ones).
std::int64_t inputPosition(std::int64_t i, int bits)
{
    if (bits != 4)
        return i;
    const std::int64_t unit = i & ~std::int64_t{31}, within = i & 31;
    return unit + ((within & 1) ? 16 + within / 2 : within / 2);
}

// One group of the input (groupSize values from v) quantised to 8 bits: its
// codes into q (the group's, element i at q[position(i)]) and q16 (widened,
// when given), its scale, float sum and what quantising lost of that sum.
template <class Position>
[[gnu::always_inline]] inline void quantiseGroup(const float *v, std::int64_t groupSize, Position position, std::int8_t *q,
                                                 std::int16_t *q16, float &scaleOut, float &sumOut, float &residualOut)
{
    float amax = 0, sum = 0;
    for (std::int64_t i = 0; i < groupSize; ++i) {
        amax = std::max(amax, std::fabs(v[i]));
        sum += v[i];
    }
    const float scale = amax / 127.0f;
    const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
    std::int64_t codeSum = 0;
    for (std::int64_t i = 0; i < groupSize; ++i) {
        const std::int64_t at = position(i);
        const auto code = static_cast<std::int8_t>(std::clamp(std::nearbyint(v[i] * inverse), -127.0f, 127.0f));
        codeSum += code;
        q[at] = code;
        if (q16)
            q16[at] = code;
    }
    scaleOut = scale;
    sumOut = sum;
    residualOut = sum - scale * static_cast<float>(codeSum);
}

// Positions [begin, end) of the several positions' input quantised (the
// portable kernels' values), each into its slot of its block: four elements
// of each position side by side.
[[gnu::always_inline]] inline void quantisePositions(PackedInputs &in, std::int64_t begin, std::int64_t end)
{
    const std::int64_t groups = in.columns / in.groupSize;
    for (std::int64_t p = begin; p < end; ++p) {
        const std::int64_t block = p / kBlockPositions, slot = p % kBlockPositions;
        std::int8_t *q = in.q.data() + block * kBlockPositions * in.columns + 4 * slot;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t first = g * in.groupSize;
            const auto values = static_cast<std::size_t>((block * groups + g) * kBlockPositions + slot);
            quantiseGroup(
                in.x + p * in.columns + first, in.groupSize,
                [first](std::int64_t i) { return (first + i) / 4 * (4 * kBlockPositions) + (first + i) % 4; }, q,
                nullptr, in.scale[values], in.sum[values], in.residual[values]);
        }
    }
}

bool haveAvx2()
{
#if QUILLO_X86
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                            __builtin_cpu_supports("f16c");
    return yes;
#else
    return false;
#endif
}

std::atomic<bool> g_portable{false};

bool useVector()
{
    return haveAvx2() && !g_portable.load(std::memory_order_relaxed);
}

std::atomic<bool> g_withoutVnni{false};

// How the kernels take 8-bit dot products: pairs of byte products summed
// into 16 bits and widened (AVX2), or the VNNI product in its VEX form
// (AVX-VNNI) or its EVEX form on 256-bit registers (AVX-512 VNNI with VL).
// The VNNI products are written as assembly, so the functions around them
// need no VNNI target of their own and one body serves both encodings.
enum Dot : int { kPairs = 0, kVex = 1, kEvex = 2 };

int dotForm()
{
#if QUILLO_X86
    static const int best = [] {
        if (!haveAvx2())
            return int{kPairs};
        // AVX-VNNI (the VEX form): CPUID leaf 7, sub-leaf 1, EAX bit 4.
        unsigned a = 0, b = 0, c = 0, d = 0;
        __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(1));
        if ((a & (1u << 4)) != 0)
            return int{kVex};
        if (__builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl"))
            return int{kEvex};
        return int{kPairs};
    }();
    return g_withoutVnni.load(std::memory_order_relaxed) ? int{kPairs} : best;
#else
    return kPairs;
#endif
}

bool haveVnni()
{
    return dotForm() != kPairs;
}

std::atomic<bool> g_withoutWide{false};

// AVX-512 with its VNNI products (and VNNI of the 256-bit kernels, so that
// holding those back holds these back too).
bool haveWideVectors()
{
#if QUILLO_X86
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512vnni");
    return yes && haveVnni() && !g_withoutWide.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

std::atomic<bool> g_withoutPermutes{false};

// The 512-bit kernels and AVX-512 VBMI's byte permutes.
bool haveBytePermutes()
{
#if QUILLO_X86
    static const bool yes = __builtin_cpu_supports("avx512vbmi");
    return yes && haveWideVectors() && !g_withoutPermutes.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#if QUILLO_X86

// Per-group float values of one row (scales or biases) into out.
QUILLO_AVX2 void loadScalesAvx2(const void *base, ScaleType type, std::int64_t offset, std::int64_t count, float *out)
{
    std::int64_t g = 0;
    if (type == ScaleType::F16) {
        const auto *h = static_cast<const std::uint16_t *>(base) + offset;
        for (; g + 8 <= count; g += 8)
            _mm256_storeu_ps(out + g, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + g))));
    } else if (type == ScaleType::F32) {
        std::memcpy(out, static_cast<const float *>(base) + offset, static_cast<std::size_t>(count) * 4);
        return;
    }
    for (; g < count; ++g)
        out[g] = scaleAt(base, type, offset + g);
}

// 32 codes of a unit as bytes: natural order for 6 and 8 bits; for 4 bits the
// 16 even elements, then the 16 odd ones (natural = false) or natural order.
template <int Bits, bool Natural>
QUILLO_AVX2 inline __m256i unitCodes(const std::uint8_t *p)
{
    if constexpr (Bits == 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i mask = _mm_set1_epi8(0x0f);
        const __m128i lo = _mm_and_si128(v, mask), hi = _mm_and_si128(_mm_srli_epi16(v, 4), mask);
        if constexpr (Natural)
            return _mm256_set_m128i(_mm_unpackhi_epi8(lo, hi), _mm_unpacklo_epi8(lo, hi));
        else
            return _mm256_set_m128i(hi, lo);
    } else if constexpr (Bits == 6) {
        // Each three bytes B0 B1 B2 hold four codes (bits 0-5, 6-11, 12-17,
        // 18-23). They become the words B0 B1 (codes 0 and 1 at bits 0-5 and
        // 6-11) and B1 B2 (codes 2 and 3 at bits 4-9 and 10-15); the first is
        // moved up four bits, so that in both words the codes sit
        // at bits 4-9 and 10-15, and one pair of shifts and masks puts them
        // into the word's two bytes.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
        const __m256i control = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, //
                                                 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(b, a), control);
        const __m256i words = _mm256_blend_epi16(_mm256_slli_epi16(v, 4), v, 0xaa);
        return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(words, 4), _mm256_set1_epi16(0x003f)),
                               _mm256_and_si256(_mm256_srli_epi16(words, 2), _mm256_set1_epi16(0x3f00)));
    } else {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
}

QUILLO_AVX2 inline float horizontalSum(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// acc + the VNNI product of unsigned codes and signed inputs (four byte
// products summed into each 32-bit lane), in the encoding Vnni names.
// Written so the compiler keeps each sum in its register instead of copying
// it around every product.
template <int Vnni>
QUILLO_AVX2 [[gnu::always_inline]] inline __m256i dotBytes(__m256i acc, __m256i codes, __m256i inputs)
{
    static_assert(Vnni == kVex || Vnni == kEvex);
    if constexpr (Vnni == kVex)
        __asm__("%{vex%} vpdpbusd %[inputs], %[codes], %[acc]" : [acc] "+x"(acc) : [codes] "x"(codes), [inputs] "xm"(inputs));
    else
        __asm__("%{evex%} vpdpbusd %[inputs], %[codes], %[acc]" : [acc] "+x"(acc) : [codes] "x"(codes), [inputs] "xm"(inputs));
    return acc;
}

// The integer dot product of one unit's codes with 32 quantised inputs, added to acc.
template <int Bits, int Vnni>
QUILLO_VNNI inline __m256i unitDot(__m256i acc, __m256i codes, const std::int8_t *q, const std::int16_t *q16)
{
    if constexpr (Vnni != kPairs) {
        (void)q16;
        return dotBytes<Vnni>(acc, codes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)));
    } else if constexpr (Bits == 8) {
        (void)q;
        const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(codes));
        const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(codes, 1));
        const __m256i a = _mm256_madd_epi16(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q16)));
        const __m256i b = _mm256_madd_epi16(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q16 + 16)));
        return _mm256_add_epi32(acc, _mm256_add_epi32(a, b));
    } else {
        (void)q16;
        const __m256i pairs = _mm256_maddubs_epi16(codes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)));
        return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
}

// Eight per-group values of a row (scales or biases) as floats.
QUILLO_AVX2 inline __m256 eightScales(const void *base, ScaleType type, std::int64_t index)
{
    switch (type) {
    case ScaleType::F16:
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const std::uint16_t *>(base) + index)));
    case ScaleType::BF16: {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(static_cast<const std::uint16_t *>(base) + index));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
    case ScaleType::F32: break;
    }
    return _mm256_loadu_ps(static_cast<const float *>(base) + index);
}

// The integer dot product of one group's codes with its quantised inputs.
// 4-bit groups of two or more units load two units at once and split their
// nibbles in 256-bit registers.
template <int Bits, int Vnni>
QUILLO_VNNI inline __m256i groupDot(const std::uint8_t *p, std::int64_t units, const std::int8_t *q, const std::int16_t *q16)
{
    // Two sums, so that the two units of a pair do not wait on each other.
    __m256i dot = _mm256_setzero_si256(), other = dot;
    std::int64_t u = 0;
    if constexpr (Vnni == kPairs && Bits != 8) {
        // Without VNNI a lane's pair sums over a whole 4-bit group (at most
        // four units: four of at most 3810), or over a pair of 6-bit units
        // (two of at most 16002), stay within 16 bits: one widening product
        // for them all.
        (void)q16;
        const __m256i ones = _mm256_set1_epi16(1);
        __m256i narrow = _mm256_setzero_si256();
        for (; u + 2 <= units; u += 2) {
            __m256i lo, hi;
            if constexpr (Bits == 4) {
                const __m256i mask = _mm256_set1_epi8(0x0f);
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
                lo = _mm256_and_si256(v, mask);
                hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), mask);
                p += 32;
            } else {
                lo = unitCodes<Bits, false>(p);
                hi = unitCodes<Bits, false>(p + 24);
                p += 48;
            }
            const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q))),
                                                   _mm256_maddubs_epi16(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32))));
            q += 64;
            if constexpr (Bits == 4)
                narrow = _mm256_add_epi16(narrow, pairs);
            else
                dot = _mm256_add_epi32(dot, _mm256_madd_epi16(pairs, ones));
        }
        if constexpr (Bits == 4)
            dot = _mm256_madd_epi16(narrow, ones);
    } else if constexpr (Bits == 4) {
        const __m256i mask = _mm256_set1_epi8(0x0f);
        for (; u + 2 <= units; u += 2) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const __m256i lo = _mm256_and_si256(v, mask), hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), mask);
            // The input of a pair is laid out to match: both units' even
            // elements, then both units' odd ones.
            dot = unitDot<4, Vnni>(dot, lo, q, q16);
            other = unitDot<4, Vnni>(other, hi, q + 32, q16);
            p += 32;
            q += 64;
        }
    } else {
        constexpr std::int64_t bytes = 32 * Bits / 8;
        for (; u + 2 <= units; u += 2) {
            dot = unitDot<Bits, Vnni>(dot, unitCodes<Bits, false>(p), q, q16);
            other = unitDot<Bits, Vnni>(other, unitCodes<Bits, false>(p + bytes), q + 32, q16 + 32);
            p += 2 * bytes;
            q += 64;
            q16 += 64;
        }
    }
    dot = _mm256_add_epi32(dot, other);
    constexpr std::int64_t unitBytes = 32 * Bits / 8;
    for (; u < units; ++u) {
        dot = unitDot<Bits, Vnni>(dot, unitCodes<Bits, false>(p), q, q16);
        p += unitBytes;
        q += 32;
        q16 += 32;
    }
    return dot;
}

// The matrix-vector products read their rows as one stream per worker;
// the processor's own prefetching alone keeps a core well below its share of
// the memory bandwidth while the products' arithmetic runs beside the loads,
// so each row asks for the lines this many bytes further along the stream
// (several rows ahead, within the core's first-level cache).
constexpr std::int64_t kPrefetchAhead = 2048;

// The codes kPrefetchAhead bytes past row r's (the scales and biases, a
// sixteenth of the stream, the processor's own prefetching keeps up with:
// asking for their lines as well measured slower).
struct PackedPrefetch {
    std::int64_t rowBytes = 0;
    explicit PackedPrefetch(const PackedMatrix &m) : rowBytes(m.rowBytes) {}
    void operator()(const PackedMatrix &m, std::int64_t r) const
    {
        const char *codes = reinterpret_cast<const char *>(m.codes) + r * rowBytes + kPrefetchAhead;
        for (std::int64_t at = 0; at < rowBytes; at += 64)
            _mm_prefetch(codes + at, _MM_HINT_T0);
    }
};

template <int Bits, int Vnni>
QUILLO_VNNI void packedMatvecVector(const PackedMatrix &m, const PackedInput &in, std::int64_t begin, std::int64_t end,
                                    float *y)
{
    const std::int64_t groups = m.columns / m.groupSize;
    const std::int64_t units = m.groupSize / 32;
    const std::int64_t groupBytes = m.groupSize * Bits / 8;
    const float *xScale = in.scale.data();
    const float *xSum = in.sum.data();
    const float *xResidual = in.residual.data();
    constexpr float kMiddle = static_cast<float>((1 << Bits) - 1) / 2.0f;
    const PackedPrefetch prefetch(m);
    for (std::int64_t r = begin; r < end; ++r) {
        prefetch(m, r);
        const std::uint8_t *p = m.codes + r * m.rowBytes;
        const std::int8_t *q = in.q.data();
        const std::int16_t *q16 = in.q16.data();
        const std::int64_t first = r * groups;
        // Two sums of products, so that consecutive groups do not wait on each other.
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
        __m256 biasAcc = _mm256_setzero_ps(), residualAcc = _mm256_setzero_ps();
        std::int64_t g = 0;
        for (; g + 8 <= groups; g += 8) {
            const __m256 s = eightScales(m.scales, m.scaleType, first + g);
            biasAcc = _mm256_fmadd_ps(eightScales(m.biases, m.scaleType, first + g), _mm256_loadu_ps(xSum + g), biasAcc);
            residualAcc = _mm256_fmadd_ps(s, _mm256_loadu_ps(xResidual + g), residualAcc);
            alignas(32) float combined[8];
            _mm256_store_ps(combined, _mm256_mul_ps(s, _mm256_loadu_ps(xScale + g)));
            for (int j = 0; j < 8; j += 4) {
                const std::int64_t n = m.groupSize;
                const __m256i d0 = groupDot<Bits, Vnni>(p, units, q, q16);
                const __m256i d1 = groupDot<Bits, Vnni>(p + groupBytes, units, q + n, q16 + n);
                const __m256i d2 = groupDot<Bits, Vnni>(p + 2 * groupBytes, units, q + 2 * n, q16 + 2 * n);
                const __m256i d3 = groupDot<Bits, Vnni>(p + 3 * groupBytes, units, q + 3 * n, q16 + 3 * n);
                acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d0), _mm256_broadcast_ss(combined + j), acc0);
                acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d1), _mm256_broadcast_ss(combined + j + 1), acc1);
                acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d2), _mm256_broadcast_ss(combined + j + 2), acc0);
                acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d3), _mm256_broadcast_ss(combined + j + 3), acc1);
                p += 4 * groupBytes;
                q += 4 * n;
                q16 += 4 * n;
            }
        }
        float tail = 0;
        for (; g < groups; ++g) {
            const float s = scaleAt(m.scales, m.scaleType, first + g);
            tail += scaleAt(m.biases, m.scaleType, first + g) * xSum[g] + kMiddle * s * xResidual[g];
            acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(groupDot<Bits, Vnni>(p, units, q, q16)), _mm256_set1_ps(s * xScale[g]),
                                   acc0);
            p += groupBytes;
            q += m.groupSize;
            q16 += m.groupSize;
        }
        // One horizontal sum for the products, the biases' and the rounding terms.
        const __m256 all = _mm256_fmadd_ps(_mm256_set1_ps(kMiddle), residualAcc, _mm256_add_ps(biasAcc, _mm256_add_ps(acc0, acc1)));
        y[r - begin] = horizontalSum(all) + tail;
    }
}

template <int Bits>
void matvecWith(int form, const PackedMatrix &m, const PackedInput &in, std::int64_t begin, std::int64_t end, float *y)
{
    switch (form) {
    case kVex: return packedMatvecVector<Bits, kVex>(m, in, begin, end, y);
    case kEvex: return packedMatvecVector<Bits, kEvex>(m, in, begin, end, y);
    default: return packedMatvecVector<Bits, kPairs>(m, in, begin, end, y);
    }
}

// Rows [begin, end) unpacked to one byte per code, in natural order.
template <int Bits>
QUILLO_AVX2 void unpackRows(const PackedMatrix &m, std::int64_t begin, std::int64_t end, std::uint8_t *out)
{
    constexpr std::int64_t unitBytes = 32 * Bits / 8;
    for (std::int64_t r = begin; r < end; ++r) {
        const std::uint8_t *p = m.codes + r * m.rowBytes;
        std::uint8_t *o = out + (r - begin) * m.columns;
        for (std::int64_t i = 0; i < m.columns; i += 32, p += unitBytes)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), unitCodes<Bits, true>(p));
    }
}

// Four codes from p in every lane.
QUILLO_AVX2 inline __m256i broadcastCodes(const std::uint8_t *p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm256_set1_epi32(v);
}

// Four codes (broadcast to every lane) times four inputs of each of eight
// positions, added to acc per position. Without VNNI: the pairs' sums in 16
// bits cannot overflow for codes below 64; 8-bit codes are split into their
// nibbles.
template <int Vnni, bool Byte>
QUILLO_VNNI inline __m256i chunkDot(__m256i acc, __m256i codes, __m256i inputs)
{
    if constexpr (Vnni != kPairs) {
        return dotBytes<Vnni>(acc, codes, inputs);
    } else if constexpr (Byte) {
        const __m256i ones = _mm256_set1_epi16(1), mask = _mm256_set1_epi8(0x0f);
        const __m256i lo = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_and_si256(codes, mask), inputs), ones);
        const __m256i hi = _mm256_madd_epi16(
            _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(codes, 4), mask), inputs), ones);
        return _mm256_add_epi32(acc, _mm256_add_epi32(lo, _mm256_slli_epi32(hi, 4)));
    } else {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(codes, inputs), _mm256_set1_epi16(1)));
    }
}

// Without VNNI, codes below 16 (or 64) times inputs within [-127, 127] give
// pair sums of at most 3810 (16002) in magnitude, so 8 (2) of them can be
// summed in 16 bits before they are widened: one widening product for that
// many products instead of one each, where both share the multiplier ports.
QUILLO_AVX2 inline __m256i narrowDot(__m256i acc, __m256i codes, __m256i inputs)
{
    return _mm256_add_epi16(acc, _mm256_maddubs_epi16(codes, inputs));
}

// Chunks [0, count) of four rows times one or two blocks of positions into
// eight sums (a: the first block or the even chunks, b: the second block or
// the odd chunks), each step through Step; x and the rows' codes advance.
template <int Blocks, __m256i (*Step)(__m256i, __m256i, __m256i)>
QUILLO_VNNI [[gnu::always_inline]] inline void chunkRun(std::int64_t count, const std::int8_t *&x, std::int64_t next,
                                                        const std::uint8_t *&c0, const std::uint8_t *&c1,
                                                        const std::uint8_t *&c2, const std::uint8_t *&c3,
                                                        __m256i (&a)[4], __m256i (&b)[4])
{
    if constexpr (Blocks == 2) {
        for (std::int64_t k = 0; k < count; ++k) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + next));
            __m256i w = broadcastCodes(c0);
            a[0] = Step(a[0], w, first);
            b[0] = Step(b[0], w, second);
            w = broadcastCodes(c1);
            a[1] = Step(a[1], w, first);
            b[1] = Step(b[1], w, second);
            w = broadcastCodes(c2);
            a[2] = Step(a[2], w, first);
            b[2] = Step(b[2], w, second);
            w = broadcastCodes(c3);
            a[3] = Step(a[3], w, first);
            b[3] = Step(b[3], w, second);
            x += 4 * kBlockPositions;
            c0 += 4;
            c1 += 4;
            c2 += 4;
            c3 += 4;
        }
    } else {
        (void)next;
        for (std::int64_t k = 0; k < count; k += 2) {
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 4 * kBlockPositions));
            a[0] = Step(a[0], broadcastCodes(c0), even);
            a[1] = Step(a[1], broadcastCodes(c1), even);
            a[2] = Step(a[2], broadcastCodes(c2), even);
            a[3] = Step(a[3], broadcastCodes(c3), even);
            b[0] = Step(b[0], broadcastCodes(c0 + 4), odd);
            b[1] = Step(b[1], broadcastCodes(c1 + 4), odd);
            b[2] = Step(b[2], broadcastCodes(c2 + 4), odd);
            b[3] = Step(b[3], broadcastCodes(c3 + 4), odd);
            x += 8 * kBlockPositions;
            c0 += 8;
            c1 += 8;
            c2 += 8;
            c3 += 8;
        }
    }
}

// The 16-bit pair sums of a code's low and high nibbles as the code's 32-bit sums.
QUILLO_AVX2 inline __m256i widenNibbleSums(__m256i low, __m256i high)
{
    const __m256i ones = _mm256_set1_epi16(1);
    return _mm256_add_epi32(_mm256_madd_epi16(low, ones), _mm256_slli_epi32(_mm256_madd_epi16(high, ones), 4));
}

// 8-bit codes without VNNI, two rows at a time: each code is split into its
// nibbles, and each nibble's products are summed in 16 bits over up to eight
// chunks (at most 8 x 3810) before they are widened, the high nibble's sums
// then weighed by 16. Chunks [0, count) of rows r0 and r1 times one or two
// blocks of positions, added to a (the first block) and b (the second).
template <int Blocks>
QUILLO_AVX2 [[gnu::always_inline]] inline void byteRowPair(std::int64_t count, const std::int8_t *x, std::int64_t next,
                                                          const std::uint8_t *r0, const std::uint8_t *r1, __m256i &a0,
                                                          __m256i &b0, __m256i &a1, __m256i &b1)
{
    const __m256i mask = _mm256_set1_epi8(0x0f);
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0; // first block, rows 0 and 1
    __m256i lo2 = lo0, hi2 = lo0, lo3 = lo0, hi3 = lo0;                     // second block
    for (std::int64_t k = 0; k < count; ++k) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x));
        __m256i w = broadcastCodes(r0);
        __m256i low = _mm256_and_si256(w, mask), high = _mm256_and_si256(_mm256_srli_epi16(w, 4), mask);
        lo0 = _mm256_add_epi16(lo0, _mm256_maddubs_epi16(low, first));
        hi0 = _mm256_add_epi16(hi0, _mm256_maddubs_epi16(high, first));
        if constexpr (Blocks == 2) {
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + next));
            lo2 = _mm256_add_epi16(lo2, _mm256_maddubs_epi16(low, second));
            hi2 = _mm256_add_epi16(hi2, _mm256_maddubs_epi16(high, second));
            w = broadcastCodes(r1);
            low = _mm256_and_si256(w, mask);
            high = _mm256_and_si256(_mm256_srli_epi16(w, 4), mask);
            lo3 = _mm256_add_epi16(lo3, _mm256_maddubs_epi16(low, second));
            hi3 = _mm256_add_epi16(hi3, _mm256_maddubs_epi16(high, second));
        } else {
            w = broadcastCodes(r1);
            low = _mm256_and_si256(w, mask);
            high = _mm256_and_si256(_mm256_srli_epi16(w, 4), mask);
        }
        lo1 = _mm256_add_epi16(lo1, _mm256_maddubs_epi16(low, first));
        hi1 = _mm256_add_epi16(hi1, _mm256_maddubs_epi16(high, first));
        x += 4 * kBlockPositions;
        r0 += 4;
        r1 += 4;
    }
    a0 = _mm256_add_epi32(a0, widenNibbleSums(lo0, hi0));
    a1 = _mm256_add_epi32(a1, widenNibbleSums(lo1, hi1));
    if constexpr (Blocks == 2) {
        b0 = _mm256_add_epi32(b0, widenNibbleSums(lo2, hi2));
        b1 = _mm256_add_epi32(b1, widenNibbleSums(lo3, hi3));
    } else {
        (void)b0;
        (void)b1;
        (void)next;
    }
}

// Four rows times Blocks blocks of eight positions (one or two), over rows
// unpacked to bytes: each step broadcasts four codes of a row to every lane
// and multiplies them with four inputs of each position, so a lane's sum is
// one position's, with no sums across lanes. Each group's sums are scaled by
// weight scale times input scale into dots[block][row]. Span > 0: without
// VNNI, that many products summed in 16 bits before each widening.
template <int Vnni, bool Byte, int Blocks, int Span>
QUILLO_VNNI inline void blockTile(const std::uint8_t *const (&rows)[4], const float *const (&rowScales)[4],
                                  const float *const (&rowBiases)[4], float middle, const std::int8_t *q,
                                  const float *xScale, const float *xSum, const float *xResidual, std::int64_t columns,
                                  std::int64_t groups, std::int64_t chunksPerGroup, __m256 (&dots)[2][4])
{
    static_assert(kBlockPositions == 8 && (Blocks == 1 || Blocks == 2));
    static_assert(Span == 0 || Vnni == kPairs);
    const std::uint8_t *c0 = rows[0], *c1 = rows[1], *c2 = rows[2], *c3 = rows[3];
    const std::int64_t next = kBlockPositions * columns; // from one block's inputs to the next one's
    for (auto &block : dots)
        for (auto &d : block)
            d = _mm256_setzero_ps();
    const std::int8_t *x = q;
    for (std::int64_t g = 0; g < groups; ++g) {
        // Eight chains of products in flight, as many as the multiplier's
        // latency needs: four rows times two blocks, or two chunks a step.
        __m256i a[4], b[4];
        for (int i = 0; i < 4; ++i)
            a[i] = b[i] = _mm256_setzero_si256();
        if constexpr (Byte && Span > 0) {
            for (std::int64_t k = 0; k < chunksPerGroup; k += Span) {
                const std::int64_t count = std::min<std::int64_t>(Span, chunksPerGroup - k);
                byteRowPair<Blocks>(count, x, next, c0, c1, a[0], b[0], a[1], b[1]);
                byteRowPair<Blocks>(count, x, next, c2, c3, a[2], b[2], a[3], b[3]);
                x += count * 4 * kBlockPositions;
                c0 += 4 * count;
                c1 += 4 * count;
                c2 += 4 * count;
                c3 += 4 * count;
            }
        } else if constexpr (Span > 0) {
            const __m256i ones = _mm256_set1_epi16(1);
            const std::int64_t steps = Blocks == 2 ? Span : 2 * Span;
            for (std::int64_t k = 0; k < chunksPerGroup; k += steps) {
                __m256i s[4], t[4];
                for (int i = 0; i < 4; ++i)
                    s[i] = t[i] = _mm256_setzero_si256();
                chunkRun<Blocks, narrowDot>(std::min(steps, chunksPerGroup - k), x, next, c0, c1, c2, c3, s, t);
                for (int i = 0; i < 4; ++i) {
                    a[i] = _mm256_add_epi32(a[i], _mm256_madd_epi16(s[i], ones));
                    b[i] = _mm256_add_epi32(b[i], _mm256_madd_epi16(t[i], ones));
                }
            }
        } else {
            chunkRun<Blocks, chunkDot<Vnni, Byte>>(chunksPerGroup, x, next, c0, c1, c2, c3, a, b);
        }
        if constexpr (Blocks == 1)
            for (int i = 0; i < 4; ++i)
                a[i] = _mm256_add_epi32(a[i], b[i]);
        // The group's sums scaled, then the biases' term and the residual
        // correction, all per position.
        const __m256i *const sums[2] = {a, b};
        for (int j = 0; j < Blocks; ++j) {
            const std::int64_t at = (j * groups + g) * kBlockPositions;
            const __m256 xs = _mm256_loadu_ps(xScale + at), xsum = _mm256_loadu_ps(xSum + at);
            const __m256 xr = _mm256_mul_ps(_mm256_set1_ps(middle), _mm256_loadu_ps(xResidual + at));
            for (int i = 0; i < 4; ++i) {
                const __m256 w = _mm256_set1_ps(rowScales[i][g]);
                __m256 d = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[j][i]), _mm256_mul_ps(w, xs), dots[j][i]);
                d = _mm256_fmadd_ps(_mm256_set1_ps(rowBiases[i][g]), xsum, d);
                dots[j][i] = _mm256_fmadd_ps(w, xr, d);
            }
        }
    }
}

// Rows (unpacked to bytes, their scales and biases given) times positions
// [positionBegin, positionEnd), four rows by one or two blocks of positions
// at a time. The biases' term and the residual correction are those of
// packedMatvecVector (added group by group), so a position's value is
// packedMatvec's to a rounding.
template <int Vnni, bool Byte, int Span>
QUILLO_VNNI void packedBlockRows(const std::uint8_t *codes, const float *scales, const float *biases, float middle,
                                 std::int64_t rows, std::int64_t columns, std::int64_t groupSize, const PackedInputs &in,
                                 std::int64_t positionBegin, std::int64_t positionEnd, float *y, std::int64_t ldy)
{
    const std::int64_t groups = columns / groupSize;
    const std::int64_t chunksPerGroup = groupSize / 4;
    for (std::int64_t p = positionBegin; p < positionEnd;) {
        const int blocks = positionEnd - p > kBlockPositions ? 2 : 1;
        const std::int64_t block = p / kBlockPositions;
        const std::int8_t *q = in.q.data() + block * kBlockPositions * columns;
        const float *xScale = in.scale.data() + block * groups * kBlockPositions;
        const float *xSum = in.sum.data() + block * groups * kBlockPositions;
        const float *xResidual = in.residual.data() + block * groups * kBlockPositions;
        for (std::int64_t r = 0; r < rows; r += 4) {
            // A last block of fewer rows repeats its last row.
            const std::int64_t index[4] = {r, std::min(r + 1, rows - 1), std::min(r + 2, rows - 1), std::min(r + 3, rows - 1)};
            const std::uint8_t *const rowCodes[4] = {codes + index[0] * columns, codes + index[1] * columns,
                                                     codes + index[2] * columns, codes + index[3] * columns};
            const float *const rowScales[4] = {scales + index[0] * groups, scales + index[1] * groups,
                                               scales + index[2] * groups, scales + index[3] * groups};
            const float *const rowBiases[4] = {biases + index[0] * groups, biases + index[1] * groups,
                                               biases + index[2] * groups, biases + index[3] * groups};
            __m256 dots[2][4];
            if (blocks == 2)
                blockTile<Vnni, Byte, 2, Span>(rowCodes, rowScales, rowBiases, middle, q, xScale, xSum, xResidual, columns,
                                         groups, chunksPerGroup, dots);
            else
                blockTile<Vnni, Byte, 1, Span>(rowCodes, rowScales, rowBiases, middle, q, xScale, xSum, xResidual, columns,
                                         groups, chunksPerGroup, dots);
            for (int j = 0; j < blocks; ++j) {
                const std::int64_t first = p + j * kBlockPositions;
                const std::int64_t here = std::min(kBlockPositions, positionEnd - first);
                for (std::int64_t i = 0; i < 4 && r + i < rows; ++i) {
                    alignas(32) float out[8];
                    _mm256_store_ps(out, dots[j][i]);
                    for (std::int64_t e = 0; e < here; ++e)
                        y[(first + e - positionBegin) * ldy + r + i] = out[e];
                }
            }
        }
        p += blocks * kBlockPositions;
    }
}

// Several positions with 512-bit registers (AVX-512 VNNI). The rows are laid
// out anew per call in tiles of 16: for each run of four columns (a chunk),
// the four codes of each of the tile's rows side by side, 64 bytes. One load
// then holds a tile's codes for one product, whose other operand is one
// position's four inputs broadcast to every lane: a lane's sum is one row's,
// the products need no loads but that broadcast (a tile's codes serve every
// position of a block, a broadcast every tile beside it), and each
// position's 16 rows are stored at once. The group's sums are scaled and
// corrected as in blockTile, in the same order, so a position's value is
// bitwise that of the 256-bit kernels.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
constexpr std::int64_t kTileRows = kBlockTileRows;

// Rows [first, first + 16) of the matrix (rows at or past `end` as zero
// codes) into one tile: each row's codes are unpacked 32 at a time, and
// eight chunks of sixteen rows are turned from rows into chunks by an 8 x 8
// transpose of pairs of rows (row k and row k + 8 share a register).
template <int Bits>
QUILLO_AVX512 void tileRows(const PackedMatrix &m, std::int64_t first, std::int64_t end, std::uint8_t *tile)
{
    constexpr std::int64_t unitBytes = 32 * Bits / 8;
    const __m512i lows = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i highs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (std::int64_t s = 0; s < m.columns; s += 32) {
        __m512i z[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const std::int64_t a = first + k, b = first + k + 8;
            const __m256i low = a < end ? unitCodes<Bits, true>(m.codes + a * m.rowBytes + s / 32 * unitBytes)
                                        : _mm256_setzero_si256();
            const __m256i high = b < end ? unitCodes<Bits, true>(m.codes + b * m.rowBytes + s / 32 * unitBytes)
                                         : _mm256_setzero_si256();
            z[k] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        }
        __m512i t[8], u[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; k += 2) {
            t[k] = _mm512_unpacklo_epi32(z[k], z[k + 1]);
            t[k + 1] = _mm512_unpackhi_epi32(z[k], z[k + 1]);
        }
#pragma GCC unroll 8
        for (int k = 0; k < 8; k += 4) {
            u[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
            u[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
            u[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
            u[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
        }
        // u[c] (c < 4) holds chunks c and c + 4 of rows 0-3 and 8-11, u[c + 4] those of rows 4-7 and 12-15.
        std::uint8_t *out = tile + s / 4 * 64;
#pragma GCC unroll 8
        for (int c = 0; c < 4; ++c) {
            _mm512_storeu_si512(out + c * 64, _mm512_permutex2var_epi64(u[c], lows, u[c + 4]));
            _mm512_storeu_si512(out + (c + 4) * 64, _mm512_permutex2var_epi64(u[c], highs, u[c + 4]));
        }
    }
}

// A 16 x 16 transpose of 32-bit elements: v[d] becomes element d of every
// v[r] (r in row order), by pairs of rows, quads of rows, then lanes.
QUILLO_AVX512 [[gnu::always_inline]] inline void transpose16(__m512i (&v)[16])
{
    // Unrolled whole, so that both sets of registers stay registers.
    __m512i t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(v[i], v[i + 1]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4) {
        v[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        v[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        v[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        v[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // v[4q + j], lane L: element 4L + j of rows 4q to 4q + 3; the lanes of
    // the four quads of each j are transposed as 4 x 4.
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
        const __m512i w0 = _mm512_shuffle_i32x4(v[j], v[4 + j], 0x44), w1 = _mm512_shuffle_i32x4(v[j], v[4 + j], 0xee);
        const __m512i w2 = _mm512_shuffle_i32x4(v[8 + j], v[12 + j], 0x44);
        const __m512i w3 = _mm512_shuffle_i32x4(v[8 + j], v[12 + j], 0xee);
        t[j] = _mm512_shuffle_i32x4(w0, w2, 0x88);
        t[4 + j] = _mm512_shuffle_i32x4(w0, w2, 0xdd);
        t[8 + j] = _mm512_shuffle_i32x4(w1, w3, 0x88);
        t[12 + j] = _mm512_shuffle_i32x4(w1, w3, 0xdd);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
        v[i] = t[i];
}

// The 64 bytes of a row's codes from `byte` on, or zeros for a row past the
// matrix's end (present false).
QUILLO_AVX512 [[gnu::always_inline]] inline __m512i rowLine(const PackedMatrix &m, std::int64_t row, bool present,
                                                            std::int64_t byte)
{
    return present ? _mm512_loadu_si512(m.codes + row * m.rowBytes + byte) : _mm512_setzero_si512();
}

// 4-bit rows whose length is a multiple of 128 into a tile, 128 codes of
// each row at a time: one load, its nibbles split and put back in order
// (each 128-bit lane's low half of bytes gives 16 codes, its high half the
// next 16), then one transpose for the chunks from the low halves and one
// for those from the high halves (each half on its own, so that sixteen
// registers and the transpose's own stay within the register file).
QUILLO_AVX512 void tileRows4(const PackedMatrix &m, std::int64_t first, std::int64_t end, std::uint8_t *tile)
{
    const __m512i mask = _mm512_set1_epi8(0x0f);
    const std::int64_t count = std::min<std::int64_t>(kTileRows, end - first);
    for (std::int64_t s = 0; s < m.columns; s += 128) {
        std::uint8_t *out = tile + s / 4 * 64;
        for (int half = 0; half < 2; ++half) {
            __m512i v[16];
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) {
                const __m512i packed = rowLine(m, first + r, r < count, s / 2);
                const __m512i even = _mm512_and_si512(packed, mask);
                const __m512i odd = _mm512_and_si512(_mm512_srli_epi16(packed, 4), mask);
                v[r] = half == 0 ? _mm512_unpacklo_epi8(even, odd) : _mm512_unpackhi_epi8(even, odd);
            }
            transpose16(v);
            // Element d of a row's register is chunk 8 (d / 4) + d % 4 of the stretch (plus 4 for the high halves).
#pragma GCC unroll 16
            for (int d = 0; d < 16; ++d)
                _mm512_storeu_si512(out + (8 * (d / 4) + d % 4 + 4 * half) * 64, v[d]);
        }
    }
}

// 4-bit rows whose length is a multiple of 128 straight into a tile of
// 4-bit codes two chunks to a line, as the kept tiles hold them (see
// wideBlockTile): each 32-bit word of a row holds eight codes c0..c7, one a
// nibble in order; the line of its chunks wants c0 | c4 << 4, c1 | c5 << 4,
// c2 | c6 << 4, c3 | c7 << 4, which two exchanges of nibbles within the word
// make (its second and third bytes, then the second and third nibbles of
// each half: c0 c1 c2 c3 c4 c5 c6 c7, c0 c1 c4 c5 c2 c3 c6 c7, c0 c4 c1 c5
// c2 c6 c3 c7), and one 16 x 16 transpose of the words then puts each word
// of a row into its line. Half the stores and half the transposes of the
// byte tiles, and the kernels read half the bytes.
QUILLO_AVX512 void tileRows4Nibbles(const PackedMatrix &m, std::int64_t first, std::int64_t end, std::uint8_t *tile)
{
    const __m512i middle = _mm512_set1_epi32(0x0000ff00), inner = _mm512_set1_epi32(0x00f000f0);
    const std::int64_t count = std::min<std::int64_t>(kTileRows, end - first);
    for (std::int64_t s = 0; s < m.columns; s += 128) {
        __m512i v[16];
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) {
            __m512i x = rowLine(m, first + r, r < count, s / 2);
            // t = ((x >> 8) ^ x) & mask; x ^= t ^ (t << 8) (0x96: a ^ b ^ c; 0x28: (a ^ b) & c)
            __m512i t = _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 8), x, middle, 0x28);
            x = _mm512_ternarylogic_epi32(x, t, _mm512_slli_epi32(t, 8), 0x96);
            t = _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 4), x, inner, 0x28);
            v[r] = _mm512_ternarylogic_epi32(x, t, _mm512_slli_epi32(t, 4), 0x96);
        }
        transpose16(v);
#pragma GCC unroll 16
        for (int d = 0; d < 16; ++d)
            _mm512_storeu_si512(tile + (s / 8 + d) * 64, v[d]);
    }
}

// What one call of wideBlockTile reads and writes: Tiles tiles of rows
// (their codes, their scales and biases per group, 16 values a group)
// times Positions positions of one block of inputs (the block's codes from
// q, its per-group values of the positions from the group's first), the
// products stored per position from y on (ldy apart), `valid` rows of the
// last tile.
struct WideTile {
    const std::uint8_t *codes = nullptr;
    std::int64_t tileBytes = 0; // from one tile's codes to the next one's
    const float *scales = nullptr, *biases = nullptr;
    std::int64_t tileValues = 0; // from one tile's scales (biases) to the next one's
    const std::int8_t *q = nullptr;
    const float *xScale = nullptr, *xSum = nullptr, *xResidual = nullptr; // xResidual times the codes' middle
    std::int64_t groups = 0, chunksPerGroup = 0;
    float *y = nullptr;
    std::int64_t ldy = 0;
    int valid = kTileRows;
};

// acc + the VNNI product of unsigned codes and signed inputs on 512-bit
// registers, written so the compiler keeps each sum in its register instead
// of copying it around every product.
QUILLO_AVX512 [[gnu::always_inline]] inline __m512i dotWide(__m512i acc, __m512i codes, __m512i inputs)
{
    __asm__("vpdpbusd %[inputs], %[codes], %[acc]" : [acc] "+v"(acc) : [codes] "v"(codes), [inputs] "v"(inputs));
    return acc;
}

// One chunk of each tile's codes times each position's four inputs (from x
// on, four bytes a position), into the tiles' sums of the positions.
template <int Tiles, int Positions>
QUILLO_AVX512 [[gnu::always_inline]] inline void multiplyChunk(__m512i (&sums)[Tiles][Positions],
                                                               const __m512i (&codes)[Tiles], const std::int8_t *x)
{
#pragma GCC unroll 16
    for (int j = 0; j < Positions; ++j) {
        std::int32_t four;
        std::memcpy(&four, x + 4 * j, 4);
        const __m512i inputs = _mm512_set1_epi32(four);
#pragma GCC unroll 16
        for (int t = 0; t < Tiles; ++t)
            sums[t][j] = dotWide(sums[t][j], codes[t], inputs);
    }
}

// With Nibbles, the tiles' codes are 4-bit, two chunks to a line (each
// byte's low nibble a code of the first, its high nibble that of the
// second): each line is split into the two chunks' codes, one after the
// other so that the sums, the codes and the broadcast still fit the
// registers. The integer sums are the same, so the results are.
template <int Tiles, int Positions, bool Nibbles>
QUILLO_AVX512 void wideBlockTile(const WideTile &a)
{
    __m512 dots[Tiles][Positions];
#pragma GCC unroll 16
    for (int t = 0; t < Tiles; ++t)
#pragma GCC unroll 16
        for (int j = 0; j < Positions; ++j)
            dots[t][j] = _mm512_setzero_ps();
    const std::uint8_t *w = a.codes;
    const std::int8_t *x = a.q;
    for (std::int64_t g = 0; g < a.groups; ++g) {
        __m512i sums[Tiles][Positions];
#pragma GCC unroll 16
        for (int t = 0; t < Tiles; ++t)
#pragma GCC unroll 16
            for (int j = 0; j < Positions; ++j)
                sums[t][j] = _mm512_setzero_si512();
        for (std::int64_t k = 0; k < a.chunksPerGroup; k += Nibbles ? 2 : 1) {
            __m512i codes[Tiles];
#pragma GCC unroll 16
            for (int t = 0; t < Tiles; ++t) {
                codes[t] = _mm512_loadu_si512(w + t * a.tileBytes);
                if constexpr (Nibbles)
                    codes[t] = _mm512_and_si512(codes[t], _mm512_set1_epi8(0x0f));
            }
            multiplyChunk<Tiles, Positions>(sums, codes, x);
            if constexpr (Nibbles) {
                x += 4 * kBlockPositions;
#pragma GCC unroll 16
                for (int t = 0; t < Tiles; ++t)
                    codes[t] = _mm512_and_si512(_mm512_srli_epi16(_mm512_loadu_si512(w + t * a.tileBytes), 4),
                                                _mm512_set1_epi8(0x0f));
                multiplyChunk<Tiles, Positions>(sums, codes, x);
            }
            w += 64;
            x += 4 * kBlockPositions;
        }
        const std::int64_t at = g * kBlockPositions;
#pragma GCC unroll 16
        for (int t = 0; t < Tiles; ++t) {
            const __m512 scale = _mm512_loadu_ps(a.scales + t * a.tileValues + g * kTileRows);
            const __m512 bias = _mm512_loadu_ps(a.biases + t * a.tileValues + g * kTileRows);
#pragma GCC unroll 16
            for (int j = 0; j < Positions; ++j) {
                const __m512 combined = _mm512_mul_ps(scale, _mm512_set1_ps(a.xScale[at + j]));
                __m512 d = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[t][j]), combined, dots[t][j]);
                d = _mm512_fmadd_ps(bias, _mm512_set1_ps(a.xSum[at + j]), d);
                dots[t][j] = _mm512_fmadd_ps(scale, _mm512_set1_ps(a.xResidual[at + j]), d);
            }
        }
    }
#pragma GCC unroll 16
    for (int t = 0; t < Tiles; ++t) {
        const __mmask16 keep = t + 1 < Tiles || a.valid == kTileRows ? __mmask16(0xffff)
                                                                     : static_cast<__mmask16>((1u << a.valid) - 1u);
#pragma GCC unroll 16
        for (int j = 0; j < Positions; ++j)
            _mm512_mask_storeu_ps(a.y + j * a.ldy + t * kTileRows, keep, dots[t][j]);
    }
}

using WideTileKernel = void (*)(const WideTile &);

template <int Tiles, bool Nibbles, std::size_t... P>
constexpr std::array<WideTileKernel, sizeof...(P)> wideTileKernels(std::index_sequence<P...>)
{
    return {&wideBlockTile<Tiles, static_cast<int>(P) + 1, Nibbles>...};
}

// Tiles a kernel takes at once: each broadcast of four inputs feeds this
// many products (the broadcasts share the multipliers' ports), and the sums
// of that many tiles times a block of positions still fit the registers.
constexpr int kWideTiles = kBlockRunTiles;

// The kernel for 1 to kWideTiles tiles and 1 to 8 positions, of byte codes
// or of 4-bit codes two chunks to a line.
WideTileKernel wideTileKernel(int tiles, std::int64_t positions, bool nibbles = false)
{
    static constexpr std::array<std::array<WideTileKernel, kBlockPositions>, kWideTiles> kernels = {
        wideTileKernels<1, false>(std::make_index_sequence<kBlockPositions>()),
        wideTileKernels<2, false>(std::make_index_sequence<kBlockPositions>()),
        wideTileKernels<3, false>(std::make_index_sequence<kBlockPositions>())};
    static constexpr std::array<std::array<WideTileKernel, kBlockPositions>, kWideTiles> nibbleKernels = {
        wideTileKernels<1, true>(std::make_index_sequence<kBlockPositions>()),
        wideTileKernels<2, true>(std::make_index_sequence<kBlockPositions>()),
        wideTileKernels<3, true>(std::make_index_sequence<kBlockPositions>())};
    return (nibbles ? nibbleKernels : kernels)[static_cast<std::size_t>(tiles - 1)][static_cast<std::size_t>(positions - 1)];
}

// Asks for the packed rows [first, end) (codes, scales and biases) to be
// brought into the second-level cache, so that laying them out later does
// not wait on memory line by line. Inlined, as the other helpers here that
// only ask for memory: as a function of its own, one that does nothing but
// that counts for the compiler as one without effects, and its calls are
// dropped.
QUILLO_AVX2 [[gnu::always_inline]] inline void prefetchRows(const PackedMatrix &m, std::int64_t first, std::int64_t end)
{
    if (end <= first)
        return;
    const auto *codes = m.codes + first * m.rowBytes;
    for (std::int64_t at = 0; at < (end - first) * m.rowBytes; at += 64)
        _mm_prefetch(reinterpret_cast<const char *>(codes + at), _MM_HINT_T1);
    const std::int64_t groups = m.columns / m.groupSize, size = m.scaleType == ScaleType::F32 ? 4 : 2;
    for (const void *values : {m.scales, m.biases}) {
        const auto *bytes = static_cast<const std::uint8_t *>(values) + first * groups * size;
        for (std::int64_t at = 0; at < (end - first) * groups * size; at += 64)
            _mm_prefetch(reinterpret_cast<const char *>(bytes + at), _MM_HINT_T1);
    }
}

// 8-bit rows whose length is a multiple of 64 into a tile: 64 codes of each
// row (sixteen chunks) per load, one transpose for them all.
QUILLO_AVX512 void tileRows8(const PackedMatrix &m, std::int64_t first, std::int64_t end, std::uint8_t *tile)
{
    const std::int64_t count = std::min<std::int64_t>(kTileRows, end - first);
    for (std::int64_t s = 0; s < m.columns; s += 64) {
        __m512i v[16];
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
            v[r] = rowLine(m, first + r, r < count, s);
        transpose16(v);
#pragma GCC unroll 16
        for (int d = 0; d < 16; ++d)
            _mm512_storeu_si512(tile + (s / 4 + d) * 64, v[d]);
    }
}

// Per-group values of `count` rows (rows x groups, as floats in `rows`) into
// a tile's order, 16 values a group (rows past count as zeros); `rows` has
// room for 16 rows.
QUILLO_AVX512 void tileValues(float *rows, std::int64_t count, std::int64_t groups, float *out)
{
    std::fill(rows + count * groups, rows + kTileRows * groups, 0.0f);
    std::int64_t g = 0;
    for (; g + 16 <= groups; g += 16) {
        __m512i v[16];
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
            v[r] = _mm512_castps_si512(_mm512_loadu_ps(rows + r * groups + g));
        transpose16(v);
#pragma GCC unroll 16
        for (int d = 0; d < 16; ++d)
            _mm512_storeu_si512(out + (g + d) * kTileRows, v[d]);
    }
    for (; g < groups; ++g)
        for (std::int64_t r = 0; r < kTileRows; ++r)
            out[g * kTileRows + r] = rows[r * groups + g];
}

// Rows [first, first + 16) of the matrix into a tile (rows at or past `end`
// as zeros), their scales and biases into the tile's values (16 per group);
// rowValues has room for 32 rows of groups. With nibbles (4-bit rows whose
// length is a multiple of 128), the codes are laid out two chunks to a line.
template <int Bits>
QUILLO_AVX512 void tileWithValues(const PackedMatrix &m, std::int64_t first, std::int64_t end, std::uint8_t *codes,
                                  float *scales, float *biases, float *rowValues, bool nibbles = false)
{
    const std::int64_t groups = m.columns / m.groupSize;
    if (Bits == 4 && m.columns % 128 == 0 && nibbles)
        tileRows4Nibbles(m, first, end, codes);
    else if (Bits == 4 && m.columns % 128 == 0)
        tileRows4(m, first, end, codes);
    else if (Bits == 8 && m.columns % 64 == 0)
        tileRows8(m, first, end, codes);
    else
        tileRows<Bits>(m, first, end, codes);
    const std::int64_t count = std::min<std::int64_t>(kTileRows, end - first);
    float *rowScales = rowValues, *rowBiases = rowValues + kTileRows * groups;
    loadScalesAvx2(m.scales, m.scaleType, first * groups, count * groups, rowScales);
    loadScalesAvx2(m.biases, m.scaleType, first * groups, count * groups, rowBiases);
    tileValues(rowScales, count, groups, scales);
    tileValues(rowBiases, count, groups, biases);
}

// Tiles [begin, end) of the matrix into its whole tile arrays.
template <int Bits>
QUILLO_AVX512 void layOutTiles(const PackedMatrix &m, std::int64_t begin, std::int64_t end, std::uint8_t *codes,
                               float *scales, float *biases)
{
    const std::int64_t groups = m.columns / m.groupSize;
    const std::int64_t tileBytes = kTileRows * m.columns, tileValues = kTileRows * groups;
    const std::int64_t keptBytes = blockTileBytes(m);
    std::vector<float> rowValues(static_cast<std::size_t>(2 * tileValues));
    // 4-bit codes laid out as bytes first, then two chunks to a line.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Bits == 4 ? tileBytes : 0));
    for (std::int64_t i = begin; i < end; ++i) {
        std::uint8_t *out = codes + i * keptBytes;
        tileWithValues<Bits>(m, i * kTileRows, m.rows, Bits == 4 ? bytes.data() : out, scales + i * tileValues,
                             biases + i * tileValues, rowValues.data());
        if constexpr (Bits == 4)
            for (std::int64_t pair = 0; pair < tileBytes / 128; ++pair)
                for (std::int64_t b = 0; b < 64; ++b)
                    out[pair * 64 + b] = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(pair * 128 + b)] |
                                                                   bytes[static_cast<std::size_t>(pair * 128 + 64 + b)] << 4);
    }
}

// Asks for share `part` of `parts` of kept tiles [first, end) (codes,
// scales and biases) to be brought into the second-level cache: one share
// before each block of positions the tiles before them are multiplied with,
// so that the requests do not all wait on memory at once.
QUILLO_AVX2 [[gnu::always_inline]] inline void prefetchTiles(const PackedMatrix &m, std::int64_t first,
                                                            std::int64_t end, std::int64_t part, std::int64_t parts)
{
    const std::int64_t tileBytes = blockTileBytes(m);
    const std::int64_t valueBytes = kTileRows * (m.columns / m.groupSize) * 4;
    auto lines = [&](const std::uint8_t *from, std::int64_t bytes) {
        const std::int64_t count = (bytes + 63) / 64;
        for (std::int64_t line = count * part / parts; line < count * (part + 1) / parts; ++line)
            _mm_prefetch(reinterpret_cast<const char *>(from + line * 64), _MM_HINT_T1);
    };
    lines(m.tileCodes + first * tileBytes, (end - first) * tileBytes);
    for (const float *values : {m.tileScales, m.tileBiases})
        lines(reinterpret_cast<const std::uint8_t *>(values) + first * valueBytes, (end - first) * valueBytes);
}

// Rows [rowBegin, rowEnd) kWideTiles tiles at a time: those laid out (while
// the next ones' packed rows are fetched), then times each block of positions
// in [positionBegin, positionEnd), a last block of fewer positions by a
// kernel of its own count. Where the matrix keeps its tiles and rowBegin
// starts one, the kept tiles are read instead (the next run's fetched in
// shares while a run is multiplied): the same codes and values, so the same
// results.
template <int Bits>
QUILLO_AVX512 void packedBlockRowsWide(const PackedMatrix &m, const PackedInputs &in, std::int64_t rowBegin,
                                       std::int64_t rowEnd, std::int64_t positionBegin, std::int64_t positionEnd,
                                       float *y, std::int64_t ldy)
{
    const std::int64_t rows = rowEnd - rowBegin, groups = m.columns / m.groupSize;
    const std::int64_t tiles = (rows + kTileRows - 1) / kTileRows;
    const std::int64_t tileValues = kTileRows * groups;
    const std::int64_t firstBlock = positionBegin / kBlockPositions;
    const std::int64_t blocks = (positionEnd - 1) / kBlockPositions + 1 - firstBlock;
    const bool kept = m.tileCodes != nullptr && rowBegin % kTileRows == 0;
    // 4-bit rows are laid out as the kept tiles are, two chunks to a line.
    const bool nibbles = Bits == 4 && (kept || m.columns % 128 == 0);
    const std::int64_t tileBytes = nibbles ? blockTileBytes(m) : kTileRows * m.columns;
    const std::int64_t laidOut = kept ? 0 : kWideTiles;
    thread_local std::vector<std::uint8_t> codes;
    thread_local std::vector<float> values;
    codes.resize(static_cast<std::size_t>(laidOut * tileBytes));
    values.resize(static_cast<std::size_t>(2 * laidOut * tileValues + 2 * laidOut / kWideTiles * tileValues +
                                           blocks * groups * kBlockPositions));
    float *scales = values.data(), *biases = scales + laidOut * tileValues;
    float *rowValues = biases + laidOut * tileValues;
    float *residuals = rowValues + 2 * laidOut / kWideTiles * tileValues;
    // The residual correction's inputs times the codes' middle, once per
    // call: each block's in the first run, once the block is quantised.
    constexpr float kMiddle = static_cast<float>((1 << Bits) - 1) / 2.0f;
    const float *residual = in.residual.data() + firstBlock * groups * kBlockPositions;

    const bool profiling = prefillProfiling();
    WideTile a;
    a.codes = codes.data();
    a.tileBytes = tileBytes;
    a.scales = scales;
    a.biases = biases;
    a.tileValues = tileValues;
    a.groups = groups;
    a.chunksPerGroup = m.groupSize / 4;
    a.ldy = ldy;
    // The tiles in runs as even as runs of at most kWideTiles allow (four
    // tiles as two pairs rather than three and one alone, whose broadcasts
    // would each feed a single product).
    const std::int64_t runs = (tiles + kWideTiles - 1) / kWideTiles;
    auto runTiles = [&](std::int64_t run) { return tiles / runs + (run < tiles % runs ? 1 : 0); };
    const std::int64_t firstTile = rowBegin / kTileRows;
    if (!kept)
        prefetchRows(m, rowBegin, std::min(rowEnd, rowBegin + runTiles(0) * kTileRows));
    for (std::int64_t run = 0, t = 0; run < runs; t += runTiles(run), ++run) {
        const int here = static_cast<int>(runTiles(run));
        const std::int64_t laying = profiling ? prefillProfileNanoseconds() : 0;
        if (kept) {
            a.codes = m.tileCodes + (firstTile + t) * a.tileBytes;
            a.scales = m.tileScales + (firstTile + t) * tileValues;
            a.biases = m.tileBiases + (firstTile + t) * tileValues;
        } else {
            for (int i = 0; i < here; ++i)
                tileWithValues<Bits>(m, rowBegin + (t + i) * kTileRows, rowEnd, codes.data() + i * tileBytes,
                                     scales + i * tileValues, biases + i * tileValues, rowValues, nibbles);
            if (run + 1 < runs)
                prefetchRows(m, rowBegin + (t + here) * kTileRows,
                             std::min(rowEnd, rowBegin + (t + here + runTiles(run + 1)) * kTileRows));
        }
        const std::int64_t multiplying = profiling ? prefillProfileNanoseconds() : 0;
        if (profiling) {
            recordBlockWork(BlockWork::Layout, multiplying - laying);
            recordTileCall(here);
        }
        a.valid = static_cast<int>(std::min(kTileRows, rows - (t + here - 1) * kTileRows));
        for (std::int64_t p = positionBegin; p < positionEnd; p += kBlockPositions) {
            const std::int64_t block = p / kBlockPositions;
            const std::int64_t at = block * groups * kBlockPositions;
            a.q = in.q.data() + block * kBlockPositions * m.columns;
            a.xScale = in.scale.data() + at;
            a.xSum = in.sum.data() + at;
            a.xResidual = residuals + (block - firstBlock) * groups * kBlockPositions;
            a.y = y + (p - positionBegin) * ldy + t * kTileRows;
            if (run == 0) {
                awaitBlocks(in, block, block + 1);
                const std::int64_t from = (block - firstBlock) * groups * kBlockPositions;
                for (std::int64_t i = from; i < from + groups * kBlockPositions; ++i)
                    residuals[i] = kMiddle * residual[i];
            }
            if (kept && run + 1 < runs)
                prefetchTiles(m, firstTile + t + here, firstTile + t + here + runTiles(run + 1), block - firstBlock,
                              blocks);
            wideTileKernel(here, std::min(kBlockPositions, positionEnd - p), nibbles)(a);
        }
        if (profiling)
            recordBlockWork(BlockWork::Tiles, prefillProfileNanoseconds() - multiplying);
    }
}
#pragma GCC diagnostic pop

template <int Bits>
QUILLO_VNNI void packedBlockVector(const PackedMatrix &m, const PackedInputs &in, std::int64_t rowBegin,
                                   std::int64_t rowEnd, std::int64_t positionBegin, std::int64_t positionEnd, float *y,
                                   std::int64_t ldy)
{
    if (haveWideVectors())
        return packedBlockRowsWide<Bits>(m, in, rowBegin, rowEnd, positionBegin, positionEnd, y, ldy);
    awaitBlocks(in, positionBegin / kBlockPositions, (positionEnd + kBlockPositions - 1) / kBlockPositions);
    const std::int64_t groups = m.columns / m.groupSize, rows = rowEnd - rowBegin;
    // The rows unpacked once, then multiplied with every block of positions.
    thread_local std::vector<std::uint8_t> codes;
    thread_local std::vector<float> values;
    codes.resize(static_cast<std::size_t>(rows * m.columns));
    values.resize(static_cast<std::size_t>(2 * rows * groups));
    unpackRows<Bits>(m, rowBegin, rowEnd, codes.data());
    float *scales = values.data(), *biases = scales + rows * groups;
    loadScalesAvx2(m.scales, m.scaleType, rowBegin * groups, rows * groups, scales);
    loadScalesAvx2(m.biases, m.scaleType, rowBegin * groups, rows * groups, biases);
    constexpr float kMiddle = static_cast<float>((1 << Bits) - 1) / 2.0f;
    switch (dotForm()) {
    case kVex:
        return packedBlockRows<kVex, false, 0>(codes.data(), scales, biases, kMiddle, rows, m.columns, m.groupSize, in,
                                               positionBegin, positionEnd, y, ldy);
    case kEvex:
        return packedBlockRows<kEvex, false, 0>(codes.data(), scales, biases, kMiddle, rows, m.columns, m.groupSize, in,
                                                positionBegin, positionEnd, y, ldy);
    default: break;
    }
    constexpr int kSpan = Bits == 6 ? 2 : 8;
    packedBlockRows<kPairs, Bits == 8, kSpan>(codes.data(), scales, biases, kMiddle, rows, m.columns, m.groupSize, in,
                                      positionBegin, positionEnd, y, ldy);
}

// 4-bit codes in groups of 64 with 512-bit registers: two groups a step,
// their codes split into nibbles at once, one product for both groups' even
// elements and one for their odd ones (the input laid out to match by
// preparePackedInput), each group's sums scaled in its half of the register.
// Groups past the last whole run of eight take the 256-bit steps.
// This compiler's AVX-512 headers fill the lanes an operation leaves alone
// from an undefined value, which its flow analysis then reports as used
// uninitialised; nothing here reads such lanes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <ScaleType Type>
QUILLO_AVX512 void packedMatvecWide4(const PackedMatrix &m, const PackedInput &in, std::int64_t begin, std::int64_t end,
                                     float *y)
{
    const std::int64_t groups = m.columns / 64;
    const std::int64_t runs = groups / 8;
    const float *xScale = in.scale.data();
    const float *xSum = in.sum.data();
    const float *xResidual = in.residual.data();
    constexpr float kMiddle = 7.5f;
    const __m256 middle = _mm256_set1_ps(kMiddle);
    const __m512i mask = _mm512_set1_epi8(0x0f);
    const __m512i halves[4] = {_mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
                               _mm512_set_epi32(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2),
                               _mm512_set_epi32(5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4),
                               _mm512_set_epi32(7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6)};
    const PackedPrefetch prefetch(m);
    for (std::int64_t r = begin; r < end; ++r) {
        prefetch(m, r);
        const std::uint8_t *p = m.codes + r * m.rowBytes;
        const std::int8_t *q = in.q.data();
        const std::int64_t first = r * groups;
        __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0;
        // The biases' and the input's rounding terms of every group, in one sum.
        __m256 extra = _mm256_setzero_ps();
        for (std::int64_t run = 0; run < runs; ++run) {
            const std::int64_t g = run * 8;
            const __m256 s = eightScales(m.scales, Type, first + g);
            extra = _mm256_fmadd_ps(eightScales(m.biases, Type, first + g), _mm256_loadu_ps(xSum + g), extra);
            extra = _mm256_fmadd_ps(s, _mm256_mul_ps(middle, _mm256_loadu_ps(xResidual + g)), extra);
            const __m512 combined = _mm512_maskz_broadcast_f32x8(0xffff, _mm256_mul_ps(s, _mm256_loadu_ps(xScale + g)));
            for (int j = 0; j < 4; ++j) {
                const __m512i v = _mm512_loadu_si512(p);
                const __m512i lo = _mm512_and_si512(v, mask), hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), mask);
                __m512i d = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, _mm512_loadu_si512(q));
                d = _mm512_dpbusd_epi32(d, hi, _mm512_loadu_si512(q + 64));
                // (the masked forms, whose other lanes are zeros, keep the compiler from
                // warning about the unmasked forms' undefined lanes)
                const __m512 scale = _mm512_maskz_permutexvar_ps(0xffff, halves[j], combined);
                const __m512 sums = _mm512_maskz_cvtepi32_ps(0xffff, d);
                if (j % 2 == 0)
                    acc0 = _mm512_fmadd_ps(sums, scale, acc0);
                else
                    acc1 = _mm512_fmadd_ps(sums, scale, acc1);
                p += 64;
                q += 128;
            }
        }
        float tail = 0;
        for (std::int64_t g = runs * 8; g < groups; ++g) {
            const float s = scaleAt(m.scales, Type, first + g);
            tail += scaleAt(m.biases, Type, first + g) * xSum[g] + kMiddle * s * xResidual[g];
            extra = _mm256_fmadd_ps(_mm256_cvtepi32_ps(groupDot<4, kEvex>(p, 2, q, nullptr)), _mm256_set1_ps(s * xScale[g]),
                                    extra);
            p += 32;
            q += 64;
        }
        const __m512 both = _mm512_add_ps(acc0, acc1);
        const __m256 folded = _mm256_add_ps(_mm512_castps512_ps256(both), _mm512_maskz_extractf32x8_ps(0xff, both, 1));
        y[r - begin] = horizontalSum(_mm256_add_ps(folded, extra)) + tail;
    }
}

#define QUILLO_AVX512_VBMI                                                                                        \
    __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx512vbmi")))

// Two 6-bit units (48 bytes, 64 codes) as unitCodes<6, false> unpacks each
// (each three bytes' four codes, bits 0-5, 6-11, 12-17 and 18-23, into four
// bytes in that order; the first unit in the low 256 bits): a byte permute
// puts each two triplets of bytes into a 64-bit lane of their own, and a
// multishift takes each code's eight bits from its offset in the lane.
struct SixBitUnpack {
    alignas(64) std::uint8_t index[64];
    alignas(64) std::uint8_t shifts[64];
    constexpr SixBitUnpack() : index{}, shifts{}
    {
        for (int lane = 0; lane < 8; ++lane)
            for (int j = 0; j < 8; ++j) {
                index[lane * 8 + j] = static_cast<std::uint8_t>(lane / 4 * 24 + lane % 4 * 6 + std::min(j, 5));
                shifts[lane * 8 + j] = static_cast<std::uint8_t>(6 * j);
            }
    }
};
constexpr SixBitUnpack kSixBitUnpack;

struct SixBitRegisters {
    __m512i index, shifts, mask;
};

QUILLO_AVX512_VBMI inline __m512i twoUnits6(const std::uint8_t *p, const SixBitRegisters &r)
{
    const __m512i v = _mm512_permutexvar_epi8(r.index, _mm512_maskz_loadu_epi8(0xffffffffffffULL, p));
    return _mm512_and_si512(_mm512_multishift_epi64_epi8(r.shifts, v), r.mask);
}

// groupDot<6, ...> of a group of an even number of units, two units per
// product: the same integer sums (the units' halves added at the end).
QUILLO_AVX512_VBMI inline __m256i groupDot6Wide(const std::uint8_t *p, std::int64_t units, const std::int8_t *q,
                                               const SixBitRegisters &index)
{
    __m512i d = _mm512_setzero_si512();
    for (std::int64_t u = 0; u < units; u += 2) {
        d = _mm512_dpbusd_epi32(d, twoUnits6(p, index), _mm512_loadu_si512(q));
        p += 48;
        q += 64;
    }
    return _mm256_add_epi32(_mm512_castsi512_si256(d), _mm512_extracti64x4_epi64(d, 1));
}

// packedMatvecVector<6, ...> for groups of 64 or 128 with the codes unpacked
// two units at a time by byte permutes: the same operations on the same sums,
// so the same results to the bit.
QUILLO_AVX512_VBMI void packedMatvecWide6(const PackedMatrix &m, const PackedInput &in, std::int64_t begin,
                                          std::int64_t end, float *y)
{
    const std::int64_t groups = m.columns / m.groupSize;
    const std::int64_t units = m.groupSize / 32;
    const std::int64_t groupBytes = m.groupSize * 6 / 8;
    const float *xScale = in.scale.data();
    const float *xSum = in.sum.data();
    const float *xResidual = in.residual.data();
    constexpr float kMiddle = 63.0f / 2.0f;
    const SixBitRegisters index{_mm512_load_si512(kSixBitUnpack.index), _mm512_load_si512(kSixBitUnpack.shifts),
                                _mm512_set1_epi8(0x3f)};
    const PackedPrefetch prefetch(m);
    for (std::int64_t r = begin; r < end; ++r) {
        prefetch(m, r);
        const std::uint8_t *p = m.codes + r * m.rowBytes;
        const std::int8_t *q = in.q.data();
        const std::int64_t first = r * groups;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
        __m256 biasAcc = _mm256_setzero_ps(), residualAcc = _mm256_setzero_ps();
        std::int64_t g = 0;
        for (; g + 8 <= groups; g += 8) {
            const __m256 s = eightScales(m.scales, m.scaleType, first + g);
            biasAcc = _mm256_fmadd_ps(eightScales(m.biases, m.scaleType, first + g), _mm256_loadu_ps(xSum + g), biasAcc);
            residualAcc = _mm256_fmadd_ps(s, _mm256_loadu_ps(xResidual + g), residualAcc);
            alignas(32) float combined[8];
            _mm256_store_ps(combined, _mm256_mul_ps(s, _mm256_loadu_ps(xScale + g)));
            for (int j = 0; j < 8; j += 4) {
                const std::int64_t n = m.groupSize;
                const __m256i d0 = groupDot6Wide(p, units, q, index);
                const __m256i d1 = groupDot6Wide(p + groupBytes, units, q + n, index);
                const __m256i d2 = groupDot6Wide(p + 2 * groupBytes, units, q + 2 * n, index);
                const __m256i d3 = groupDot6Wide(p + 3 * groupBytes, units, q + 3 * n, index);
                acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d0), _mm256_broadcast_ss(combined + j), acc0);
                acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d1), _mm256_broadcast_ss(combined + j + 1), acc1);
                acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d2), _mm256_broadcast_ss(combined + j + 2), acc0);
                acc1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(d3), _mm256_broadcast_ss(combined + j + 3), acc1);
                p += 4 * groupBytes;
                q += 4 * n;
            }
        }
        float tail = 0;
        for (; g < groups; ++g) {
            const float s = scaleAt(m.scales, m.scaleType, first + g);
            tail += scaleAt(m.biases, m.scaleType, first + g) * xSum[g] + kMiddle * s * xResidual[g];
            acc0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(groupDot6Wide(p, units, q, index)), _mm256_set1_ps(s * xScale[g]),
                                   acc0);
            p += groupBytes;
            q += m.groupSize;
        }
        const __m256 all = _mm256_fmadd_ps(_mm256_set1_ps(kMiddle), residualAcc, _mm256_add_ps(biasAcc, _mm256_add_ps(acc0, acc1)));
        y[r - begin] = horizontalSum(all) + tail;
    }
}

#pragma GCC diagnostic pop

// The pairs of groups of each whole run of eight in the 512-bit kernel's
// order: [evens of group g, of g + 1, odds of g, of g + 1] from
// [evens g, odds g, evens g + 1, odds g + 1] (32 bytes each).
QUILLO_AVX2 void widenPairs(std::int8_t *q, std::int64_t groups)
{
    for (std::int64_t g = 0; g + 2 <= groups / 8 * 8; g += 2) {
        std::int8_t *at = q + g * 64;
        const __m256i oddsFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        const __m256i evensSecond = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 64));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 32), evensSecond);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 64), oddsFirst);
    }
}

template <int Bits>
QUILLO_AVX2 void dequantizeRowsVector(const PackedMatrix &m, std::int64_t begin, std::int64_t end, float *out)
{
    const std::int64_t groups = m.columns / m.groupSize;
    const std::int64_t unitsPerGroup = m.groupSize / 32;
    constexpr std::int64_t unitBytes = 32 * Bits / 8;
    thread_local std::vector<float> scales, biases;
    scales.resize(static_cast<std::size_t>(groups));
    biases.resize(static_cast<std::size_t>(groups));
    for (std::int64_t r = begin; r < end; ++r) {
        const std::uint8_t *p = m.codes + r * m.rowBytes;
        loadScalesAvx2(m.scales, m.scaleType, r * groups, groups, scales.data());
        loadScalesAvx2(m.biases, m.scaleType, r * groups, groups, biases.data());
        float *o = out + (r - begin) * m.columns;
        for (std::int64_t g = 0; g < groups; ++g) {
            const __m256 s = _mm256_set1_ps(scales[static_cast<std::size_t>(g)]);
            const __m256 b = _mm256_set1_ps(biases[static_cast<std::size_t>(g)]);
            for (std::int64_t u = 0; u < unitsPerGroup; ++u) {
                const __m256i codes = unitCodes<Bits, true>(p);
                const __m128i lo = _mm256_castsi256_si128(codes), hi = _mm256_extracti128_si256(codes, 1);
                const __m128i parts[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
                for (int k = 0; k < 4; ++k) {
                    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(parts[k]));
                    // scale * code + bias with two roundings, as dequantize()
                    // computes it: the empty statement keeps the compiler from
                    // fusing the product into the sum.
                    __m256 scaled = _mm256_mul_ps(s, v);
                    __asm__("" : "+x"(scaled));
                    _mm256_storeu_ps(o + 8 * k, _mm256_add_ps(scaled, b));
                }
                p += unitBytes;
                o += 32;
            }
        }
    }
}

// One group of the input quantised to 8 bits (codes = round(v / scale),
// scale = max |v| / 127), written in the kernels' element order; returns the
// group's scale, float sum and code sum. The same values as the portable loop.
struct GroupCodes {
    float scale = 0, sum = 0;
    std::int64_t codeSum = 0;
};
// 4-bit codes are read two units at a time by the matrix-vector kernel: each
// pair of units' inputs [evens 0, odds 0, evens 1, odds 1] becomes
// [evens 0, evens 1, odds 0, odds 1], as the pair's nibbles come out.
QUILLO_AVX2 void pairUnitsAvx2(std::int8_t *q, std::int64_t groupSize)
{
    for (std::int64_t u = 0; u + 64 <= groupSize; u += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + u));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + u + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + u), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + u + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
}

QUILLO_AVX2 GroupCodes quantizeGroupAvx2(const float *v, std::int64_t groupSize, bool oddsAfterEvens, std::int8_t *q,
                                         std::int16_t *q16)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    __m256 top = _mm256_setzero_ps(), total = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < groupSize; i += 8) {
        const __m256 x = _mm256_loadu_ps(v + i);
        top = _mm256_max_ps(top, _mm256_andnot_ps(signBit, x));
        total = _mm256_add_ps(total, x);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    float amax = 0;
    for (float l : lanes)
        amax = std::max(amax, l);
    GroupCodes g;
    g.sum = horizontalSum(total);
    g.scale = amax / 127.0f;
    const __m256 inverse = _mm256_set1_ps(g.scale > 0 ? 1.0f / g.scale : 0.0f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Within each 128-bit lane: the even bytes, then the odd ones.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, //
                                           0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    __m256i codeTotal = _mm256_setzero_si256();
    for (std::int64_t u = 0; u < groupSize; u += 32) {
        __m256i c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(v + u + 8 * k), inverse));
            c[k] = _mm256_max_epi32(_mm256_min_epi32(c[k], _mm256_set1_epi32(127)), _mm256_set1_epi32(-127));
            codeTotal = _mm256_add_epi32(codeTotal, c[k]);
        }
        __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(c[0], c[1]), _mm256_packs_epi32(c[2], c[3]));
        bytes = _mm256_permutevar8x32_epi32(bytes, order); // natural order
        if (oddsAfterEvens) {
            // [e0-7 o0-7 | e8-15 o8-15] by quads, then the evens together.
            bytes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, split), _MM_SHUFFLE(3, 1, 2, 0));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + u), bytes);
        if (q16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q16 + u), _mm256_cvtepi8_epi16(_mm256_castsi256_si128(bytes)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(q16 + u + 16),
                                _mm256_cvtepi8_epi16(_mm256_extracti128_si256(bytes, 1)));
        }
    }
    alignas(32) std::int32_t sums[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(sums), codeTotal);
    for (std::int32_t s : sums)
        g.codeSum += s;
    return g;
}

// Positions [begin, end) of the several positions' input quantised as
// preparePackedInput quantises one (the same values), each group's codes
// then moved four at a time into their position's slot of its block.
QUILLO_AVX2 void quantisePositionsAvx2(PackedInputs &in, std::int64_t begin, std::int64_t end)
{
    const std::int64_t groups = in.columns / in.groupSize;
    alignas(32) std::int8_t codes[128];
    for (std::int64_t p = begin; p < end; ++p) {
        const std::int64_t block = p / kBlockPositions, slot = p % kBlockPositions;
        std::int8_t *q = in.q.data() + block * kBlockPositions * in.columns + 4 * slot;
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t first = g * in.groupSize;
            const GroupCodes c = quantizeGroupAvx2(in.x + p * in.columns + first, in.groupSize, false, codes, nullptr);
            for (std::int64_t i = 0; i < in.groupSize; i += 4)
                std::memcpy(q + (first + i) * kBlockPositions, codes + i, 4);
            const auto values = static_cast<std::size_t>((block * groups + g) * kBlockPositions + slot);
            in.scale[values] = c.scale;
            in.sum[values] = c.sum;
            in.residual[values] = c.sum - c.scale * static_cast<float>(c.codeSum);
        }
    }
}

#endif // QUILLO_X86

void dequantizeRowsPortable(const PackedMatrix &m, std::int64_t begin, std::int64_t end, float *out)
{
    const std::int64_t groups = m.columns / m.groupSize;
    for (std::int64_t r = begin; r < end; ++r) {
        const std::uint8_t *row = m.codes + r * m.rowBytes;
        float *o = out + (r - begin) * m.columns;
        for (std::int64_t g = 0; g < groups; ++g) {
            const float s = scaleAt(m.scales, m.scaleType, r * groups + g);
            const float b = scaleAt(m.biases, m.scaleType, r * groups + g);
            for (std::int64_t i = g * m.groupSize; i < (g + 1) * m.groupSize; ++i)
                o[i] = s * static_cast<float>(codeAt(row, i, m.bits)) + b;
        }
    }
}

extern "C" void sgemm_(const char *, const char *, const int *, const int *, const int *, const float *, const float *,
                       const int *, const float *, const int *, const float *, float *, const int *);

using Sgemm = void (*)(const char *, const char *, const int *, const int *, const int *, const float *,
                       const float *, const int *, const float *, const int *, const float *, float *, const int *);

Sgemm sgemm()
{
    return &sgemm_;
}

} // namespace

bool packedSupported(int bits, int groupSize)
{
    return (bits == 4 || bits == 6 || bits == 8) && (groupSize == 32 || groupSize == 64 || groupSize == 128);
}

bool vectorKernels()
{
    return useVector();
}

void forcePortableKernels(bool portable)
{
    g_portable.store(portable);
}

void forceKernelsWithoutVnni(bool without)
{
    g_withoutVnni.store(without);
}

void forceKernelsWithoutWideVectors(bool without)
{
    g_withoutWide.store(without);
}

bool wideBlockKernels()
{
    return useVector() && haveWideVectors();
}

std::int64_t blockTileCount(const PackedMatrix &m)
{
    return (m.rows + kBlockTileRows - 1) / kBlockTileRows;
}

std::int64_t blockTileBytes(const PackedMatrix &m)
{
    return kBlockTileRows * m.columns / (m.bits == 4 ? 2 : 1);
}

std::int64_t blockTileValues(const PackedMatrix &m)
{
    return kBlockTileRows * (m.columns / std::max(m.groupSize, 1));
}

bool layOutBlockTiles(const PackedMatrix &m, std::int64_t begin, std::int64_t end, std::uint8_t *codes, float *scales,
                      float *biases)
{
#if QUILLO_X86
    if (!wideBlockKernels() || !packedSupported(m.bits, m.groupSize))
        return false;
    switch (m.bits) {
    case 4: layOutTiles<4>(m, begin, end, codes, scales, biases); return true;
    case 6: layOutTiles<6>(m, begin, end, codes, scales, biases); return true;
    case 8: layOutTiles<8>(m, begin, end, codes, scales, biases); return true;
    default: return false;
    }
#else
    (void)m, (void)begin, (void)end, (void)codes, (void)scales, (void)biases;
    return false;
#endif
}

void forceKernelsWithoutBytePermutes(bool without)
{
    g_withoutPermutes.store(without);
}

void preparePackedInput(const float *x, std::int64_t columns, int bits, int groupSize, PackedInput &out)
{
    const std::int64_t groups = columns / groupSize;
    out.bits = bits;
    out.groupSize = groupSize;
    out.columns = columns;
    out.x.assign(x, x + columns);
    out.q.resize(static_cast<std::size_t>(columns));
    out.scale.resize(static_cast<std::size_t>(groups));
    out.sum.resize(static_cast<std::size_t>(groups));
    out.residual.resize(static_cast<std::size_t>(groups));
    const bool wide = bits == 8 && !haveVnni();
    out.q16.resize(wide ? static_cast<std::size_t>(columns) : 0);
    out.widePairs = false;
#if QUILLO_X86
    if (useVector()) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t at = g * groupSize;
            const GroupCodes c = quantizeGroupAvx2(x + at, groupSize, bits == 4, out.q.data() + at,
                                                   wide ? out.q16.data() + at : nullptr);
            if (bits == 4)
                pairUnitsAvx2(out.q.data() + at, groupSize);
            out.scale[static_cast<std::size_t>(g)] = c.scale;
            out.sum[static_cast<std::size_t>(g)] = c.sum;
            out.residual[static_cast<std::size_t>(g)] = c.sum - c.scale * static_cast<float>(c.codeSum);
        }
        if (bits == 4 && groupSize == 64 && haveWideVectors()) {
            widenPairs(out.q.data(), groups);
            out.widePairs = true;
        }
        return;
    }
#endif
    for (std::int64_t g = 0; g < groups; ++g) {
        const auto i = static_cast<std::size_t>(g);
        quantiseGroup(x + g * groupSize, groupSize, [bits](std::int64_t e) { return inputPosition(e, bits); },
                      out.q.data() + g * groupSize,
                      wide ? out.q16.data() + g * groupSize : nullptr, out.scale[i], out.sum[i], out.residual[i]);
    }
}

void shapePackedInputs(const float *x, std::int64_t positions, std::int64_t columns, int bits, int groupSize,
                       PackedInputs &out)
{
    const std::int64_t groups = columns / groupSize;
    out.bits = bits;
    out.groupSize = groupSize;
    out.columns = columns;
    out.positions = positions;
    out.padded = (positions + kPairPositions - 1) / kPairPositions * kPairPositions;
    out.x = x;
    const auto codes = static_cast<std::size_t>(out.padded * columns);
    const auto values = static_cast<std::size_t>(out.padded * groups);
    out.q.resize(codes);
    out.scale.resize(values);
    out.sum.resize(values);
    out.residual.resize(values);
    // The extra positions of the last blocks count as zero.
    for (std::int64_t p = positions; p < out.padded; ++p) {
        std::int8_t *block = out.q.data() + p / kBlockPositions * kBlockPositions * columns;
        for (std::int64_t i = 0; i < columns; i += 4)
            std::memset(block + i * kBlockPositions + 4 * (p % kBlockPositions), 0, 4);
    }
    for (std::int64_t p = positions; p < out.padded; ++p)
        for (std::int64_t g = 0; g < groups; ++g) {
            const auto i = static_cast<std::size_t>(((p / kBlockPositions) * groups + g) * kBlockPositions + p % kBlockPositions);
            out.scale[i] = out.sum[i] = out.residual[i] = 0.0f;
        }
}

void quantisePackedInputs(PackedInputs &inputs, std::int64_t begin, std::int64_t end)
{
#if QUILLO_X86
    if (haveAvx2())
        return quantisePositionsAvx2(inputs, begin, end);
#endif
    quantisePositions(inputs, begin, end);
}

void packedBlockProduct(const PackedMatrix &m, const PackedInputs &in, std::int64_t rowBegin, std::int64_t rowEnd,
                        std::int64_t positionBegin, std::int64_t positionEnd, float *y, std::int64_t ldy)
{
    if (rowEnd <= rowBegin || positionEnd <= positionBegin)
        return;
#if QUILLO_X86
    if (useVector()) {
        switch (m.bits) {
        case 4: return packedBlockVector<4>(m, in, rowBegin, rowEnd, positionBegin, positionEnd, y, ldy);
        case 6: return packedBlockVector<6>(m, in, rowBegin, rowEnd, positionBegin, positionEnd, y, ldy);
        case 8: return packedBlockVector<8>(m, in, rowBegin, rowEnd, positionBegin, positionEnd, y, ldy);
        default: break;
        }
    }
#endif
    // Portable: the rows expanded into a buffer of the caller's own, then one
    // float32 product with the positions as given.
    awaitBlocks(in, positionBegin / kBlockPositions, (positionEnd + kBlockPositions - 1) / kBlockPositions);
    const std::int64_t k = m.columns, count = rowEnd - rowBegin, positions = positionEnd - positionBegin;
    thread_local std::vector<float> block;
    block.resize(static_cast<std::size_t>(count * k));
    dequantizeRows(m, rowBegin, rowEnd, block.data());
    const float *x = in.x + positionBegin * k;
    if (blasAvailable())
        return gemmNT(positions, count, k, x, k, block.data(), k, y, ldy);
    for (std::int64_t p = 0; p < positions; ++p)
        for (std::int64_t r = 0; r < count; ++r) {
            float s = 0;
            for (std::int64_t i = 0; i < k; ++i)
                s += block[static_cast<std::size_t>(r * k + i)] * x[p * k + i];
            y[p * ldy + r] = s;
        }
}

void packedMatvec(const PackedMatrix &m, const PackedInput &in, std::int64_t begin, std::int64_t end, float *y)
{
#if QUILLO_X86
    if (useVector()) {
        if (in.widePairs && m.bits == 4 && m.groupSize == 64)
            switch (m.scaleType) {
            case ScaleType::F16: return packedMatvecWide4<ScaleType::F16>(m, in, begin, end, y);
            case ScaleType::BF16: return packedMatvecWide4<ScaleType::BF16>(m, in, begin, end, y);
            case ScaleType::F32: return packedMatvecWide4<ScaleType::F32>(m, in, begin, end, y);
            }
        const int form = dotForm();
        if (m.bits == 6 && m.groupSize % 64 == 0 && form != kPairs && haveBytePermutes())
            return packedMatvecWide6(m, in, begin, end, y);
        switch (m.bits) {
        case 4: return matvecWith<4>(form, m, in, begin, end, y);
        case 6: return matvecWith<6>(form, m, in, begin, end, y);
        case 8: return matvecWith<8>(form, m, in, begin, end, y);
        default: break;
        }
    }
#endif
    // Portable: each row expanded, then a float dot product with the input as given.
    thread_local std::vector<float> row;
    row.resize(static_cast<std::size_t>(m.columns));
    for (std::int64_t r = begin; r < end; ++r) {
        dequantizeRowsPortable(m, r, r + 1, row.data());
        float s = 0;
        for (std::int64_t k = 0; k < m.columns; ++k)
            s += row[static_cast<std::size_t>(k)] * in.x[static_cast<std::size_t>(k)];
        y[r - begin] = s;
    }
}

void dequantizeRows(const PackedMatrix &m, std::int64_t begin, std::int64_t end, float *out)
{
#if QUILLO_X86
    if (useVector()) {
        switch (m.bits) {
        case 4: return dequantizeRowsVector<4>(m, begin, end, out);
        case 6: return dequantizeRowsVector<6>(m, begin, end, out);
        case 8: return dequantizeRowsVector<8>(m, begin, end, out);
        default: break;
        }
    }
#endif
    dequantizeRowsPortable(m, begin, end, out);
}

void floatMatvec(const float *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end, float *y)
{
    rowwise::dots(w, columns, x, begin, end, y);
}

bool blasAvailable()
{
    return sgemm() != nullptr;
}

void gemmNT(std::int64_t m, std::int64_t n, std::int64_t k, const float *x, std::int64_t ldx, const float *w,
            std::int64_t ldw, float *y, std::int64_t ldy)
{
    // Column-major: Y^T [n, m] = W [n, k] (stored as its transpose) times X^T [k, m].
    const int M = static_cast<int>(n), N = static_cast<int>(m), K = static_cast<int>(k);
    const int lda = static_cast<int>(ldw), ldb = static_cast<int>(ldx), ldc = static_cast<int>(ldy);
    const float one = 1.0f, zero = 0.0f;
    sgemm()("T", "N", &M, &N, &K, &one, w, &lda, x, &ldb, &zero, y, &ldc);
}

void gemmNN(std::int64_t o, std::int64_t l, std::int64_t k, const float *w, std::int64_t ldw, const float *b,
            std::int64_t ldb, float *c, std::int64_t ldc)
{
    // Column-major: C^T [l, o] = B^T [l, k] times W^T [k, o].
    const int M = static_cast<int>(l), N = static_cast<int>(o), K = static_cast<int>(k);
    const int lda = static_cast<int>(ldb), ldbw = static_cast<int>(ldw), ldcc = static_cast<int>(ldc);
    const float one = 1.0f, zero = 0.0f;
    sgemm()("N", "N", &M, &N, &K, &one, b, &lda, w, &ldbw, &zero, c, &ldcc);
}

void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, const float *a, std::int64_t lda,
          const float *b, std::int64_t ldb, float *c, std::int64_t ldc)
{
    // Column-major: C^T [n, m] = op(B)^T times op(A)^T, each operand read as stored.
    const int M = static_cast<int>(n), N = static_cast<int>(m), K = static_cast<int>(k);
    const int la = static_cast<int>(ldb), lb = static_cast<int>(lda), lc = static_cast<int>(ldc);
    const float one = 1.0f, zero = 0.0f;
    sgemm()(transB ? "T" : "N", transA ? "T" : "N", &M, &N, &K, &one, b, &la, a, &lb, &zero, c, &lc);
}

} // namespace quillo::asr::kernels

/*
 * Measures how many multiply-adds per second the machine reaches when every worker of the shared
 * pool runs the same product at once. Each public function prepares its inputs, wraps one call of
 * a product in a callback and hands it to rate(), which repeats the callback on the workers and
 * divides the work by the shortest time. For the 8-bit peak the callback runs twelve register-only
 * chains of one instruction, and the instruction sets are checked before a chain that needs them
 * is called. The packed and BLAS peaks run the real kernels on random matrices built once, outside
 * the timing, and read by all workers, while each thread writes to an output buffer of its own.
 */
#include "ComputePeaks.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/Tensor.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Multiply-adds per second of `call` (doing `work` multiply-adds) run
// back to back on every worker at once: the best of three jobs of about
// 100 ms each.
double rate(double work, const std::function<void(std::vector<float> &)> &call)
{
    // The output buffer is thread_local, so it outlives a job and is shared by all the products
    // measured on that thread. Each callback therefore resizes it itself; once the size is
    // reached, the resize allocates nothing during the timed repetitions.
    WorkerPool &pool = WorkerPool::shared();
    const int workers = pool.threads();
    auto job = [&](int reps) {
        const Clock::time_point start = Clock::now();
        pool.run(workers, [&](std::int64_t) {
            thread_local std::vector<float> out;
            for (int i = 0; i < reps; ++i)
                call(out);
        });
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    (void)job(4); // warms the caches and the workers
    // The floor of 1e-7 s keeps the division below finite and limits a job to 1,000,000
    // repetitions. A call of 50 microseconds gives 0.1 / 0.00005 = 2000 repetitions, and one
    // longer than 100 ms still runs once.
    const double once = std::max(job(16) / 16.0, 1e-7);
    const int reps = std::max(1, static_cast<int>(0.1 / once));
    double best = 1e300;
    for (int run = 0; run < 3; ++run)
        best = std::min(best, job(reps));
    // Every worker does all the repetitions, so the work of a job is work * reps * workers. The
    // shortest of the three times is the one least disturbed by other load.
    return work * reps * workers / best;
}

// Twelve independent chains of byte products over inputs held in registers,
// `steps` rounds of them: the instruction's own throughput, nothing loaded.
// Each product is one assembly instruction on its chain's register, so the
// compiler can neither lift it out of the loop nor keep the chains in memory.
constexpr int kSteps = 2000, kChains = 12;

// One round: Op on each of the twelve chains.
template <class V, class Op>
[[gnu::always_inline]] inline void round12(V &c0, V &c1, V &c2, V &c3, V &c4, V &c5, V &c6, V &c7, V &c8, V &c9, V &c10,
                                           V &c11, Op op)
{
    // The twelve operations depend on different registers, so the processor can overlap them; a
    // single chain would measure the instruction's latency instead. Twelve chains, two inputs and
    // one temporary also fit in the sixteen registers that AVX2 code can name.
    op(c0), op(c1), op(c2), op(c3), op(c4), op(c5), op(c6), op(c7), op(c8), op(c9), op(c10), op(c11);
}

// The pairs of byte products summed into 16 bits, each added to its chain
// (what the AVX2 block kernels do between their widenings).
__attribute__((target("avx2"), noinline)) std::int64_t pairChains(int steps)
{
    // The first factor is read as unsigned bytes and the second as signed ones, so each 16-bit
    // lane gains 2 * 3 * -5 = -30 a round. After 2000 rounds that is -60000, which wraps in 16
    // bits; only the time matters, not the sum.
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0, c8 = c0,
            c9 = c0, c10 = c0, c11 = c0;
    for (int s = 0; s < steps; ++s)
        round12(c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, [&](__m256i &c) {
            // The temporary is written before the last operand is read, so it is marked
            // early-clobber and gets a register of its own.
            __m256i t;
            __asm__("vpmaddubsw %[b], %[a], %[t]\n\tvpaddw %[t], %[c], %[c]"
                    : [c] "+x"(c), [t] "=&x"(t)
                    : [a] "x"(a), [b] "x"(b));
        });
    // All twelve chains go into the returned value, so none of them is a dead result.
    const __m256i t = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(c0, c1), _mm256_add_epi16(c2, c3)),
                         _mm256_add_epi16(_mm256_add_epi16(c4, c5), _mm256_add_epi16(c6, c7))),
        _mm256_add_epi16(_mm256_add_epi16(c8, c9), _mm256_add_epi16(c10, c11)));
    return _mm256_extract_epi16(t, 0);
}

// The same 256-bit instruction in its two encodings: Evex picks the AVX-512 form, otherwise the
// AVX-VNNI one. The function is compiled for AVX2 only and the instruction is hidden in the
// assembly text, so the caller must check that the processor has the chosen form.
template <bool Evex>
__attribute__((target("avx2"), noinline)) std::int64_t vnniChains(int steps)
{
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0, c8 = c0,
            c9 = c0, c10 = c0, c11 = c0;
    for (int s = 0; s < steps; ++s)
        round12(c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, [&](__m256i &c) {
            // The prefix forces the encoding, and its braces are escaped because plain ones
            // separate dialects in an assembly template. The x constraint keeps to the first
            // sixteen registers, the only ones the VEX form can name.
            if constexpr (Evex)
                __asm__("%{evex%} vpdpbusd %[b], %[a], %[c]" : [c] "+x"(c) : [a] "x"(a), [b] "x"(b));
            else
                __asm__("%{vex%} vpdpbusd %[b], %[a], %[c]" : [c] "+x"(c) : [a] "x"(a), [b] "x"(b));
        });
    const __m256i t = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(c0, c1), _mm256_add_epi32(c2, c3)),
                         _mm256_add_epi32(_mm256_add_epi32(c4, c5), _mm256_add_epi32(c6, c7))),
        _mm256_add_epi32(_mm256_add_epi32(c8, c9), _mm256_add_epi32(c10, c11)));
    return _mm256_extract_epi32(t, 0);
}

// Sixty-four byte products per instruction instead of 32. The v constraint lets the compiler use
// all 32 registers of AVX-512.
__attribute__((target("avx512f,avx512bw,avx512vnni"), noinline)) std::int64_t wideVnniChains(int steps)
{
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
    __m512i c0 = _mm512_setzero_si512(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0, c8 = c0,
            c9 = c0, c10 = c0, c11 = c0;
    for (int s = 0; s < steps; ++s)
        round12(c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, [&](__m512i &c) {
            __asm__("vpdpbusd %[b], %[a], %[c]" : [c] "+v"(c) : [a] "v"(a), [b] "v"(b));
        });
    const __m512i t = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(c0, c1), _mm512_add_epi32(c2, c3)),
                         _mm512_add_epi32(_mm512_add_epi32(c4, c5), _mm512_add_epi32(c6, c7))),
        _mm512_add_epi32(_mm512_add_epi32(c8, c9), _mm512_add_epi32(c10, c11)));
    // The aligned store needs a 64-byte boundary.
    alignas(64) std::int32_t lanes[16];
    _mm512_store_si512(lanes, t);
    return lanes[0];
}

// Call this only after the AVX2 check has passed: AVX2 is itself reported in leaf 7, so the leaf
// exists then, and that check also covers the operating system's support for the 256-bit
// registers.
bool hasAvxVnni()
{
    // CPUID leaf 7, sub-leaf 1, EAX bit 4.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(1));
    return (a & (1u << 4)) != 0;
}

} // namespace

DotPeak dotProductPeak()
{
    DotPeak best;
    // Measures one form, appends it to the list and keeps it if it is strictly faster than the
    // best so far. A call with 32 products per step counts 32 * 2000 * 12 = 768,000 multiply-adds.
    auto consider = [&](const char *form, double macsPerStep, std::int64_t (*chains)(int)) {
        const double r = rate(macsPerStep * kSteps * kChains, [&](std::vector<float> &out) {
            out.resize(1);
            out[0] = static_cast<float>(chains(kSteps));
        });
        best.forms += std::string(best.forms.empty() ? "" : ", ") + form + " " + std::to_string(std::lround(r / 1e9)) + " G";
        if (r > best.rate) {
            best.rate = r;
            best.form = form;
        }
    };
    // Without AVX2 the result keeps a rate of 0 and empty strings.
    if (!__builtin_cpu_supports("avx2"))
        return best;
    consider("AVX2 vpmaddubsw", 32, pairChains);
    if (hasAvxVnni())
        consider("AVX-VNNI vpdpbusd, 256 bits", 32, vnniChains<false>);
    const bool avx512Vnni = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vnni");
    // The 256-bit EVEX form needs AVX512VL besides VNNI; the 512-bit one below does not.
    if (avx512Vnni && __builtin_cpu_supports("avx512vl"))
        consider("AVX-512 VNNI vpdpbusd, 256 bits", 32, vnniChains<true>);
    if (avx512Vnni)
        consider("AVX-512 VNNI vpdpbusd, 512 bits", 64, wideVnniChains);
    return best;
}

double packedPeak(int bits)
{
    // One call counts 256 * 1024 * 64 = 16,777,216 multiply-adds, and each row is split into 1024
    // / 64 = 16 groups.
    constexpr std::int64_t kRows = 256, kColumns = 1024, kPositions = 64, kGroup = 64;
    manual_seed(1);
    const QuantizedMatrix q = quantize(randn({kRows, kColumns}), {QuantizationMode::Affine, kGroup, bits});
    const kernels::PackedMatrix view = packedMatrixView(q);
    const Tensor x = randn({kPositions, kColumns});
    kernels::PackedInputs in;
    // The inputs are shaped and then quantised here, before rate() starts, so the figure covers
    // the block product alone.
    kernels::shapePackedInputs(x.data_ptr<float>(), kPositions, kColumns, bits, static_cast<int>(kGroup), in);
    kernels::quantisePackedInputs(in, 0, kPositions);
    return rate(static_cast<double>(kRows * kColumns * kPositions), [&](std::vector<float> &out) {
        out.resize(static_cast<std::size_t>(kRows * kPositions));
        kernels::packedBlockProduct(view, in, 0, kRows, 0, kPositions, out.data(), kRows);
    });
}

double blasPeak()
{
    // A rate of 0 tells the caller that there is no BLAS to measure.
    if (!kernels::blasAvailable())
        return 0;
    constexpr std::int64_t kPositions = 64, kRows = 256, kColumns = 256;
    manual_seed(2);
    const Tensor x = randn({kPositions, kColumns}), w = randn({kRows, kColumns});
    return rate(static_cast<double>(kRows * kColumns * kPositions), [&](std::vector<float> &out) {
        out.resize(static_cast<std::size_t>(kRows * kPositions));
        kernels::gemmNT(kPositions, kRows, kColumns, x.data_ptr<float>(), kColumns, w.data_ptr<float>(), kColumns,
                        out.data(), kRows);
    });
}

} // namespace quillo::asr::bench

#pragma once
// The products' inner kernels over raw memory: matrix-vector products over
// packed affine weights (4, 6 or 8 bits, groups of 32, 64 or 128, scales and
// biases in 32 or 16 bits) and over float32 rows, block products of packed
// weights with several positions (the prefill's and the audio tower's), the
// expansion of packed rows to float32, and the BLAS products on the calling
// thread. AVX2 with FMA and F16C where the processor has them (checked at
// run time; the VNNI byte products used where there is AVX-VNNI or AVX-512
// VNNI, the latter also on 512-bit registers), portable code otherwise.
// Each call works on the rows it is given, so callers split the rows over
// the worker pool. No Qt here.
#include <atomic>
#include <cstdint>
#include <vector>

namespace quillo::asr::kernels {

enum class ScaleType { F32, F16, BF16 };

struct PackedMatrix {
    const std::uint8_t *codes = nullptr; // rows x rowBytes: each row's little-endian bit stream
    std::int64_t rows = 0, columns = 0;
    std::int64_t rowBytes = 0; // columns * bits / 8
    int bits = 4, groupSize = 64;
    const void *scales = nullptr; // rows x groups
    const void *biases = nullptr; // rows x groups
    ScaleType scaleType = ScaleType::F32;
    // The rows laid out once in the 512-bit block products' tiles (see
    // layOutBlockTiles), or null: those products then read tile i from
    // tileCodes + i * blockTileBytes(), tileScales and tileBiases +
    // i * blockTileValues(), instead of laying the rows out at each call.
    // The other kernels read the rows above whatever these hold.
    const std::uint8_t *tileCodes = nullptr;
    const float *tileScales = nullptr, *tileBiases = nullptr;
};

// Whether packedMatvec and dequantizeRows take this layout (affine 4, 6 or 8
// bits; groups of 32, 64 or 128).
bool packedSupported(int bits, int groupSize);

// Whether this processor runs the AVX2 kernels (else the portable ones run).
bool vectorKernels();
// Makes every later call take the portable kernels (true) or the processor's
// best again (false): for tests of the portable code on AVX2 machines.
void forcePortableKernels(bool portable);
// Makes every later call take the AVX2 kernels without AVX-VNNI (true) or
// the processor's best again (false): for tests on VNNI machines. Inputs
// prepared before a change must be prepared again.
void forceKernelsWithoutVnni(bool without);
// Makes every later call leave the 512-bit kernels aside (true) or take them
// where the processor has them again (false): for tests of the 256-bit
// kernels on such machines. Inputs prepared before a change must be prepared
// again.
void forceKernelsWithoutWideVectors(bool without);
// Whether products of several positions run on the 512-bit kernels, which
// take rows in tiles of kBlockTileRows, up to kBlockRunTiles tiles a call.
bool wideBlockKernels();
inline constexpr std::int64_t kBlockTileRows = 16;
inline constexpr int kBlockRunTiles = 3;
// A matrix's tiles for the 512-bit block products: tile i holds rows
// [16 i, 16 i + 16), rows past the last as zeros; per tile, the codes (for
// every four columns the four codes of the 16 rows side by side, a 64-byte
// chunk: one byte a code, or for 4-bit codes half a byte, two chunks to a
// line, the first in the low halves) and the scales and biases as float32
// (16 per group, row by row).
std::int64_t blockTileCount(const PackedMatrix &m);
std::int64_t blockTileBytes(const PackedMatrix &m);  // codes per tile
std::int64_t blockTileValues(const PackedMatrix &m); // scales (and biases) per tile
// Tiles [begin, end) of the matrix, each as the 512-bit block products lay
// it out at a call, into the matrix's whole tile arrays (tile i at its own
// place in each); false, with nothing written, where those kernels do not
// run (the processor lacks them, they are forced off, or the layout is not
// one packedSupported takes).
bool layOutBlockTiles(const PackedMatrix &m, std::int64_t begin, std::int64_t end, std::uint8_t *codes, float *scales,
                      float *biases);
// Makes every later call unpack 6-bit codes without the AVX-512 byte
// permutes (true) or with them where the processor has them again (false):
// for tests of the other unpacking on such machines.
void forceKernelsWithoutBytePermutes(bool without);

// The input of packed matrix-vector products: quantised to 8 bits per group
// of the matrix's groups (one scale per group), laid out as the kernels read
// the codes of `bits`-bit weights, with each group's float sum for the
// biases' term.
struct PackedInput {
    int bits = 4, groupSize = 64;
    std::int64_t columns = 0;
    std::vector<float> x;         // the input as given (portable kernels)
    std::vector<std::int8_t> q;   // quantised, in the kernels' element order
    std::vector<std::int16_t> q16; // the same widened (8-bit weights without VNNI)
    std::vector<float> scale;     // per group: x ~ scale * q
    std::vector<float> sum;       // per group: the sum of x
    // per group: sum of x - scale * sum of q, what quantising the input lost
    // of the group's sum; the products take the codes about their middle and
    // add the middle times this back, which halves their error.
    std::vector<float> residual;
    // The 4-bit, groups-of-64 codes of each pair of groups in the 512-bit
    // kernel's order (within each run of eight whole groups).
    bool widePairs = false;
};
void preparePackedInput(const float *x, std::int64_t columns, int bits, int groupSize, PackedInput &out);

// y[r - begin] = row r of the matrix times the input, for rows [begin, end).
void packedMatvec(const PackedMatrix &m, const PackedInput &in, std::int64_t begin, std::int64_t end, float *y);

// The input of packed products of several positions: each position quantised
// as preparePackedInput does (8 bits per group, one scale per group), the
// count rounded up to a whole number of pairs of blocks of kBlockPositions
// (kPairPositions; the extra positions are zero). Block b holds its positions' codes
// interleaved four elements at a time: element e of the block's position j at
// [b * kBlockPositions * columns + (e / 4) * 4 * kBlockPositions + 4 * j + e % 4].
// The per-group values (as PackedInput's) are laid out block by block: for
// block b and group g, kBlockPositions values from [(b * groups + g) * kBlockPositions].
inline constexpr std::int64_t kBlockPositions = 8;
inline constexpr std::int64_t kPairPositions = 2 * kBlockPositions;
struct PackedInputs {
    int bits = 4, groupSize = 64;
    std::int64_t columns = 0, positions = 0, padded = 0;
    const float *x = nullptr;   // the input as given (positions x columns), not copied: the portable kernels read it
    std::vector<std::int8_t> q; // padded x columns
    std::vector<float> scale, sum, residual;
    // When the positions are quantised while products already run: per block
    // of positions, set (released) once the block's codes and values are
    // written; packedBlockProduct waits for each block it reads. Null: all are.
    const std::atomic<std::uint8_t> *quantised = nullptr;
};
// Sizes out for `positions` rows of x (columns floats each), which must
// outlive out's use; then quantisePackedInputs fills positions [begin, end),
// so callers can split the positions over the worker pool.
void shapePackedInputs(const float *x, std::int64_t positions, std::int64_t columns, int bits, int groupSize,
                       PackedInputs &out);
void quantisePackedInputs(PackedInputs &inputs, std::int64_t begin, std::int64_t end);

// y[(p - positionBegin) * ldy + r - rowBegin] = row r of the matrix times
// position p of the input, for rows [rowBegin, rowEnd) and positions
// [positionBegin, positionEnd); positionBegin a multiple of kBlockPositions.
// With the AVX2 kernels an integer product over the quantised input (each
// position's value that of packedMatvec, to a rounding, and independent of
// the other positions of the call; the 512-bit kernels, which lay the rows
// out anew in tiles of 16, or read the matrix's kept tiles where it has them
// and rowBegin starts a tile, give the 256-bit kernels' values bit for bit);
// else the rows expanded to float32 and a BLAS product with the input as
// given.
void packedBlockProduct(const PackedMatrix &m, const PackedInputs &in, std::int64_t rowBegin, std::int64_t rowEnd,
                        std::int64_t positionBegin, std::int64_t positionEnd, float *y, std::int64_t ldy);

// Rows [begin, end) expanded to float32 (scale * code + bias), row after row
// into out (columns floats each): the module's dequantize() values (to a
// rounding: the product and sum may be fused).
void dequantizeRows(const PackedMatrix &m, std::int64_t begin, std::int64_t end, float *out);

// y[r - begin] = dot(w row r, x) over float32 rows of `columns`, for rows [begin, end).
void floatMatvec(const float *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end, float *y);

// Whether the BLAS library's sgemm could be found.
bool blasAvailable();
// Row-major Y[M, N] (row stride ldy) = X[M, K] (stride ldx) times W[N, K] (stride ldw) transposed.
void gemmNT(std::int64_t m, std::int64_t n, std::int64_t k, const float *x, std::int64_t ldx, const float *w,
            std::int64_t ldw, float *y, std::int64_t ldy);
// Row-major C[O, L] (stride ldc) = W[O, K] (stride ldw) times B[K, L] (stride ldb).
void gemmNN(std::int64_t o, std::int64_t l, std::int64_t k, const float *w, std::int64_t ldw, const float *b,
            std::int64_t ldb, float *c, std::int64_t ldc);

// Row-major C[M, N] (stride ldc) = op(A)[M, K] times op(B)[K, N], where
// op(A) is A (row stride lda) or, when transA, the transpose of the [K, M]
// array A (row stride lda); the same for B.
void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, const float *a, std::int64_t lda,
          const float *b, std::int64_t ldb, float *c, std::int64_t ldc);

} // namespace quillo::asr::kernels

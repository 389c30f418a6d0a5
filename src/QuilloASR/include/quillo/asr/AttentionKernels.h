#pragma once
// The attention's products of a block of query rows (at most
// kAttentionRows, e.g. a block of positions of every query head that reads
// one key/value head) with a head's keys and values, on 512-bit registers,
// where the processor has them (wideAttentionKernels). The keys are read laid
// out once per head in tiles of kAttentionKeys keys (layOutKeys), so no
// product copies them again. Each output element sums its terms in one fixed
// order, the dims in turn or the keys from the first, whatever the block's
// size: a block of rows gives each row the values it gives that row alone, and
// keys past a row's last whose weights are zero leave its sums as they are.
// No Qt here.
#include <cstdint>

namespace quillo::asr::kernels {

inline constexpr std::int64_t kAttentionRows = 16;
inline constexpr std::int64_t kAttentionKeys = 16; // keys per tile

// Whether these kernels run here (the same switch as the 512-bit block products).
bool wideAttentionKernels();
// The floats `count` keys of `dims` take laid out: whole tiles of dims x kAttentionKeys.
std::int64_t laidOutKeys(std::int64_t count, std::int64_t dims);
// Tile t of into holds keys [16 t, 16 t + 16) dim after dim: into[(t * dims + d) * 16 + j % 16]
// = keys[j * ldk + d], keys past count as zeros.
void layOutKeys(const float *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into);
// The same from keys in half precision (IEEE bit patterns).
void layOutHalfKeys(const std::uint16_t *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into);
// scores[i * lds + j] = q row i times key j, for i < rows and j < span rounded
// up to a whole tile (keys past the laid-out ones read as zeros): lds and the
// scores' room must hold that many.
void attentionScores(const float *q, std::int64_t ldq, std::int64_t rows, const float *laidOut, std::int64_t span,
                     std::int64_t dims, float *scores, std::int64_t lds);
// out[i * ldo + d] = sum over j < span of weights[i * lds + j] times
// values[j * ldv + d], for i < rows and d < dims (a multiple of 16).
void attentionValues(const float *weights, std::int64_t lds, std::int64_t rows, const float *values, std::int64_t ldv,
                     std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo);
// The same over values in half precision: their float32 values' sums, to the bit.
void attentionHalfValues(const float *weights, std::int64_t lds, std::int64_t rows, const std::uint16_t *values,
                         std::int64_t ldv, std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo);

} // namespace quillo::asr::kernels

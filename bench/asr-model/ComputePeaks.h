#pragma once
// The compute limits of this machine for the recogniser's products, measured
// with the products' own kernels on data that stays in each core's cache:
// the packed (8-bit dot product) block product of several positions and the
// BLAS float32 product, every worker of the pool at once. Multiply-adds per
// second.

namespace quillo::asr::bench {

// The packed block product of a `bits`-bit matrix (groups of 64) with 64
// positions, on every worker at once.
double packedPeak(int bits);
// The BLAS float32 product of 64 positions with a 256 x 512 matrix, on every
// worker at once.
double blasPeak();

} // namespace quillo::asr::bench

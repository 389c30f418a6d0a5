#pragma once
// The compute limits of this machine for the recogniser's products, measured
// on data that stays in each core's cache, every worker of the pool at once:
// the 8-bit dot-product peak (chains of the fastest byte-product instruction
// the processor offers, with nothing else in the loop), the packed block
// product of several positions and the BLAS float32 product. Multiply-adds
// per second.
#include <string>

namespace quillo::asr::bench {

struct DotPeak {
    double rate = 0;   // multiply-adds per second
    std::string form;  // the instruction that reached it
    std::string forms; // every form measured with its rate, for the record
};
// The best of the 8-bit dot-product forms this processor runs: pairs of byte
// products summed in 16 bits (AVX2 vpmaddubsw), the VNNI product on 256-bit
// registers (AVX-VNNI or AVX-512 VNNI) and on 512-bit ones (AVX-512 VNNI).
DotPeak dotProductPeak();

// The packed block product of a `bits`-bit matrix (groups of 64) with 64
// positions, on every worker at once.
double packedPeak(int bits);
// The BLAS float32 product of 64 positions with a 256 x 512 matrix, on every
// worker at once.
double blasPeak();

} // namespace quillo::asr::bench

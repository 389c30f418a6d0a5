#pragma once
// Thread use of the tensor work. Products run on the BLAS library's own
// threads; the tensor library's pool (OpenMP) is kept to the calling thread,
// because its idle workers spin after every element-wise step and starve the
// BLAS threads: with both pools, a decoding step and a prefill ran several
// times slower. The setting is per thread; calling it again is cheap.
// No Qt, no libtorch here.

namespace quillo::asr {

void useBlasThreadsForProducts();

} // namespace quillo::asr

#pragma once
// Thread use of the tensor work. Products run on the module's one worker pool
// (WorkerPool), whose BLAS calls each run on one worker; the tensor library's
// pool (OpenMP) is kept to the calling thread, because its idle workers spin
// after every element-wise step and starve the product threads. The setting
// is per thread; calling it again is cheap.
// No Qt, no libtorch here.

namespace quillo::asr {

void useBlasThreadsForProducts();

} // namespace quillo::asr

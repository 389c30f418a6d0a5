#pragma once
// Thread use of the tensor work. Products run on the module's one worker pool
// (WorkerPool), whose BLAS calls each run on one worker; starting the pool
// keeps the BLAS library's own threads to one, so no second pool spins
// beside it. Calling it again is cheap; any thread. No Qt here.

namespace quillo::asr {

void useBlasThreadsForProducts();

} // namespace quillo::asr

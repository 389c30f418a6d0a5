#include "quillo/asr/TensorThreads.h"

#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

void useBlasThreadsForProducts()
{
    (void)WorkerPool::shared(); // started once; keeps the BLAS library's threads to one
}

} // namespace quillo::asr

#include "quillo/asr/TensorThreads.h"

#include <ATen/Parallel.h>

#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

void useBlasThreadsForProducts()
{
    if (at::get_num_threads() != 1)
        at::set_num_threads(1);
    (void)WorkerPool::shared(); // started once; keeps the BLAS library's threads to one
}

} // namespace quillo::asr

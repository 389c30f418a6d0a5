#include "quillo/asr/TensorThreads.h"

#include <ATen/Parallel.h>

namespace quillo::asr {

void useBlasThreadsForProducts()
{
    if (at::get_num_threads() != 1)
        at::set_num_threads(1);
}

} // namespace quillo::asr

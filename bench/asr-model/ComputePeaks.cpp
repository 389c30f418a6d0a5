#include "ComputePeaks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/Tensor.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Multiply-adds per second of `call` (doing `work` multiply-adds) run
// back to back on every worker at once: the best of three jobs of about
// 100 ms each.
double rate(double work, const std::function<void(std::vector<float> &)> &call)
{
    WorkerPool &pool = WorkerPool::shared();
    const int workers = pool.threads();
    auto job = [&](int reps) {
        const Clock::time_point start = Clock::now();
        pool.run(workers, [&](std::int64_t) {
            thread_local std::vector<float> out;
            for (int i = 0; i < reps; ++i)
                call(out);
        });
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    (void)job(4); // warms the caches and the workers
    const double once = std::max(job(16) / 16.0, 1e-7);
    const int reps = std::max(1, static_cast<int>(0.1 / once));
    double best = 1e300;
    for (int run = 0; run < 3; ++run)
        best = std::min(best, job(reps));
    return work * reps * workers / best;
}

} // namespace

double packedPeak(int bits)
{
    constexpr std::int64_t kRows = 256, kColumns = 1024, kPositions = 64, kGroup = 64;
    manual_seed(1);
    const QuantizedMatrix q = quantize(randn({kRows, kColumns}), {QuantizationMode::Affine, kGroup, bits});
    kernels::PackedMatrix view;
    view.codes = static_cast<const std::uint8_t *>(q.packed.data_ptr());
    view.rows = kRows;
    view.columns = kColumns;
    view.rowBytes = q.packed.size(1) * 4;
    view.bits = bits;
    view.groupSize = static_cast<int>(kGroup);
    view.scales = q.scales.data_ptr();
    view.biases = q.biases.data_ptr();
    view.scaleType = kernels::ScaleType::F32;
    const Tensor x = randn({kPositions, kColumns});
    kernels::PackedInputs in;
    kernels::shapePackedInputs(x.data_ptr<float>(), kPositions, kColumns, bits, static_cast<int>(kGroup), in);
    kernels::quantisePackedInputs(in, 0, kPositions);
    return rate(static_cast<double>(kRows * kColumns * kPositions), [&](std::vector<float> &out) {
        out.resize(static_cast<std::size_t>(kRows * kPositions));
        kernels::packedBlockProduct(view, in, 0, kRows, 0, kPositions, out.data(), kRows);
    });
}

double blasPeak()
{
    if (!kernels::blasAvailable())
        return 0;
    constexpr std::int64_t kPositions = 64, kRows = 256, kColumns = 256;
    manual_seed(2);
    const Tensor x = randn({kPositions, kColumns}), w = randn({kRows, kColumns});
    return rate(static_cast<double>(kRows * kColumns * kPositions), [&](std::vector<float> &out) {
        out.resize(static_cast<std::size_t>(kRows * kPositions));
        kernels::gemmNT(kPositions, kRows, kColumns, x.data_ptr<float>(), kColumns, w.data_ptr<float>(), kColumns,
                        out.data(), kRows);
    });
}

} // namespace quillo::asr::bench

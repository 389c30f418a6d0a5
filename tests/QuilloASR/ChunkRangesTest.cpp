// The hand-out of a job's chunks over its workers (each its own range from
// the front, then the others' from the back; every chunk exactly once, also
// when workers race for the same range), and the matrix-vector products that
// split their rows that way.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "quillo/asr/ChunkRanges.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"

using namespace quillo::asr;

namespace {

std::vector<std::int64_t> drain(ChunkRanges &ranges, int home)
{
    std::vector<std::int64_t> out;
    for (std::int64_t c; (c = ranges.next(home)) >= 0;)
        out.push_back(c);
    return out;
}

} // namespace

struct OrderCase {
    const char *name;
    std::int64_t chunks;
    int ranges, home;
    std::vector<std::int64_t> expected;
};
class ChunkRangesOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ChunkRangesOrderTest, OwnFrontFirstThenTheOthersBacks)
{
    const auto &c = GetParam();
    ChunkRanges ranges(c.chunks, c.ranges);
    EXPECT_EQ(drain(ranges, c.home), c.expected);
    EXPECT_EQ(ranges.next(c.home), -1); // stays empty
}

INSTANTIATE_TEST_SUITE_P(
    HandOut, ChunkRangesOrderTest,
    ::testing::Values(
        // ranges [0, 3), [3, 6), [6, 10)
        OrderCase{"first_worker_takes_its_range_then_steals_from_the_back", 10, 3, 0, {0, 1, 2, 5, 4, 3, 9, 8, 7, 6}},
        OrderCase{"last_worker_wraps_round_to_the_first_range", 10, 3, 2, {6, 7, 8, 9, 2, 1, 0, 5, 4, 3}},
        // ranges [0, 0), [0, 1), [1, 1), [1, 2)
        OrderCase{"more_ranges_than_chunks_leaves_some_empty", 2, 4, 0, {0, 1}},
        OrderCase{"no_chunks", 0, 3, 1, {}},
        OrderCase{"one_range_is_in_order", 4, 1, 0, {0, 1, 2, 3}},
        OrderCase{"a_home_past_the_last_range_counts_as_the_last", 4, 2, 9, {2, 3, 1, 0}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(ChunkRanges, RacingWorkersTakeEveryChunkOnce)
{
    for (int round = 0; round < 200; ++round) {
        const std::int64_t chunks = 37 + round % 50;
        const int workers = 2 + round % 5;
        ChunkRanges ranges(chunks, workers);
        std::vector<std::atomic<int>> taken(static_cast<std::size_t>(chunks));
        std::vector<std::thread> threads;
        // One more thread than ranges: two of them share a home range.
        for (int w = 0; w <= workers; ++w)
            threads.emplace_back([&, w] {
                for (std::int64_t c; (c = ranges.next(w % workers)) >= 0;)
                    taken[static_cast<std::size_t>(c)]++;
            });
        for (auto &t : threads)
            t.join();
        for (std::int64_t c = 0; c < chunks; ++c)
            ASSERT_EQ(taken[static_cast<std::size_t>(c)].load(), 1) << "chunk " << c << " of " << chunks;
    }
}

// Matrices of row counts off every chunk size, packed of two layouts and
// float32, in one job: each output row is the one the rows' own product
// gives, none left out (the outputs start as NaN).
TEST(MatrixVectorProducts, EveryRowOfEveryMatrixOnceAcrossTheChunks)
{
    manual_seed(5);
    const std::int64_t k = 256;
    const QuantizedMatrix a = quantize(randn({1001, k}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix b = quantize(randn({77, k}), {QuantizationMode::Affine, 32, 8});
    const Tensor dense = randn({333, k});
    const std::vector<ProductMatrix> matrices = {{&a, nullptr}, {nullptr, &dense}, {&b, nullptr}};
    const Tensor x = randn({k});
    std::vector<std::vector<float>> out;
    std::vector<float *> outputs;
    for (std::int64_t rows : {1001, 333, 77})
        out.emplace_back(static_cast<std::size_t>(rows), std::numeric_limits<float>::quiet_NaN());
    for (auto &o : out)
        outputs.push_back(o.data());
    ASSERT_TRUE(matrixVectorProducts(x.data_ptr<float>(), k, matrices, outputs));

    const MatrixVectorRows reference(x.data_ptr<float>(), k, matrices);
    ASSERT_TRUE(reference.ok());
    for (std::size_t m = 0; m < matrices.size(); ++m) {
        std::vector<float> expected(out[m].size());
        reference.run(m, 0, reference.rows(m), expected.data());
        for (std::size_t r = 0; r < expected.size(); ++r)
            ASSERT_EQ(out[m][r], expected[r]) << "matrix " << m << ", row " << r;
    }
}

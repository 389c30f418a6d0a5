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
#include "quillo/asr/WorkerPool.h"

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

// A job whose workers make their own input and finish the rows they wrote:
// every product reads the worker's input (here the input doubled), each
// row is finished once per matrix, and with the same rows (matrices of three
// layouts, so of three row sizes) only once every matrix's rows of it are
// written, the matrices in their order. Matrices of unequal rows are
// declined then.
TEST(MatrixVectorProducts, WorkersMakeTheirInputAndFinishTheRowsTheyWrote)
{
    manual_seed(7);
    const std::int64_t k = 256, rows = 1001;
    const QuantizedMatrix a = quantize(randn({rows, k}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix b = quantize(randn({rows, k}), {QuantizationMode::Affine, 64, 6});
    const Tensor dense = randn({rows, k});
    const std::vector<ProductMatrix> matrices = {{&a, nullptr}, {nullptr, &dense}, {&b, nullptr}};
    const Tensor x = randn({k});
    const Tensor doubled = x * 2.0f;
    const float *from = x.data_ptr<float>();

    for (bool sameRows : {false, true}) {
        std::vector<std::vector<float>> out(matrices.size(),
                                            std::vector<float>(rows, std::numeric_limits<float>::quiet_NaN()));
        std::vector<float *> outputs;
        for (auto &o : out)
            outputs.push_back(o.data());
        std::vector<std::atomic<int>> finished(matrices.size() * rows);
        std::atomic<int> unwritten{0}, outOfOrder{0};
        MatrixVectorSteps steps;
        steps.input = [&](float *input) {
            for (std::int64_t i = 0; i < k; ++i)
                input[i] = from[i] * 2.0f;
        };
        steps.sameRows = sameRows;
        steps.rowsDone = [&](std::size_t m, std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r) {
                finished[m * rows + static_cast<std::size_t>(r)]++;
                // With the same rows, every matrix's rows are there already.
                for (std::size_t other = sameRows ? 0 : m; other < (sameRows ? matrices.size() : m + 1); ++other)
                    if (std::isnan(out[other][static_cast<std::size_t>(r)]))
                        unwritten++;
                if (sameRows && m > 0 && finished[(m - 1) * rows + static_cast<std::size_t>(r)].load() != 1)
                    outOfOrder++;
            }
        };
        ASSERT_TRUE(matrixVectorProducts(x.data_ptr<float>(), k, matrices, outputs, nullptr, steps));
        EXPECT_EQ(unwritten.load(), 0) << "same rows " << sameRows;
        EXPECT_EQ(outOfOrder.load(), 0) << "same rows " << sameRows;
        for (std::size_t i = 0; i < finished.size(); ++i)
            ASSERT_EQ(finished[i].load(), 1) << "matrix " << i / rows << ", row " << i % rows;

        const MatrixVectorRows reference(doubled.data_ptr<float>(), k, matrices);
        ASSERT_TRUE(reference.ok());
        for (std::size_t m = 0; m < matrices.size(); ++m) {
            std::vector<float> expected(static_cast<std::size_t>(rows));
            reference.run(m, 0, rows, expected.data());
            for (std::size_t r = 0; r < expected.size(); ++r)
                ASSERT_EQ(out[m][r], expected[r]) << "matrix " << m << ", row " << r << ", same rows " << sameRows;
        }
    }

    const Tensor shorter = randn({rows - 8, k});
    std::vector<float> first(rows, 1.0f), second(rows - 8, 1.0f);
    MatrixVectorSteps same;
    same.sameRows = true;
    EXPECT_FALSE(matrixVectorProducts(x.data_ptr<float>(), k, {{&a, nullptr}, {nullptr, &shorter}},
                                      {first.data(), second.data()}, nullptr, same));
    EXPECT_EQ(first, std::vector<float>(rows, 1.0f));
    EXPECT_TRUE(matrixVectorPrefetch({{&a, nullptr}, {nullptr, &shorter}}, k, 1 << 16, 4, true).empty());
}

// What each worker asks for ahead of a matrix-vector job is the start of the
// range it then reads first: the rows of the chunks its index owns, within
// the matrices' own memory and the budget; the calling thread asks for none.
TEST(MatrixVectorProducts, EachWorkerAsksAheadForTheStartOfItsOwnRange)
{
    manual_seed(6);
    const std::int64_t k = 512;
    const QuantizedMatrix a = quantize(randn({700, k}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix b = quantize(randn({300, k}), {QuantizationMode::Affine, 64, 4});
    const std::vector<ProductMatrix> matrices = {{&a, nullptr}, {&b, nullptr}};
    const std::int64_t budget = 20 << 10;
    const int workers = 4;
    const auto plan = matrixVectorPrefetch(matrices, k, budget, workers);
    ASSERT_EQ(static_cast<int>(plan.size()), workers);
    const auto *aBegin = static_cast<const std::uint8_t *>(a.packed.data_ptr());
    const auto *bBegin = static_cast<const std::uint8_t *>(b.packed.data_ptr());
    const std::int64_t aBytes = a.packed.nbytes(), bBytes = b.packed.nbytes();
    for (const auto &span : plan.front().spans)
        EXPECT_EQ(span.bytes, 0) << "the calling thread";
    // 256 bytes of codes per row and the row's scales and biases; chunks of
    // about 16 KB, a whole number of eight rows.
    const std::int64_t rowBytes = 256 + (a.scales.nbytes() + a.biases.nbytes()) / 700;
    const std::int64_t step = (16384 / rowBytes + 7) / 8 * 8;
    const std::int64_t aChunks = (700 + step - 1) / step, chunks = aChunks + (300 + step - 1) / step;
    for (int w = 1; w < workers; ++w) {
        const std::int64_t first = chunks * w / workers;
        const auto *expected = first < aChunks ? aBegin + first * step * 256 : bBegin + (first - aChunks) * step * 256;
        const auto &spans = plan[static_cast<std::size_t>(w)].spans;
        EXPECT_EQ(spans[0].begin, expected) << "worker " << w;
        std::int64_t total = 0;
        for (const auto &span : spans) {
            if (span.bytes == 0)
                continue;
            const auto *p = static_cast<const std::uint8_t *>(span.begin);
            const bool inA = p >= aBegin && p + span.bytes <= aBegin + aBytes;
            const bool inB = p >= bBegin && p + span.bytes <= bBegin + bBytes;
            EXPECT_TRUE(inA || inB) << "worker " << w;
            total += span.bytes;
        }
        EXPECT_EQ(total, budget) << "worker " << w; // every range holds more than the budget
    }
    // A matrix the kernels do not take: no plan.
    const Tensor wrong = randn({8, k + 1});
    EXPECT_TRUE(matrixVectorPrefetch({{nullptr, &wrong}}, k, budget, workers).empty());
}

// For a job's second part the calling thread is a worker like the others:
// it too asks ahead for the start of its range, and every other worker's
// entry is the one it has without the caller.
TEST(MatrixVectorProducts, TheCallerAsksAheadForItsRangeOfASecondPart)
{
    manual_seed(7);
    const std::int64_t k = 512;
    const QuantizedMatrix a = quantize(randn({900, k}), {QuantizationMode::Affine, 64, 4});
    const std::vector<ProductMatrix> matrices = {{&a, nullptr}};
    const std::int64_t budget = 20 << 10;
    for (const int workers : {1, 3, 4}) {
        const auto without = matrixVectorPrefetch(matrices, k, budget, workers);
        const auto with = matrixVectorPrefetch(matrices, k, budget, workers, false, true);
        ASSERT_EQ(with.size(), without.size()) << workers << " workers";
        ASSERT_FALSE(with.empty());
        EXPECT_EQ(with.front().spans[0].begin, a.packed.data_ptr()) << workers << " workers";
        std::int64_t total = 0;
        for (const auto &span : with.front().spans)
            total += span.bytes;
        EXPECT_EQ(total, budget) << workers << " workers";
        for (std::size_t w = 1; w < with.size(); ++w)
            for (int i = 0; i < WorkerPool::kPrefetchSpans; ++i) {
                EXPECT_EQ(with[w].spans[i].begin, without[w].spans[i].begin) << "worker " << w;
                EXPECT_EQ(with[w].spans[i].bytes, without[w].spans[i].bytes) << "worker " << w;
            }
    }
}

// A job that asks ahead runs every task once, each under an index of the
// pool's workers, and the jobs after it still run normally.
TEST(WorkerPool, JobsThatAskAheadRunEveryTaskOnce)
{
    WorkerPool &pool = WorkerPool::shared();
    std::vector<std::uint8_t> memory(1 << 20, 1);
    std::vector<WorkerPool::WorkerPrefetch> plan(static_cast<std::size_t>(pool.threads()));
    for (auto &p : plan)
        p.spans[0] = {memory.data(), static_cast<std::int64_t>(memory.size())};
    for (int round = 0; round < 100; ++round) {
        std::vector<std::atomic<int>> seen(13);
        std::vector<std::atomic<int>> byWorker(static_cast<std::size_t>(pool.threads()));
        pool.runThenPrefetch(13, [&](std::int64_t t) {
            seen[static_cast<std::size_t>(t)]++;
            const int me = WorkerPool::currentWorker();
            ASSERT_GE(me, 0);
            ASSERT_LT(me, pool.threads());
            byWorker[static_cast<std::size_t>(me)]++;
        }, plan);
        for (auto &s : seen)
            ASSERT_EQ(s.load(), 1);
        int total = 0;
        for (auto &w : byWorker)
            total += w.load();
        ASSERT_EQ(total, 13);
        std::atomic<int> after{0};
        pool.run(7, [&](std::int64_t) { after++; });
        ASSERT_EQ(after.load(), 7);
    }
    EXPECT_EQ(WorkerPool::currentWorker(), 0); // the calling thread
}

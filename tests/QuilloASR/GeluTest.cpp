// The pool's GELU against the tensors' exact (erf) GELU, over lengths that
// reach the vector loop's tail and values into both saturated ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Gelu.h"

using namespace quillo::asr;

TEST(Gelu, MatchesTheExactGeluOverTheRangeAndEveryTailLength)
{
    manual_seed(2);
    for (std::int64_t n : {0, 1, 7, 8, 9, 23, 4096}) {
        const Tensor x = n == 4096 ? linspace(-12.0, 12.0, n) : randn({n}) * 4.0;
        Tensor y = x.clone();
        geluInPlace(y.data_ptr<float>(), n);
        EXPECT_TRUE(allclose(y, gelu(x), 1e-6, 1e-6)) << n << " values";
    }
    std::vector<float> ends{std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f,
                            std::numeric_limits<float>::quiet_NaN()};
    geluInPlace(ends.data(), static_cast<std::int64_t>(ends.size()));
    EXPECT_EQ(ends[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(ends[1], 1e30f);
    EXPECT_EQ(ends[2], 0.0f);
    EXPECT_EQ(ends[3], 0.0f);
    EXPECT_TRUE(std::isnan(ends[4]));
}

TEST(Gelu, AddsTheBiasPerChannelFirst)
{
    manual_seed(3);
    for (std::int64_t channels : {1, 13, 16, 40}) {
        const Tensor x = randn({5, channels}) * 3.0, bias = randn({channels});
        Tensor y = x.clone();
        biasGeluInPlace(y.data_ptr<float>(), y.numel(), bias.data_ptr<float>(), channels);
        EXPECT_TRUE(allclose(y, gelu(x + bias), 1e-6, 1e-6)) << channels << " channels";
    }
}

TEST(Gelu, BiasInTheSamePassGivesTheBitsOfAddingFirstForWholeVectors)
{
    // Rows of a multiple of eight values: the pass with the bias gives
    // bitwise what adding the bias and then taking the GELU gives, which the
    // audio tower relies on to fuse the two.
    manual_seed(4);
    for (std::int64_t channels : {8, 40, 896}) {
        const Tensor x = randn({7, channels}) * 3.0, bias = randn({channels});
        Tensor fused = x.clone();
        biasGeluInPlace(fused.data_ptr<float>(), fused.numel(), bias.data_ptr<float>(), channels);
        Tensor added = (x + bias).contiguous();
        geluInPlace(added.data_ptr<float>(), added.numel());
        EXPECT_TRUE(equal(fused, added)) << channels << " channels";
    }
}

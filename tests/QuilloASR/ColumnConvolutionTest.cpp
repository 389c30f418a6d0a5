#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KernelSetScope.h"
#include "quillo/asr/ColumnConvolution.h"
#include "quillo/asr/Tensor.h"

using namespace quillo::asr;
using quillo::asr::testing::KernelSet;
using quillo::asr::testing::KernelSetScope;

namespace {

constexpr float kUntouched = 12345.0f;

struct ConvCase {
    const char *name;
    std::int64_t batch, inputs, outputs, height, width, pitch;
};

// A convolution with random weights and an input array of random values.
struct Fixture {
    explicit Fixture(const ConvCase &c)
        : shape(c), weight(randn({c.outputs, 3, 3, c.inputs})), bias(randn({c.outputs})),
          conv(weight.data_ptr<float>(), bias.data_ptr<float>(), c.inputs, c.outputs, 3, 2, 1),
          input(randn({c.batch, c.height, c.pitch, c.inputs}))
    {
    }

    std::int64_t outHeight() const { return conv.outputSize(shape.height); }
    std::int64_t outWidth() const { return conv.outputSize(shape.width); }
    ColumnConvolution::Array x() const { return {input.data_ptr<float>(), shape.batch, shape.height, shape.width, shape.pitch}; }
    // [batch, height', width' + 3, outputs], every value kUntouched until written.
    Tensor output() const { return full({shape.batch, outHeight(), outWidth() + 3, shape.outputs}, kUntouched); }
    ColumnConvolution::Array y(Tensor &out) const
    {
        return {out.data_ptr<float>(), shape.batch, outHeight(), outWidth(), outWidth() + 3};
    }
    // Columns [first, end) in pieces of `step`.
    Tensor columns(std::int64_t step, bool gelu) const
    {
        Tensor out = output();
        for (std::int64_t c = 0; c < outWidth(); c += step)
            conv.columns(x(), c, std::min(outWidth(), c + step), gelu, y(out));
        return out;
    }

    ConvCase shape;
    Tensor weight, bias;
    ColumnConvolution conv;
    Tensor input;
};

class ColumnConvolutionTest : public ::testing::TestWithParam<ConvCase> {};

// Against the tensors' own convolution (channels first) with the GELU; the
// columns past the array's width (its pitch) are never read, and those of
// the output past its width never written.
TEST_P(ColumnConvolutionTest, MatchesTheReferenceAndWritesOnlyItsColumns)
{
    manual_seed(2);
    const Fixture f(GetParam());
    const Tensor out = f.columns(f.outWidth(), true);
    const Tensor x = f.input.slice(2, 0, f.shape.width).permute({0, 3, 1, 2});
    const Tensor expected =
        gelu(conv2d(x, f.weight.permute({0, 3, 1, 2}), f.bias, {2, 2}, {1, 1})).permute({0, 2, 3, 1});
    const Tensor written = out.slice(2, 0, f.outWidth());
    EXPECT_TRUE(allclose(written, expected, 1e-4, 1e-4));
    EXPECT_TRUE(out.slice(2, f.outWidth(), f.outWidth() + 3).eq(kUntouched).all().item<bool>());
}

// Made a column or a few at a time, each output is the one made with all
// columns at once, bit for bit.
TEST_P(ColumnConvolutionTest, PiecesEqualOnePass)
{
    manual_seed(3);
    const Fixture f(GetParam());
    const Tensor whole = f.columns(f.outWidth(), true).slice(2, 0, f.outWidth());
    for (const std::int64_t step : {1, 2, 5}) {
        const Tensor pieces = f.columns(step, true).slice(2, 0, f.outWidth());
        EXPECT_TRUE(equal(pieces, whole)) << "columns " << step << " at a time";
    }
}

// Every kernel set computes the same chain of multiply-adds per output, so
// the sums (before the GELU, whose vector and portable forms may round
// apart) agree bit for bit.
TEST_P(ColumnConvolutionTest, KernelSetsGiveTheSameSums)
{
    manual_seed(4);
    const Fixture f(GetParam());
    const Tensor best = f.columns(f.outWidth(), false);
    for (const KernelSet set : {KernelSet::WithoutWideVectors, KernelSet::WithoutVnni, KernelSet::Portable}) {
        const KernelSetScope scope(set);
        EXPECT_TRUE(equal(f.columns(3, false).slice(2, 0, f.outWidth()), best.slice(2, 0, f.outWidth())))
            << "kernel set " << static_cast<int>(set);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ColumnConvolutionTest,
    ::testing::Values(
        // One input channel, as the first step reads the features.
        ConvCase{"one_input_channel", 1, 1, 32, 16, 20, 20},
        // Outputs off the panel width, an odd count of panels, and a row
        // pitch past the width as the columns made ahead use.
        ConvCase{"twenty_outputs_odd_widths", 2, 5, 20, 9, 13, 16},
        ConvCase{"three_panels", 1, 7, 48, 12, 11, 11},
        // A field longer than one pass over the panels (9 * 40 > 256).
        ConvCase{"long_field", 2, 40, 16, 6, 10, 12}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace

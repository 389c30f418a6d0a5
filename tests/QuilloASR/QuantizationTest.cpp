/*
 * Checks the quantized weight formats from the bottom up: first the small float codecs, then how
 * packed 32-bit words unpack into elements, then products and row lookups on packed matrices.
 * Hand-written words with known answers pin down dequantize(), which then serves as the reference
 * for quantizedMatmul, dequantizeRows and the Linear layer. The tests on random tensors seed the
 * generator first, so a failure repeats. A closing table fixes which mixes of mode, group size and
 * bits validate() accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quillo/asr/Layers.h"
#include "quillo/asr/Quantization.h"

using namespace quillo::asr;

namespace {

// The bits are copied with memcpy rather than converted, so a word above the signed range such as
// 0xFEDCBA98 keeps its pattern in the kInt tensor. The result is a single row, {1, n}, with 4
// bytes per word.
Tensor words(std::initializer_list<std::uint32_t> values)
{
    Tensor t = empty({1, static_cast<std::int64_t>(values.size())}, kInt);
    std::memcpy(t.data_ptr(), std::data(values), values.size() * 4);
    return t;
}

// Serves as a gtest parameter name, which must be unique and hold just letters, digits and
// underscores. Affine occurs with several widths, so bits and group size are part of the name,
// ending for example in "_b4_g64".
std::string specName(const QuantSpec &s)
{
    return std::string(toString(s.mode)) + "_b" + std::to_string(s.bits) + "_g" + std::to_string(s.groupSize);
}

} // namespace

TEST(MiniFloat, DecodesTheCodeTables)
{
    // Indexed by the low three bits of the code; bit 3 is the sign, hence c | 8 for the negatives.
    // Code 8 is negative zero, which compares equal to -e2m1[0].
    const float e2m1[8] = {0, 0.5f, 1, 1.5f, 2, 3, 4, 6};
    for (std::uint8_t c = 0; c < 8; ++c) {
        EXPECT_EQ(minifloat::decodeE2M1(c), e2m1[c]);
        EXPECT_EQ(minifloat::decodeE2M1(static_cast<std::uint8_t>(c | 8)), -e2m1[c]);
    }
    // The exponent bias is 7: 0x38 has exponent 7 and mantissa 0, so 2^0 = 1. 0x7E has exponent 15
    // and mantissa 6, so 2^8 * 1.75 = 448, the largest finite value.
    EXPECT_EQ(minifloat::decodeE4M3(0x38), 1.0f);
    EXPECT_EQ(minifloat::decodeE4M3(0xB8), -1.0f);
    EXPECT_EQ(minifloat::decodeE4M3(0x7E), 448.0f);
    EXPECT_EQ(minifloat::decodeE4M3(0x01), std::ldexp(1.0f, -9)); // smallest subnormal
    EXPECT_EQ(minifloat::decodeE4M3(0x08), std::ldexp(1.0f, -6)); // smallest normal
    EXPECT_TRUE(std::isnan(minifloat::decodeE4M3(0x7F)));
    // This format is a bare power of two with bias 127: code 130 gives 2^3 = 8. It has no zero, so
    // code 0 is 2^-127.
    EXPECT_EQ(minifloat::decodeE8M0(127), 1.0f);
    EXPECT_EQ(minifloat::decodeE8M0(130), 8.0f);
    EXPECT_EQ(minifloat::decodeE8M0(0), std::ldexp(1.0f, -127));
    EXPECT_TRUE(std::isnan(minifloat::decodeE8M0(255)));
    // Stops before 0x7F because that code is NaN, and NaN has no value to compare on the way back.
    for (int c = 0; c < 0x7F; ++c)
        EXPECT_EQ(minifloat::encodeE4M3(minifloat::decodeE4M3(static_cast<std::uint8_t>(c))), c);
    EXPECT_EQ(minifloat::encodeE2M1(5.1f), 7);   // nearest is 6
    // The distance is 0.2 to 0.5 and 0.3 to 1, so the magnitude takes code 1, and the sign bit
    // makes it 8 + 1 = 9.
    EXPECT_EQ(minifloat::encodeE2M1(-0.7f), 9);  // -0.5
    EXPECT_EQ(minifloat::encodeE4M3(1000.0f), 0x7E); // saturates
}

TEST(Quantization, CodesAreALittleEndianBitStreamOfWords)
{
    // 4 bits: element i sits at bits 4i of word i / 8.
    QuantizedMatrix four{{QuantizationMode::Affine, 32, 4}, 32,
                         words({0x76543210u, 0xFEDCBA98u, 0x01234567u, 0x89ABCDEFu}), ones({1, 1}),
                         zeros({1, 1})};
    // With scale 1 and bias 0 the dequantized values are the codes themselves. The lowest nibble
    // comes first, so 0x76543210 reads 0 to 7 and 0x01234567 reads 7 down to 0.
    const Tensor w4 = dequantize(four);
    const float expected4[32] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 7, 6, 5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8};
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(w4[0][i].item<float>(), expected4[i]) << i;

    // 3 bits: codes 1..7, 0 repeated; codes straddle word boundaries.
    QuantizedMatrix three{{QuantizationMode::Affine, 32, 3}, 32, words({0xD11F58D1u, 0x58D11F58u, 0x1F58D11Fu}),
                          full({1, 1}, 0.5f), full({1, 1}, -1.0f)};
    // 32 elements of 3 bits fill exactly three words. Element 10 straddles the first two: bits 30
    // and 31 of word 0 are both 1 and bit 0 of word 1 is 0, giving code 3 and the value 0.5 * 3 -
    // 1 = 0.5.
    const Tensor w3 = dequantize(three);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(w3[0][i].item<float>(), 0.5f * static_cast<float>((i + 1) % 8) - 1.0f) << i;
}

TEST(Quantization, ModeScalesApply)
{
    // mxfp4: code 0x7 (6.0) in every nibble, E8M0 scale 2^-1.
    QuantizedMatrix mx{{QuantizationMode::Mxfp4, 32, 4}, 32, words({0x77777777u, 0x77777777u, 0x77777777u, 0xF7777777u}),
                       full({1, 1}, 126, kByte), Tensor()};
    // Code 7 is 6.0 and the scale byte 126 is 2^-1, so elements are 3.0. Element 31 is the top
    // nibble of the last word, 0xF, the same magnitude with its sign bit set.
    const Tensor w = dequantize(mx);
    EXPECT_EQ(w[0][0].item<float>(), 3.0f);
    EXPECT_EQ(w[0][31].item<float>(), -3.0f);
    // nvfp4: groups of 16, E4M3 scales 1.0 and 2.0.
    QuantizedMatrix nv{{QuantizationMode::Nvfp4, 16, 4}, 32, words({0x22222222u, 0x22222222u, 0x22222222u, 0x22222222u}),
                       tensor({0x38, 0x40}, kByte).reshape({1, 2}), Tensor()};
    // Code 2 is 1.0. Element 16 is the first of the second group, so it shows that the scale
    // changes at the group boundary.
    const Tensor v = dequantize(nv);
    EXPECT_EQ(v[0][0].item<float>(), 1.0f);
    EXPECT_EQ(v[0][16].item<float>(), 2.0f);
}

class QuantizedMatmulTest : public ::testing::TestWithParam<QuantSpec> {};

TEST_P(QuantizedMatmulTest, EqualsDequantiseThenMatmul)
{
    const QuantSpec spec = GetParam();
    manual_seed(7);
    // A multiple of each group size in the table below, and a row fills whole words at any bit
    // width: 256 * 3 / 32 = 24 words at 3 bits.
    const std::int64_t columns = 256;
    for (std::int64_t rows : {48, 1100}) { // 1100 crosses the row-block boundary
        const Tensor weight = randn({rows, columns});
        const QuantizedMatrix q = quantize(weight, spec);
        ASSERT_EQ(q.packed.size(1), columns * spec.bits / 32);
        const Tensor x = randn({2, 3, columns});
        const Tensor dense = dequantize(q);
        EXPECT_TRUE(allclose(quantizedMatmul(x, q), matmul(x, dense.t()), 1e-4, 1e-4));

        // The quantisation itself is sound: errors within the format's step.
        const double error = (dense - weight).abs().max().item<double>();
        // A group spanning 8 has affine steps of 8 / (2^bits - 1), which allows 2.67 at 2 bits and
        // about 0.031 at 8 bits. The float formats share one fixed bound.
        const double tolerance = spec.mode == QuantizationMode::Affine ? 8.0 / ((1 << spec.bits) - 1) : 2.5;
        EXPECT_LT(error, tolerance) << specName(spec);

        // The indices are out of order and repeat, so a lookup that merely walks the rows would
        // fail. Position 1 asks for row 0, and the match must be exact because both sides decode
        // the same codes.
        const Tensor rowsPicked = tensor({3, 0, 3}, kLong).reshape({1, 3});
        EXPECT_TRUE(equal(dequantizeRows(q, rowsPicked)[0][1], dense[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, QuantizedMatmulTest,
    ::testing::Values(QuantSpec{QuantizationMode::Affine, 32, 2}, QuantSpec{QuantizationMode::Affine, 64, 3},
                      QuantSpec{QuantizationMode::Affine, 64, 4}, QuantSpec{QuantizationMode::Affine, 128, 5},
                      QuantSpec{QuantizationMode::Affine, 32, 6}, QuantSpec{QuantizationMode::Affine, 128, 8},
                      QuantSpec{QuantizationMode::Mxfp4, 32, 4}, QuantSpec{QuantizationMode::Mxfp8, 32, 8},
                      QuantSpec{QuantizationMode::Nvfp4, 16, 4}),
    [](const auto &i) { return specName(i.param); });

TEST(Quantization, QuantisedLayersMatchTheirDenseForms)
{
    manual_seed(3);
    const QuantSpec spec{QuantizationMode::Affine, 64, 4};
    Linear linear(128, 40, true);
    linear.bias = randn({40});
    const QuantizedMatrix q = quantize(randn({40, 128}), spec);
    // Puts the layer into its packed layout, which is what gives it slots for scales and biases.
    // The slots must therefore be collected after this call; the assignments through them then
    // replace the layer's own tensors.
    linear.quantize(spec);
    ParameterSlots slots;
    linear.collect("l", slots);
    ASSERT_TRUE(slots.count("l.weight") && slots.count("l.scales") && slots.count("l.biases") && slots.count("l.bias"));
    *slots.at("l.weight").tensor = q.packed;
    *slots.at("l.scales").tensor = q.scales;
    *slots.at("l.biases").tensor = q.biases;
    const Tensor x = randn({5, 128});
    // The packed result has to be taken first, since dequantizeInPlace() turns this same layer
    // dense. Both passes use the same x and the same weights, so the difference left is that of
    // the packed product.
    const Tensor packedOut = linear.forward(x);
    linear.dequantizeInPlace();
    EXPECT_FALSE(linear.isQuantized());
    // Packed products quantise their input to 8 bits per group.
    const Tensor dense = linear.forward(x);
    // The largest deviation is measured against the largest dense output, so the 2% bound does not
    // depend on the scale of the random weights.
    EXPECT_LT(((packedOut - dense).abs().max() / dense.abs().max()).item<double>(), 2e-2);
}

struct SpecCase {
    const char *name;
    QuantSpec spec;
    bool valid;
};

class QuantSpecTest : public ::testing::TestWithParam<SpecCase> {};

TEST_P(QuantSpecTest, Validate)
{
    // Just acceptance is compared; the error a refused spec carries is not looked at.
    EXPECT_EQ(static_cast<bool>(validate(GetParam().spec)), GetParam().valid);
}

// Group size is judged together with the mode: 16 at 4 bits is refused for Affine and accepted for
// Nvfp4.
INSTANTIATE_TEST_SUITE_P(Table, QuantSpecTest,
                         ::testing::Values(SpecCase{"affine_4_64", {QuantizationMode::Affine, 64, 4}, true},
                                           SpecCase{"affine_7_bits", {QuantizationMode::Affine, 64, 7}, false},
                                           SpecCase{"affine_group_16", {QuantizationMode::Affine, 16, 4}, false},
                                           SpecCase{"mxfp4_group_64", {QuantizationMode::Mxfp4, 64, 4}, false},
                                           SpecCase{"mxfp8_4_bits", {QuantizationMode::Mxfp8, 32, 4}, false},
                                           SpecCase{"nvfp4_16", {QuantizationMode::Nvfp4, 16, 4}, true}),
                         [](const auto &i) { return std::string(i.param.name); });

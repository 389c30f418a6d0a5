// The module's tensors: views that share their buffer, broadcasting and type
// promotion, products against a plain triple loop over every operand layout
// BLAS may be handed, the 16-bit float conversions at their edges, and the
// operations the network's layers are made of, on small cases worked out by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quillo/asr/Tensor.h"

using namespace quillo::asr;

namespace {

// Values 0, 1, 2, ... in the given shape.
Tensor counting(const Shape &sizes, ScalarType type = kFloat)
{
    // Starting from 1 gives an empty shape one element, which is how the broadcast table gets its
    // single value.
    std::int64_t n = 1;
    for (std::int64_t s : sizes)
        n *= s;
    return arange(n, type).reshape(sizes);
}

// Lists the elements in row-major order of the view, whatever its strides. Doubles hold the small
// integers and floats used here exactly, so results can be compared with ==.
std::vector<double> values(const Tensor &t)
{
    // Made contiguous first so that a transposed or stepped view is read in its logical order, not
    // in the order of its buffer.
    const Tensor flat = t.contiguous().reshape({-1});
    std::vector<double> out;
    for (std::int64_t i = 0; i < flat.numel(); ++i)
        out.push_back(flat[i].item<double>());
    return out;
}

// The product the slow way, element by element through item().
Tensor naiveProduct(const Tensor &a, const Tensor &b)
{
    // Takes matrices of two axes: a is m by k, b is k by n. The k of b is not checked here.
    const std::int64_t m = a.size(0), k = a.size(1), n = b.size(1);
    Tensor out = zeros({m, n}, kDouble);
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            // Summed in double, so the reference carries less rounding error than the float
            // product it is compared with.
            double s = 0;
            for (std::int64_t l = 0; l < k; ++l)
                s += a[i][l].item<double>() * b[l][j].item<double>();
            // Indexing yields a view, so the assignment writes into the buffer of out.
            out[i][j] = s;
        }
    return out;
}

} // namespace

TEST(Tensor, ViewsShareTheBufferAndCopiesDoNot)
{
    // Rows start as 0..3, 4..7 and 8..11. Each of the next three lines writes through a chain of
    // temporary views, and the changes must show up in t itself.
    Tensor t = counting({3, 4});
    t.slice(1, 1, 3).fill_(-1);          // columns 1 and 2
    t.transpose(0, 1)[3][2] = 100;       // element [2][3]
    t.narrow(0, 1, 1).select(1, 0).fill_(7); // element [1][0]
    EXPECT_EQ(values(t), (std::vector<double>{0, -1, -1, 3, 7, -1, -1, 7, 8, -1, -1, 100}));

    Tensor copy = t.clone();
    copy.zero_();
    EXPECT_EQ(t[2][3].item<float>(), 100.0f);

    const Tensor transposed = t.t();
    EXPECT_FALSE(transposed.is_contiguous());
    // Neighbours in a transposed row lie 4 apart in the buffer and the jump to the next row
    // differs, so no single stride describes 12 elements in a line.
    EXPECT_THROW((void)transposed.view({12}), TensorError);
    const Tensor flat = transposed.reshape({12}); // a copy in the transposed order
    // The second element in transposed order is t[1][0], which was set to 7 above.
    EXPECT_EQ(flat[1].item<float>(), 7.0f);
    // A write to the copy must not reach t, which the next line checks.
    flat[0] = 55;
    EXPECT_EQ(t[0][0].item<float>(), 0.0f);
    // Row 1 of two rows of six begins at element 6, which is t[1][2].
    EXPECT_EQ(t.reshape({2, 6})[1][0].item<float>(), -1.0f); // contiguous: a view
}

TEST(Tensor, SlicesClampAndStepAndIndicesCountFromTheEnd)
{
    const Tensor t = counting({10});
    // An end past the axis is cut back to 10, whereas select and narrow below refuse positions out
    // of range.
    EXPECT_EQ(values(t.slice(0, 8, 20)), (std::vector<double>{8, 9}));
    // Negative bounds count from the end and the end is exclusive: -3 and -1 become 7 and 9,
    // giving 7 and 8.
    EXPECT_EQ(values(t.slice(0, -3, -1)), (std::vector<double>{7, 8}));
    EXPECT_EQ(values(t.slice(0, 1, 10, 4)), (std::vector<double>{1, 5, 9}));
    // A begin after the end yields an empty tensor, not an error.
    EXPECT_EQ(t.slice(0, 6, 3).numel(), 0);
    EXPECT_EQ(t.select(0, -1).item<float>(), 9.0f);
    EXPECT_THROW((void)t.select(0, 10), TensorError);
    // Starting at 8 with length 3 would need index 10, one past the last.
    EXPECT_THROW((void)t.narrow(0, 8, 3), TensorError);
    EXPECT_EQ(counting({2, 3}).size(-1), 3);
    EXPECT_THROW((void)counting({2, 3}).size(2), TensorError);
    EXPECT_EQ(counting({2, 1, 3}).squeeze().sizes(), (Shape{2, 3}));
    EXPECT_EQ(counting({2, 3}).unsqueeze(-1).sizes(), (Shape{2, 3, 1}));
    EXPECT_EQ(counting({2, 3, 4}).permute({2, 0, 1}).sizes(), (Shape{4, 2, 3}));
    EXPECT_EQ(counting({2, 6}).view({3, -1}).sizes(), (Shape{3, 4}));
    EXPECT_THROW((void)counting({2, 6}).view({5, -1}), TensorError);
}

// A failed check names what was wrong (the messages of several parts are
// made only on failure).
TEST(Tensor, FailedChecksSayWhatWasWrong)
{
    // Each call is wrapped in a function so that it throws inside the loop's try and not while the
    // table is built.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[] { (void)counting({2, 3}).size(2); }, "axis 2 is out of range for 2 axes"},
        {[] { (void)counting({2, 3}).stride(-3); }, "axis -3 is out of range for 2 axes"},
        {[] { (void)counting({10}).select(0, 10); }, "select: index 10 is out of range"},
        {[] { (void)matmul(randn({2, 3}), randn({4, 2})); }, "matmul: the inner sizes differ (3 and 4)"},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const TensorError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

struct BroadcastCase {
    const char *name;
    Shape a, b, out;
};

class TensorBroadcast : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(TensorBroadcast, EveryElementPairsWithTheRightOne)
{
    const BroadcastCase &c = GetParam();
    // The offset of 100 keeps the values of b apart from those of a, so a wrong pairing or a
    // swapped operand changes the results.
    const Tensor a = counting(c.a), b = counting(c.b) + 100;
    const Tensor sum = a + b, product = a * b;
    // Fatal, because the expansions and index loops below rely on this shape.
    ASSERT_EQ(sum.sizes(), c.out);
    // Index each operand by the output index, repeating its size-1 axes.
    const Tensor ea = a.expand(c.out), eb = b.expand(c.out);
    // Compares the broadcasting path with a sum of operands already stretched to the full shape,
    // where no broadcasting is left to do.
    EXPECT_EQ(values(sum), values(ea.contiguous() + eb.contiguous()));
    const std::vector<double> va = values(ea), vb = values(eb), vp = values(product);
    for (std::size_t i = 0; i < va.size(); ++i)
        EXPECT_EQ(vp[i], va[i] * vb[i]) << i;
}

// Shapes are lined up from the last axis and missing leading axes count as 1. In
// "leading_axes_added", {5, 1} acts as {1, 5, 1} against {2, 1, 3}, which gives {2, 5, 3}. The
// last case puts the smaller operand first, so stretching must work on either side.
INSTANTIATE_TEST_SUITE_P(Shapes, TensorBroadcast,
                         ::testing::Values(BroadcastCase{"same", {2, 3}, {2, 3}, {2, 3}},
                                           BroadcastCase{"row_against_rows", {4, 3}, {3}, {4, 3}},
                                           BroadcastCase{"one_value", {2, 3}, {}, {2, 3}},
                                           BroadcastCase{"column_by_row", {3, 1}, {1, 4}, {3, 4}},
                                           BroadcastCase{"leading_axes_added", {2, 1, 3}, {5, 1}, {2, 5, 3}},
                                           BroadcastCase{"row_first", {3}, {2, 3}, {2, 3}}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Tensor, ShapesThatDoNotBroadcastAreRefused)
{
    // Lined up from the right, 3 meets 2 and neither is 1, although the leading axis of the first
    // operand would match.
    EXPECT_THROW((void)(counting({2, 3}) + counting({2})), TensorError);
    Tensor target = zeros({2, 3});
    // A copy may stretch its source but never its target, and three rows do not fit into two.
    EXPECT_THROW(target.copy_(counting({3, 3})), TensorError);
}

TEST(Tensor, TypesPromoteAsTheLayersNeed)
{
    const Tensor ints = tensor({1, 2, 3}, kInt);
    EXPECT_EQ((ints + tensor({0.5f, 0.5f, 0.5f})).scalar_type(), kFloat);
    // A plain number does not widen an integer tensor unless it is fractional, and then the result
    // is float, not double.
    EXPECT_EQ((ints * 2).scalar_type(), kInt);
    EXPECT_EQ((ints * 0.5).scalar_type(), kFloat);
    // Division of integers is true division: 1 / 2 gives 0.5, not 0.
    EXPECT_EQ((ints / 2).scalar_type(), kFloat);
    EXPECT_FLOAT_EQ((ints / 2)[0].item<float>(), 0.5f);
    // Summing a mask counts its true entries, so the result must be an integer type wide enough
    // for a count.
    EXPECT_EQ(tensor({1, 0, 1}, kBool).sum().scalar_type(), kLong);
    EXPECT_EQ(tensor({1, 0, 1}, kBool).sum().item<std::int64_t>(), 2);
    // The running sum is 1, 1, 2, 3; less one, it gives at each true position that entry's index
    // among the true ones.
    const Tensor running = tensor({1, 0, 1, 1}, kBool).to(kLong).cumsum(0) - 1;
    EXPECT_EQ(running.scalar_type(), kLong);
    EXPECT_EQ(values(running), (std::vector<double>{0, 0, 1, 2}));
    EXPECT_EQ((counting({2}, kFloat).to(kHalf) + counting({2}, kFloat)).scalar_type(), kFloat);
    EXPECT_EQ(counting({2}).to(kDouble).to(kFloat).scalar_type(), kFloat);
}

struct ProductCase {
    const char *name;
    Tensor a, b;
};

TEST(Tensor, ProductsAgreeWithThePlainLoopOverEveryLayout)
{
    // A fixed seed makes a failure repeatable.
    manual_seed(3);
    const Tensor a = randn({5, 7}), b = randn({7, 6});
    const Tensor wide = randn({5, 21}), tall = randn({14, 6});
    // Transposing, copying and transposing back keeps the values but stores them column by column.
    // The slice of wide takes 7 columns 3 apart, so neither axis has step 1, and the slice of tall
    // leaves a gap after each row. Apart from the one-row and one-column cases, every pair is 5 by
    // 7 times 7 by 6.
    const std::vector<ProductCase> cases{
        {"row_major", a, b},
        {"left_transposed", a.t().contiguous().t(), b},
        {"right_transposed", a, b.t().contiguous().t()},
        {"both_transposed", a.t().contiguous().t(), b.t().contiguous().t()},
        {"column_steps_no_blas_layout", wide.slice(1, 0, 21, 3), b},
        {"row_steps", a, tall.slice(0, 0, 14, 2)},
        {"one_row", a.narrow(0, 2, 1), b},
        {"one_column", a, b.narrow(1, 4, 1)},
    };
    for (const ProductCase &c : cases) {
        const Tensor got = matmul(c.a, c.b);
        // Close rather than equal: the order of additions may differ from the plain loop, and so
        // may the rounding.
        EXPECT_TRUE(allclose(got.to(kDouble), naiveProduct(c.a, c.b), 1e-5, 1e-5)) << c.name;
    }
}

TEST(Tensor, BatchedProductsBroadcastTheirBatchAxes)
{
    manual_seed(4);
    // The batch axes are {2, 1} and {3}, which broadcast to {2, 3}; the last two axes take part in
    // the product.
    const Tensor a = randn({2, 1, 3, 4}), b = randn({3, 4, 5});
    const Tensor out = matmul(a, b);
    ASSERT_EQ(out.sizes(), (Shape{2, 3, 3, 5}));
    for (std::int64_t i = 0; i < 2; ++i)
        for (std::int64_t j = 0; j < 3; ++j)
            EXPECT_TRUE(allclose(out[i][j].to(kDouble), naiveProduct(a[i][0], b[j]), 1e-5, 1e-5)) << i << j;
    // Vectors on either side, and a stack of rows times one matrix.
    const Tensor v = randn({4});
    // A vector on the left acts as a 1 by 4 row, and the added axis is dropped from the result.
    EXPECT_EQ(matmul(v, b[0]).sizes(), (Shape{5}));
    // On the right it acts as a column. The reference needs two axes, so v becomes 4 by 1 and the
    // 3 by 1 product is flattened.
    EXPECT_TRUE(allclose(matmul(a[0][0], v).to(kDouble), naiveProduct(a[0][0], v.unsqueeze(1)).reshape({3}), 1e-5, 1e-5));
    EXPECT_NEAR(matmul(v, v).item<double>(), (v * v).sum().item<double>(), 1e-5);
    const Tensor stacked = matmul(a, b[1]);
    EXPECT_TRUE(allclose(stacked[1][0].to(kDouble), naiveProduct(a[1][0], b[1]), 1e-5, 1e-5));
    EXPECT_THROW((void)matmul(randn({2, 3}), randn({4, 2})), TensorError);
    // With an inner size of 0 each of the 3 by 2 results is an empty sum, so the output must be
    // filled with zeros, not left unset.
    EXPECT_EQ(matmul(randn({3, 0}), randn({0, 2})).sum().item<float>(), 0.0f);
}

struct HalfCase {
    const char *name;
    float value;
    // The exact bit patterns expected from each conversion.
    std::uint16_t half, bfloat;
    float back; // what the half bits read back as
};

class TensorSixteenBit : public ::testing::TestWithParam<HalfCase> {};

TEST_P(TensorSixteenBit, RoundsToNearestEvenAndReadsBack)
{
    const HalfCase &c = GetParam();
    EXPECT_EQ(floatToHalf(c.value), c.half);
    EXPECT_EQ(floatToBfloat16(c.value), c.bfloat);
    // Exact comparison is right here, because a float can hold every finite half without rounding.
    // NaN would fail it and has a test of its own.
    EXPECT_EQ(halfToFloat(c.half), c.back);
}

// Ties go to the even bit pattern. 1.00048828125 lies midway between 0x3c00 and 0x3c01 and goes
// down; 1.00146484375 lies midway between 0x3c01 and 0x3c02 and goes up. 65520 is midway between
// 65504 and 65536, beyond the finite halves, so it becomes infinity. The bfloat column rounds
// separately: 65504 becomes 0x4780, which is 65536 and still finite.
INSTANTIATE_TEST_SUITE_P(
    Edges, TensorSixteenBit,
    ::testing::Values(HalfCase{"one", 1.0f, 0x3c00, 0x3f80, 1.0f},
                      HalfCase{"negative_two", -2.0f, 0xc000, 0xc000, -2.0f},
                      HalfCase{"largest_half", 65504.0f, 0x7bff, 0x4780, 65504.0f},
                      HalfCase{"rounds_past_largest_to_infinity", 65520.0f, 0x7c00, 0x4780, std::numeric_limits<float>::infinity()},
                      HalfCase{"smallest_subnormal", 5.9604644775390625e-8f, 0x0001, 0x3380, 5.9604644775390625e-8f},
                      HalfCase{"half_of_smallest_ties_to_zero", 2.98023223876953125e-8f, 0x0000, 0x3300, 0.0f},
                      HalfCase{"tie_rounds_to_even_down", 1.00048828125f, 0x3c00, 0x3f80, 1.0f},
                      HalfCase{"tie_rounds_to_even_up", 1.00146484375f, 0x3c02, 0x3f80, 1.001953125f},
                      HalfCase{"infinity", std::numeric_limits<float>::infinity(), 0x7c00, 0x7f80,
                               std::numeric_limits<float>::infinity()}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(Tensor, SixteenBitNaNStaysNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN never equals itself, so isnan is used in place of a comparison.
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(nan))));
    EXPECT_TRUE(std::isnan(bfloat16ToFloat(floatToBfloat16(nan))));
    // These values need few significant bits, so they pass through both 16-bit types without loss.
    const Tensor t = tensor({1.5f, -0.25f, 3.0f}).to(kHalf).to(kBFloat16).to(kFloat);
    EXPECT_EQ(values(t), (std::vector<double>{1.5, -0.25, 3.0}));
}

TEST(Tensor, NormalisationsAndSoftmax)
{
    manual_seed(8);
    const Tensor x = randn({3, 5}) * 4 + 1;
    const Tensor p = softmax(x, -1);
    EXPECT_TRUE(allclose(p.sum(-1), ones({3}), 1e-6, 1e-6));
    EXPECT_NEAR(p[1][2].item<double>(), std::exp(x[1][2].item<double>()) / x[1].exp().sum().item<double>(), 1e-6);
    // Masked scores take no weight; a row's order is kept along another axis.
    const Tensor masked = softmax(x.masked_fill(ones({3, 5}, kBool).triu(1), -std::numeric_limits<float>::infinity()), -1);
    // The mask covers what lies above the diagonal, so row 0 keeps just its first column, which
    // must then take the whole weight.
    EXPECT_EQ(masked[0][1].item<float>(), 0.0f);
    EXPECT_FLOAT_EQ(masked[0][0].item<float>(), 1.0f);
    // Softmax down the columns must equal softmax along the rows of the transpose, which tests the
    // path over an axis that is not the last.
    EXPECT_TRUE(allclose(softmax(x, 0), softmax(x.t(), -1).t(), 1e-6, 1e-7));

    // Unit weights and zero bias leave the bare normalisation, so each row should have mean 0 and
    // mean square 1. The second is looser because the epsilon under the root shrinks the result
    // slightly.
    const Tensor n = layer_norm(x, {5}, ones({5}), zeros({5}), 1e-5);
    EXPECT_TRUE(allclose(n.mean(-1), zeros({3}), 1e-5, 1e-5));
    EXPECT_TRUE(allclose(n.pow(2).mean(-1), ones({3}), 1e-4, 1e-4));
    // The expected value is 1 times the normal distribution function at 1. The tanh approximation
    // gives about 0.8412 and would fail this tolerance.
    EXPECT_NEAR(gelu(tensor({1.0f}))[0].item<double>(), 0.8413447460685429, 1e-6);
    EXPECT_NEAR(silu(tensor({2.0f}))[0].item<double>(), 2.0 / (1.0 + std::exp(-2.0)), 1e-6);
}

TEST(Tensor, GatheringAndJoining)
{
    const Tensor t = counting({4, 3});
    // Indices may repeat and come in any order; each picks a whole row.
    EXPECT_EQ(values(t.index_select(0, tensor({3, 0, 3}, kLong))), (std::vector<double>{9, 10, 11, 0, 1, 2, 9, 10, 11}));
    EXPECT_EQ(values(t.index_select(1, tensor({2}, kInt))), (std::vector<double>{2, 5, 8, 11}));
    // Rows end at index 3, so 4 must be refused before anything is read.
    EXPECT_THROW((void)t.index_select(0, tensor({4}, kLong)), TensorError);
    // The result takes the shape of the ids with the row length added at the end.
    EXPECT_EQ(embedding(t, tensor({1, 2}, kInt).reshape({2, 1})).sizes(), (Shape{2, 1, 3}));
    EXPECT_EQ(values(cat({t.narrow(0, 0, 1), t.narrow(0, 3, 1)}, 0)), (std::vector<double>{0, 1, 2, 9, 10, 11}));
    // Columns 2 and 0 are joined in that order, so the first two rows read 2, 0 and 5, 3.
    EXPECT_EQ(values(cat({t.narrow(1, 2, 1), t.narrow(1, 0, 1)}, -1).narrow(0, 0, 2)), (std::vector<double>{2, 0, 5, 3}));
    // The pair means one zero before and two after along the last axis.
    EXPECT_EQ(values(constant_pad_nd(counting({1, 2}) + 1, {1, 2})), (std::vector<double>{0, 1, 2, 0, 0}));
    // The condition becomes a 3 by 1 column and the filler a row of two, so both broadcast to 3 by
    // 2, and row 1 is replaced by -1.
    const Tensor chosen = where(tensor({1, 0, 1}, kBool).unsqueeze(1), counting({3, 2}), full({2}, -1));
    EXPECT_EQ(values(chosen), (std::vector<double>{0, 1, -1, -1, 4, 5}));
    EXPECT_EQ(values(counting({3, 3}).triu(1)), (std::vector<double>{0, 1, 2, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(tensor({3.0f, 9.0f, 9.0f, 1.0f}).argmax().item<std::int64_t>(), 1); // the first of equal maxima
    EXPECT_EQ(counting({2, 3}).t().max().item<float>(), 5.0f);
}

TEST(Tensor, ClosenessIsRelativeToTheSecondAndNaNIsNeverClose)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The allowance is 1e-5 times about 100, so roughly 0.001: a difference of 0.0005 passes and
    // 0.01 does not.
    EXPECT_TRUE(allclose(tensor({100.0f}), tensor({100.0005f}), 1e-5, 0));
    EXPECT_FALSE(allclose(tensor({100.0f}), tensor({100.01f}), 1e-5, 0));
    // Equal infinities need a comparison of their own, because their difference is NaN.
    EXPECT_TRUE(allclose(tensor({inf, -inf}), tensor({inf, -inf})));
    EXPECT_FALSE(allclose(tensor({inf}), tensor({-inf})));
    EXPECT_FALSE(allclose(tensor({std::numeric_limits<float>::quiet_NaN()}), tensor({1.0f})));
    // Two copies of 0, 1, 2 plus a column of 0 and 3 give 0 to 5, computed through expanded views.
    EXPECT_TRUE(allclose(counting({2, 3}), counting({3}).unsqueeze(0).expand({2, 3}) + tensor({0.0f, 3.0f}).unsqueeze(1)));
    // Equality looks at values and shape but not at the element type.
    EXPECT_TRUE(equal(counting({2, 2}), counting({2, 2}, kInt)));
    EXPECT_FALSE(equal(counting({4}), counting({2, 2})));
}

TEST(Tensor, BorrowedMemoryIsReadInPlaceAndKeptAlive)
{
    auto owner = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4, 5, 6});
    // The tensor takes a share in the owner, so the floats stay valid as long as a tensor uses
    // them.
    Tensor view = from_blob(owner->data(), {2, 3}, kFloat, owner);
    // A weak pointer watches the vector's lifetime without prolonging it.
    std::weak_ptr<std::vector<float>> watch = owner;
    owner.reset();
    EXPECT_FALSE(watch.expired()); // the tensor holds it
    EXPECT_EQ(view[1][2].item<float>(), 6.0f);
    view[0][0] = 10;
    // The write went into the vector itself, which shows that nothing was copied.
    EXPECT_EQ(watch.lock()->front(), 10.0f);
    // Dropping the last tensor over the memory must release the owner.
    view = Tensor();
    EXPECT_TRUE(watch.expired());

    std::vector<float> strided{0, 1, 2, 3, 4, 5};
    // Strides count elements, not bytes: [i][j] is read at i + 3 * j, so row 0 is 0 and 3. No
    // owner is given here, so the vector has to outlive the tensor.
    const Tensor columns = from_blob(strided.data(), {3, 2}, {1, 3});
    EXPECT_EQ(values(columns), (std::vector<double>{0, 3, 1, 4, 2, 5}));
}

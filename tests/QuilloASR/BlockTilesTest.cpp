// Packed matrices that keep their rows laid out in the 512-bit block
// products' tiles: the kept tiles give the values of the layout made at each
// call bit for bit, on every window of rows the products cut; the other
// kernel sets, forced on with tiles present, still read the rows; and a
// loaded package's audio tower, and only it, keeps tiles, with the tower's
// output bitwise that of a model without them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KernelSetScope.h"
#include "ModelPackageMaker.h"
#include "PackableConfig.h"
#include "quillo/asr/BlockTiles.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;

namespace {

struct TileCase {
    int bits, group;
    std::int64_t columns;
    ScalarType scales;
};

std::string describe(const TileCase &c, std::int64_t rows, std::int64_t positions)
{
    return std::to_string(c.bits) + " bits, groups of " + std::to_string(c.group) + ", " + std::to_string(c.columns) +
           " columns, " + std::to_string(rows) + " rows, " + std::to_string(positions) + " positions";
}

QuantizedMatrix packedMatrix(const TileCase &c, std::int64_t rows)
{
    QuantizedMatrix q = quantize(randn({rows, c.columns}), {QuantizationMode::Affine, c.group, c.bits});
    q.scales = q.scales.to(c.scales);
    q.biases = q.biases.to(c.scales);
    return q;
}

// Windows of rows as callers cut them: the whole matrix, tasks of whole
// tiles, a task that ends inside a tile (the kept tile holds rows past its
// end), and windows that start inside a tile (which lay their rows out).
std::vector<std::pair<std::int64_t, std::int64_t>> windows(std::int64_t rows)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out{{0, rows}};
    for (std::int64_t begin = 0; begin < rows; begin += 16)
        out.emplace_back(begin, std::min(rows, begin + 16));
    out.emplace_back(0, std::min<std::int64_t>(rows, 20));
    out.emplace_back(16, rows);
    out.emplace_back(5, rows);
    return out;
}

// Every window's products into its own place of y [positions, rows].
Tensor windowedProducts(const kernels::PackedMatrix &view, const Tensor &x, std::int64_t begin, std::int64_t end)
{
    const std::int64_t positions = x.size(0), columns = x.size(1);
    kernels::PackedInputs in;
    kernels::shapePackedInputs(x.data_ptr<float>(), positions, columns, view.bits, view.groupSize, in);
    kernels::quantisePackedInputs(in, 0, positions);
    Tensor y = zeros({positions, end - begin});
    kernels::packedBlockProduct(view, in, begin, end, 0, positions, y.data_ptr<float>(), end - begin);
    return y;
}

TEST(BlockTiles, KeptTilesGiveTheValuesOfTheLayoutMadeAtEachCallBitForBit)
{
    if (!kernels::wideBlockKernels())
        GTEST_SKIP() << "this processor has no 512-bit block products";
    manual_seed(31);
    // 4-bit rows whose length is and is not a multiple of 128 (which lay out
    // by different routes), long rows, every bit width and group size.
    const TileCase cases[] = {{4, 64, 256, kHalf},  {4, 64, 192, kFloat},  {4, 32, 160, kBFloat16},
                              {4, 128, 1152, kHalf}, {6, 32, 96, kHalf},    {6, 64, 576, kFloat},
                              {6, 128, 256, kBFloat16}, {8, 32, 224, kBFloat16}, {8, 64, 1088, kHalf},
                              {8, 128, 256, kFloat}};
    for (const TileCase &c : cases)
    for (std::int64_t rows : {16, 35, 53})
    for (std::int64_t positions : {8, 25}) {
        const QuantizedMatrix plain = packedMatrix(c, rows);
        QuantizedMatrix kept = plain;
        ASSERT_TRUE(keepBlockTiles(kept)) << describe(c, rows, positions);
        ASSERT_TRUE(kept.tiles);
        const kernels::PackedMatrix keptView = packedMatrixView(kept), plainView = packedMatrixView(plain);
        ASSERT_NE(keptView.tileCodes, nullptr);
        ASSERT_EQ(plainView.tileCodes, nullptr);
        const Tensor x = randn({positions, c.columns});
        for (const auto &[begin, end] : windows(rows)) {
            const std::string where = describe(c, rows, positions) + ", rows [" + std::to_string(begin) + ", " +
                                      std::to_string(end) + ")";
            EXPECT_TRUE(equal(windowedProducts(keptView, x, begin, end), windowedProducts(plainView, x, begin, end)))
                << where;
        }
    }
}

TEST(BlockTiles, EveryKernelSetReadsTheRowsWithTilesPresent)
{
    if (!kernels::wideBlockKernels())
        GTEST_SKIP() << "this processor has no 512-bit block products";
    manual_seed(37);
    for (const TileCase &c : {TileCase{4, 64, 256, kHalf}, TileCase{6, 32, 192, kFloat}, TileCase{8, 128, 256, kBFloat16}}) {
        const QuantizedMatrix plain = packedMatrix(c, 70);
        QuantizedMatrix kept = plain;
        ASSERT_TRUE(keepBlockTiles(kept));
        for (KernelSet set : kEveryKernelSet) {
            const KernelSetScope mode(set);
            for (std::int64_t positions : {1, 7, 40}) {
                const Tensor x = randn({1, positions, c.columns});
                EXPECT_TRUE(equal(packedProduct(x, kept), packedProduct(x, plain)))
                    << describe(c, 70, positions) << ", kernel set " << static_cast<int>(set);
            }
        }
    }
}

TEST(BlockTiles, NoneAreKeptWhereThe512BitKernelsDoNotRun)
{
    manual_seed(41);
    for (KernelSet set : {KernelSet::WithoutWideVectors, KernelSet::WithoutVnni, KernelSet::Portable}) {
        const KernelSetScope mode(set);
        QuantizedMatrix q = packedMatrix({4, 64, 256, kHalf}, 32);
        EXPECT_FALSE(keepBlockTiles(q)) << static_cast<int>(set);
        EXPECT_FALSE(q.tiles) << static_cast<int>(set);
    }
    // Nor for a layout the block products do not take.
    QuantizedMatrix three = quantize(randn({32, 256}), {QuantizationMode::Affine, 64, 3});
    EXPECT_FALSE(keepBlockTiles(three));
    EXPECT_FALSE(three.tiles);
}

// Only the tower's 4-bit matrices keep tiles (the text decoder's would not
// fit the memory; wider codes would cost a byte each), and its output is
// bitwise that of the same package loaded while the 512-bit kernels were off
// (so without tiles), run on them.
TEST(BlockTiles, ALoadedPackagesAudioTowerKeepsTilesAndGivesTheSameOutput)
{
    if (!kernels::wideBlockKernels())
        GTEST_SKIP() << "this processor has no 512-bit block products";
    for (int bits : {4, 6, 8}) {
        quillo::testing::TempFolder dir;
        ASSERT_TRUE(writePackableNetwork(dir / "m", bits));
        auto withTiles = Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
        auto withoutTiles = [&] {
            const KernelSetScope mode(KernelSet::WithoutWideVectors);
            return Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
        }();
        ASSERT_TRUE(withTiles && withoutTiles) << bits;
        for (const auto &[path, layer] : (*withTiles)->linearLayers()) {
            ASSERT_TRUE(layer->quantized()) << path;
            EXPECT_EQ(layer->quantized()->tiles != nullptr, bits == 4 && path.starts_with("audio_tower.")) << path;
        }
        for (const auto &[path, layer] : (*withoutTiles)->linearLayers())
            EXPECT_FALSE(layer->quantized()->tiles) << path;
        manual_seed(43);
        const Tensor features = randn({1, 128, 300}) * 0.5;
        EXPECT_TRUE(equal((*withTiles)->getAudioFeatures(features), (*withoutTiles)->getAudioFeatures(features))) << bits;
    }
}

} // namespace

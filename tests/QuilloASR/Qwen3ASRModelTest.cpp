/*
 * Follows a model from its weight files to its embeddings and logits, using a tiny configuration
 * with random weights. The first tests work in memory: the layout conversion of sanitize(), the
 * parameter names, the merging of audio rows into token embeddings, and the output head. The later
 * ones write a package to a temporary folder and load it, in both tensor layouts, and quantized
 * both packed and expanded. The last group damages a copy of a good package and expects load() to
 * return a particular error kind and message.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ModelPackageMaker.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/SafetensorsFile.h"
#include "quillo/asr/TensorGuard.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using nlohmann::json;

namespace {

// Both helpers below build their configuration with it, so it is also the last dimension of the
// logits.
constexpr std::int64_t kSmallVocab = 640;

// Seeds the generator before creating the model, so the random weights are the same in each run.
// With tied false the model gets an output matrix of its own, lm_head.weight.
std::unique_ptr<Qwen3ASRModel> smallModel(bool tied = true)
{
    Qwen3ASRConfig config = tools::tinyConfig(kSmallVocab);
    config.textConfig.tieWordEmbeddings = tied;
    manual_seed(21);
    auto model = Qwen3ASRModel::create(config);
    EXPECT_TRUE(model);
    return std::move(*model);
}

// Tests adjust the returned options, such as the layout or the quantization, before they write the
// package.
tools::PackageOptions smallPackage()
{
    tools::PackageOptions options;
    options.config = tools::tinyConfig(kSmallVocab);
    return options;
}

// Binary mode keeps the bytes as they are on platforms that translate line ends; the weights file
// would not survive such a change.
std::string readAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating matters when the new content is shorter than the old, which would otherwise leave a
// tail behind.
void writeAll(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

TEST(Qwen3ASRModel, OutputLengths)
{
    const std::vector<std::int64_t> frames{0, 1, 8, 9, 99, 100, 101, 250};
    // Each full 100 frames give 13 outputs and a remainder r gives r / 8 rounded up: 101 gives 13
    // + 1 = 14, and 250 gives 2 * 13 + 7 = 33.
    EXPECT_EQ(getAudioEncoderOutputLengths(frames), (std::vector<std::int64_t>{0, 1, 1, 2, 13, 13, 14, 33}));
}

TEST(Qwen3ASRModel, SanitizeThinkerLayout)
{
    // The convolution has four different dimensions and a distinct value in each element, so any
    // wrong order of the axes shows in the shape or in the values.
    WeightMap weights{{"thinker.model.norm.weight", ones({4})},
                      {"thinker.lm_head.weight", ones({8, 4})},
                      {"thinker.audio_tower.conv2d1.weight", arange(2 * 3 * 4 * 5, kFloat).reshape({2, 3, 4, 5})},
                      {"thinker.audio_tower.conv2d1.bias", ones({2})}};
    const WeightMap out = Qwen3ASRModel::sanitize(weights);
    // Four tensors go in and three come out: the "thinker." prefix is stripped and the output head
    // is dropped, as it is by default.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out.count("model.norm.weight"));
    EXPECT_FALSE(out.count("lm_head.weight"));
    const Tensor &conv = out.at("audio_tower.conv2d1.weight");
    // [O, I, H, W] becomes [O, H, W, I], so {2, 3, 4, 5} turns into {2, 4, 5, 3}.
    EXPECT_EQ(conv.sizes(), (std::vector<std::int64_t>{2, 4, 5, 3}));
    EXPECT_TRUE(equal(conv, weights.at("thinker.audio_tower.conv2d1.weight").permute({0, 2, 3, 1})));
    // The bias has a single dimension, so the permutation must pass it by although its name also
    // belongs to a convolution.
    EXPECT_EQ(out.at("audio_tower.conv2d1.bias").dim(), 1);
}

TEST(Qwen3ASRModel, SanitizeOwnLayoutKeepsConvolutions)
{
    // Names without the "thinker." prefix mean the convolution is already in [O, H, W, I] order.
    // Permuting it again would give {2, 3, 1, 3}, which the comparison of sizes would catch.
    const Tensor conv = ones({2, 3, 3, 1});
    const WeightMap out = Qwen3ASRModel::sanitize({{"audio_tower.conv2d1.weight", conv}, {"lm_head.weight", ones({2, 2})}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("audio_tower.conv2d1.weight").sizes(), conv.sizes());
    // Passing true as the second argument keeps lm_head.weight, which a model with a separate
    // output head needs.
    EXPECT_EQ(Qwen3ASRModel::sanitize({{"lm_head.weight", ones({2, 2})}}, true).size(), 1u);
}

TEST(Qwen3ASRModel, ParameterNames)
{
    // Untied, because only then does lm_head.weight have a slot; the last line of the test checks
    // that the tied model has none.
    auto model = smallModel(false);
    const ParameterSlots slots = model->parameterSlots();
    for (const char *name :
         {"audio_tower.conv2d1.weight", "audio_tower.conv2d3.bias", "audio_tower.conv_out.weight",
          "audio_tower.layers.1.self_attn.out_proj.bias", "audio_tower.layers.0.self_attn_layer_norm.weight",
          "audio_tower.layers.0.final_layer_norm.bias", "audio_tower.ln_post.weight", "audio_tower.proj2.bias",
          "model.embed_tokens.weight", "model.layers.1.self_attn.q_norm.weight", "model.layers.0.mlp.down_proj.weight",
          "model.layers.1.post_attention_layernorm.weight", "model.norm.weight", "lm_head.weight"})
        EXPECT_TRUE(slots.count(name)) << name;
    EXPECT_FALSE(slots.count("audio_tower.conv_out.bias"));
    EXPECT_FALSE(slots.count("model.layers.0.self_attn.q_proj.bias")); // attention_bias false
    // A slot is something a weights file can fill, and this table is not one of them.
    EXPECT_FALSE(slots.count("audio_tower.positional_embedding.inv_timescales"));
    // Linear weights are stored as [outputs, inputs]: this layer takes 8 * 16 = 128 values to 32.
    EXPECT_EQ(slots.at("audio_tower.conv_out.weight").shape, (std::vector<std::int64_t>{32, 8 * 16}));
    EXPECT_EQ(slots.at("model.layers.0.self_attn.k_proj.weight").shape, (std::vector<std::int64_t>{2 * 16, 32}));
    EXPECT_FALSE(smallModel(true)->parameterSlots().count("lm_head.weight"));
}

TEST(Qwen3ASRModel, MergePlacesAudioRowsAtPadTokens)
{
    auto model = smallModel();
    const std::int64_t pad = model->config().audioTokenId;
    const Tensor audio = randn({3, 32});

    const Tensor plainIds = tensor({1, 2, 3}, kInt).reshape({1, 3});
    // Without an audio token among the ids the audio rows are left unused, and the result is the
    // plain token embeddings.
    EXPECT_TRUE(equal(model->buildInputsEmbeds(plainIds, audio), model->model().embedTokens.forward(plainIds)));

    const Tensor ids = tensor(std::vector<std::int64_t>{5, pad, pad, 6, pad, pad, pad, 7}, kInt).reshape({1, 8});
    const Tensor merged = model->buildInputsEmbeds(ids, audio);
    const Tensor tokens = model->model().embedTokens.forward(ids);
    ASSERT_EQ(merged.sizes(), (std::vector<std::int64_t>{1, 8, 32}));
    // For each position, the audio row expected there, or -1 where the token's own embedding
    // stays. Five audio tokens meet three rows: they take rows 0, 1 and 2 in order across the gap
    // at token 6, and the surplus ones repeat the last row.
    const std::int64_t expectedRow[8] = {-1, 0, 1, -1, 2, 2, 2, -1};
    for (int p = 0; p < 8; ++p) {
        if (expectedRow[p] < 0)
            EXPECT_TRUE(equal(merged[0][p], tokens[0][p])) << p;
        else
            EXPECT_TRUE(equal(merged[0][p], audio[expectedRow[p]])) << p;
    }
}

TEST(Qwen3ASRModel, TensorFailuresBecomeErrors)
{
    auto model = smallModel();
    const Tensor ids = tensor(std::vector<std::int64_t>{1, model->config().audioTokenId}, kInt).reshape({1, 2});
    // The audio rows are 31 wide and the embeddings 32, so the merge fails inside the tensor code.
    // guardTensorWork hands that back as an error value in place of an exception.
    auto merged = guardTensorWork([&] { return model->buildInputsEmbeds(ids, randn({2, 31})); });
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind, Qwen3ASRErrorKind::TensorFailure);
    // The description has to stay on one line, whatever the tensor library's message looks like.
    EXPECT_EQ(merged.error().description().find('\n'), std::string::npos);
    // Two rows for a single audio token are no failure; the extra row goes unused. On success the
    // guard passes on what the callable returned, here the sequence length.
    auto fine = guardTensorWork([&] { return model->buildInputsEmbeds(ids, randn({2, 32})).size(1); });
    ASSERT_TRUE(fine);
    EXPECT_EQ(*fine, 2);
}

TEST(Qwen3ASRModel, OutputHeadTiedAndSeparate)
{
    const Tensor hidden = randn({1, 2, 32});
    auto tied = smallModel(true);
    // A tied model has no output matrix; its logits are the hidden states times the transposed
    // embedding weights, one per vocabulary entry.
    EXPECT_TRUE(allclose(tied->outputHead(hidden), matmul(hidden, tied->model().embedTokens.weight.t())));
    auto separate = smallModel(false);
    const Tensor logits = separate->outputHead(hidden);
    EXPECT_EQ(logits.size(-1), kSmallVocab);
    // lmHead() is dereferenced for the untied model alone, which is the one that has this layer.
    EXPECT_TRUE(allclose(logits, matmul(hidden, separate->lmHead()->weight.t())));
}

TEST(Qwen3ASRModel, LoadsAPackage)
{
    quillo::testing::TempFolder dir;
    tools::PackageOptions options = smallPackage();
    ASSERT_TRUE(tools::writeModelPackage(dir / "m", options));
    auto model = Qwen3ASRModel::load(dir / "m");
    ASSERT_TRUE(model) << model.error().description();

    // The same weights in the "thinker." layout (convolutions [O, I, H, W]) load identically.
    options.thinkerLayout = true;
    ASSERT_TRUE(tools::writeModelPackage(dir / "t", options));
    auto thinker = Qwen3ASRModel::load(dir / "t");
    ASSERT_TRUE(thinker) << thinker.error().description();
    const Tensor f = randn({1, 128, 120});
    // The slots hold pointers to the tensors inside the two models, so both models have to stay
    // alive while they are compared.
    const ParameterSlots a = (*model)->parameterSlots(), b = (*thinker)->parameterSlots();
    // Equality is exact because the two layouts differ just in names and axis order, which loading
    // undoes without arithmetic.
    for (const auto &[name, slot] : a)
        EXPECT_TRUE(equal(*slot.tensor, *b.at(name).tensor)) << name;
    EXPECT_TRUE(allclose((*model)->getAudioFeatures(f), (*thinker)->getAudioFeatures(f), 1e-6, 1e-6));
    // 120 frames are one full 100, giving 13 rows, and a remainder of 20, giving 3.
    EXPECT_EQ((*model)->getAudioFeatures(f).size(0), 16);
}

class QuantizedPackageTest : public ::testing::TestWithParam<QuantSpec> {};

// Loads one quantized package twice, once with the weights left packed and once expanded to dense
// on loading. Both start from the same stored codes, so their outputs may differ just by how the
// products are computed.
TEST_P(QuantizedPackageTest, PackedAndExpandedLoadsAgree)
{
    quillo::testing::TempFolder dir;
    tools::PackageOptions options = smallPackage();
    options.quantization = GetParam();
    ASSERT_TRUE(tools::writeModelPackage(dir / "q", options));

    auto packed = Qwen3ASRModel::load(dir / "q", {.keepQuantized = true});
    ASSERT_TRUE(packed) << packed.error().description();
    auto expanded = Qwen3ASRModel::load(dir / "q");
    ASSERT_TRUE(expanded) << expanded.error().description();
    EXPECT_TRUE((*packed)->model().embedTokens.isQuantized());
    EXPECT_FALSE((*expanded)->model().embedTokens.isQuantized());
    for (auto &[path, layer] : (*packed)->linearLayers())
        EXPECT_TRUE(layer->isQuantized()) << path;

    // Packed affine products quantise their input to 8 bits per group; the
    // other layouts are expanded for their products.
    const QuantSpec spec = GetParam();
    // Decides which tolerance applies. An affine format that the packed kernels do not support is
    // computed from expanded weights, so it is held to the strict one.
    const bool inputQuantised = spec.mode == QuantizationMode::Affine &&
                                kernels::packedSupported(static_cast<int>(spec.bits), static_cast<int>(spec.groupSize));
    const auto agree = [&](const Tensor &a, const Tensor &b) {
        if (!inputQuantised)
            return allclose(a, b, 1e-4, 1e-4);
        // Rounding the input to 8 bits causes an error relative to its range, so the largest
        // deviation is set against the largest output, with 2% allowed.
        return ((a - b).abs().max() / b.abs().max()).item<double>() < 2e-2;
    };
    const Tensor f = randn({1, 128, 100});
    EXPECT_TRUE(agree((*packed)->getAudioFeatures(f), (*expanded)->getAudioFeatures(f)));
    const Tensor hidden = randn({1, 3, 32});
    EXPECT_TRUE(agree((*packed)->outputHead(hidden), (*expanded)->outputHead(hidden)));
    const Tensor ids = tensor(std::vector<std::int64_t>{1, 2, (*packed)->config().audioTokenId}, kInt).reshape({1, 3});
    const Tensor audio = randn({1, 32});
    // Looking up embeddings multiplies no rounded input, so the default tolerance holds in each
    // mode, including those with packed products.
    EXPECT_TRUE(allclose((*packed)->buildInputsEmbeds(ids, audio), (*expanded)->buildInputsEmbeds(ids, audio)));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, QuantizedPackageTest,
                         ::testing::Values(QuantSpec{QuantizationMode::Affine, 32, 4},
                                           QuantSpec{QuantizationMode::Affine, 32, 3},
                                           QuantSpec{QuantizationMode::Mxfp4, 32, 4},
                                           QuantSpec{QuantizationMode::Mxfp8, 32, 8},
                                           QuantSpec{QuantizationMode::Nvfp4, 16, 4}),
                         [](const auto &i) {
                             // Affine is listed twice, so the bits are needed to keep the test
                             // names unique.
                             return std::string(toString(i.param.mode)) + "_" + std::to_string(i.param.bits);
                         });

// The damage function gets the folder of a private copy of the package and may remove, cut or
// rewrite files in it. The kind and the message fragment are what load() must then report.
struct BrokenPackageCase {
    const char *name;
    std::function<void(const std::filesystem::path &)> damage;
    Qwen3ASRErrorKind kind;
    const char *messagePart;
};

class MalformedPackageTest : public ::testing::TestWithParam<BrokenPackageCase> {};

TEST_P(MalformedPackageTest, ClearError)
{
    // Static, so the good package is written once per process and serves each row of the table.
    // Rows never touch it: each copies its files to a folder of its own, and the damage is done
    // there.
    static const quillo::testing::TempFolder source;
    static const bool written = static_cast<bool>(tools::writeModelPackage(source / "m", smallPackage()));
    ASSERT_TRUE(written);
    quillo::testing::TempFolder dir;
    std::filesystem::copy(source / "m", dir / "m");
    GetParam().damage(dir / "m");
    auto model = Qwen3ASRModel::load(dir / "m");
    // Stops the test if the damaged package loads after all, since error() below needs a failed
    // result.
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().kind, GetParam().kind) << model.error().description();
    EXPECT_NE(model.error().description().find(GetParam().messagePart), std::string::npos) << model.error().description();
}

namespace {

// Parses, edits and writes the file again as valid JSON, so what load() objects to is the content
// and not the syntax.
void editConfig(const std::filesystem::path &folder, const std::function<void(json &)> &edit)
{
    json config = json::parse(readAll(folder / "config.json"));
    edit(config);
    writeAll(folder / "config.json", config.dump());
}

// Rewrites model.safetensors with one header entry changed (data kept).
void editHeader(const std::filesystem::path &folder, const std::function<void(json &)> &edit)
{
    // The file starts with the header's length as 8 little-endian bytes, then the JSON header,
    // then the tensor data.
    const std::string bytes = readAll(folder / "model.safetensors");
    std::uint64_t n = 0;
    // Goes from the highest byte down: bytes 10 01 00 ... in hex give 0x0110 = 272. The cast to
    // unsigned char keeps a byte of 0x80 or more from being sign-extended into the upper bits.
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    json header = json::parse(bytes.substr(8, n));
    edit(header);
    std::string text = header.dump();
    // Pads the header with spaces, which JSON allows at the end, to a multiple of 8. A length of
    // 1001 gets 7 spaces; the outer % 8 makes it none when the length already fits.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string out(8, '\0');
    // Writes the new length low byte first. It counts the padding, so the data still starts where
    // a reader looks for it.
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
    // The offsets in the header count from the start of the data, so the data can follow unchanged
    // although the header's length may differ.
    writeAll(folder / "model.safetensors", out + text + bytes.substr(8 + n));
}

// A second weights file holding one extra tensor, written over the first.
void writeWeights(const std::filesystem::path &folder, const std::string &name, SafetensorsDType dtype,
                  std::vector<std::int64_t> shape, std::size_t bytes)
{
    SafetensorsWriter w;
    // The contents are zeros because the rows are about the name, shape and type. The byte count
    // has to fit the shape, for example 31 * 4 = 124 for F32 [31], or the file itself would be
    // refused before the model's parameters are compared.
    const std::vector<std::byte> data(bytes, std::byte{0});
    w.add(name, dtype, std::move(shape), data);
    // The other parameters are gone from the file after this, yet the error must still name the
    // tensor written here.
    writeAll(folder / "model.safetensors", w.serialize());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedPackageTest,
    ::testing::Values(
        BrokenPackageCase{"missing_config", [](const auto &f) { std::filesystem::remove(f / "config.json"); },
                          Qwen3ASRErrorKind::FileOpenFailed, "config.json"},
        BrokenPackageCase{"config_missing_key",
                          [](const auto &f) { editConfig(f, [](json &j) { j["thinker_config"].erase("text_config"); }); },
                          Qwen3ASRErrorKind::ConfigInvalid, "missing key thinker_config.text_config"},
        BrokenPackageCase{"missing_weights", [](const auto &f) { std::filesystem::remove(f / "model.safetensors"); },
                          Qwen3ASRErrorKind::ModelLoadFailed, "Model load failed: Weights file not found at "},
        BrokenPackageCase{"truncated_weights",
                          [](const auto &f) { std::filesystem::resize_file(f / "model.safetensors", 4000); },
                          Qwen3ASRErrorKind::ModelLoadFailed, "Failed to load weights: "},
        BrokenPackageCase{"empty_weights", [](const auto &f) { std::filesystem::resize_file(f / "model.safetensors", 0); },
                          Qwen3ASRErrorKind::ModelLoadFailed, "shorter than its 8-byte header length"},
        BrokenPackageCase{"offsets_past_the_end",
                          [](const auto &f) {
                              // Moves just the end offset, to 2^40 bytes, far beyond the file. The
                              // reader has to check the range before it touches the data.
                              editHeader(f, [](json &h) { h["model.norm.weight"]["data_offsets"][1] = 1ull << 40; });
                          },
                          Qwen3ASRErrorKind::ModelLoadFailed, "past the end of the data"},
        BrokenPackageCase{"wrong_dtype_size",
                          [](const auto &f) { editHeader(f, [](json &h) { h["model.norm.weight"]["dtype"] = "F16"; }); },
                          Qwen3ASRErrorKind::ModelLoadFailed, "but F16 [32] needs 64"},
        BrokenPackageCase{"unknown_parameter",
                          [](const auto &f) { writeWeights(f, "model.extra.weight", SafetensorsDType::F32, {2}, 8); },
                          Qwen3ASRErrorKind::WeightsMismatch, "parameters the model does not have: model.extra.weight"},
        BrokenPackageCase{"wrong_shape",
                          [](const auto &f) { writeWeights(f, "model.norm.weight", SafetensorsDType::F32, {31}, 124); },
                          Qwen3ASRErrorKind::WeightsMismatch, "model.norm.weight has shape [31], the model expects [32]"},
        BrokenPackageCase{"integer_weights_for_a_float_parameter",
                          [](const auto &f) { writeWeights(f, "model.norm.weight", SafetensorsDType::I32, {32}, 128); },
                          Qwen3ASRErrorKind::WeightsMismatch, "stored as I32"},
        BrokenPackageCase{"unsupported_quantisation",
                          [](const auto &f) {
                              // 48 is not a group size the affine mode accepts. The refusal is
                              // expected as ModelLoadFailed rather than ConfigInvalid, so the
                              // block itself decodes.
                              editConfig(f, [](json &j) { j["quantization_config"] = {{"group_size", 48}, {"bits", 4}, {"mode", "affine"}}; });
                              // 64 rows with one scale each take 64 * 4 = 256 bytes.
                              writeWeights(f, "model.layers.0.mlp.up_proj.scales", SafetensorsDType::F32, {64, 1}, 256);
                          },
                          Qwen3ASRErrorKind::ModelLoadFailed, "groups of 48 is not supported"}),
    [](const auto &i) { return std::string(i.param.name); });

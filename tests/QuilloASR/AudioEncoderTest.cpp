#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "ModelPackageMaker.h"
#include "quillo/asr/AudioEncoder.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRModel.h"

using namespace quillo::asr;

namespace {

AudioEncoderConfig encoderConfig(std::int64_t nWindowInfer = 800)
{
    AudioEncoderConfig c = tools::tinyConfig(1000).audioConfig;
    c.nWindowInfer = nWindowInfer;
    return c;
}

std::unique_ptr<AudioEncoder> randomEncoder(const AudioEncoderConfig &config, std::uint64_t seed = 11)
{
    manual_seed(seed);
    auto encoder = std::make_unique<AudioEncoder>(config);
    ParameterSlots slots;
    encoder->collect("audio_tower", slots);
    for (auto &[name, slot] : slots)
        slot.initialise(*slot.tensor);
    encoder->prepare();
    return encoder;
}

Tensor features(std::int64_t frames, std::uint64_t seed = 5)
{
    manual_seed(seed);
    return randn({1, 128, frames});
}

} // namespace

TEST(AudioEncoder, RowCountsFollowTheChunks)
{
    auto encoder = randomEncoder(encoderConfig());
    for (auto [frames, rows] : {std::pair{100, 13}, {101, 14}, {250, 33}, {137, 18}, {8, 1}, {1, 1}}) {
        const Tensor out = encoder->forward(features(frames));
        EXPECT_EQ(out.size(0), rows) << frames << " frames";
        EXPECT_EQ(out.size(1), 32);
        EXPECT_EQ(getAudioEncoderOutputLengths({frames}).front(), rows) << frames << " frames";
    }
}

TEST(AudioEncoder, FrameMaskLimitsTheInput)
{
    auto encoder = randomEncoder(encoderConfig());
    const Tensor f = features(250);
    Tensor mask = zeros({1, 250}, kInt);
    mask.slice(1, 0, 120).fill_(1);
    const Tensor masked = encoder->forward(f, mask);
    ASSERT_EQ(masked.size(0), 16); // 13 + ceil(20 / 8)
    EXPECT_TRUE(allclose(masked, encoder->forward(f.slice(2, 0, 120)), 1e-5, 1e-5));
    // A mask summing to zero still keeps one frame.
    EXPECT_EQ(encoder->forward(f, zeros({1, 250}, kInt)).size(0), 1);
}

TEST(AudioEncoder, PaddedChunkKeepsItsOwnPositions)
{
    // The last chunk (37 frames) is padded to 100 for stacking; only its first
    // ceil(37 / 8) = 5 positions are kept, and the full chunk before it is not
    // touched by that padding.
    auto encoder = randomEncoder(encoderConfig(100));
    const Tensor f = features(137);
    const Tensor whole = encoder->forward(f);
    ASSERT_EQ(whole.size(0), 18);
    EXPECT_EQ(encoder->forward(f.slice(2, 100, 137)).size(0), 5);
    EXPECT_TRUE(allclose(whole.slice(0, 0, 13), encoder->forward(f.slice(2, 0, 100)), 1e-5, 1e-5));
}

struct IsolationCase {
    const char *name;
    std::int64_t nWindowInfer;
    std::int64_t frames;
    std::int64_t changedFrom; // frames changed from here to the end
    std::int64_t unchangedRows; // rows before the changed window
};

class BlockMaskIsolationTest : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(BlockMaskIsolationTest, ChangingOneWindowLeavesTheOthers)
{
    const auto &c = GetParam();
    auto encoder = randomEncoder(encoderConfig(c.nWindowInfer));
    const Tensor a = features(c.frames, 1);
    Tensor b = a.clone();
    b.slice(2, c.changedFrom, c.frames).copy_(randn({1, 128, c.frames - c.changedFrom}));
    const Tensor outA = encoder->forward(a), outB = encoder->forward(b);
    EXPECT_TRUE(allclose(outA.slice(0, 0, c.unchangedRows), outB.slice(0, 0, c.unchangedRows), 1e-5, 1e-5));
    EXPECT_FALSE(allclose(outA.slice(0, c.unchangedRows), outB.slice(0, c.unchangedRows), 1e-3, 1e-3));
    // The per-block attention equals the dense block-diagonal mask.
    EXPECT_TRUE(allclose(outA, encoder->forwardDenseMask(a), 1e-5, 1e-5));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BlockMaskIsolationTest,
    ::testing::Values(IsolationCase{"window_of_one_chunk", 100, 300, 200, 26},
                      IsolationCase{"window_of_four_chunks_is_52_positions", 400, 650, 450, 52},
                      IsolationCase{"remainder_window_is_its_own", 100, 250, 240, 26}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(AudioEncoder, LongWindowSpansChunks)
{
    // With the default window (8 chunks) a change in the third chunk reaches
    // the first chunk's rows through attention.
    auto encoder = randomEncoder(encoderConfig(800));
    const Tensor a = features(300, 1);
    Tensor b = a.clone();
    b.slice(2, 200, 300).add_(1.0);
    EXPECT_FALSE(allclose(encoder->forward(a).slice(0, 0, 13), encoder->forward(b).slice(0, 0, 13), 1e-4, 1e-4));
}

TEST(AudioEncoder, BatchItemsDoNotSeeEachOther)
{
    auto encoder = randomEncoder(encoderConfig(800));
    Tensor batch = cat({features(150, 1), features(150, 2)}, 0);
    Tensor changed = batch.clone();
    changed[1].add_(0.5);
    const Tensor outA = encoder->forward(batch), outB = encoder->forward(changed);
    ASSERT_EQ(outA.size(0), 2 * 20);
    EXPECT_TRUE(allclose(outA.slice(0, 0, 20), outB.slice(0, 0, 20), 1e-5, 1e-5));
    EXPECT_TRUE(allclose(outA.slice(0, 0, 20), encoder->forward(features(150, 1)), 1e-5, 1e-5));
    EXPECT_TRUE(allclose(outA, encoder->forwardDenseMask(batch), 1e-5, 1e-5));
}

TEST(AudioEncoder, ChunkStemMatchesTheLayersOfTheTensorLibrary)
{
    // Three stride-2 convolutions with the exact GELU, conv_out over (channel,
    // frequency) and the chunk's positions, built from the tensors' reference ops; the
    // channel count (20) is off the vector width.
    AudioEncoderConfig config = encoderConfig();
    config.downsampleHiddenSize = 20;
    manual_seed(3);
    AudioEncoder encoder(config);
    ParameterSlots slots;
    encoder.collect("audio_tower", slots);
    for (auto &[name, slot] : slots)
        slot.initialise(*slot.tensor);
    encoder.prepare();
    auto parameter = [&](const std::string &name) { return *slots.at("audio_tower." + name).tensor; };
    SinusoidalPositionEmbedding positions(config.dModel, 10000.0f);
    for (std::int64_t frames : {100, 37, 1}) {
        const Tensor chunk = features(frames, 8)[0];
        Tensor x = chunk.unsqueeze(0).unsqueeze(0);
        for (const char *conv : {"conv2d1", "conv2d2", "conv2d3"})
            x = gelu(conv2d(x, parameter(std::string(conv) + ".weight").permute({0, 3, 1, 2}),
                                    parameter(std::string(conv) + ".bias"), {2, 2}, {1, 1}));
        const std::int64_t reduced = x.size(3);
        x = x.permute({0, 3, 1, 2}).reshape({reduced, -1});
        const Tensor expected = (matmul(x, parameter("conv_out.weight").t()) + positions.forward(reduced))
                                        .slice(0, 0, keptChunkPositions(frames));
        const Tensor stem = encoder.chunkStem(chunk);
        ASSERT_EQ(stem.sizes(), expected.sizes()) << frames << " frames";
        EXPECT_TRUE(allclose(stem, expected, 1e-4, 1e-4)) << frames << " frames";
    }
}

TEST(AudioEncoder, LongUtteranceEqualsItsChunkStemsGiven)
{
    // Twelve chunks (the stem runs them in more than one pass) against the
    // stems of the whole ones made one by one.
    auto encoder = randomEncoder(encoderConfig());
    const Tensor f = features(1130, 4);
    std::vector<Tensor> stems;
    for (std::int64_t k = 0; k < 11; ++k)
        stems.push_back(encoder->chunkStem(f[0].slice(1, 100 * k, 100 * (k + 1)).contiguous()));
    const Tensor whole = encoder->forward(f);
    ASSERT_EQ(whole.size(0), 11 * 13 + 4);
    EXPECT_TRUE(allclose(whole, encoder->forward(f, stems), 1e-5, 1e-5));
}

struct WindowsGivenCase {
    const char *name;
    std::int64_t nWindowInfer, frames;
    std::vector<std::size_t> given; // windows whose outputs are given
};

class WindowsGivenTest : public ::testing::TestWithParam<WindowsGivenCase> {};

// Whole windows' outputs made from their chunks' stems alone give the rows
// of the one pass over the whole utterance, wherever they lie; each given
// window's rows are the given ones (a marked copy shows up in its place and
// nowhere else), and an entry for the last, short window is not taken.
TEST_P(WindowsGivenTest, GivenWindowsTakeTheirPlaceInTheOnePass)
{
    const WindowsGivenCase &c = GetParam();
    auto encoder = randomEncoder(encoderConfig(c.nWindowInfer));
    const std::int64_t per = encoder->chunksPerWindow(), window = 13 * per;
    ASSERT_EQ(per, c.nWindowInfer / 100);
    const Tensor f = features(c.frames, 6);
    std::vector<Tensor> stems;
    for (std::int64_t k = 0; 100 * (k + 1) < c.frames; ++k)
        stems.push_back(encoder->chunkStem(f[0].slice(1, 100 * k, 100 * (k + 1)).contiguous()));
    const Tensor whole = encoder->forward(f);
    const std::int64_t windows = (whole.size(0) + window - 1) / window;
    std::vector<Tensor> outputs(static_cast<std::size_t>(windows));
    for (std::size_t j : c.given)
        outputs[j] = encoder->windowOutput(std::vector<Tensor>(stems.begin() + static_cast<std::ptrdiff_t>(j * per),
                                                               stems.begin() + static_cast<std::ptrdiff_t>((j + 1) * per)));
    outputs.back() = zeros({whole.size(0) - (windows - 1) * window, whole.size(1)}); // the short last one
    EXPECT_TRUE(allclose(encoder->forward(f, stems, nullptr, outputs), whole, 1e-5, 1e-5));

    std::vector<Tensor> marked = outputs;
    marked[c.given.front()] = outputs[c.given.front()] + 100.0;
    const Tensor out = encoder->forward(f, stems, nullptr, marked);
    const auto first = static_cast<std::int64_t>(c.given.front()) * window;
    EXPECT_TRUE(equal(out.narrow(0, first, window), marked[c.given.front()]));
    EXPECT_TRUE(allclose(out.narrow(0, 0, first), whole.narrow(0, 0, first), 1e-5, 1e-5));
    EXPECT_TRUE(allclose(out.narrow(0, first + window, whole.size(0) - first - window),
                         whole.narrow(0, first + window, whole.size(0) - first - window), 1e-5, 1e-5));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsGivenTest,
    ::testing::Values(WindowsGivenCase{"first_of_eight_chunk_windows", 800, 1130, {0}},
                      WindowsGivenCase{"every_whole_window_of_two_chunks", 200, 650, {0, 1}},
                      WindowsGivenCase{"windows_apart_of_one_chunk", 100, 560, {1, 3}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(AudioEncoder, ShortLastChunkKeepsTheRowsOfItsPaddedStem)
{
    // The positions a short last chunk keeps read its frames and the zero
    // padding only up to the next multiple of eight (below the width: 96
    // frames at most), so its stem over that many frames gives the rows of
    // its stem padded to the chunk width, but for the order of the
    // convolutions' sums (their products split by the count of positions);
    // at the tower's own channel count too.
    for (const std::int64_t channels : {std::int64_t{0}, std::int64_t{480}}) {
        AudioEncoderConfig config = encoderConfig();
        if (channels > 0)
            config.downsampleHiddenSize = channels;
        auto encoder = randomEncoder(config);
        const std::vector<std::int64_t> lengths =
            channels > 0 ? std::vector<std::int64_t>{1, 37, 96} : std::vector<std::int64_t>{1, 7, 8, 9, 37, 64, 89, 96};
        for (const std::int64_t n : lengths) {
            const Tensor f = features(n, static_cast<std::uint64_t>(n))[0];
            auto padded = [&](std::int64_t width) { return constant_pad_nd(f, {0, width - n}).contiguous(); };
            const std::int64_t kept = (n + 7) / 8;
            const Tensor wide = encoder->chunkStem(padded(100)).slice(0, 0, kept);
            const Tensor narrow = encoder->chunkStem(padded(kept * 8));
            ASSERT_EQ(narrow.size(0), kept) << n << " frames";
            EXPECT_TRUE(allclose(wide, narrow, 1e-6, 1e-6)) << n << " frames, " << channels << " channels";
        }
    }
    // A chunk after it changes the rows: the stem does read the padding.
    auto encoder = randomEncoder(encoderConfig());
    const Tensor f = features(37, 2)[0];
    Tensor after = constant_pad_nd(f, {0, 3}).contiguous();
    after.slice(1, 37, 40).fill_(1.0);
    EXPECT_FALSE(allclose(encoder->chunkStem(constant_pad_nd(f, {0, 3}).contiguous()), encoder->chunkStem(after), 1e-4, 1e-4));
    // Through the tower the stems made ahead still give bitwise the output
    // of one pass.
    auto tower = randomEncoder(encoderConfig(100));
    const Tensor g = features(137);
    std::vector<Tensor> stems{tower->chunkStem(g[0].slice(1, 0, 100).contiguous())};
    EXPECT_TRUE(equal(tower->forward(g), tower->forward(g, stems)));
}

TEST(AudioEncoder, BlockMask)
{
    const Tensor m = createBlockAttentionMask(5, {0, 2, 5})[0][0];
    EXPECT_EQ(m[0][1].item<float>(), 0.0f);
    EXPECT_EQ(m[1][2].item<float>(), -1e9f);
    EXPECT_EQ(m[4][2].item<float>(), 0.0f);
    // Rows no segment covers stay masked; invalid pairs are skipped.
    const Tensor partial = createBlockAttentionMask(4, {0, 2, 1, 9})[0][0];
    EXPECT_TRUE(equal(partial.slice(0, 2, 4), full({2, 4}, -1e9f)));
    EXPECT_EQ(partial[1][1].item<float>(), 0.0f);
    EXPECT_EQ(createBlockAttentionMask(3, {0, 3}, kDouble).scalar_type(), kDouble);
}

TEST(AudioEncoder, SinusoidalPositions)
{
    SinusoidalPositionEmbedding positions(8, 10000.0f);
    const Tensor p = positions.forward(3);
    ASSERT_EQ(p.sizes(), (std::vector<std::int64_t>{3, 8}));
    EXPECT_TRUE(equal(p[0], cat({zeros({4}), ones({4})})));
    EXPECT_NEAR(p[1][0].item<float>(), std::sin(1.0f), 1e-6f);
    EXPECT_NEAR(p[2][3].item<float>(), std::sin(2.0f / 10000.0f), 1e-6f); // slowest channel: timescale 10000
    EXPECT_NEAR(p[1][4].item<float>(), std::cos(1.0f), 1e-6f);
}

namespace {

struct ColumnsAheadCase {
    const char *name;
    std::int64_t frames;   // the utterance's
    std::int64_t settled;  // frames of its last chunk in when the columns were last advanced
    std::int64_t step;     // frames added between advances
    std::int64_t channels; // of the convolutions (0: the small network's)
};

class ColumnsAheadTest : public ::testing::TestWithParam<ColumnsAheadCase> {};

// The last chunk's columns made from its first frames as they arrive, then
// completed by the tower at release, give bitwise the output the tower gives
// without them.
TEST_P(ColumnsAheadTest, CompletedAtReleaseEqualOnePass)
{
    const ColumnsAheadCase &c = GetParam();
    AudioEncoderConfig config = encoderConfig();
    if (c.channels > 0)
        config.downsampleHiddenSize = c.channels;
    auto encoder = randomEncoder(config);
    const Tensor f = features(c.frames, 9);
    const std::int64_t chunks = (c.frames + 99) / 100, start = 100 * (chunks - 1);
    std::vector<Tensor> stems;
    for (std::int64_t k = 0; k + 1 < chunks; ++k)
        stems.push_back(encoder->chunkStem(f[0].slice(1, 100 * k, 100 * (k + 1)).contiguous()));
    StemColumns columns;
    columns.chunk = chunks - 1;
    for (std::int64_t n = std::min(c.step, c.settled);; n = std::min(n + c.step, c.settled)) {
        encoder->advanceColumns(columns, f[0].slice(1, start, start + n));
        if (n == c.settled)
            break;
    }
    EXPECT_EQ(columns.done[2], c.settled / 8);
    if (c.frames - start == 100) { // whole: as made ahead once the chunk is no longer the last
        StemColumns copy = columns;
        const Tensor chunk = f[0].slice(1, start, start + 100).contiguous();
        EXPECT_TRUE(equal(encoder->chunkStem(chunk, &copy), encoder->chunkStem(chunk)));
    }
    // Against the same stems given without the columns: the float32 products
    // of conv_out round by the count of rows they run over.
    EXPECT_TRUE(equal(encoder->forward(f, stems, &columns), encoder->forward(f, stems)));
}

INSTANTIATE_TEST_SUITE_P(
    LastChunks, ColumnsAheadTest,
    ::testing::Values(ColumnsAheadCase{"whole_last_chunk", 300, 88, 10, 0},
                      ColumnsAheadCase{"whole_last_chunk_all_settled", 300, 100, 100, 0},
                      ColumnsAheadCase{"a_column_at_a_time", 200, 97, 1, 0},
                      // Run over its frames rounded up to eight, not the chunk width.
                      ColumnsAheadCase{"short_last_chunk", 237, 30, 3, 0},
                      // Alone, a short chunk runs over exactly its frames.
                      ColumnsAheadCase{"lone_short_chunk", 61, 45, 7, 0},
                      ColumnsAheadCase{"tower_channel_count", 200, 88, 16, 480}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace

namespace {

// A recording of `samples`, `loudness` times louder from sample `loudFrom` on.
std::vector<float> recording(std::size_t samples, std::size_t loudFrom, float loudness)
{
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.1f * std::sin(0.01f * static_cast<float>(i * i % 7919)) * (i >= loudFrom ? loudness : 1.0f);
    return audio;
}

// The recording as it arrives, 100 ms at a time, up to its last piece.
void feedWhileRecording(EarlyChunkStems &stems, const std::vector<float> &audio)
{
    for (std::size_t n = 1600; n < audio.size(); n += 1600)
        stems.update(std::span<const float>(audio.data(), n));
}

} // namespace

// As the audio arrives in steps of 100 ms: the columns of the chunk after the
// whole ones give, at release, the tower's output without them; a floor that
// rises inside that chunk (its loud end) has them made again or dropped,
// never used stale.
TEST(EarlyChunkStems, ColumnsOfTheLastChunkGiveTheOnePassOutput)
{
    auto encoder = randomEncoder(encoderConfig());
    for (const float loudEnd : {1.0f, 1e4f}) {
        const std::vector<float> audio = recording(56000, 52000, loudEnd); // frames 300 to 349 are the last chunk
        EarlyChunkStems stems(*encoder);
        feedWhileRecording(stems, audio);
        EXPECT_EQ(stems.computed(), 3u) << loudEnd;
        const Tensor energies = logMelEnergies(audio);
        StemColumns *columns = stems.takeColumns(energies);
        if (loudEnd == 1.0f) {
            EXPECT_TRUE(columns != nullptr && stems.columnsAhead() > 0);
        }
        const Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
        const std::vector<Tensor> kept = stems.take(energies);
        EXPECT_TRUE(equal(encoder->forward(features, kept, columns), encoder->forward(features, kept))) << loudEnd;
    }
}

// As the audio arrives: once both chunks of a window of two are whole, its
// output is made; at release it is kept while the floor leaves its chunks'
// input alone, and the tower gives the one pass's output with it. A floor
// raised past the quiet chunks' energies by a loud end drops it.
TEST(EarlyChunkStems, WholeWindowsMadeAheadGiveTheOnePassOutput)
{
    auto encoder = randomEncoder(encoderConfig(200));
    for (const float loudEnd : {1.0f, 1e4f}) {
        // Chunks 0 to 4 whole ahead, windows 0 and 1 with them; 5 is the last.
        const std::vector<float> audio = recording(88000, 84000, loudEnd);
        EarlyChunkStems stems(*encoder);
        feedWhileRecording(stems, audio);
        EXPECT_EQ(stems.computed(), 5u) << loudEnd;
        EXPECT_EQ(stems.windowsComputed(), 2u) << loudEnd;
        const Tensor energies = logMelEnergies(audio);
        const std::vector<Tensor> windows = stems.takeWindows(energies);
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_EQ(windows[0].defined() && windows[1].defined(), loudEnd == 1.0f);
        const Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
        const Tensor out = encoder->forward(features, stems.take(energies), stems.takeColumns(energies), windows);
        EXPECT_TRUE(allclose(out, encoder->forward(features), 1e-5, 1e-5)) << loudEnd;
    }
}

// Each update reads the energies of all the audio so far: in a long
// recording the columns ahead advance in larger steps (a fiftieth of the
// audio), so recording does not grow dearer with every second, while a
// short one still advances them with every piece.
TEST(EarlyChunkStems, ColumnsAdvanceInStepsThatGrowWithTheRecording)
{
    auto encoder = randomEncoder(encoderConfig());
    const std::vector<float> audio = recording(16000 * 20, 16000 * 20, 1.0f);
    EarlyChunkStems stems(*encoder);
    int early = 0, late = 0;
    std::int64_t before = 0;
    for (std::size_t n = 1600; n <= audio.size(); n += 1600) {
        stems.update(std::span<const float>(audio.data(), n));
        const bool advanced = stems.columnsAhead() != before;
        before = stems.columnsAhead();
        // The pieces inside the first chunk, and inside the 19th.
        if (n > 1600 && n <= 16000 && advanced)
            ++early;
        if (n > 16000 * 18 + 1600 && n <= 16000 * 19 && advanced)
            ++late;
    }
    EXPECT_GE(early, 8);
    EXPECT_GE(late, 1);
    EXPECT_LE(late, 3); // 36 frames a step at 18 s: 100 frames take at most three
}

namespace {

template <typename Layer>
void initialise(Layer &layer, const std::string &path)
{
    ParameterSlots slots;
    layer.collect(path, slots);
    for (auto &[name, slot] : slots)
        slot.initialise(*slot.tensor);
}

} // namespace

// Rows of the layer norm as the row kernels make them, one at a time or a
// few interleaved (7 rows: a group of four and three alone), are bitwise the
// norm of the tensor op, off the vector width and far from zero mean too.
TEST(LayerNormRows, EqualTheTensorOp)
{
    for (const std::int64_t width : {1, 5, 33, 896}) {
        manual_seed(static_cast<std::uint64_t>(width));
        LayerNorm norm(width, 1e-5f);
        norm.weight = randn({width});
        norm.bias = randn({width});
        const Tensor x = randn({7, width}) * 40.0 + 1000.0;
        const Tensor expected = norm.forward(x);
        Tensor one = empty({7, width}), together = empty({7, width});
        for (std::int64_t r = 0; r < 7; ++r)
            norm.forwardRow(x.data_ptr<float>() + r * width, one.data_ptr<float>() + r * width);
        norm.forwardRows(x.data_ptr<float>(), 7, together.data_ptr<float>());
        EXPECT_TRUE(equal(one, expected)) << width;
        EXPECT_TRUE(equal(together, expected)) << width;
    }
}

// The layer with each bias added in one pass with the residual and the next
// norm gives bitwise the layer of separate steps followed by that norm.
TEST(AudioEncoderLayer, OnePassStepsEqualTheSeparateOnes)
{
    manual_seed(21);
    AudioEncoderLayer layer(32, 4, 64);
    initialise(layer, "layer");
    LayerNorm next(32, 1e-5f);
    next.weight = randn({32});
    next.bias = randn({32});
    const LayerNorm &first = layer.firstNorm();
    for (const std::vector<std::int64_t> &boundaries : {std::vector<std::int64_t>{0, 13, 26, 30}, std::vector<std::int64_t>{0, 30}}) {
        const Tensor x = randn({1, 30, 32});
        const auto [y, normed] = layer.forward(x, first.forward(x), boundaries, next);
        const Tensor expected = layer.forward(x, boundaries);
        EXPECT_TRUE(equal(y, expected)) << boundaries.size() - 1 << " windows";
        EXPECT_TRUE(equal(normed, next.forward(expected))) << boundaries.size() - 1 << " windows";
    }
}

/*
 * Checks which captured buffers a voice gate lets through, by feeding constant-valued buffers to
 * EnergyVAD::State and looking at the views that process() returns. Silent buffers wait in a queue
 * until the first voiced one releases them; later silence passes until two frame budgets are
 * spent. The queue and counters live in the state, so the order of calls decides the result. A
 * returned view may point into the buffer passed in, so tests that read the views keep that buffer
 * in a named variable. The stateless parts, frameBudget and isVoice, are tested directly.
 */
#include "quillo/audio/EnergyVAD.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AudioTestBuffers.h"

using namespace quillo::audio;
using namespace quillo::audio::testing;

namespace {

constexpr double kRate = 48000;
// Threshold in dBFS, then seconds of pre-roll, kept silence and post-roll.
const EnergyVADConfig kDictation{-42.0f, 0.12, 0.18, 0.12};

std::vector<std::uint32_t> frameLengths(std::span<const PcmBufferView> views)
{
    std::vector<std::uint32_t> lengths;
    for (const auto &view : views)
        lengths.push_back(view.frameLength());
    return lengths;
}

struct BudgetCase {
    const char *name;
    double rate;
    double seconds;
    std::uint32_t frames;
};

// GoogleTest finds this through argument-dependent lookup and prints the row's name instead of its
// raw bytes.
void PrintTo(const BudgetCase &row, std::ostream *os) { *os << row.name; }

class EnergyVADBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(EnergyVADBudgetTest, WholeFrames)
{
    EXPECT_EQ(EnergyVAD::frameBudget(GetParam().rate, GetParam().seconds), GetParam().frames);
}

// 44100 x 0.0001 is 4.41, which truncates to 4. A negative, NaN or oversized product has no
// defined conversion to an unsigned integer, so those rows fix the results at 0, 0 and the largest
// value.
INSTANTIATE_TEST_SUITE_P(
    Budgets, EnergyVADBudgetTest,
    ::testing::Values(BudgetCase{"pre_and_post_roll_at_48k", 48000, 0.12, 5760},
                      BudgetCase{"kept_silence_at_48k", 48000, 0.18, 8640},
                      BudgetCase{"pre_roll_at_44k1", 44100, 0.12, 5292},
                      BudgetCase{"fraction_truncates", 44100, 0.0001, 4},
                      BudgetCase{"zero_seconds", 48000, 0.0, 0},
                      BudgetCase{"negative_seconds_give_nothing", 48000, -0.5, 0},
                      BudgetCase{"not_a_number_gives_nothing", 48000, std::numeric_limits<double>::quiet_NaN(), 0},
                      BudgetCase{"too_large_is_capped", 48000, 1e9, std::numeric_limits<std::uint32_t>::max()}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(EnergyVADTest, StateTakesItsBudgetsFromTheRate)
{
    const EnergyVAD::State state(kDictation, kRate);
    EXPECT_EQ(state.preRollBudgetFrames(), 5760u);
    EXPECT_EQ(state.postRollBudgetFrames(), 5760u);
    EXPECT_EQ(state.keepSilenceBudgetFrames(), 8640u);
}

TEST(EnergyVADTest, FirstVoicedBufferReturnsQueuedPreRollOldestFirstThenItself)
{
    EnergyVAD::State state(kDictation, kRate);
    std::vector<PcmBuffer> silent;
    // Together 4500 frames, under the 5760 of the pre-roll budget, so nothing is trimmed.
    for (std::uint32_t frames : {1000u, 1500u, 2000u})
        silent.push_back(silentFloat(kRate, frames));
    for (const auto &buffer : silent)
        EXPECT_TRUE(state.process(buffer.view()).empty());

    const auto voiced = loudFloat(kRate, 960);
    const auto out = state.process(voiced.view());
    EXPECT_EQ(frameLengths(out), (std::vector<std::uint32_t>{1000, 1500, 2000, 960}));
    // Queued buffers are private copies; the voiced buffer is passed through as it is.
    EXPECT_NE(out[0].floatChannelData(0), silent[0].view().floatChannelData(0));
    EXPECT_EQ(out[3].floatChannelData(0), voiced.view().floatChannelData(0));
    EXPECT_TRUE(state.hasEmittedVoice());
}

TEST(EnergyVADTest, QueuedCopiesKeepTheSamplesOfTheirMoment)
{
    EnergyVAD::State state(kDictation, kRate);
    auto reused = constantFloat(kRate, 480, 0.001f); // -60 dBFS: silent
    state.process(reused.view());
    reused.floatChannelData(0)[0] = 0.75f; // a capture reusing its buffer
    const auto voiced = loudFloat(kRate, 480);
    const auto out = state.process(voiced.view());
    ASSERT_EQ(out.size(), 2u);
    // This would read 0.75 if the queue held a view of the caller's memory.
    EXPECT_FLOAT_EQ(out[0].floatChannelData(0)[0], 0.001f);
}

TEST(EnergyVADTest, ZeroPreRollQueuesNothing)
{
    EnergyVAD::State state({-42.0f, 0.0, 0.18, 0.12}, kRate);
    state.process(silentFloat(kRate, 4800).view());
    // With a budget of 0 frames the silent buffer is dropped at once, so the voiced one comes back
    // alone.
    EXPECT_EQ(state.queuedPreRollBuffers(), 0u);
    const auto voiced = loudFloat(kRate, 4800);
    EXPECT_EQ(frameLengths(state.process(voiced.view())), std::vector<std::uint32_t>{4800});
}

TEST(EnergyVADTest, PreRollTrimKeepsWholeBuffersUnderTheBudget)
{
    EnergyVAD::State state(kDictation, kRate);
    for (int i = 0; i < 5; ++i) {
        // A second buffer takes the queue over its budget, so the oldest one goes. Buffers are not
        // cut to fill the remainder: 4800 of the 5760 allowed frames are kept.
        state.process(silentFloat(kRate, 4800).view());
        EXPECT_EQ(state.queuedPreRollBuffers(), 1u) << "two buffers would be 9600 frames, over 5760";
    }
    const auto voiced = loudFloat(kRate, 4800);
    EXPECT_EQ(frameLengths(state.process(voiced.view())), (std::vector<std::uint32_t>{4800, 4800}));
}

TEST(EnergyVADTest, PostRollThenKeptSilenceThenDropsUntilTheNextVoice)
{
    EnergyVAD::State state(kDictation, kRate);
    const auto voiced = loudFloat(kRate, 4800);
    const auto silent = silentFloat(kRate, 4800);
    ASSERT_EQ(state.process(voiced.view()).size(), 1u);

    // A silent buffer passes while the frames counted before it are under the budget, so the last
    // one may overrun it: two post-roll buffers make 9600 frames against 5760.
    std::vector<std::size_t> written;
    for (int i = 0; i < 7; ++i)
        written.push_back(state.process(silent.view()).size());
    // Two post-roll buffers (5760 frames), two kept-silence buffers (counted 0
    // and 4800 before them, both under 8640), then nothing.
    EXPECT_EQ(written, (std::vector<std::size_t>{1, 1, 1, 1, 0, 0, 0}));

    // A new voiced stretch gets no new pre-roll, only itself, and its own post-roll.
    EXPECT_EQ(frameLengths(state.process(voiced.view())), std::vector<std::uint32_t>{4800});
    written.clear();
    for (int i = 0; i < 5; ++i)
        written.push_back(state.process(silent.view()).size());
    EXPECT_EQ(written, (std::vector<std::size_t>{1, 1, 1, 1, 0}));
}

TEST(EnergyVADTest, VoiceInTheMiddleOfKeptSilenceResetsBothCounters)
{
    EnergyVAD::State state(kDictation, kRate);
    const auto voiced = loudFloat(kRate, 4800);
    const auto silent = silentFloat(kRate, 4800);
    state.process(voiced.view());
    for (int i = 0; i < 3; ++i) // post-roll spent, one kept-silence buffer
        state.process(silent.view());
    // One kept-silence buffer, 4800 frames, is already counted here. If that count survived the
    // voice, the silence after it would give 1, 1, 1, 0, 0.
    state.process(voiced.view());
    std::vector<std::size_t> written;
    for (int i = 0; i < 5; ++i)
        written.push_back(state.process(silent.view()).size());
    EXPECT_EQ(written, (std::vector<std::size_t>{1, 1, 1, 1, 0}));
}

TEST(EnergyVADTest, ZeroFrameBufferIsSilentAndQueuedWithoutCounting)
{
    EnergyVAD::State state(kDictation, kRate);
    state.process(silentFloat(kRate, 4800).view());
    const PcmBuffer empty(PcmFormat{kRate, 1, PcmSampleFormat::float32, false}, 0);
    EXPECT_TRUE(state.process(empty.view()).empty());
    // The empty buffer adds 0 to the queued total, which stays at 4800, so it pushes nothing out
    // and keeps its place in the order.
    EXPECT_EQ(state.queuedPreRollBuffers(), 2u);
    const auto voiced = loudFloat(kRate, 100);
    EXPECT_EQ(frameLengths(state.process(voiced.view())), (std::vector<std::uint32_t>{4800, 0, 100}));
}

TEST(EnergyVADTest, NoVoiceMeansNothingIsEverWritten)
{
    EnergyVAD::State state(kDictation, kRate);
    // At -60 dBFS these buffers are quiet but not digital zero. Two seconds of them pass without
    // one being returned.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(state.process(constantFloat(kRate, 4800, 0.001f).view()).empty());
    EXPECT_FALSE(state.hasEmittedVoice());
}

TEST(EnergyVADVoiceTest, BufferWithoutFloatSamplesCountsAsVoice)
{
    // The samples are all zero, yet there is no float data to measure. The answer has to be voice,
    // or a recording in another sample format would be dropped as silence.
    const auto zeros = int16Buffer(kRate, 1, 4800, [](int, std::uint32_t) { return std::int16_t{0}; });
    EXPECT_TRUE(EnergyVAD::isVoice(zeros.view(), -42.0f));
}

TEST(EnergyVADVoiceTest, LevelEqualToTheThresholdIsVoice)
{
    const auto buffer = constantFloat(kRate, 4800, 0.25f);
    // About -12.04 dBFS. As the level is negative, the next float towards 0 is the smallest
    // threshold above it, which separates "at least" from "greater than".
    const auto level = static_cast<float>(20.0 * std::log10(0.25));
    EXPECT_TRUE(EnergyVAD::isVoice(buffer.view(), level));
    EXPECT_FALSE(EnergyVAD::isVoice(buffer.view(), std::nextafter(level, 0.0f)));
}

TEST(EnergyVADVoiceTest, SilenceFloorsAtMinus140)
{
    // The logarithm of a zero RMS is minus infinity, so the level needs a floor to stay
    // comparable.
    const auto silent = silentFloat(kRate, 4800);
    EXPECT_TRUE(EnergyVAD::isVoice(silent.view(), -140.0f));
    EXPECT_FALSE(EnergyVAD::isVoice(silent.view(), -139.9f));
}

TEST(EnergyVADVoiceTest, LevelIsTheRmsOverEveryChannel)
{
    // Channel 0 at 0.1, channel 1 silent: RMS 0.1 / sqrt(2), about -23.01 dBFS.
    for (bool interleaved : {false, true}) {
        const auto buffer =
            floatBuffer(kRate, 2, 4800, [](int channel, std::uint32_t) { return channel == 0 ? 0.1f : 0.0f; }, interleaved);
        // The two thresholds bracket the expected level closely. Measuring channel 0 alone would
        // give -20 dBFS and pass both.
        EXPECT_TRUE(EnergyVAD::isVoice(buffer.view(), -23.1f)) << "interleaved=" << interleaved;
        EXPECT_FALSE(EnergyVAD::isVoice(buffer.view(), -22.9f)) << "interleaved=" << interleaved;
    }
}

TEST(EnergyVADVoiceTest, NoChannelsIsNotVoice)
{
    // The pointer is valid and the view claims one frame, but zero channels leave no samples to
    // average, so even a threshold of -100 is not reached.
    const float sample = 0.5f;
    const auto view = PcmBufferView::interleaved(PcmFormat{kRate, 0, PcmSampleFormat::float32, true}, &sample, 1);
    EXPECT_FALSE(EnergyVAD::isVoice(view, -100.0f));
}

} // namespace

/*
 * Feeds known signals to a spectrum analyzer and checks the stages between a captured buffer and
 * its seven display levels. processBuffer takes up to 1024 samples of the first channel, applies a
 * Hann window, transforms them, turns the power in each band into a level from 0 to 1 and blends
 * that with the level before. windowedSamples() shows the input of the transform and spectrum()
 * the blended result. Because levels carry over from buffer to buffer, a test starts from a fresh
 * analyzer and the number of calls is part of its expected value.
 */
#include "quillo/audio/MicSpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "AudioTestBuffers.h"

using namespace quillo::audio;
using namespace quillo::audio::testing;
using Range = MicSpectrumAnalyzer::BinRange;

namespace quillo::audio {
// It has to stand in quillo::audio, outside the unnamed namespace below, because
// argument-dependent lookup for BinRange searches the namespace of its enclosing class.
void PrintTo(const MicSpectrumAnalyzer::BinRange &range, std::ostream *os)
{
    *os << range.lo << "-" << range.hi;
}
} // namespace quillo::audio

namespace {

// The periodic form, divided by 1024 and not 1023: 0 at n = 0 and exactly 1 at n = 512.
float hann(std::size_t n)
{
    return static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 1024.0)));
}

std::vector<Range> bandsAt(float binWidth)
{
    std::vector<Range> ranges;
    for (std::size_t band = 0; band < MicSpectrumAnalyzer::bandCount; ++band)
        ranges.push_back(MicSpectrumAnalyzer::bandBins(band, binWidth));
    return ranges;
}

// One sample of `value` at the middle of a 1024-frame buffer: after the window
// (1 there) every bin has the same power, 4 value^2 / 1024.
PcmBuffer impulse(float value, double rate = 48000)
{
    return floatBuffer(rate, 1, 1024, [value](int, std::uint32_t i) { return i == 512 ? value : 0.0f; });
}

TEST(MicSpectrumAnalyzerTest, BandBinsAt48kHz)
{
    // 48000 / 1024 = 46.875 Hz for a bin. Ranges include both ends, and neighbouring bands share
    // their edge bin. In the fifth band 860 Hz falls at 18.35 and becomes bin 18, while 1500 Hz is
    // exactly bin 32.
    EXPECT_FLOAT_EQ(MicSpectrumAnalyzer::binWidthHz(48000), 46.875f);
    EXPECT_EQ(bandsAt(46.875f),
              (std::vector<Range>{{2, 3}, {3, 6}, {6, 10}, {10, 18}, {18, 32}, {32, 58}, {58, 85}}));
}

TEST(MicSpectrumAnalyzerTest, BandBinsAt16kHzAndWithoutARate)
{
    EXPECT_FLOAT_EQ(MicSpectrumAnalyzer::binWidthHz(16000), 15.625f);
    EXPECT_EQ(MicSpectrumAnalyzer::bandBins(0, 15.625f), (Range{5, 10}));
    // A rate of zero or less gives no usable width, so the one for 48 kHz stands in.
    EXPECT_FLOAT_EQ(MicSpectrumAnalyzer::binWidthHz(0), 46.875f);
    EXPECT_FLOAT_EQ(MicSpectrumAnalyzer::binWidthHz(-8000), 46.875f);
    // The last bin is 511 and the first 1, whatever the edges say.
    EXPECT_EQ(MicSpectrumAnalyzer::bandBins(5, 4000.0f / 1024.0f), (Range{384, 511}));
    EXPECT_EQ(MicSpectrumAnalyzer::bandBins(0, 200.0f), (Range{1, 1}));
}

TEST(MicSpectrumAnalyzerTest, BandAboveNyquistStaysDark)
{
    // At 4 kHz the top band starts past the last bin: no bins, power 0.
    EXPECT_EQ(MicSpectrumAnalyzer::bandBins(6, 4000.0f / 1024.0f), (Range{691, 511}));
    MicSpectrumAnalyzer analyzer;
    // The impulse gives every bin a power of 4, which is level 1, so band 5 rises to 0.4 with its
    // bins 384 to 511. An empty range must not be averaged, since 0 / 0 would give NaN here.
    analyzer.processBuffer(impulse(32.0f, 4000).view());
    const auto bands = analyzer.spectrum();
    EXPECT_NEAR(bands[5], 0.4f, 1e-6);
    EXPECT_EQ(bands[6], 0.0f);
}

struct PowerCase {
    const char *name;
    float power;
    float level;
};

void PrintTo(const PowerCase &row, std::ostream *os) { *os << row.name; }

class MicSpectrumLevelTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(MicSpectrumLevelTest, LevelForPower)
{
    EXPECT_NEAR(MicSpectrumAnalyzer::levelForPower(GetParam().power), GetParam().level, 1e-6);
}

// As 10 log10 of the power, the finite non-zero rows are -60, -30, 0 and about +14 dB. Zero power
// has no finite decibel value, and NaN compares false with any bound, so an ordinary clamp could
// let it through.
INSTANTIATE_TEST_SUITE_P(Levels, MicSpectrumLevelTest,
                         ::testing::Values(PowerCase{"silence_is_zero", 0.0f, 0.0f},
                                           PowerCase{"below_minus_50_db_is_zero", 1e-6f, 0.0f},
                                           PowerCase{"milli_power_is_a_quarter", 0.001f, 0.25f},
                                           PowerCase{"unit_power_is_full", 1.0f, 1.0f},
                                           PowerCase{"above_unit_is_full", 25.0f, 1.0f},
                                           PowerCase{"not_a_number_is_zero", std::nanf(""), 0.0f}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(MicSpectrumAnalyzerTest, SilenceLeavesEveryBandAtZero)
{
    MicSpectrumAnalyzer analyzer;
    analyzer.processBuffer(silentFloat(48000, 4800).view());
    for (float level : analyzer.spectrum())
        EXPECT_EQ(level, 0.0f);
}

TEST(MicSpectrumAnalyzerTest, ImpulseShowsTheTransformScaling)
{
    // 4 v^2 / 1024 = 0.001 in every bin: level 0.25 in every band, 0.1 after one buffer's rise.
    MicSpectrumAnalyzer analyzer;
    analyzer.processBuffer(impulse(std::sqrt(0.256f)).view());
    for (float level : analyzer.spectrum())
        EXPECT_NEAR(level, 0.1f, 1e-4);
}

TEST(MicSpectrumAnalyzerTest, SmoothingRisesFastAndFallsSlowly)
{
    // A buffer moves the shown level by a fixed share of the gap to the new one: 0.4 upwards, 0.18
    // downwards. From 0 towards 1 that gives 0.4, then 0.4 + 0.4 x 0.6 = 0.64. Falling from 1 it
    // gives 0.82, then 0.82 x 0.82 = 0.6724.
    MicSpectrumAnalyzer analyzer;
    const auto loud = impulse(32.0f); // power 4 in every band: level 1
    const auto quiet = silentFloat(48000, 1024);
    analyzer.processBuffer(loud.view());
    EXPECT_NEAR(analyzer.spectrum()[3], 0.4f, 1e-6);
    analyzer.processBuffer(loud.view());
    EXPECT_NEAR(analyzer.spectrum()[3], 0.64f, 1e-6);
    // After 62 loud buffers 0.6^62 of the gap is left, about 2e-14, so the fall starts from 1
    // within the tolerance.
    for (int i = 0; i < 60; ++i)
        analyzer.processBuffer(loud.view());
    EXPECT_NEAR(analyzer.spectrum()[3], 1.0f, 1e-6);
    analyzer.processBuffer(quiet.view());
    EXPECT_NEAR(analyzer.spectrum()[3], 0.82f, 1e-5);
    analyzer.processBuffer(quiet.view());
    EXPECT_NEAR(analyzer.spectrum()[3], 0.82f * 0.82f, 1e-5);
}

TEST(MicSpectrumAnalyzerTest, ResetZeroesAllSevenBands)
{
    MicSpectrumAnalyzer analyzer;
    // Lights the bands first; on a fresh analyzer the check would hold even if reset() did
    // nothing.
    analyzer.processBuffer(impulse(32.0f).view());
    analyzer.reset();
    const auto bands = analyzer.spectrum();
    EXPECT_EQ(bands.size(), 7u);
    EXPECT_TRUE(std::all_of(bands.begin(), bands.end(), [](float v) { return v == 0.0f; }));
}

struct SineCase {
    const char *name;
    double rate;
    bool int16;
};

void PrintTo(const SineCase &row, std::ostream *os) { *os << row.name; }

class MicSpectrumSineTest : public ::testing::TestWithParam<SineCase> {};

TEST_P(MicSpectrumSineTest, OneKilohertzLightsTheFifthBand)
{
    const auto &c = GetParam();
    MicSpectrumAnalyzer analyzer;
    // 100 ms buffers, as a capture tap delivers them, phase running on.
    const auto frames = static_cast<std::uint32_t>(c.rate / 10);
    // Twenty rises leave 0.6^20 of the gap, about 0.00004, so the 0.95 limit below measures the
    // level and not the smoothing.
    for (int b = 0; b < 20; ++b) {
        const std::uint32_t start = static_cast<std::uint32_t>(b) * frames;
        const auto buffer =
            c.int16 ? int16Buffer(c.rate, 1, frames,
                                  [&](int, std::uint32_t i) {
                                      // Half scale times 32767 rounds to at most 16384, well
                                      // inside the 16-bit range.
                                      return static_cast<std::int16_t>(std::lround(sine(1000, c.rate, start + i, 0.5) * 32767));
                                  })
                    : floatBuffer(c.rate, 1, frames, [&](int, std::uint32_t i) { return sine(1000, c.rate, start + i, 0.5); });
        analyzer.processBuffer(buffer.view());
    }
    const auto bands = analyzer.spectrum();
    const auto brightest = std::max_element(bands.begin(), bands.end()) - bands.begin();
    EXPECT_EQ(brightest, 4) << "860-1500 Hz";
    EXPECT_GT(bands[4], 0.95f);
    // Bands 2, 3 and 5 are not checked, because the window spreads a tone into nearby bins. At 48
    // kHz, 1000 Hz falls at bin 21.33, between two bins.
    for (std::size_t far : {0u, 1u, 6u})
        EXPECT_LT(bands[far], 0.05f) << "band " << far;
}

INSTANTIATE_TEST_SUITE_P(Sines, MicSpectrumSineTest,
                         ::testing::Values(SineCase{"float_48k", 48000, false}, SineCase{"float_16k", 16000, false},
                                           SineCase{"int16_48k", 48000, true}, SineCase{"float_44k1", 44100, false}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(MicSpectrumAnalyzerTest, ShortBufferSitsAtTheEndAfterZeros)
{
    MicSpectrumAnalyzer analyzer;
    // The 256 frames fill n = 768 to 1023. As they are all 1.0, the windowed input there equals
    // the window itself.
    analyzer.processBuffer(constantFloat(48000, 256, 1.0f).view());
    const float *x = analyzer.windowedSamples();
    for (std::size_t n = 0; n < 768; ++n)
        ASSERT_EQ(x[n], 0.0f) << n;
    for (std::size_t n = 768; n < 1024; ++n)
        ASSERT_FLOAT_EQ(x[n], hann(n)) << n;
}

TEST(MicSpectrumAnalyzerTest, PlanarFloatUsesItsLast1024Samples)
{
    MicSpectrumAnalyzer analyzer;
    // Channel 1 is a constant -1, so mixing the channels or reading the wrong one would show at
    // once.
    const auto ramp = floatBuffer(48000, 2, 4800, [](int channel, std::uint32_t i) {
        return channel == 0 ? static_cast<float>(i) / 4800.0f : -1.0f;
    });
    analyzer.processBuffer(ramp.view());
    const float *x = analyzer.windowedSamples();
    // The first frame used is 4800 - 1024 = 3776. Index 0 is left out because the window is 0
    // there and would hide any value.
    for (std::size_t n : {1u, 300u, 512u, 1023u})
        EXPECT_FLOAT_EQ(x[n], static_cast<float>(3776 + n) / 4800.0f * hann(n)) << n;
}

TEST(MicSpectrumAnalyzerTest, Int16UsesItsFirst1024SamplesOfTheFirstChannel)
{
    MicSpectrumAnalyzer analyzer;
    // The frame number itself is the sample value; 4799 still fits 16 bits. Here n maps to frame
    // n, from the start of the buffer, unlike planar float.
    const auto ramp = int16Buffer(48000, 2, 4800, [](int channel, std::uint32_t i) {
        return static_cast<std::int16_t>(channel == 0 ? static_cast<int>(i) : -30000);
    });
    analyzer.processBuffer(ramp.view());
    const float *x = analyzer.windowedSamples();
    for (std::size_t n : {1u, 300u, 512u, 1023u})
        EXPECT_FLOAT_EQ(x[n], static_cast<float>(n) / 32768.0f * hann(n)) << n;
}

TEST(MicSpectrumAnalyzerTest, InterleavedFloatUsesTheFirst1024FramesOfTheFirstChannel)
{
    MicSpectrumAnalyzer analyzer;
    // Reading sample by sample instead of frame by frame would put the 0.9 of channel 1 at odd
    // positions, where n = 1 and 1023 would catch it.
    const auto ramp = floatBuffer(
        48000, 2, 2048, [](int channel, std::uint32_t i) { return channel == 0 ? static_cast<float>(i) / 2048.0f : 0.9f; },
        true);
    analyzer.processBuffer(ramp.view());
    const float *x = analyzer.windowedSamples();
    for (std::size_t n : {1u, 512u, 1023u})
        EXPECT_FLOAT_EQ(x[n], static_cast<float>(n) / 2048.0f * hann(n)) << n;
}

TEST(MicSpectrumAnalyzerTest, Int32IsScaledByTwoToTheMinus31)
{
    MicSpectrumAnalyzer analyzer;
    PcmBuffer buffer(PcmFormat{48000, 1, PcmSampleFormat::int32, true}, 1024);
    buffer.setFrameLength(1024);
    std::fill_n(buffer.int32ChannelData(0), 1024, std::int32_t{1} << 30);
    analyzer.processBuffer(buffer.view());
    // 2^30 / 2^31 = 0.5, read at n = 512, where the window is 1 and leaves the scaled sample
    // unchanged.
    EXPECT_FLOAT_EQ(analyzer.windowedSamples()[512], 0.5f);
}

TEST(MicSpectrumAnalyzerTest, EmptyOrDatalessBuffersChangeNothing)
{
    MicSpectrumAnalyzer analyzer;
    // Raises the bands to 0.4, so a buffer wrongly taken as silence would show: it would pull them
    // down to 0.4 x 0.82 = 0.328.
    analyzer.processBuffer(impulse(32.0f).view());
    const auto before = analyzer.spectrum();
    analyzer.processBuffer(PcmBuffer(PcmFormat{48000, 1, PcmSampleFormat::float32, false}, 0).view());
    // A frame count of 512 with a null pointer: the data has to be checked as well as the length.
    analyzer.processBuffer(PcmBufferView::interleaved(PcmFormat{48000, 2, PcmSampleFormat::float32, true}, nullptr, 512));
    analyzer.processBuffer(PcmBufferView::interleaved(PcmFormat{48000, 1, PcmSampleFormat::int16, true}, nullptr, 512));
    EXPECT_EQ(analyzer.spectrum(), before);
}

} // namespace

/*
 * Pins down when the energy detector decides that speech has begun and how it measures a window.
 * Tests feed little-endian PCM16 bytes with a caller-supplied elapsed time, then read back the
 * verdict, the time of first speech and the bytes still waiting. Audio is judged in windows of 320
 * samples, or 640 bytes, whatever the chunk sizes, and the live settings need three voiced windows
 * in a row. The later tests check the level formula and its edges at the threshold and at digital
 * silence.
 */
#include "quillo/audio/SpeechEnergyDetector.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillo::audio;

namespace {

constexpr int kWindowBytes = 640;

// `samples` PCM16 samples of one value, little-endian.
QByteArray pcm(int samples, std::int16_t value)
{
    QByteArray bytes;
    bytes.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        // Going through the unsigned type keeps the two's complement bits for the split: -4000
        // becomes 0xF060 and is stored as 60 F0.
        const auto raw = static_cast<std::uint16_t>(value);
        bytes.append(static_cast<char>(raw & 0xff));
        bytes.append(static_cast<char>(raw >> 8));
    }
    return bytes;
}

// 320 samples at about -18 dBFS (voiced) or zeros (silent).
QByteArray voicedWindow() { return pcm(320, 4000); }
QByteArray silentWindow() { return pcm(320, 0); }

// The threshold of -42 lies well between the two test windows, at about -18 for voiced and -140
// for silent.
SpeechEnergyDetector liveDetector() { return SpeechEnergyDetector(SpeechEnergyDetector::Config::live(-42.0f)); }

TEST(SpeechEnergyDetectorTest, DetectsOnTheThirdVoicedWindowAtThatCallsTime)
{
    auto detector = liveDetector();
    detector.ingest(voicedWindow(), 20);
    detector.ingest(voicedWindow(), 40);
    EXPECT_FALSE(detector.hasDetectedSpeech());
    detector.ingest(voicedWindow(), 60);
    EXPECT_TRUE(detector.hasDetectedSpeech());
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 60);
}

// Three of the first four windows are voiced, but only two of them in a row, so nothing is found
// by 80 ms. The window at 100 ms is the third of the new run.
TEST(SpeechEnergyDetectorTest, SilentWindowRestartsTheCount)
{
    auto detector = liveDetector();
    const std::vector<QByteArray> windows{voicedWindow(), silentWindow(), voicedWindow(), voicedWindow()};
    std::int64_t ms = 0;
    for (const auto &w : windows)
        detector.ingest(w, ms += 20);
    EXPECT_FALSE(detector.hasDetectedSpeech());
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), std::nullopt);
    detector.ingest(voicedWindow(), 100);
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 100);
}

TEST(SpeechEnergyDetectorTest, TimeIsThatOfTheChunkThatCompletesTheDecidingWindow)
{
    auto detector = liveDetector();
    // One chunk with all three windows: the call's own time, not a window position.
    const QByteArray three = voicedWindow() + voicedWindow() + voicedWindow();
    detector.ingest(three, 1234);
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 1234);

    // A run spanning chunks: the third window ends in the third chunk.
    auto spanning = liveDetector();
    const QByteArray run = three;
    // 700 bytes hold one window and leave 60. The next 1000 make 1060, which is one more window
    // with 420 left, and the final 220 complete the third.
    spanning.ingest(run.first(700), 10);
    spanning.ingest(run.sliced(700, 1000), 20);
    EXPECT_FALSE(spanning.hasDetectedSpeech());
    spanning.ingest(run.sliced(1700), 30);
    EXPECT_EQ(spanning.firstSpeechAtElapsedMs(), 30);
}

TEST(SpeechEnergyDetectorTest, PartialWindowsWaitForTheNextChunk)
{
    auto detector = liveDetector();
    // The 360 bytes left over are 1000 less one window of 640; the next 280 bring them to exactly
    // 640.
    detector.ingest(pcm(500, 0), 10); // 1000 bytes: one window examined
    EXPECT_EQ(detector.pendingByteCount(), 360u);
    detector.ingest(pcm(140, 0), 20); // 280 bytes complete the next window
    EXPECT_EQ(detector.pendingByteCount(), 0u);
}

TEST(SpeechEnergyDetectorTest, OddByteWaitsWithItsWindow)
{
    // 256 reads as -42.14 dBFS when aligned; a byte out of step would read it as 1 or 65536.
    auto detector = SpeechEnergyDetector({-42.5f, 16000, 320, 3});
    const QByteArray audio = pcm(960, 256);
    // The first chunk ends in the middle of a sample. Its spare byte must join the 639 bytes of
    // the next chunk to form the second window, and the last 640 bytes are the third.
    detector.ingest(audio.first(641), 10);
    EXPECT_EQ(detector.pendingByteCount(), 1u);
    detector.ingest(audio.sliced(641, 639), 20);
    EXPECT_EQ(detector.pendingByteCount(), 0u);
    EXPECT_FALSE(detector.hasDetectedSpeech());
    detector.ingest(audio.sliced(1280), 30);
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 30);
}

// An empty chunk neither breaks the run nor adds to it: the count stays at two, and the window at
// 60 ms completes it.
TEST(SpeechEnergyDetectorTest, EmptyChunkChangesNothing)
{
    auto detector = liveDetector();
    detector.ingest(voicedWindow(), 20);
    detector.ingest(voicedWindow(), 40);
    detector.ingest(QByteArray(), 50);
    detector.ingest(voicedWindow(), 60);
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 60);
}

TEST(SpeechEnergyDetectorTest, AnswersNeverChangeAfterDetection)
{
    auto detector = liveDetector();
    // The decision falls within this chunk, which carries 100 more loud bytes behind the third
    // window. Neither those, nor the silence, nor a second full run at 140 ms may move the
    // recorded time from 60.
    detector.ingest(voicedWindow() + voicedWindow() + voicedWindow() + QByteArray(100, '\x7f'), 60);
    detector.ingest(silentWindow(), 80);
    detector.ingest(voicedWindow() + voicedWindow() + voicedWindow(), 140);
    EXPECT_TRUE(detector.hasDetectedSpeech());
    EXPECT_EQ(detector.firstSpeechAtElapsedMs(), 60);
}

struct LevelCase {
    const char *name;
    std::int16_t value;
    double level;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const LevelCase &row, std::ostream *os) { *os << row.name; }

class SpeechEnergyLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SpeechEnergyLevelTest, WindowLevel)
{
    const QByteArray window = pcm(320, GetParam().value);
    // The second argument counts samples, not bytes: 320 for a window of 640 bytes.
    EXPECT_NEAR(SpeechEnergyDetector::levelDB(reinterpret_cast<const std::uint8_t *>(window.constData()), 320),
                GetParam().level, 1e-9);
}

// For a window of one constant value the level is 20 times the base-10 logarithm of its magnitude
// over 32767, so 32767 gives exactly 0. Zeros have no finite logarithm and are held at -140. The
// row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Levels, SpeechEnergyLevelTest,
                         ::testing::Values(LevelCase{"zeros_floor_at_minus_140", 0, -140.0},
                                           LevelCase{"positive_full_scale_is_0", 32767, 0.0},
                                           LevelCase{"negative_full_scale_is_0", -32767, 0.0},
                                           LevelCase{"one_step_is_about_minus_90", 1, 20.0 * std::log10(1 / 32767.0)},
                                           LevelCase{"sign_is_read_from_the_high_byte", -4000,
                                                     20.0 * std::log10(4000 / 32767.0)}),
                         [](const auto &row) { return std::string(row.param.name); });

// Full scale measures exactly 0 dB, so a threshold of 0 accepts it on the third window, while one
// only 0.001 higher rejects the same audio.
TEST(SpeechEnergyDetectorTest, LevelEqualToTheThresholdIsVoiced)
{
    auto atThreshold = SpeechEnergyDetector({0.0f, 16000, 320, 3});
    for (int i = 0; i < 3; ++i)
        atThreshold.ingest(pcm(320, 32767), 20 * (i + 1));
    EXPECT_EQ(atThreshold.firstSpeechAtElapsedMs(), 60);

    auto above = SpeechEnergyDetector({0.001f, 16000, 320, 3});
    for (int i = 0; i < 3; ++i)
        above.ingest(pcm(320, 32767), 20 * (i + 1));
    EXPECT_FALSE(above.hasDetectedSpeech());
}

TEST(SpeechEnergyDetectorTest, ZerosAreSilentForEveryUsableThreshold)
{
    // A single voiced window is enough with these settings, and 3200 zero samples offer ten
    // chances. The floor of -140 still lies below the threshold of -139, so none counts.
    auto detector = SpeechEnergyDetector({-139.0f, 16000, 320, 1});
    detector.ingest(pcm(3200, 0), 200);
    EXPECT_FALSE(detector.hasDetectedSpeech());
}

} // namespace

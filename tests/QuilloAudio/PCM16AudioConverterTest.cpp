// Conversion of recorded files to 16 kHz mono PCM16, over the formats a user
// may hand to file transcription.
#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <fstream>

#include "SpeechFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/PCM16AudioConverter.h"

using namespace quillo;
using namespace quillo::audio;

namespace {

// One second of a 440 Hz tone at 48 kHz stereo, written by libsndfile.
bool writeTone(const std::filesystem::path &path, int format, double seconds = 1.0)
{
    // For writing, libsndfile takes the rate, channel count and format from this struct; the rest
    // starts at zero.
    SF_INFO info{};
    info.samplerate = 48'000;
    info.channels = 2;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<std::size_t>(48'000 * seconds);
    std::vector<float> samples(frames * 2);
    // Both channels carry the same value, so the mono result keeps the amplitude of 0.5 whether
    // the channels are averaged or one is picked.
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            0.5F * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / 48'000));
    // The count is in frames, not floats: one second is 48000 frames but 96000 values.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    // Closing completes the header and flushes the data, so the file can be read as soon as this
    // function returns.
    sf_close(file);
    return true;
}

// Reads the bytes as little-endian whatever the host's byte order, and scales by 32768 so that
// full scale is 1. Empty input gives 0 instead of a division by zero.
double rms(const QByteArray &bytes)
{
    double sum = 0;
    const auto count = static_cast<std::size_t>(bytes.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = qFromLittleEndian<std::int16_t>(bytes.constData() + 2 * i) / 32768.0;
        sum += v * v;
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

struct FormatCase {
    const char *name;
    const char *file;
    int format;
    double tolerance; // samples of slack for codec padding
};

class PCM16FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PCM16FormatTest, OneSecondOfStereoBecomes16000MonoSamples)
{
    const auto &c = GetParam();
    quillo::testing::TempFolder folder;
    const auto path = folder / c.file;
    // With a null handle sf_strerror reports why the last open failed, for example a codec that
    // this libsndfile build cannot write.
    ASSERT_TRUE(writeTone(path, c.format)) << sf_strerror(nullptr);
    auto bytes = PCM16AudioConverter::convertFileToPCM16Mono(path, 16'000, 4096);
    ASSERT_TRUE(bytes) << describe(bytes.error());
    EXPECT_EQ(bytes->size() % 2, 0);
    // 48000 frames at a ratio of 3 to 1 make 16000 samples.
    EXPECT_NEAR(static_cast<double>(bytes->size() / 2), 16'000, c.tolerance);
    // A half-scale sine has an RMS of 0.354.
    EXPECT_NEAR(rms(*bytes), 0.354, 0.03);
}

// Lossless formats keep the exact frame count and may be off by one sample only. For the lossy
// ones, 400 samples are 25 ms and 1200 are 75 ms at 16 kHz.
INSTANTIATE_TEST_SUITE_P(
    Formats, PCM16FormatTest,
    ::testing::Values(FormatCase{"wav_float", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
                      FormatCase{"wav_pcm16", "tone16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
                      FormatCase{"flac", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
                      FormatCase{"ogg_vorbis", "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 400},
                      FormatCase{"mp3", "tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1200}),
    [](const auto &row) { return std::string(row.param.name); });

// Recorded files for streaming recognisers go through this conversion: its
// resampler is drained at the end of the file, so the last word arrives whole.
TEST(PCM16AudioConverterTest, TheLast60MsOfAFileComeThrough)
{
    std::string why;
    auto wav = audio::testing::toneAtTheEnd(44'100, 2, &why);
    if (!wav)
        GTEST_SKIP() << why;
    // A chunk of one frame gives the resampler the least input possible at a time. Neither the
    // length nor the tail may depend on how the input is cut.
    for (const std::uint32_t chunk : {1u, 1024u, 4096u}) {
        auto bytes = PCM16AudioConverter::convertFileToPCM16Mono(*wav, 16'000, chunk);
        ASSERT_TRUE(bytes) << describe(bytes.error());
        std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes->size() / 2));
        // The middle argument counts 16-bit values, not bytes.
        qFromLittleEndian<std::int16_t>(bytes->constData(), static_cast<qsizetype>(samples.size()), samples.data());
        // No slack here: 0.56 x 16000 = 8960. A resampler left undrained would hold back its last
        // output and come out short.
        EXPECT_EQ(samples.size(), 8960u) << "0.56 s at 16 kHz, input chunks of " << chunk;
        // 60 ms at 16 kHz are 960 samples; the slack of 8 is half a millisecond, for the edge of
        // the tone.
        EXPECT_NEAR(static_cast<double>(audio::testing::toneFramesAtTheEnd(samples)), 960, 8)
            << "input chunks of " << chunk;
    }
}

TEST(PCM16AudioConverterTest, EmptyFileGivesNoBytes)
{
    quillo::testing::TempFolder folder;
    // Zero seconds leave a valid header with no frames. That is a success with an empty result,
    // not an error.
    ASSERT_TRUE(writeTone(folder / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0));
    auto bytes = PCM16AudioConverter::convertFileToPCM16Mono(folder / "empty.wav", 16'000, 4096);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->isEmpty());
}

TEST(PCM16AudioConverterTest, UnreadableInputsFailClearly)
{
    quillo::testing::TempFolder folder;
    auto missing = PCM16AudioConverter::convertFileToPCM16Mono(folder / "nothing.wav", 16'000, 4096);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(std::holds_alternative<AudioFileOpenError>(missing.error()));
    EXPECT_EQ(describe(missing.error()),
              "Could not open audio file " + (folder / "nothing.wav").string() + ": the file does not exist");

    // The start of an MPEG-4 audio file, under a neutral name.
    {
        // The block ends the stream's life, which flushes the bytes to disk before the converter
        // opens the file.
        std::ofstream m4a(folder / "voice.dat", std::ios::binary);
        // A big-endian box size, the box type ftyp, the brand "M4A " and a zero version. The file
        // suffix says nothing, so the format has to be recognised from these bytes.
        const char head[] = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0};
        m4a.write(head, sizeof head);
    }
    auto mpeg4 = PCM16AudioConverter::convertFileToPCM16Mono(folder / "voice.dat", 16'000, 4096);
    ASSERT_FALSE(mpeg4);
    EXPECT_NE(describe(mpeg4.error()).find("M4A/AAC (MPEG-4) audio is not supported"), std::string::npos);

    // The input is a good file, so the failure below comes from the output rate of 0 alone.
    ASSERT_TRUE(writeTone(folder / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1));
    auto badRate = PCM16AudioConverter::convertFileToPCM16Mono(folder / "tone.wav", 0, 4096);
    ASSERT_FALSE(badRate);
    EXPECT_EQ(describe(badRate.error()), "Failed to create PCM16 output format.");

    // A header claiming 1 Hz would stretch each byte into 16000 samples.
    {
        SF_INFO info{};
        info.samplerate = 1;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        SNDFILE *file = sf_open((folder / "1hz.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        // 1000 one-byte samples at 1 Hz last 1000 seconds. At 16 kHz that would be 16 million
        // samples, or 32 MB, from about a kilobyte of input.
        const std::vector<float> silence(1000, 0.0F);
        sf_writef_float(file, silence.data(), static_cast<sf_count_t>(silence.size()));
        sf_close(file);
    }
    auto stretched = PCM16AudioConverter::convertFileToPCM16Mono(folder / "1hz.wav", 16'000, 4096);
    ASSERT_FALSE(stretched);
    EXPECT_EQ(describe(stretched.error()), "Failed to create audio converter.");
}

TEST(PCM16AudioConverterTest, AsynchronousFormGivesTheSameBytesOffTheMainThread)
{
    std::string why;
    auto speech = audio::testing::speech48k(&why);
    if (!speech)
        GTEST_SKIP() << why;
    // One-frame chunks here against 4096 in the asynchronous call, so the comparison covers the
    // chunk size as well as the way of calling.
    auto direct = PCM16AudioConverter::convertFileToPCM16Mono(*speech, 16'000, 1);
    ASSERT_TRUE(direct);
    auto later = async::runToCompletion(PCM16AudioConverter::convertFileToPCM16MonoAsync(*speech, 16'000, 4096));
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, *direct) << "the chunk size does not change the result";
}

} // namespace

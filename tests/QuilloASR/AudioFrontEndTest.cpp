#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRAudio.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;

namespace {

// Writes float samples (interleaved) as a 32-bit float WAV file.
void writeWav(const std::filesystem::path &path, const std::vector<float> &samples, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
    sf_close(file);
}

std::vector<float> sine(std::size_t n, double hz, int rate, float amplitude = 0.5f)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

void putLittle(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putBig(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An RF64 (64-bit WAV) file of 16-bit mono at 16 kHz whose ds64 chunk claims
// `claimedFrames` while its data chunk holds `heldFrames` frames of silence.
std::string rf64Claiming(std::uint64_t claimedFrames, std::uint64_t heldFrames)
{
    std::string out = "RF64";
    putLittle(out, 0xFFFFFFFF, 4);
    out += "WAVEds64";
    putLittle(out, 28, 4);
    putLittle(out, 0, 8);                 // RIFF size
    putLittle(out, claimedFrames * 2, 8); // data size
    putLittle(out, claimedFrames, 8);     // sample count
    putLittle(out, 0, 4);                 // table length
    out += "fmt ";
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);     // PCM
    putLittle(out, 1, 2);     // channels
    putLittle(out, 16000, 4); // rate
    putLittle(out, 32000, 4); // bytes per second
    putLittle(out, 2, 2);     // block
    putLittle(out, 16, 2);    // bits
    out += "data";
    putLittle(out, 0xFFFFFFFF, 4);
    out.append(static_cast<std::size_t>(heldFrames * 2), '\0');
    return out;
}

// A plain 8-bit mono WAV file at `rate` holding `frames` frames.
std::string wavAt(std::uint32_t rate, std::uint32_t frames)
{
    std::string out = "RIFF";
    putLittle(out, 36 + frames, 4);
    out += "WAVEfmt ";
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);    // PCM
    putLittle(out, 1, 2);    // channels
    putLittle(out, rate, 4); // rate
    putLittle(out, rate, 4); // bytes per second
    putLittle(out, 1, 2);    // block
    putLittle(out, 8, 2);    // bits
    out += "data";
    putLittle(out, frames, 4);
    out.append(frames, static_cast<char>(0x80));
    return out;
}

// A FLAC stream of only its STREAMINFO block, claiming `claimedFrames` frames
// of `channels` 16-bit channels at 16 kHz and holding none.
std::string flacClaiming(std::uint64_t claimedFrames, unsigned channels)
{
    std::string info;
    putBig(info, 4096, 2); // smallest block
    putBig(info, 4096, 2); // largest block
    putBig(info, 0, 3);    // smallest frame (unknown)
    putBig(info, 0, 3);    // largest frame (unknown)
    putBig(info, (std::uint64_t{16000} << 44) | (std::uint64_t{channels - 1} << 41) | (std::uint64_t{15} << 36) | claimedFrames, 8);
    info.append(16, '\0'); // MD5 of nothing known
    std::string out = "fLaC";
    out.push_back(static_cast<char>(0x80)); // last metadata block, STREAMINFO
    putBig(out, info.size(), 3);
    return out + info;
}

} // namespace

struct ReflectCase {
    const char *name;
    std::vector<float> input;
    std::size_t padding;
    std::vector<float> expected;
};

class ReflectPadTest : public ::testing::TestWithParam<ReflectCase> {};

TEST_P(ReflectPadTest, Pads)
{
    const auto &c = GetParam();
    EXPECT_EQ(quillo::asr::detail::reflectPad(c.input, c.padding), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ReflectPadTest,
    ::testing::Values(ReflectCase{"ordinary_reflection_without_edge_repeat", {1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
                      ReflectCase{"zero_padding_is_identity", {1, 2, 3}, 0, {1, 2, 3}},
                      ReflectCase{"empty_signal_gives_zeros", {}, 2, {0, 0, 0, 0}},
                      ReflectCase{"single_sample_is_repeated", {7}, 3, {7, 7, 7, 7, 7, 7, 7}},
                      ReflectCase{"padding_equal_to_length_minus_one", {1, 2, 3}, 2, {3, 2, 1, 2, 3, 2, 1}},
                      // Longer than the signal: reflect back and forth.
                      ReflectCase{"padding_longer_than_signal", {1, 2, 3}, 5, {2, 3, 2, 3, 2, 1, 2, 3, 2, 1, 2, 1, 2}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(AudioFrontEnd, HannWindowIsSymmetricWithZeroEnds)
{
    const auto &w = Qwen3ASRAudio::hannWindow();
    ASSERT_EQ(w.size(), 400u);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[399], 0.0f);
    EXPECT_LT(w[199], 1.0f);
    EXPECT_LT(w[200], 1.0f);
    EXPECT_GT(w[199], 0.9999f);
    EXPECT_FLOAT_EQ(w[199], w[200]);
    EXPECT_FLOAT_EQ(w[10], w[389]);
    // The same object every time (made once).
    EXPECT_EQ(&Qwen3ASRAudio::hannWindow(), &w);
}

TEST(AudioFrontEnd, MelFilterEdges)
{
    const auto &f = Qwen3ASRAudio::melFilterbank();
    ASSERT_EQ(f.size(), 128u * 201u);
    for (int m = 0; m < 128; ++m)
        EXPECT_EQ(f[static_cast<std::size_t>(m) * 201], 0.0f) << "bin 0 in filter " << m;
    // The first filter rises from 0 Hz: bin 1 (40 Hz) has weight; the last
    // filter reaches 8000 Hz, the last bin, where its weight returns to 0.
    EXPECT_GT(f[1], 0.0f);
    const std::size_t last = 127u * 201u;
    EXPECT_NEAR(f[last + 200], 0.0f, 1e-6f);
    EXPECT_GT(f[last + 199], 0.0f);
    // Area normalisation: each row holds 2 / (upper - lower) at its peak scale.
    double sum = 0;
    for (std::size_t k = 0; k < 201; ++k)
        sum += f[last + k];
    EXPECT_GT(sum, 0.0);
    // An explicit fMax equal to the default gives the same matrix.
    EXPECT_EQ(computeMelFilters(16000, 400, 128, 0.0f, std::nullopt), f);
}

struct FramesCase {
    const char *name;
    std::size_t samples;
    std::int64_t padding;
    std::int64_t frames;
};

class FrameCountTest : public ::testing::TestWithParam<FramesCase> {};

TEST_P(FrameCountTest, Frames)
{
    const auto &c = GetParam();
    const std::vector<float> audio = sine(c.samples, 440.0, 16000);
    const Tensor mel = logMelSpectrogram(audio, c.padding);
    EXPECT_EQ(mel.size(0), c.frames);
    EXPECT_EQ(mel.size(1), 128);
}

INSTANTIATE_TEST_SUITE_P(ShortInputs, FrameCountTest,
                         ::testing::Values(FramesCase{"empty_gives_one_frame", 0, 0, 1},
                                           FramesCase{"one_sample_gives_one_frame", 1, 0, 1},
                                           FramesCase{"under_one_hop_gives_one_frame", 159, 0, 1},
                                           FramesCase{"one_hop", 160, 0, 1},
                                           FramesCase{"window_length", 400, 0, 2},
                                           FramesCase{"one_second", 16000, 0, 100},
                                           FramesCase{"one_second_plus_a_hop_minus_one", 16159, 0, 100},
                                           FramesCase{"padding_adds_frames", 16000, 1600, 110}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(AudioFrontEnd, SilenceIsFlatAtTheFloor)
{
    const std::vector<float> silence(400, 0.0f);
    const Tensor mel = logMelSpectrogram(silence);
    ASSERT_EQ(mel.size(0), 2);
    EXPECT_TRUE(allclose(mel, full_like(mel, -1.5f)));
}

TEST(AudioFrontEnd, DynamicRangeIsEightDecades)
{
    const Tensor mel = logMelSpectrogram(sine(16000, 1000.0, 16000));
    const float top = mel.max().item<float>(), bottom = mel.min().item<float>();
    EXPECT_NEAR(top - bottom, 2.0f, 1e-5f); // 8 decades / 4
    // A 1 kHz tone: the loudest band of a middle frame is the one whose filter
    // peaks nearest 1 kHz.
    const auto band = mel[50].argmax().item<std::int64_t>();
    const auto &f = Qwen3ASRAudio::melFilterbank();
    EXPECT_GT(f[static_cast<std::size_t>(band) * 201 + 25], 0.0f); // bin 25 = 1000 Hz
}

// A frame's energies depend only on the samples around it: a recording that
// is still growing gives its settled frames the values they have in the
// whole one, bit for bit, whatever the number of frames (the chunk stems made
// while the user speaks rely on it).
TEST(AudioFrontEnd, SettledFramesOfAShorterRecordingAreThoseOfTheWholeOne)
{
    std::vector<float> audio(48000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(0.013 * static_cast<double>(i * i % 10007))) +
                   0.1f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    const Tensor whole = logMelEnergies(audio);
    for (const std::size_t samples : {1600, 4960, 16000, 30080, 47840}) {
        const Tensor part = logMelEnergies(std::span<const float>(audio.data(), samples));
        // Frame f reads samples [160 f - 200, 160 f + 200).
        const auto settled = static_cast<std::int64_t>((samples - 200) / 160 + 1);
        ASSERT_GE(part.size(0), settled) << samples;
        EXPECT_TRUE(equal(part.narrow(0, 0, settled), whole.narrow(0, 0, settled))) << samples;
    }
}

TEST(AudioFrontEnd, PadOrTrim)
{
    const std::vector<float> x{1, 2, 3};
    EXPECT_EQ(padOrTrim(x, 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(padOrTrim(x, 3), x);
    EXPECT_EQ(padOrTrim(x, 5), (std::vector<float>{1, 2, 3, 0, 0}));
}

TEST(AudioFile, SixteenKilohertzMonoIsReturnedUnchanged)
{
    quillo::testing::TempFolder dir;
    const auto samples = sine(1600, 300.0, 16000);
    writeWav(dir / "a.wav", samples, 16000, 1);
    auto loaded = loadAudio(dir / "a.wav");
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(*loaded, samples);
}

TEST(AudioFile, StereoIsAveraged)
{
    quillo::testing::TempFolder dir;
    std::vector<float> interleaved;
    for (int i = 0; i < 100; ++i) {
        interleaved.push_back(0.25f * static_cast<float>(i % 4));
        interleaved.push_back(-0.5f);
    }
    writeWav(dir / "s.wav", interleaved, 16000, 2);
    auto loaded = loadAudio(dir / "s.wav");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 100u);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ((*loaded)[i], (interleaved[2 * i] + interleaved[2 * i + 1]) / 2.0f);
}

TEST(AudioFile, OtherRatesAreResampledWithinTheCapacity)
{
    quillo::testing::TempFolder dir;
    writeWav(dir / "48k.wav", sine(48000, 440.0, 48000), 48000, 1);
    writeWav(dir / "16002.wav", sine(16002, 440.0, 16002), 16002, 1);
    auto a = loadAudio(dir / "48k.wav");
    ASSERT_TRUE(a);
    EXPECT_LE(a->size(), 16000u);
    EXPECT_GE(a->size(), 15900u);
    // The tone survives: energy near 0.5^2 / 2 in the middle.
    double energy = 0;
    for (std::size_t i = 4000; i < 12000; ++i)
        energy += (*a)[i] * (*a)[i];
    EXPECT_NEAR(energy / 8000.0, 0.125, 0.01);
    auto b = loadAudio(dir / "16002.wav");
    ASSERT_TRUE(b);
    EXPECT_LE(b->size(), 16000u);
}

TEST(AudioFile, Failures)
{
    quillo::testing::TempFolder dir;
    auto missing = loadAudio(dir / "nothing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Qwen3ASRErrorKind::FileOpenFailed);
    {
        std::ofstream junk(dir / "junk.wav");
        junk << "this is not audio";
    }
    auto junk = loadAudio(dir / "junk.wav");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, Qwen3ASRErrorKind::FileOpenFailed);
    EXPECT_NE(junk.error().description().find("junk.wav"), std::string::npos);

    auto badRate = quillo::asr::detail::resample(std::vector<float>(10, 0.0f), 0.0, 16000.0);
    ASSERT_FALSE(badRate);
    EXPECT_EQ(badRate.error().description(), "Audio load failed: Failed to create audio converter");
}

// A header's length is only a claim: loading reads what the file holds, and a
// claim past what can be held is an audio failure, never the end of the process.
struct ClaimCase {
    const char *name;
    std::string bytes;
    std::optional<std::size_t> samples; // loaded samples, or nothing for AudioLoadFailed
};

class AudioFileHeaderClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(AudioFileHeaderClaims, LoadWhatIsHeldOrFailAsAudio)
{
    const auto &c = GetParam();
    quillo::testing::TempFolder dir;
    const auto path = dir / "claim";
    {
        std::ofstream out(path, std::ios::binary);
        out << c.bytes;
    }
    auto loaded = loadAudio(path);
    if (c.samples) {
        ASSERT_TRUE(loaded) << loaded.error().description();
        EXPECT_EQ(loaded->size(), *c.samples);
    } else {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, Qwen3ASRErrorKind::AudioLoadFailed) << loaded.error().description();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corrupt, AudioFileHeaderClaims,
    ::testing::Values(ClaimCase{"wav_claiming_2_to_the_40_frames_loads_what_it_holds", rf64Claiming(1ULL << 40, 32), 32},
                      ClaimCase{"flac_claiming_2_to_the_32_frames_of_8_channels_reserves_nothing",
                                flacClaiming((1ULL << 32) - 1, 8), 0},
                      ClaimCase{"flac_claiming_more_frames_than_32_bits_is_refused", flacClaiming((1ULL << 36) - 1, 1),
                                std::nullopt},
                      ClaimCase{"a_rate_of_1_hz_is_not_stretched_16000_times", wavAt(1, 1000), std::nullopt},
                      ClaimCase{"a_rate_of_1_khz_is_stretched_16_times", wavAt(1000, 1000), 16000}),
    [](const auto &i) { return std::string(i.param.name); });

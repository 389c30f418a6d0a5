/*
 * Compares logMelSpectrogram with a reference that a Python script computes from the same samples.
 * Synthesized speech is loaded, written out as raw floats for the script, and the script's answer
 * is read back and compared value by value. Both sides start from the loaded samples, so loading
 * and resampling can't cause a difference between them.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRAudio.h"
#include "quillo/testing/TempFolder.h"

extern char **environ;

using namespace quillo::asr;

namespace {

// Runs a program with an argument vector (no shell); returns its exit status,
// or -1 when it could not be started.
int run(const std::vector<std::string> &args)
{
    // The pointers borrow the strings in args, which outlive the call. posix_spawn does not search
    // PATH, so the first argument must be a full path.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    // A child killed by a signal has no exit status and gives -1 as well.
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(LogMelReference, AgreesWithTorchaudioOnSpeech)
{
    const std::string python = "/usr/bin/python3", espeak = "/usr/bin/espeak-ng";
    if (!std::filesystem::exists(python) || !std::filesystem::exists(espeak))
        GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/espeak-ng";
    quillo::testing::TempFolder dir;
    const auto wav = dir / "speech.wav";
    ASSERT_EQ(run({espeak, "-w", wav.string(), "Push to talk, then let go; the words appear where you type."}), 0);

    // espeak-ng speaks at 22050 Hz, so this also runs the resampler.
    auto samples = loadAudio(wav);
    ASSERT_TRUE(samples) << samples.error().description();
    ASSERT_GT(samples->size(), 16000u);
    {
        // The braces close the stream, so all samples are flushed before the script opens the
        // file.
        std::ofstream out(dir / "samples.f32", std::ios::binary);
        out.write(reinterpret_cast<const char *>(samples->data()), static_cast<std::streamsize>(samples->size() * 4));
    }
    const int status = run({python, QUILLO_LOGMEL_REFERENCE_SCRIPT, (dir / "samples.f32").string(), (dir / "ref.f32").string()});
    // Only 77 skips the test; any other nonzero status fails it below.
    if (status == 77)
        GTEST_SKIP() << "python3-numpy not installed";
    ASSERT_EQ(status, 0);

    std::ifstream in(dir / "ref.f32", std::ios::binary);
    std::vector<char> reference((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> expected(reference.size() / 4);
    std::memcpy(expected.data(), reference.data(), expected.size() * 4);

    const Tensor ours = logMelSpectrogram(*samples);
    // One row per whole 160 samples: 16100 samples would give 100.
    ASSERT_EQ(ours.size(0), static_cast<std::int64_t>(samples->size() / 160));
    // The view below takes its shape from our result, so unequal counts must stop here or it would
    // reach past the reference values.
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), ours.numel());
    const Tensor theirs = from_blob(expected.data(), {ours.size(0), 128}, kFloat);
    const double difference = (ours - theirs).abs().max().item<double>();
    EXPECT_LT(difference, 1e-4) << "largest difference " << difference;
    // Speech, not silence: the values spread over the dynamic range.
    EXPECT_GT((ours.max() - ours.min()).item<float>(), 1.0f);
}

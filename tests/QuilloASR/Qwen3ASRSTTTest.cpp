/*
 * Runs the speech recogniser from loading to transcript on tiny packages written to temporary
 * folders. writeTinyPackage writes the weights and tokenizer, loadOrFail opens the folder, and the
 * tests queue work and block on get() for a result that holds either a value or an error. Random
 * weights give no meaningful text, so the checks compare token counts, durations, error kinds and
 * pairs of runs, or use the fixed transcript, whose output is known. Work done ahead follows one
 * order: beginAhead, appendAhead with consecutive samples, then transcribe with the same handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "ModelPackageMaker.h"
#include "TinyTokenizer.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/Qwen3ASRSTT.h"
#include "quillo/asr/Qwen3ASRTokenizer.h"
#include "quillo/asr/SafetensorsFile.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;

namespace {

// A tiny random model with the tiny tokenizer (no fetched files needed). With
// `fixedTranscript` the final norm is zero: every hidden state becomes zero,
// all logits tie, and greedy decoding picks id 0 ("!") at every step.
void writeTinyPackage(const std::filesystem::path &folder, const std::string &eos = "<|im_end|>",
                      bool fixedTranscript = false, std::optional<QuantSpec> quantization = std::nullopt)
{
    tools::PackageOptions options;
    options.config = tools::tinyConfig(kTinyVocabSize);
    options.fixedTranscript = fixedTranscript;
    options.quantization = quantization;
    // ASSERT_TRUE returns from this helper alone, which is why it has to be void. The calling test
    // goes on after a failed write, and its own check on the loaded recogniser is what ends it.
    ASSERT_TRUE(tools::writeModelPackage(folder, options));
    writeTinyTokenizer(folder, eos);
}

// The seed is fixed and the generator is made anew in each call, so equal arguments give equal
// samples. Tests rely on this when they call noise() twice and expect the same audio.
std::vector<float> noise(std::size_t n, float level = 0.1f)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> out(n);
    for (float &s : out)
        s = d(random);
    return out;
}

// Writes mono 16-bit PCM at 16 kHz. Samples must lie in [-1, 1]: they are scaled by 32767, and a
// larger value would not fit the 16-bit integer.
void writeWav16(const std::filesystem::path &path, const std::vector<float> &samples)
{
    // WAV numbers are little-endian, so the low byte goes first whatever the host's byte order:
    // 32000 is 0x7D00 and is written as 00 7D 00 00.
    auto put32 = [](std::string &s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [](std::string &s, std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string wav = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes minus 8 gives 36.
    // One second of audio has 16000 * 2 = 32000 data bytes, so the field holds 32036.
    put32(wav, 36 + dataBytes);
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 1);
    put32(wav, 16000);
    // Bytes per second: 16000 samples of 2 bytes each. It has to agree with the rate above and
    // with the block size and bit depth below.
    put32(wav, 32000);
    put16(wav, 2);
    put16(wav, 16);
    wav += "data";
    put32(wav, dataBytes);
    for (float s : samples)
        put16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767.0f)));
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the helper returns.
    std::ofstream(path, std::ios::binary) << wav;
}

// Uses EXPECT rather than ASSERT because it has to return a value. A failed load is reported with
// its description and gives null, so callers must check the pointer before they use it.
std::unique_ptr<Qwen3ASRSTT> loadOrFail(const std::filesystem::path &folder)
{
    auto stt = Qwen3ASRSTT::load(folder);
    EXPECT_TRUE(stt) << stt.error().description();
    return stt ? std::move(*stt) : nullptr;
}

} // namespace

// 399 is the longest input that skips the model; the next test starts at 400. The processing time
// is exactly zero and no token is generated, yet the duration is still worked out from the
// samples: 399 / 16000 = 0.0249375 s.
TEST(Qwen3ASRSTT, FewerThan400SamplesReturnAtOnce)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    auto result = stt->transcribe(noise(399), TranscribeOptions{"auto", std::nullopt, 4096, 0}).get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "");
    EXPECT_EQ(result->language, "auto"); // the hint as given, not normalised
    EXPECT_EQ(result->processingTime, 0);
    EXPECT_DOUBLE_EQ(result->audioDuration, 0.0249375);
    EXPECT_EQ(result->stats.generatedTokens, 0);
}

TEST(Qwen3ASRSTT, RunsTheWholePipelineWithinTheBudget)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    EXPECT_EQ(stt->modelDirectory(), dir.path());
    // 400 samples is the shortest input that reaches the model, and 16000 is one full second.
    for (std::size_t n : {std::size_t{400}, std::size_t{16000}}) {
        const std::vector<float> audio = noise(n);
        auto result = stt->transcribe(audio, TranscribeOptions{"English", "hello", 8, 0}).get();
        ASSERT_TRUE(result) << result.error().description();
        // The expected audio token count is worked out apart from the recogniser: the spectrogram
        // gives the frames, and the encoder's length formula turns them into tokens. A change to
        // framing in just one of these places shows up here.
        const std::int64_t frames = logMelSpectrogram(audio).size(0);
        EXPECT_EQ(result->stats.audioTokens, getAudioEncoderOutputLengths({frames}).front());
        EXPECT_LE(result->stats.generatedTokens, 8);
        // The prompt wraps the audio tokens in template text, so it must be longer than the audio
        // alone.
        EXPECT_GT(result->stats.promptTokens, result->stats.audioTokens);
        EXPECT_GT(result->processingTime, 0);
        EXPECT_DOUBLE_EQ(result->audioDuration, static_cast<double>(n) / 16000.0);
    }
}

// Audio fed while it is recorded (in steps of 100 ms) lets the worker make
// the stems of the chunks already whole; the transcription keeps them when
// its audio begins with every sample fed, and gives what it gives without.
TEST(Qwen3ASRSTT, StemsMadeWhileRecordingAreKeptOnlyForTheAudioTheyWereMadeOf)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    const std::vector<float> audio = noise(56000); // 3.5 s: chunks 0 to 2 whole before the end
    std::vector<float> other = audio;
    // One changed sample inside the first chunk. The length stays the same, so only a comparison
    // of the samples themselves can tell that the stems belong to other audio.
    other[10] += 0.05f;
    // How many samples of the original take are fed ahead, which audio is then transcribed, and
    // how many stems should survive.
    struct Case {
        std::size_t fed;
        const std::vector<float> *final;
        std::int64_t kept;
    };
    // A chunk is one second, 16000 samples, and only whole ones yield a stem: 56000 samples hold
    // 3, 40000 hold 2 and 1200 hold none. The altered take keeps 0 although 3 chunks were fed,
    // because its audio does not begin with the samples fed.
    for (const Case c : {Case{56000, &audio, 3}, Case{40000, &audio, 2}, Case{56000, &other, 0}, Case{1200, &audio, 0}}) {
        const std::string where = std::to_string(c.fed) + " samples fed, kept " + std::to_string(c.kept);
        const TranscribeOptions options{"English", std::nullopt, 8, 0};
        const std::shared_ptr<Qwen3ASRSTT::Ahead> ahead = stt->beginAhead(options);
        for (std::size_t at = 0; at < c.fed; at += 1600) {
            // Clamped because the amount fed need not be a multiple of the step: 1200 samples go
            // in as a single short piece.
            const std::size_t end = std::min(c.fed, at + 1600);
            stt->appendAhead(ahead, std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                       audio.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        auto withAhead = stt->transcribe(*c.final, options, {}, ahead).get();
        // The same audio and options without the handle serve as the reference. Keeping stems may
        // save work but must not change the text or the token count.
        auto plain = stt->transcribe(*c.final, options).get();
        ASSERT_TRUE(withAhead && plain) << where;
        EXPECT_EQ(withAhead->stats.stemsAhead, c.kept) << where;
        EXPECT_EQ(plain->stats.stemsAhead, 0) << where;
        EXPECT_EQ(withAhead->text, plain->text) << where;
        EXPECT_EQ(withAhead->stats.generatedTokens, plain->stats.generatedTokens) << where;
    }
}

// A recording past the audio tower's first attention window (eight chunks):
// the window's output made while recording is kept, and so are the prefill's
// positions over it, which follow the prompt of the options the work ahead
// was begun for (packed weights), from the first utterance on: kept where the
// transcription's prompt opens so, not where its context differs; the text
// is the same either way.
TEST(Qwen3ASRSTT, AWindowAndItsPrefillMadeWhileRecordingAreKept)
{
    quillo::testing::TempFolder dir;
    // The one test here that asks for quantised weights, which the kept prefill positions checked
    // below depend on.
    writeTinyPackage(dir.path(), "<|im_end|>", false, QuantSpec{QuantizationMode::Affine, 32, 4});
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    const std::vector<float> audio = noise(152000); // 9.5 s: chunks 0 to 8 whole before the end
    const TranscribeOptions english{"English", std::nullopt, 8, 0};
    const TranscribeOptions withContext{"English", std::string("Quillo, hotwords"), 8, 0};
    const TranscribeOptions chinese{"Chinese", std::nullopt, 8, 0};
    // begun holds the options given when the work ahead starts, and transcribed those of the final
    // call. Where they differ, the case shows which part of the prompt the prefill depends on.
    struct Case {
        const char *name;
        const TranscribeOptions *begun, *transcribed;
        bool prefillKept;
    };
    // The context sits in the system turn, before the audio, so changing it alters the positions
    // ahead of the window and the prefill is lost. The language is stated after the audio, so
    // going from English to Chinese leaves the prefilled part as it was.
    for (const Case c : {Case{"the first utterance", &english, &english, true},
                         Case{"a context", &withContext, &withContext, true},
                         Case{"the context changed since", &english, &withContext, false},
                         Case{"another language (its hint follows the audio)", &english, &chinese, true}}) {
        const std::shared_ptr<Qwen3ASRSTT::Ahead> ahead = stt->beginAhead(*c.begun);
        // No clamp is needed here: 152000 samples are exactly 95 steps of 1600.
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            stt->appendAhead(ahead, std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                       audio.begin() + static_cast<std::ptrdiff_t>(at + 1600)));
        auto withAhead = stt->transcribe(audio, *c.transcribed, {}, ahead).get();
        auto plain = stt->transcribe(audio, *c.transcribed).get();
        ASSERT_TRUE(withAhead && plain) << c.name;
        // Stems and the window's output come from the audio alone, so they are kept in every case,
        // even where the prefill is dropped. 9.5 s holds 9 whole chunks; the first 8 fill one
        // window and the ninth is left over.
        EXPECT_EQ(withAhead->stats.stemsAhead, 9) << c.name;
        EXPECT_EQ(withAhead->stats.windowsAhead, 1) << c.name;
        if (c.prefillKept)
            EXPECT_GT(withAhead->stats.positionsAhead, 104) << c.name; // the opening and the window's 104 rows, to whole blocks
        else
            EXPECT_EQ(withAhead->stats.positionsAhead, 0) << c.name;
        EXPECT_EQ(plain->stats.windowsAhead, 0) << c.name;
        EXPECT_EQ(plain->stats.positionsAhead, 0) << c.name;
        EXPECT_EQ(withAhead->text, plain->text) << c.name;
        EXPECT_EQ(withAhead->stats.generatedTokens, plain->stats.generatedTokens) << c.name;
    }
}

TEST(Qwen3ASRSTT, StopRulesAndLanguageThroughTheWholePath)
{
    // Greedy decoding always picks "!": ten copies are kept, the 11th stops.
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path(), "<|im_end|>", true);
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    // The budget of 4096 is far above the ten tokens kept, so it is the repetition rule that ends
    // this run and not the limit.
    auto repeated = stt->transcribe(noise(8000), TranscribeOptions{"English", std::nullopt, 4096, 0}).get();
    ASSERT_TRUE(repeated) << repeated.error().description();
    EXPECT_EQ(repeated->text, "!!!!!!!!!!");
    EXPECT_EQ(repeated->language, "English"); // no language line: the hint
    // The same text whatever the audio: silence, loud noise, a longer take.
    for (const auto &audio : {std::vector<float>(8000, 0.0f), noise(8000, 0.9f), noise(48000)}) {
        auto same = stt->transcribe(audio, TranscribeOptions{std::nullopt, std::nullopt, 4096, 0}).get();
        ASSERT_TRUE(same) << same.error().description();
        EXPECT_EQ(same->text, "!!!!!!!!!!");
    }
    // Here the budget of 3 is reached before the repetition rule applies, so three copies remain.
    // With no hint and no language line in the output, the language stays empty.
    auto capped = stt->transcribe(noise(8000), TranscribeOptions{std::nullopt, std::nullopt, 3, 0}).get();
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->text, "!!!");
    EXPECT_EQ(capped->language, std::nullopt);

    // The same model with "!" as the end-of-sequence token: nothing is kept.
    quillo::testing::TempFolder eosDir;
    writeTinyPackage(eosDir.path(), "!", true);
    auto eosStt = loadOrFail(eosDir.path());
    ASSERT_TRUE(eosStt);
    // With no text generated, the reported language can only come from the hint. " AUTO " is
    // trimmed and dropped here, while the early return for short audio hands its hint back
    // unchanged.
    for (const auto &[hint, language] : {std::pair<std::optional<std::string>, std::optional<std::string>>{" AUTO ", std::nullopt},
                                         {"Chinese", "Chinese"}, {std::nullopt, std::nullopt}}) {
        auto empty = eosStt->transcribe(noise(8000), TranscribeOptions{hint, std::nullopt, 4096, 0}).get();
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->text, "");
        EXPECT_EQ(empty->stats.generatedTokens, 0);
        EXPECT_EQ(empty->language, language);
    }
}

TEST(Qwen3ASRSTT, LoadFailures)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    // The package is complete apart from its weights, so the error must name the missing file by
    // its full path.
    std::filesystem::remove(dir / "model.safetensors");
    auto noWeights = Qwen3ASRSTT::load(dir.path());
    ASSERT_FALSE(noWeights);
    EXPECT_EQ(noWeights.error().description(),
              "Model load failed: Weights file not found at " + (dir / "model.safetensors").string());

    // The reverse case: weights and configuration are present but writeTinyTokenizer is not
    // called. The plain and the warming load must both report the same error kind.
    quillo::testing::TempFolder noTokenizer;
    tools::PackageOptions options;
    options.config = tools::tinyConfig(kTinyVocabSize);
    ASSERT_TRUE(tools::writeModelPackage(noTokenizer.path(), options));
    auto failed = Qwen3ASRSTT::load(noTokenizer.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Qwen3ASRErrorKind::TokenizerLoadFailed);

    auto warm = Qwen3ASRSTT::loadWithWarmup(noTokenizer.path()).get();
    ASSERT_FALSE(warm);
    EXPECT_EQ(warm.error().kind, Qwen3ASRErrorKind::TokenizerLoadFailed);
}

TEST(Qwen3ASRSTT, WarmsUpThenServesWorkInOrder)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto loaded = Qwen3ASRSTT::loadWithWarmup(dir.path()).get();
    ASSERT_TRUE(loaded) << loaded.error().description();
    Qwen3ASRSTT &stt = **loaded;

    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        // The name is captured by copy because it is a parameter of the outer lambda and is gone
        // by the time the callback runs; the mutex and the list are captured by reference and must
        // outlive it. The generic parameter lets one recorder serve different result types.
        return [&, name](auto result) {
            EXPECT_TRUE(result) << name;
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    auto first = stt.keepAlive();
    auto second = stt.transcribe(noise(16000), TranscribeOptions{std::nullopt, std::nullopt, 4, 0});
    auto third = stt.warmup();
    auto fourth = stt.keepAlive();
    first.onReady(record("keep-alive"));
    second.onReady(record("transcription"));
    third.onReady(record("warm-up"));
    // Waiting for the last item is enough: work is served in order, so the three before it have
    // finished and been recorded. The lock is still needed to read the list, since callbacks may
    // write to it from another thread.
    ASSERT_TRUE(fourth.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"keep-alive", "transcription", "warm-up"}));
}

TEST(Qwen3ASRSTT, CancellationAndRelease)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    std::stop_source stop;
    // The stop is requested before the work is queued, so the outcome does not depend on timing.
    stop.request_stop();
    auto cancelled = stt->transcribe(noise(16000), {}, stop.get_token()).get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Qwen3ASRErrorKind::Cancelled);
    EXPECT_TRUE(stt->keepAlive().get()); // still usable

    // Work queued when the recogniser goes away ends, done or cancelled.
    std::vector<Pending<TranscriptionResult>> pending;
    for (int i = 0; i < 3; ++i)
        pending.push_back(stt->transcribe(noise(32000)));
    // Destroys the recogniser while its futures are still held. Each get() below must still return
    // rather than hang. How many of the three finish first depends on timing, so a value is
    // accepted as well as a cancellation, but no other error.
    stt.reset();
    for (auto &p : pending) {
        auto r = p.get();
        if (!r) {
            EXPECT_EQ(r.error().kind, Qwen3ASRErrorKind::Cancelled);
        }
    }
}

TEST(Qwen3ASRSTT, TranscribesAFile)
{
    quillo::testing::TempFolder dir;
    writeTinyPackage(dir.path());
    auto stt = loadOrFail(dir.path());
    ASSERT_TRUE(stt);
    writeWav16(dir / "one-second.wav", noise(16000));
    auto result = stt->transcribe(dir / "one-second.wav", TranscribeOptions{std::nullopt, std::nullopt, 4, 0}).get();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_DOUBLE_EQ(result->audioDuration, 1.0);
    // An unreadable file must come back as an error in the result, and must not be mistaken for a
    // cancelled request.
    auto missing = stt->transcribe(dir / "absent.wav").get();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().kind, Qwen3ASRErrorKind::Cancelled);
}

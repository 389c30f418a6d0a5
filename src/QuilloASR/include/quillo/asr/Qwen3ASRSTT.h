#pragma once
// The on-device recogniser: one loaded model (network, tokenizer and the
// folder they came from) that turns one utterance of 16 kHz mono samples into
// text and a language. Each instance owns a worker thread; warm-up, keep-alive
// and transcriptions run there strictly one at a time, in the order asked, and
// never on the caller's thread. Results come back as Pending values (block, or
// hand over a continuation). Cancellation is checked before every decoding
// step. Dropping the instance cancels its running work and abandons what is
// queued (those results arrive as Cancelled). No Qt here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "quillo/asr/ModelLoadOptions.h"
#include "quillo/asr/Pending.h"
#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

// Where the time of one transcription went (seconds), and its token counts.
struct TranscriptionStats {
    double featureSeconds = 0;
    double encoderSeconds = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    std::int64_t audioTokens = 0;
    std::int64_t promptTokens = 0;
    std::int64_t generatedTokens = 0;
    std::int64_t stemsAhead = 0; // chunk stems of the audio tower computed while the audio was recorded, and kept
    std::int64_t windowsAhead = 0; // the audio tower's whole attention windows computed so, and kept
    std::int64_t positionsAhead = 0; // prompt positions the prefill ran while the audio was recorded, and kept
};

struct TranscriptionResult {
    std::string text;                    // parsed and trimmed transcript
    std::optional<std::string> language; // reported by the model, else the hint
    double processingTime = 0;           // seconds from entering the transcription to the result
    double audioDuration = 0;            // samples / 16000
    TranscriptionStats stats;

    double rtf() const { return processingTime / audioDuration; }
    double speedMultiplier() const { return audioDuration / processingTime; }
};

struct TranscribeOptions {
    std::optional<std::string> language; // absent, "Chinese" or "English" from the provider
    std::optional<std::string> context;  // hotword context, absent when empty
    std::int64_t maxTokens = 4096;
    float temperature = 0; // 0: greedy
};

class Qwen3ASRSTT {
public:
    // Reads config.json, model.safetensors and the tokenizer files of a model
    // folder. Blocks the calling thread for the whole load: call it from a
    // worker, or use loadWithWarmup().
    static Result<std::unique_ptr<Qwen3ASRSTT>, Qwen3ASRError> load(const std::filesystem::path &folder,
                                                                   const ModelLoadOptions &options = ModelLoadOptions::transcriber());
    // load() followed by warmup(), on the new instance's worker thread. A
    // warm-up failure fails the whole call (the instance is dropped).
    static Pending<std::unique_ptr<Qwen3ASRSTT>> loadWithWarmup(const std::filesystem::path &folder,
                                                                const ModelLoadOptions &options = ModelLoadOptions::transcriber());

    Qwen3ASRSTT(const Qwen3ASRSTT &) = delete;
    Qwen3ASRSTT &operator=(const Qwen3ASRSTT &) = delete;
    ~Qwen3ASRSTT();

    // Two runs over 8 s of low-level noise (sampled with 32 tokens, then greedy with 8).
    Pending<void> warmup();
    // One short greedy run over 50 ms of silence.
    Pending<void> keepAlive();
    // Work done ahead of one utterance while it is still being recorded: fed
    // the audio as it grows (appendAhead), the worker computes the audio
    // tower's stems of the one-second chunks already whole, between its other
    // jobs. transcribe() given the same handle keeps those that the whole
    // utterance leaves unchanged: its audio must begin with every sample fed,
    // and its dynamic-range floor must leave their input as it was; the result
    // is the same either way. Once an attention window of the audio tower is
    // whole, the worker also runs the prompt's positions over it, as the
    // prompt of `options` (its language and context) opens: kept where the
    // utterance is transcribed with a prompt that opens so. One handle serves
    // one utterance of this instance.
    class Ahead;
    std::shared_ptr<Ahead> beginAhead(const TranscribeOptions &options) const;
    void appendAhead(const std::shared_ptr<Ahead> &ahead, std::vector<float> samples);

    // One utterance. Fewer than 400 samples return at once: empty text, the
    // hint as given, no processing time.
    Pending<TranscriptionResult> transcribe(std::vector<float> audio, TranscribeOptions options = {},
                                            std::stop_token stop = {}, std::shared_ptr<Ahead> ahead = nullptr);
    // An audio file, converted to 16 kHz mono, then as above.
    Pending<TranscriptionResult> transcribe(std::filesystem::path file, TranscribeOptions options = {},
                                            std::stop_token stop = {});

    // Gives back the freed buffers the tensors keep for reuse (BufferCache).
    static void flushMemoryPool();

    const std::filesystem::path &modelDirectory() const;

private:
    struct Impl;
    explicit Qwen3ASRSTT(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo::asr

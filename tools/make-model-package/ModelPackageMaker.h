#pragma once
// Writes a model package with random weights in the real file layout
// (config.json, model.safetensors, tokenizer.json, tokenizer_config.json,
// vocab.json, merges.txt), optionally quantised and optionally packed as the
// downloadable .tar.gz archive. For tests and benchmarks only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/asr/Quantization.h"
#include "quillo/asr/Qwen3ASRConfig.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr::tools {

// The audio special tokens added on top of the base vocabulary, in this order,
// with the next free ids.
inline constexpr const char *kAudioStartToken = "<|audio_start|>";
inline constexpr const char *kAudioEndToken = "<|audio_end|>";
inline constexpr const char *kAudioPadToken = "<|audio_pad|>";

// First id after the base tokenizer's 151643 entries and 26 added tokens.
inline constexpr std::int64_t kFirstAudioTokenId = 151669;

// A small network (encoder width 32, two layers each, hidden 32) with the real
// vocabulary size and audio-token ids, unless `vocabSize` makes it smaller (then
// the audio ids are the last three ids of that vocabulary).
Qwen3ASRConfig tinyConfig(std::int64_t vocabSize = 151936);

// The published sizes of the two models, "0.6b" and "1.7b" (nothing for other names).
std::optional<Qwen3ASRConfig> fullSizeConfig(std::string_view name);

struct PackageOptions {
    Qwen3ASRConfig config = tinyConfig();
    std::optional<QuantSpec> quantization; // packs every linear and embedding layer whose rows fit the groups
    bool thinkerLayout = false;            // "thinker." names and conv weights [O, I, H, W]
    std::uint64_t seed = 1;
    // Random values drawn once and tiled (at an offset of their own) over every
    // matrix, and the file written one tensor at a time: what full-size
    // packages need (the generator would take minutes, and the whole model
    // would be held twice). Thinker layout is not offered then.
    bool fastRandom = false;
    // Folder holding the base tokenizer.json and tokenizer_config.json; absent
    // writes no tokenizer files.
    std::optional<std::filesystem::path> tokenizerSource;
    // The text decoder's final norm written as zeros: every logit is 0, so
    // greedy decoding picks token 0 ("!") at each step until the stop on the
    // eleventh copy in a row, and the transcript is the same ten characters
    // whatever the audio. For tests that run a whole dictation.
    bool fixedTranscript = false;
};

// The name of the final norm's weight that fixedTranscript zeroes.
inline constexpr const char *kFinalNormWeight = "model.norm.weight";

// The base tokenizer folder fetched by the install step, when present.
std::optional<std::filesystem::path> defaultTokenizerSource();

// Creates `folder` (and parents) and writes the package into it.
Result<void, std::string> writeModelPackage(const std::filesystem::path &folder, const PackageOptions &options);

// Packs `folder` as a gzip-compressed tar whose entries lie under one top
// folder named like `folder`.
Result<void, std::string> writeArchive(const std::filesystem::path &folder, const std::filesystem::path &archive);

} // namespace quillo::asr::tools

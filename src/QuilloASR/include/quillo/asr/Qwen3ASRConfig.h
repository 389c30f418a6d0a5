#pragma once
// The model description read from a package's config.json: the audio tower,
// the text decoder, the audio special-token ids and, for quantised packages,
// the quantisation block. Decoding checks every required key, its type and the
// ranges the network needs (head counts, divisibility, vocabulary and layer
// counts) before anything is allocated. Plain values; no Qt.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

struct AudioEncoderConfig {
    std::int64_t numMelBins = 128;
    std::int64_t encoderLayers = 0;
    std::int64_t encoderAttentionHeads = 0;
    std::int64_t encoderFfnDim = 0;
    std::int64_t dModel = 0;
    float dropout = 0;
    float attentionDropout = 0;
    std::string activationFunction = "gelu";
    float activationDropout = 0;
    bool scaleEmbedding = false;
    float initializerRange = 0.02f;
    std::int64_t maxSourcePositions = 0;
    std::int64_t nWindow = 0;
    std::int64_t outputDim = 0;
    std::int64_t nWindowInfer = 0;
    std::int64_t convChunksize = 0;
    std::int64_t downsampleHiddenSize = 0;

    friend bool operator==(const AudioEncoderConfig &, const AudioEncoderConfig &) = default;
};

struct TextDecoderConfig {
    std::string modelType = "qwen3";
    std::int64_t vocabSize = 0;
    std::int64_t hiddenSize = 0;
    std::int64_t intermediateSize = 0;
    std::int64_t numHiddenLayers = 0;
    std::int64_t numAttentionHeads = 0;
    std::int64_t numKeyValueHeads = 0;
    std::int64_t headDim = 0;
    std::string hiddenAct = "silu";
    std::int64_t maxPositionEmbeddings = 0;
    float initializerRange = 0.02f;
    float rmsNormEps = 1e-6f;
    bool useCache = true;
    bool tieWordEmbeddings = true;
    float ropeTheta = 1000000.0f;
    bool attentionBias = false;
    float attentionDropout = 0;

    friend bool operator==(const TextDecoderConfig &, const TextDecoderConfig &) = default;
};

enum class QuantizationMode { Affine, Mxfp4, Mxfp8, Nvfp4 };

// "affine", "mxfp4", "mxfp8", "nvfp4" in any letter case; anything else is affine.
QuantizationMode quantizationModeFromString(std::string_view text);
std::string_view toString(QuantizationMode mode);

struct Qwen3ASRQuantizationConfig {
    std::int64_t groupSize = 64;
    std::int64_t bits = 4;
    std::string mode = "affine"; // as written in the file

    friend bool operator==(const Qwen3ASRQuantizationConfig &, const Qwen3ASRQuantizationConfig &) = default;
};

struct ThinkerConfig {
    AudioEncoderConfig audioConfig;
    TextDecoderConfig textConfig;
    std::int64_t audioTokenId = 0;
    std::int64_t audioStartTokenId = 0;
    std::int64_t audioEndTokenId = 0;
};

struct Qwen3ASRConfig {
    AudioEncoderConfig audioConfig;
    TextDecoderConfig textConfig;
    std::string modelType = "qwen3_asr";
    std::int64_t audioTokenId = 0;
    std::int64_t audioStartTokenId = 0;
    std::int64_t audioEndTokenId = 0;
    std::vector<std::string> supportLanguages;
    std::optional<Qwen3ASRQuantizationConfig> quantizationConfig;

    friend bool operator==(const Qwen3ASRConfig &, const Qwen3ASRConfig &) = default;
};

// Decodes the text of a config.json. ConfigInvalid names the key and the fault
// ("missing key thinker_config.text_config.head_dim").
Result<Qwen3ASRConfig, Qwen3ASRError> decodeQwen3ASRConfig(std::string_view json);
// Reads and decodes a file; FileOpenFailed when it cannot be read.
Result<Qwen3ASRConfig, Qwen3ASRError> loadQwen3ASRConfig(const std::filesystem::path &path);
// Checks what the network needs of the numbers (called by decoding).
Result<void, Qwen3ASRError> validate(const Qwen3ASRConfig &config);
// Writes the same keys back (a block read from "quantization" is written as
// "quantization_config"); pretty-printed JSON.
std::string encodeQwen3ASRConfig(const Qwen3ASRConfig &config);

} // namespace quillo::asr

#pragma once
// The recogniser's network: the audio tower under "audio_tower", the Qwen3 text
// decoder under "model" and, for untied configurations, the head "lm_head".
// Built once per load, read-only afterwards (several threads may run it).
// Tensor code; the loader is the module's edge and never throws.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/AudioEncoder.h"
#include "quillo/asr/ModelLoadOptions.h"
#include "quillo/asr/Qwen3ASRConfig.h"
#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/asr/TextDecoder.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

using WeightMap = std::map<std::string, Tensor>;

class Qwen3ASRModel {
public:
    static constexpr int sampleRate = 16000;

    // Parameters allocated but not initialised; use create() or load().
    explicit Qwen3ASRModel(const Qwen3ASRConfig &config);

    // A model with initial (untrained) parameters.
    static Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> create(const Qwen3ASRConfig &config);
    // config.json and model.safetensors of a model folder: configuration,
    // names, shapes and element types checked; quantised layers where the file
    // holds "<layer>.scales"; missing parameters keep initial values.
    static Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> load(const std::filesystem::path &folder,
                                                                      const ModelLoadOptions &options = {});

    // features [1, numMelBins, frames] -> [rows, outputDim].
    Tensor getAudioFeatures(const Tensor &inputFeatures,
                                const std::optional<Tensor> &featureAttentionMask = std::nullopt) const;
    // ids [B, L] -> [B, L, hidden]: the k-th audio-pad token gets audio row k
    // (the last row once rows run out); other tokens keep their embedding.
    Tensor buildInputsEmbeds(const Tensor &inputIds, const Tensor &audioFeatures) const;
    // hidden [..., hidden] -> logits [..., vocab]: the token embedding as a
    // linear map when tied, else lm_head.
    Tensor outputHead(const Tensor &hidden) const;
    // Logits [B, L, vocab] of the whole network: embeddings (given, or of the
    // ids), with the audio features of `inputFeatures` merged in when the
    // cache is empty or at offset 0, through the decoder and the head.
    Tensor forward(const std::optional<Tensor> &inputIds, const std::optional<Tensor> &inputEmbeddings,
                       const std::optional<Tensor> &inputFeatures, const std::optional<Tensor> &featureAttentionMask,
                       std::vector<KVCache> &cache) const;
    // One new, empty key-value cache per decoder layer.
    std::vector<KVCache> makeCache() const { return m_model.makeCache(); }
    const Embedding &getInputEmbeddings() const { return m_model.embedTokens; }

    // Maps stored names onto the module tree: strips "thinker.", drops
    // "lm_head.weight" (unless keepLmHead), and when the file used the
    // "thinker." prefix re-lays 4-D conv2d weights [O, I, H, W] -> [O, H, W, I].
    static WeightMap sanitize(WeightMap weights, bool keepLmHead = false);

    ParameterSlots parameterSlots();
    // Every linear layer of the tree with its full path (the layers a
    // quantised package may store packed), and the token embedding.
    std::vector<std::pair<std::string, Linear *>> linearLayers();
    int numLayers() const { return static_cast<int>(m_config.textConfig.numHiddenLayers); }
    const Qwen3ASRConfig &config() const { return m_config; }
    AudioEncoder &audioTower() { return m_audioTower; }
    const AudioEncoder &audioTower() const { return m_audioTower; }
    Qwen3TextModel &model() { return m_model; }
    const Qwen3TextModel &model() const { return m_model; }
    const std::optional<Linear> &lmHead() const { return m_lmHead; }

private:
    friend class ModelLoader;
    Qwen3ASRConfig m_config;
    AudioEncoder m_audioTower;
    Qwen3TextModel m_model;
    std::optional<Linear> m_lmHead;
};

// Audio tokens for each frame count: 13 per full 100 frames plus
// ceil(rest / 8) for the rest.
std::vector<std::int64_t> getAudioEncoderOutputLengths(const std::vector<std::int64_t> &frames);

} // namespace quillo::asr

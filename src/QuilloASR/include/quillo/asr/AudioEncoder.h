#pragma once
// The audio tower: a three-step stride-2 convolution front end over chunks of
// W = max(2 * nWindow, 1) frames (time and frequency reduced 8-fold), sinusoidal
// positions restarting in every chunk, transformer layers whose attention is
// confined to windows of w positions, then ln_post, proj1 (GELU) and proj2.
// Read-only after loading; one call at a time per instance is not required.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Layers.h"
#include "quillo/asr/Qwen3ASRConfig.h"

namespace quillo::asr {

class SinusoidalPositionEmbedding {
public:
    SinusoidalPositionEmbedding() = default;
    SinusoidalPositionEmbedding(std::int64_t channels, float maxTimescale);
    Tensor forward(std::int64_t length) const; // [length, channels]: sines then cosines

private:
    std::int64_t m_channels = 0;
    Tensor m_invTimescales; // [channels / 2]
};

class AudioAttention {
public:
    AudioAttention() = default;
    AudioAttention(std::int64_t embedDim, std::int64_t heads);
    // x [B, L, D]; attention only within each segment [start, end) of the
    // boundaries (positions outside every segment see nothing and give zeros).
    Tensor forward(const Tensor &x, const std::vector<std::int64_t> &boundaries) const;
    // x [B, L, D] with an additive mask broadcastable to [B, H, L, L].
    Tensor forward(const Tensor &x, const std::optional<Tensor> &mask) const;
    // forward(x, boundaries) before out_proj: the heads side by side, [B, L, D].
    Tensor attend(const Tensor &x, const std::vector<std::int64_t> &boundaries) const;
    const Linear &outProjection() const { return m_out; }
    void collect(const std::string &path, ParameterSlots &slots);
    std::vector<Linear *> linears();

private:
    // The queries (scaled), keys and values of x, each [B, H, L, d].
    std::array<Tensor, 3> project(const Tensor &x) const;
    Tensor merge(const Tensor &heads) const; // [B, H, L, d] -> [B, L, D]

    std::int64_t m_embedDim = 0, m_heads = 1, m_headDim = 0;
    float m_scaling = 1.0f;
    Linear m_q, m_k, m_v, m_out;
};

class AudioEncoderLayer {
public:
    AudioEncoderLayer() = default;
    AudioEncoderLayer(std::int64_t embedDim, std::int64_t heads, std::int64_t ffnDim);
    Tensor forward(const Tensor &x, const std::vector<std::int64_t> &boundaries) const;
    Tensor forward(const Tensor &x, const std::optional<Tensor> &mask) const;
    // forward(x, boundaries) given `normed`, x through the first layer norm,
    // with `next` applied to the output in the same pass: {output, next(output)}.
    std::pair<Tensor, Tensor> forward(const Tensor &x, const Tensor &normed, const std::vector<std::int64_t> &boundaries,
                                      const LayerNorm &next) const;
    const LayerNorm &firstNorm() const { return m_selfAttnLayerNorm; }
    void collect(const std::string &path, ParameterSlots &slots);
    std::vector<std::pair<std::string, Linear *>> linears();

private:
    Tensor feedForward(const Tensor &x) const;

    AudioAttention m_selfAttn;
    LayerNorm m_selfAttnLayerNorm, m_finalLayerNorm;
    Linear m_fc1, m_fc2;
};

// The convolution columns (time steps) made so far of one chunk whose frames
// are still arriving: how many of each of the three steps' first columns are
// final (they read only frames that are in, so a longer utterance gives them
// bit for bit), and the outputs of the last two steps, channels-last at the
// chunk width (the first step's, cheap, are made again where needed).
struct StemColumns {
    std::int64_t chunk = -1; // none yet
    std::array<std::vector<float>, 2> steps; // the second step's output, the third's
    std::array<std::int64_t, 3> done{0, 0, 0};
};

class AudioEncoder {
public:
    explicit AudioEncoder(const AudioEncoderConfig &config);

    // features [B, M, T] float32; optional mask [B, T] of ones (valid) and zeros
    // -> [rows, outputDim], the batch items one after another.
    Tensor forward(const Tensor &features, const std::optional<Tensor> &featureMask = std::nullopt) const;
    // The same with the dense [1, 1, L, L] block mask in place of the per-block
    // attention (for checking the two agree).
    Tensor forwardDenseMask(const Tensor &features,
                                const std::optional<Tensor> &featureMask = std::nullopt) const;

    // forward() of one item [1, M, T] (no mask) with the stems of some whole
    // chunks given (chunkStem() of that chunk's features; undefined or missing
    // entries are computed here), and optionally the columns made ahead of
    // the last chunk (used when their chunk is the last and its stem is not
    // given; their remaining columns are computed into them). Bitwise the
    // output of forward(features). The outputs of some whole attention
    // windows of the layers may be given as well (windowOutput() of window j
    // at j; undefined or missing entries, and windows that are not whole, are
    // computed here): their rows are those, and the layers and head run only
    // over the other windows.
    Tensor forward(const Tensor &features, const std::vector<Tensor> &chunkStems, StemColumns *lastColumns = nullptr,
                   const std::vector<Tensor> &windowOutputs = {}) const;
    // The whole chunks one attention window of the layers takes when the
    // utterance has more than one chunk, or 0 when the windows do not fall
    // on whole chunks.
    std::int64_t chunksPerWindow() const;
    // The layers and head over one window's chunks, given as their stems
    // (chunksPerWindow() of them, chunkStem() each): that window's rows of
    // forward() of any utterance that goes on past these chunks, as those
    // rows take no part in any other window's attention.
    Tensor windowOutput(const std::vector<Tensor> &stems) const;
    // The rows one whole chunk [M, W] of features gives before the layers:
    // the convolution stem, conv_out and the chunk's positions, [kept, D];
    // with `columns` (of this chunk) only the columns not yet made are computed.
    Tensor chunkStem(const Tensor &chunk, StemColumns *columns = nullptr) const;
    // Makes the columns that the first `frames.size(1)` (<= W) frames of a
    // chunk [M, frames] settle, past those already in `columns`.
    void advanceColumns(StemColumns &columns, const Tensor &frames) const;

    void collect(const std::string &path, ParameterSlots &slots);
    // Every linear layer with its path below the encoder (quantisable layers).
    std::vector<std::pair<std::string, Linear *>> linears();
    void prepare(); // after loading

    const AudioEncoderConfig &config() const { return m_config; }
    std::int64_t chunkFrames() const; // W

private:
    struct Embedded {
        Tensor sequence;                  // [Ltot, D]
        std::vector<std::int64_t> boundaries; // segment boundaries, starting at 0
    };
    Embedded embed(const Tensor &features, const std::optional<Tensor> &featureMask,
                   const std::vector<Tensor> *chunkStems = nullptr, StemColumns *lastColumns = nullptr) const;
    // [N, 1, M, W] -> [N, reduced, D] with positions; with `resume` (N = 1)
    // the columns it holds are kept and the others computed into it.
    Tensor stem(const Tensor &chunks, StemColumns *resume = nullptr) const;
    Tensor layersAndHead(const Embedded &embedded) const;
    // The column counts (pitches) of the three steps' outputs for a chunk of W frames.
    std::array<std::int64_t, 3> stepWidths(std::int64_t frames) const;
    Tensor head(const Tensor &x) const;

    AudioEncoderConfig m_config;
    Conv2d m_conv1, m_conv2, m_conv3;
    Linear m_convOut;
    SinusoidalPositionEmbedding m_positions;
    std::vector<AudioEncoderLayer> m_layers;
    LayerNorm m_lnPost;
    Linear m_proj1, m_proj2;
};

// The stems of the chunks that become whole while an utterance is recorded,
// computed before the key is released and kept at release when the final
// dynamic-range floor leaves their input unchanged (the floor never falls,
// so: it did not rise, or no energy of the chunk lies below it). A chunk of W
// frames is whole once the samples its last frame reads are in (200 past the
// frame's start), and it is not the utterance's last chunk. Once every chunk
// of an attention window of the layers has its stem, the window's output is
// made too, and kept at release when all its chunks' stems are.
class EarlyChunkStems {
public:
    explicit EarlyChunkStems(const AudioEncoder &encoder) : m_encoder(encoder) {}
    // The utterance so far (16 kHz samples from its start).
    void update(std::span<const float> audioSoFar);
    // At release, with the whole utterance's energies: the stems still valid
    // (undefined entries for the others), for AudioEncoder::forward.
    std::vector<Tensor> take(const Tensor &energies) const;
    // At release: the columns made of the chunk after the whole ones, when
    // the final floor leaves them valid (else none), for AudioEncoder::forward,
    // which completes them.
    StemColumns *takeColumns(const Tensor &energies);
    // At release: the outputs of the whole windows made of these stems
    // whose chunks all still hold (undefined entries for the others), for
    // AudioEncoder::forward.
    std::vector<Tensor> takeWindows(const Tensor &energies) const;
    std::size_t computed() const { return m_chunks.size(); }
    std::size_t windowsComputed() const; // whole windows whose outputs were made
    // The windows' outputs as made (undefined where a chunk's stem no longer
    // held for the floor when the window was due), to read ahead of release.
    const std::vector<Tensor> &windows() const { return m_windows; }
    // Columns made of the chunk after the whole ones (the last step's).
    std::int64_t columnsAhead() const { return m_growing.done[2]; }

private:
    struct Chunk {
        Tensor stem;
        Tensor floor;  // the floor its input was made with
        float lowest = 0;  // its lowest energy
    };
    static bool holds(const Chunk &chunk, float floor); // its stem's input is the same under this floor
    void makeWindows(float floor); // the outputs of the windows whose chunks all have stems now
    const AudioEncoder &m_encoder;
    std::vector<Chunk> m_chunks;
    std::vector<Tensor> m_windows; // by window, undefined where a chunk's stem no longer held when it was due
    // The chunk after the whole ones: the floor its columns hold for and the
    // lowest energy of the frames they read.
    StemColumns m_growing;
    float m_growingFloor = 0, m_growingLowest = 0;
    std::int64_t m_settledAtUpdate = 0; // the settled frames when the energies were last read
};

// Positions kept from a chunk of n frames: max(1, 13 * (n / 100) + ceil((n % 100) / 8)).
std::int64_t keptChunkPositions(std::int64_t frames);

// [1, 1, seqLen, seqLen]: 0 inside each block [start, end) of the boundaries,
// -1e9 elsewhere; pairs with start < 0, end > seqLen or start >= end are skipped.
Tensor createBlockAttentionMask(std::int64_t seqLen, const std::vector<std::int64_t> &cuSeqlens,
                                    ScalarType dtype = kFloat);

} // namespace quillo::asr

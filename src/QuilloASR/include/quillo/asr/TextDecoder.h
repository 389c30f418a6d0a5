#pragma once
// The Qwen3 text decoder: token embedding, per layer grouped-query attention
// with per-head query/key RMS norms and half-split rotary positions, the
// SiLU-gated feed-forward block and two RMS norms, then the final norm. The
// layers are read-only after loading (several threads may run them); each run
// keeps its own key-value caches, one per layer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Layers.h"
#include "quillo/asr/Qwen3ASRConfig.h"

namespace quillo::asr {

// The keys (already rotated) and values of every position a layer has seen,
// along the sequence axis. Storage grows in steps, so appending one position
// copies nothing most of the time. Stored as float32 or in half precision
// (the element type given when made: see Qwen3TextModel::makeCache).
class KVCache {
public:
    explicit KVCache(ScalarType element = kFloat) : m_element(element == kHalf ? kHalf : kFloat) {}
    ScalarType element() const { return m_element; } // kFloat or kHalf
    std::int64_t offset() const { return m_offset; } // positions stored
    // Appends k and v [B, Hkv, L, D]; returns all stored keys and values
    // [B, Hkv, offset, D] (views of float32 storage, valid until the next
    // update; of half storage, float32 copies).
    std::pair<Tensor, Tensor> update(const Tensor &k, const Tensor &v);
    // The stored positions in storage of the copy's own, so that appending
    // to either leaves the other as it was.
    KVCache copied() const;

    // The storage as raw memory of batch 1: head h's position p at
    // keys / values + h * headStride + p * dims, float32 or (half) IEEE
    // half-precision bit patterns.
    struct Storage {
        void *keys = nullptr, *values = nullptr;
        std::int64_t headStride = 0; // elements
        bool half = false;
        // Writes head h's key (or value) of position p from `dims` floats
        // (rounded to the nearest half when half).
        void writeKey(std::int64_t h, std::int64_t p, std::int64_t dims, const float *row) const;
        void writeValue(std::int64_t h, std::int64_t p, std::int64_t dims, const float *row) const;
        std::int64_t elementBytes() const { return half ? 2 : 4; }
    };
    // Whether appendPosition takes positions of kvHeads x dims (the storage is
    // empty, or of batch 1 with these sizes).
    bool canAppendPosition(std::int64_t kvHeads, std::int64_t dims) const;
    // Room for one more position, counted as stored (its key and value are
    // the caller's to write, at index offset() - 1); needs canAppendPosition.
    Storage appendPosition(std::int64_t kvHeads, std::int64_t dims);
    // Room for `length` more positions, not yet counted as stored (theirs to
    // write at indices offset() ... offset() + length - 1 before
    // commitPositions); needs canAppendPosition.
    Storage reservePositions(std::int64_t kvHeads, std::int64_t dims, std::int64_t length);
    // Counts `length` reserved positions as stored; returns views of all
    // stored keys and values [1, Hkv, offset, D], of the element type.
    std::pair<Tensor, Tensor> commitPositions(std::int64_t length);
    // Room for `positions` in all, the stored ones kept, so that appending
    // up to there later copies nothing (no-op while the cache is empty).
    void reserve(std::int64_t positions);

private:
    static constexpr std::int64_t kStep = 256;
    void grow(std::int64_t needed); // capacity for `needed` positions, in whole steps
    ScalarType m_element = kFloat;
    Tensor m_keys, m_values; // [B, Hkv, capacity, D]
    std::int64_t m_offset = 0;
};

// Rotary position embedding over the whole head, halves rotated against each
// other (not interleaved), frequencies base^(-2i / dims).
class RotaryEmbedding {
public:
    struct Tables {
        Tensor cos, sin; // [L, dims]
    };
    RotaryEmbedding() = default;
    RotaryEmbedding(std::int64_t dims, double base);
    // The angles of positions offset ... offset + length - 1.
    Tables tables(std::int64_t offset, std::int64_t length) const;
    // x [B, H, L, dims] rotated by the tables' angles.
    static Tensor apply(const Tensor &x, const Tables &tables);
    // cos and sin of the dims / 2 angles of one position (the tables' first half).
    void angles(std::int64_t position, float *cos, float *sin) const;
    std::int64_t dims() const { return m_dims; }

private:
    std::int64_t m_dims = 0;
    Tensor m_invFrequencies; // [dims / 2]
};

struct Qwen3TextAttention {
    explicit Qwen3TextAttention(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);
    // x [B, L, hidden] -> [B, L, hidden]. With a cache, the positions follow the
    // ones it holds and the queries attend over all of them; `causal` hides
    // later positions from earlier ones within this call. With a residual
    // (of the output's shape), residual + the output, added by the output
    // product's workers where they can; with a norm, of norm(x), normalised
    // by the products' workers where they can.
    Tensor forward(const Tensor &x, bool causal, KVCache *cache, const RotaryEmbedding::Tables &rope,
                   const Tensor *residual = nullptr, const RMSNorm *norm = nullptr) const;

    std::int64_t nHeads, nKVHeads, headDim;
    float scale;

private:
    // The forward pass with the head norms, the rotation and the cache's
    // appends done by the query/key/value products' workers; nothing, with
    // the cache as it was, when the products or the cache are not of a kind
    // that allows it.
    std::optional<Tensor> forwardStepsInProducts(const Tensor &x, bool causal, KVCache *cache,
                                                 const RotaryEmbedding::Tables &rope, const Tensor *residual,
                                                 const RMSNorm *norm) const;

public:
    Linear qProj, kProj, vProj, oProj;
    RMSNorm qNorm, kNorm;
};

struct Qwen3TextMLP {
    explicit Qwen3TextMLP(const TextDecoderConfig &config);
    // down(silu(gate(x)) * up(x)), plus residual (of the output's shape)
    // when given, of norm(x) with a norm, each step done by the products'
    // workers where they can.
    Tensor forward(const Tensor &x, const Tensor *residual = nullptr, const RMSNorm *norm = nullptr) const;
    void collect(const std::string &path, ParameterSlots &slots);

    Linear gateProj, upProj, downProj;
};

struct Qwen3TextDecoderLayer {
    explicit Qwen3TextDecoderLayer(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);
    // x + attention(norm(x)), then h + mlp(norm(h)).
    Tensor forward(const Tensor &x, bool causal, KVCache *cache, const RotaryEmbedding::Tables &rope) const;

    Qwen3TextAttention selfAttn;
    Qwen3TextMLP mlp;
    RMSNorm inputLayerNorm, postAttentionLayerNorm;
};

struct Qwen3TextModel {
    explicit Qwen3TextModel(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);
    // Hidden states [B, L, hidden] after the final norm, from token ids [B, L]
    // or from embeddings [B, L, hidden] (embeddings win when both are given).
    // An empty cache list is filled with one new cache per layer; the caches
    // then hold these positions too. L > 1 attends causally.
    Tensor forward(const std::optional<Tensor> &inputIds, const std::optional<Tensor> &inputEmbeddings,
                       std::vector<KVCache> &cache) const;
    std::vector<KVCache> makeCache() const;
    // Every linear layer below the model, with its path.
    std::vector<std::pair<std::string, Linear *>> linears();

    TextDecoderConfig config;
    Embedding embedTokens;
    std::vector<Qwen3TextDecoderLayer> layers;
    RMSNorm norm;
    RotaryEmbedding rope;
};

} // namespace quillo::asr

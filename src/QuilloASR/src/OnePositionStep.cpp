#include "quillo/asr/OnePositionStep.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "quillo/asr/ChunkRanges.h"
#include "quillo/asr/DecodeProfile.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

#include "RowProducts.h"

namespace quillo::asr {

namespace {

ProductMatrix matrixOf(const Linear &l)
{
    return l.quantized() ? ProductMatrix{&*l.quantized(), nullptr} : ProductMatrix{nullptr, &l.weight};
}

bool floatVector(const Tensor &t, std::int64_t n)
{
    return t.defined() && t.scalar_type() == kFloat && t.is_contiguous() && t.numel() == n;
}

bool linearTakes(const Linear &l, std::int64_t inputs, std::int64_t outputs)
{
    return l.inputs() == inputs && l.outputs() == outputs && matrixVectorSupported(matrixOf(l), inputs) &&
           (!l.bias.defined() || floatVector(l.bias, outputs));
}

bool normTakes(const RMSNorm &n, std::int64_t dims)
{
    return floatVector(n.weight, dims);
}

bool takes(const Qwen3TextModel &model, const Tensor &embedding, const std::vector<KVCache> &cache)
{
    const std::int64_t hidden = model.config.hiddenSize;
    if (embedding.dim() != 3 || embedding.size(0) != 1 || embedding.size(1) != 1 || embedding.size(2) != hidden ||
        embedding.scalar_type() != kFloat || cache.size() != model.layers.size() || !normTakes(model.norm, hidden))
        return false;
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const Qwen3TextDecoderLayer &layer = model.layers[i];
        const Qwen3TextAttention &a = layer.selfAttn;
        const Qwen3TextMLP &mlp = layer.mlp;
        const std::int64_t d = a.headDim, q = a.nHeads * d, kv = a.nKVHeads * d;
        const std::int64_t inner = mlp.gateProj.outputs();
        if (a.nKVHeads <= 0 || a.nHeads % a.nKVHeads != 0 || d % 2 != 0 || model.rope.dims() != d ||
            !linearTakes(a.qProj, hidden, q) || !linearTakes(a.kProj, hidden, kv) || !linearTakes(a.vProj, hidden, kv) ||
            !linearTakes(a.oProj, q, hidden) || !linearTakes(mlp.gateProj, hidden, inner) ||
            !linearTakes(mlp.upProj, hidden, inner) || !linearTakes(mlp.downProj, inner, hidden) ||
            !normTakes(a.qNorm, d) || !normTakes(a.kNorm, d) || !normTakes(layer.inputLayerNorm, hidden) ||
            !normTakes(layer.postAttentionLayerNorm, hidden) || !cache[i].canAppendPosition(a.nKVHeads, d))
            return false;
    }
    return true;
}

std::vector<ProductMatrix> matricesOf(const std::vector<const Linear *> &layers)
{
    std::vector<ProductMatrix> matrices;
    matrices.reserve(layers.size());
    for (const Linear *l : layers)
        matrices.push_back(matrixOf(*l));
    return matrices;
}

// What each worker asks for, once its part of a job is done, of the job
// after it. Worked out once per job and number of workers (the weights stay
// where they are while a model lives; a stale entry would only ask for
// memory in vain).
constexpr std::int64_t kPrefetchBytes = 256 << 10;
template <class Plan>
const std::vector<WorkerPool::WorkerPrefetch> &cachedPlan(const void *job, std::int64_t k, Plan &&plan,
                                                         bool secondPart = false)
{
    struct Key {
        const void *job;
        std::int64_t k;
        int workers;
        bool secondPart;
        bool operator==(const Key &) const = default;
    };
    struct Entry {
        Key key;
        std::vector<WorkerPool::WorkerPrefetch> plan;
    };
    thread_local std::deque<Entry> cache; // references stay valid as it grows
    const Key key{job, k, WorkerPool::shared().workersForNextJob(), secondPart};
    for (const Entry &e : cache)
        if (e.key == key)
            return e.plan;
    if (cache.size() >= 1024)
        cache.clear();
    cache.push_back({key, plan(key.workers)});
    return cache.back().plan;
}

const std::vector<WorkerPool::WorkerPrefetch> kNothingAfter;

// A matrix-vector job over these layers (inputs of k): the first rows of each worker's range.
const std::vector<WorkerPool::WorkerPrefetch> &nextJob(const std::vector<const Linear *> &layers, std::int64_t k,
                                                     bool sameRows = false)
{
    return cachedPlan(layers.front(), k, [&](int workers) {
        return matrixVectorPrefetch(matricesOf(layers), k, kPrefetchBytes, workers, sameRows);
    });
}

// The second part of a job, over these layers: as above, the calling thread's range included.
const std::vector<WorkerPool::WorkerPrefetch> &secondPart(const std::vector<const Linear *> &layers, std::int64_t k)
{
    return cachedPlan(
        layers.front(), k,
        [&](int workers) { return matrixVectorPrefetch(matricesOf(layers), k, kPrefetchBytes, workers, false, true); },
        true);
}

// The heads' job of a layer: each worker's first key/value head's query, key
// and value rows, in the order its task reads them.
const std::vector<WorkerPool::WorkerPrefetch> &headsJob(const Qwen3TextAttention &a, std::int64_t hidden)
{
    return cachedPlan(&a, hidden, [&](int workers) {
        const std::int64_t heads = a.nKVHeads, d = a.headDim, group = a.nHeads / std::max<std::int64_t>(a.nKVHeads, 1);
        workers = static_cast<int>(std::clamp<std::int64_t>(workers, 1, std::max<std::int64_t>(heads, 1)));
        std::vector<WorkerPool::WorkerPrefetch> out(static_cast<std::size_t>(workers));
        const std::vector<ProductMatrix> m = matricesOf({&a.qProj, &a.kProj, &a.vProj});
        for (int w = 1; w < workers; ++w) {
            const std::int64_t g = heads * w / workers;
            if (g >= heads * (w + 1) / workers)
                continue;
            WorkerPool::WorkerPrefetch &p = out[static_cast<std::size_t>(w)];
            p.spans[0] = matrixRows(m[0], hidden, g * group * d, (g + 1) * group * d);
            p.spans[1] = matrixRows(m[1], hidden, g * d, (g + 1) * d);
            p.spans[2] = matrixRows(m[2], hidden, g * d, (g + 1) * d);
            std::int64_t left = kPrefetchBytes;
            for (WorkerPool::Span &span : p.spans) {
                span.bytes = std::min(span.bytes, left);
                left -= span.bytes;
            }
        }
        return out;
    });
}

// Waits until `count` reaches `target`: spinning first (the work waited for
// is short), then giving the processor up between looks, so that a worker
// that lost its core to another thread gets it back rather than waiting on
// the spinners.
void waitFor(const std::atomic<std::int64_t> &count, std::int64_t target)
{
    for (int spins = 0; count.load(std::memory_order_acquire) < target; ++spins) {
        if (spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

// The steps of a job's products: the workers add each layer's bias to the
// rows they wrote, then do `rowsDone` on them; with `input`, each worker
// makes its own input in place of reading x.
MatrixVectorSteps withBiases(const std::vector<const Linear *> &layers, const std::vector<float *> &outputs,
                             MatrixVectorSteps steps)
{
    steps.rowsDone = [layers, outputs, rowsDone = std::move(steps.rowsDone)](std::size_t m, std::int64_t begin,
                                                                             std::int64_t end) {
        if (layers[m]->bias.defined())
            kernels::addInto(outputs[m] + begin, layers[m]->bias.data_ptr<float>() + begin, end - begin);
        if (rowsDone)
            rowsDone(m, begin, end);
    };
    return steps;
}

// The products of one job, with the steps above.
void products(const float *x, std::int64_t k, const std::vector<const Linear *> &layers, const std::vector<float *> &outputs,
              const std::vector<WorkerPool::WorkerPrefetch> &after = {}, MatrixVectorSteps steps = {})
{
    checkTensor(matrixVectorProducts(x, k, matricesOf(layers), outputs, after.empty() ? nullptr : &after,
                                     withBiases(layers, outputs, std::move(steps))),
                "a decoder matrix is not in a form the kernels take");
}

// A job's second part: once `count` reaches `target` (the first part's work
// all done), the products of `work`. Meanwhile the worker asks for the
// weights it reads first in them (its entry of `plan`, into its
// second-level cache, a slice at a time), so its wait streams them.
void thenProducts(const std::atomic<std::int64_t> &count, std::int64_t target, MatrixVectorWork &work,
                  const std::vector<WorkerPool::WorkerPrefetch> &plan, DecodeStage stage)
{
    const double waitStart = decodeProfiling() ? decodeProfileNow() : -1;
    const auto me = static_cast<std::size_t>(WorkerPool::currentWorker());
    if (me < plan.size())
        for (const WorkerPool::Span &span : plan[me].spans) {
            const char *p = static_cast<const char *>(span.begin);
            for (std::int64_t at = 0; at < span.bytes; at += 64) {
                if (at % 4096 == 0 && count.load(std::memory_order_acquire) >= target)
                    break;
                __builtin_prefetch(p + at, 0, 2);
            }
        }
    waitFor(count, target);
    if (waitStart >= 0)
        recordPartWaitSeconds(stage, decodeProfileNow() - waitStart);
    work.run();
}

// Each worker's input of a job that begins with a norm of the residual
// stream: the norm over the whole vector (the same values on every worker).
std::function<void(float *)> normOf(const std::vector<float> &h, const RMSNorm &norm)
{
    return [&h, &norm](float *out) {
        kernels::rmsNorm(h.data(), norm.weight.data_ptr<float>(), static_cast<std::int64_t>(h.size()), norm.eps(), out);
    };
}

// The rows of a job's output added into the residual stream by the worker that wrote them.
std::function<void(std::size_t, std::int64_t, std::int64_t)> addedInto(std::vector<float> &h, const std::vector<float> &out)
{
    return [&h, &out](std::size_t, std::int64_t begin, std::int64_t end) {
        kernels::addInto(h.data() + begin, out.data() + begin, end - begin);
    };
}

// The bytes of a layer's weights in memory, for the breakdown.
double bytesOf(const Linear &l)
{
    if (!l.quantized())
        return static_cast<double>(l.weight.nbytes());
    const QuantizedMatrix &q = *l.quantized();
    return static_cast<double>(q.packed.nbytes() + q.scales.nbytes() + (q.biases.defined() ? q.biases.nbytes() : 0));
}

void countBytes(DecodeStageTimer &timer, std::initializer_list<const Linear *> layers)
{
    if (timer.on())
        for (const Linear *l : layers)
            timer.addBytes(bytesOf(*l));
}

// Rows [begin, begin + count) of one of the products (with its bias) into out + begin.
void headRows(const MatrixVectorRows &products, std::size_t matrix, const Linear &layer, std::int64_t begin,
              std::int64_t count, float *out)
{
    products.run(matrix, begin, begin + count, out + begin);
    if (layer.bias.defined())
        kernels::addInto(out + begin, layer.bias.data_ptr<float>() + begin, count);
}

// Rotates the halves of x [2 * half] against each other by the position's angles.
void rotate(float *x, const float *cos, const float *sin, std::int64_t half)
{
    for (std::int64_t i = 0; i < half; ++i) {
        const float a = x[i], b = x[i + half];
        x[i] = a * cos[i] - b * sin[i];
        x[i + half] = b * cos[i] + a * sin[i];
    }
}

// Key/value head g's key of the new position (in keys, its rows of the key
// product) normalised and rotated in place, and stored at `position`.
void normAndStoreKey(const Qwen3TextAttention &a, std::int64_t g, const float *kNorm, const float *cos,
                     const float *sin, std::int64_t half, const KVCache::Storage &storage, std::int64_t position,
                     float *keys)
{
    float *key = keys + g * a.headDim;
    kernels::rmsNorm(key, kNorm, a.headDim, a.kNorm.eps(), key);
    rotate(key, cos, sin, half);
    storage.writeKey(g, position, a.headDim, key);
}

// Head g's rows of the key product (the fused job's part of them) into
// keys, then normalised, rotated and stored at the new position, and its
// rows of the value product into values, stored: each as soon as its part is
// written, so that the stores are done by the time the head's attention
// reads the rows back (a first write to a row waits on memory).
void keyRow(const MatrixVectorRows &qkv, const Qwen3TextAttention &a, std::int64_t g, const float *kNorm,
            const float *cos, const float *sin, std::int64_t half, const KVCache::Storage &storage,
            std::int64_t position, float *keys)
{
    headRows(qkv, 1, a.kProj, g * a.headDim, a.headDim, keys);
    normAndStoreKey(a, g, kNorm, cos, sin, half, storage, position, keys);
}

void valueRow(const MatrixVectorRows &qkv, const Qwen3TextAttention &a, std::int64_t g,
              const KVCache::Storage &storage, std::int64_t position, float *values)
{
    headRows(qkv, 2, a.vProj, g * a.headDim, a.headDim, values);
    storage.writeValue(g, position, a.headDim, values + g * a.headDim);
}

// The scores of one query (or, with `two`, of two: the second's query d
// floats and its scores `positions` after the first's) against every key,
// the values' rows asked for block by block as the keys are read, so that
// both stream from memory at once (the weighted sum of the values after the
// softmax then finds them in the cache).
template <class T>
void scoresFetchingValues(const T *keys, const T *values, std::int64_t d, const float *query, std::int64_t positions,
                          float *scores, bool two = false)
{
    constexpr std::int64_t kBlock = 8;
    const std::int64_t rowBytes = d * static_cast<std::int64_t>(sizeof(T));
    for (std::int64_t p = 0; p < positions; p += kBlock) {
        const std::int64_t end = std::min(positions, p + kBlock);
        const char *rows = reinterpret_cast<const char *>(values + p * d);
        for (std::int64_t at = 0; at < (end - p) * rowBytes; at += 64)
            __builtin_prefetch(rows + at, 0, 3);
        if (two)
            kernels::rowwise::dotsOfTwo(keys, d, query, p, end, scores + p, positions);
        else
            kernels::rowwise::dots(keys, d, query, p, end, scores + p);
    }
}

// The `group` query heads at `queries` that read one key/value head, each
// normalised, rotated and attended over that head's `positions` cached keys
// and values (float32 or half precision), into `attended`. Two query heads
// read the keys and the values once for both.
template <class T>
void attendHead(const T *keys, const T *values, std::int64_t d, float *queries, std::int64_t group,
                std::int64_t positions, const float *qNorm, float qEps, const float *cos, const float *sin, float scale,
                float *attended)
{
    thread_local std::vector<float> scores;
    const std::int64_t together = group == 2 ? 2 : 1;
    scores.resize(static_cast<std::size_t>(together * positions));
    for (std::int64_t head = 0; head < group; head += together) {
        for (std::int64_t h = head; h < head + together; ++h) {
            float *query = queries + h * d;
            kernels::rmsNorm(query, qNorm, d, qEps, query);
            rotate(query, cos, sin, d / 2);
        }
        // The first query heads read the keys from memory and ask for the
        // values meanwhile; the next find both in the cache.
        if (head == 0)
            scoresFetchingValues(keys, values, d, queries, positions, scores.data(), together == 2);
        else
            kernels::rowwise::dots(keys, d, queries + head * d, 0, positions, scores.data());
        for (float &s : scores)
            s *= scale;
        for (std::int64_t h = 0; h < together; ++h)
            kernels::softmaxInPlace(scores.data() + h * positions, positions);
        if (together == 2)
            kernels::rowwise::weightedSumOfTwo(values, d, scores.data(), positions, positions, attended);
        else
            kernels::rowwise::weightedSum(values, d, scores.data(), positions, attended + head * d);
    }
}

// Memory asked for into the second-level cache a slice at a time: pairs of
// spans (a head's keys and values) in the order they are added, each slice
// shared between the two spans of the first pair not yet all asked for.
struct CacheFetch {
    static constexpr int kPairs = 4;
    const char *at[kPairs][2] = {};
    std::int64_t left[kPairs][2] = {}; // bytes
    int pairs = 0, current = 0;
    void add(const void *first, const void *second, std::int64_t bytes)
    {
        if (pairs < kPairs && bytes > 0) {
            at[pairs][0] = reinterpret_cast<const char *>(first);
            at[pairs][1] = reinterpret_cast<const char *>(second);
            left[pairs][0] = left[pairs][1] = bytes;
            ++pairs;
        }
    }
    void next(std::int64_t bytes)
    {
        for (; current < pairs && bytes > 0; ++current) {
            const std::int64_t share = std::max<std::int64_t>(bytes / 2, 64);
            for (int i = 0; i < 2; ++i) {
                const std::int64_t n = std::min(left[current][i], share);
                for (std::int64_t b = 0; b < n; b += 64)
                    __builtin_prefetch(at[current][i] + b, 0, 2);
                at[current][i] += n;
                left[current][i] -= n;
                bytes -= n;
            }
            if (left[current][0] > 0 || left[current][1] > 0)
                return;
        }
    }
};

// What a layer's heads' job needs made ready before it runs (see below).
struct HeadsSetup {
    std::vector<ProductMatrix> qkvMatrices;
    bool fused = false;
    // Whether the worker of each index has normalised and quantised its input.
    std::vector<std::uint8_t> prepared;
    KVCache::Storage storage;
    std::int64_t positions = 0;
    int workers = 1;
    std::optional<MatrixVectorWork> output;
    bool outputInJob = false;
    const std::vector<WorkerPool::WorkerPrefetch> *outputPlan = nullptr, *after = nullptr;
    std::optional<ChunkRanges> rows, heads;
    std::vector<std::atomic<std::int64_t>> written; // per key/value head: its parts of the products written
    std::atomic<std::int64_t> attendedHeads{0};
};

} // namespace

std::optional<Tensor> decodeOnePosition(const Qwen3TextModel &model, const Tensor &embedding,
                                            std::vector<KVCache> &cache)
{
    if (!takes(model, embedding, cache))
        return std::nullopt;
    const std::int64_t hidden = model.config.hiddenSize;
    const Tensor input = embedding.contiguous();
    std::vector<float> h(input.data_ptr<float>(), input.data_ptr<float>() + hidden);
    std::vector<float> out(static_cast<std::size_t>(hidden));
    std::vector<float> q, k, v, attended, gate, up;
    const std::int64_t half = model.rope.dims() / 2;
    std::vector<float> cos(static_cast<std::size_t>(half)), sin(static_cast<std::size_t>(half));
    model.rope.angles(cache.front().offset(), cos.data(), sin.data());

    // Layer i's heads' job: its query, key and value matrices; the new
    // position's storage in its cache; how the job goes out to the workers.
    // When the key/value heads go evenly over the workers, each head's task
    // computes its own rows of the query, key and value products first: one
    // job less per layer. Otherwise the products are a job of their own,
    // split over every worker. Each worker normalises and quantises the
    // input for itself (the same values on each), into products and an
    // input it keeps from layer to layer (no job allocates a worker's
    // buffers). When the heads' job runs on every worker, the attention's
    // output product is its second part: each worker, once every head is
    // attended, takes its rows (one hand-off per layer less). The heads go
    // out in ranges by the workers' indices, as the job before assumed when
    // it asked for their rows ahead.
    auto prepareHeads = [&](HeadsSetup &s, std::size_t i) {
        const Qwen3TextDecoderLayer &layer = model.layers[i];
        const Qwen3TextAttention &a = layer.selfAttn;
        const std::int64_t d = a.headDim, group = a.nHeads / a.nKVHeads;
        q.resize(static_cast<std::size_t>(a.nHeads * d));
        k.resize(static_cast<std::size_t>(a.nKVHeads * d));
        v.resize(k.size());
        attended.resize(q.size());
        const int allowed = WorkerPool::shared().workersForNextJob();
        s.qkvMatrices = matricesOf({&a.qProj, &a.kProj, &a.vProj});
        s.fused = std::all_of(s.qkvMatrices.begin(), s.qkvMatrices.end(),
                              [&](const ProductMatrix &m) { return matrixVectorSupported(m, hidden); }) &&
                  a.nKVHeads % allowed == 0;
        s.prepared.resize(static_cast<std::size_t>(WorkerPool::shared().threads()));
        s.storage = cache[i].appendPosition(a.nKVHeads, d);
        s.positions = cache[i].offset();
        s.workers = static_cast<int>(std::min<std::int64_t>(allowed, a.nKVHeads));
        s.output.emplace(attended.data(), a.nHeads * d, std::vector<ProductMatrix>{matrixOf(a.oProj)},
                         std::vector<float *>{out.data()},
                         withBiases({&a.oProj}, {out.data()}, {{}, false, addedInto(h, out)}), s.workers);
        s.outputInJob = s.output->ok() && s.workers == allowed;
        s.outputPlan = &secondPart({&a.oProj}, a.nHeads * d);
        s.after = s.outputInJob ? &nextJob({&layer.mlp.gateProj, &layer.mlp.upProj}, hidden, true)
                                : &nextJob({&a.oProj}, a.nHeads * d);
        s.rows.emplace(s.fused ? a.nKVHeads * (group + 2) : 0, s.workers);
        s.heads.emplace(a.nKVHeads, s.workers);
        s.written = std::vector<std::atomic<std::int64_t>>(static_cast<std::size_t>(a.nKVHeads));
    };
    // Two by turns: the calling thread makes the next layer's ready inside
    // the feed-forward block's job, before it takes its part of that (its
    // setting up, on caches cold from the weights streamed meanwhile, would
    // otherwise keep every worker waiting between the two jobs).
    std::optional<HeadsSetup> setups[2];
    prepareHeads(setups[0].emplace(), 0);

    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const Qwen3TextDecoderLayer &layer = model.layers[i];
        const Qwen3TextAttention &a = layer.selfAttn;
        const std::int64_t d = a.headDim, group = a.nHeads / a.nKVHeads;
        const Qwen3TextMLP &mlp = layer.mlp;
        const std::int64_t inner = mlp.gateProj.outputs();
        HeadsSetup &setup = *setups[i % 2];
        const bool fused = setup.fused;

        // The norms, the residual adds and the gated activation are done by
        // the workers of the jobs (each norm by every worker of the job after
        // it, over the whole vector), so that no step runs on the calling
        // thread alone between two jobs.
        if (!fused) {
            DecodeStageTimer timer(DecodeStage::QueryKeyValue, true);
            countBytes(timer, {&a.qProj, &a.kProj, &a.vProj});
            products(h.data(), hidden, {&a.qProj, &a.kProj, &a.vProj}, {q.data(), k.data(), v.data()}, {},
                     {normOf(h, layer.inputLayerNorm), false, {}});
        }

        // The feed-forward block's job, made ready by the calling thread
        // inside the heads' job before it takes its part of that.
        // The gate and up products are cut at the same rows: the worker that
        // writes the second of a run's two parts applies the activation to
        // it. The down product is the same job's second part: each worker,
        // once every row of the activation is written, takes its rows (one
        // hand-off per layer less).
        std::atomic<std::int64_t> activated{0};
        std::optional<MatrixVectorWork> gateUpWork, downWork;
        const std::vector<WorkerPool::WorkerPrefetch> *afterBlock = nullptr, *downPlan = nullptr;
        auto prepareBlock = [&] {
            gate.resize(static_cast<std::size_t>(inner));
            up.resize(static_cast<std::size_t>(inner));
            afterBlock = i + 1 < model.layers.size() ? &headsJob(model.layers[i + 1].selfAttn, hidden) : &kNothingAfter;
            downPlan = &secondPart({&mlp.downProj}, inner);
            gateUpWork.emplace(h.data(), hidden, matricesOf({&mlp.gateProj, &mlp.upProj}),
                               std::vector<float *>{gate.data(), up.data()},
                               withBiases({&mlp.gateProj, &mlp.upProj}, {gate.data(), up.data()},
                                          {normOf(h, layer.postAttentionLayerNorm), true,
                                           [&](std::size_t m, std::int64_t begin, std::int64_t end) {
                                               if (m != 1)
                                                   return;
                                               kernels::siluProduct(gate.data() + begin, up.data() + begin, end - begin);
                                               activated.fetch_add(end - begin, std::memory_order_release);
                                           }}));
            downWork.emplace(gate.data(), inner, std::vector<ProductMatrix>{matrixOf(mlp.downProj)},
                             std::vector<float *>{out.data()},
                             withBiases({&mlp.downProj}, {out.data()}, {{}, false, addedInto(h, out)}),
                             gateUpWork->workers());
        };
        bool blockPrepared = false;

        const KVCache::Storage storage = setup.storage;
        const std::int64_t positions = setup.positions;
        const float *qNorm = a.qNorm.weight.data_ptr<float>(), *kNorm = a.kNorm.weight.data_ptr<float>();
        const bool outputInJob = setup.outputInJob;
        MatrixVectorWork &outputWork = *setup.output;
        {
            DecodeStageTimer attentionTimer(DecodeStage::QueryKeyValue, true);
            if (fused)
                countBytes(attentionTimer, {&a.qProj, &a.kProj, &a.vProj});
            if (outputInJob)
                countBytes(attentionTimer, {&a.oProj});
            const std::vector<WorkerPool::WorkerPrefetch> &outputPlan = *setup.outputPlan;
            // When fused, each head's rows of the products come first, in parts of d rows
            // (its query heads', its key's, its value's), and a worker done
            // with its own parts takes the others' last ones; then each
            // worker attends with its own heads, once their parts are written,
            // and takes the others' last heads. So no worker waits at the end
            // for more than a part and a head's attention.
            const int workers = setup.workers;
            const std::int64_t parts = group + 2;
            ChunkRanges &rows = *setup.rows, &heads = *setup.heads;
            std::vector<std::atomic<std::int64_t>> &written = setup.written;
            std::vector<std::uint8_t> &prepared = setup.prepared;
            std::atomic<std::int64_t> &attendedHeads = setup.attendedHeads;
            WorkerPool::shared().runThenPrefetch(workers, [&](std::int64_t) {
                const int me = WorkerPool::currentWorker();
                // Only the calling thread has index 0 among the job's workers
                // (when the job runs inline on a worker of the pool, the block
                // is made ready after it).
                if (me == 0 && !blockPrepared) {
                    prepareBlock();
                    blockPrepared = true;
                }
                thread_local MatrixVectorRows qkv;
                // The cached keys and values of the worker's first head,
                // asked for a slice after each of its parts, so that its
                // attention finds them in the cache.
                CacheFetch fetch;
                std::int64_t slice = 32 << 10;
                if (fused && me < workers) {
                    const std::int64_t first = a.nKVHeads * me / workers, last = a.nKVHeads * (me + 1) / workers;
                    const std::int64_t bytes = (positions - 1) * d * storage.elementBytes();
                    const auto *keys = static_cast<const char *>(storage.keys), *values = static_cast<const char *>(storage.values);
                    const std::int64_t headBytes = storage.headStride * storage.elementBytes();
                    for (std::int64_t g = first; g < last; ++g)
                        fetch.add(keys + g * headBytes, values + g * headBytes, bytes);
                    // All of it by the worker's last part, where the parts allow.
                    const std::int64_t total = 2 * bytes * fetch.pairs, ownParts = std::max<std::int64_t>((last - first) * parts, 1);
                    slice = std::clamp<std::int64_t>((total + ownParts - 1) / ownParts, slice, 128 << 10);
                }
                for (std::int64_t c; fused && (c = rows.next(me)) >= 0;) {
                    std::uint8_t &ready = prepared[static_cast<std::size_t>(std::min<int>(me, static_cast<int>(prepared.size()) - 1))];
                    if (!ready) {
                        thread_local std::vector<float> normed;
                        normed.resize(static_cast<std::size_t>(hidden));
                        normOf(h, layer.inputLayerNorm)(normed.data());
                        qkv.prepare(normed.data(), hidden, setup.qkvMatrices);
                        ready = 1;
                    }
                    const std::int64_t g = c / parts, part = c % parts;
                    if (part < group)
                        headRows(qkv, 0, a.qProj, (g * group + part) * d, d, q.data());
                    else if (part == group)
                        keyRow(qkv, a, g, kNorm, cos.data(), sin.data(), half, storage, positions - 1, k.data());
                    else
                        valueRow(qkv, a, g, storage, positions - 1, v.data());
                    written[static_cast<std::size_t>(g)].fetch_add(1, std::memory_order_release);
                    fetch.next(slice);
                }
                for (std::int64_t g; (g = heads.next(me)) >= 0;) {
                    // Every part is taken by now: one still being written is a wait of less than a part.
                    if (fused)
                        waitFor(written[static_cast<std::size_t>(g)], parts);
                    const double attentionStart = attentionTimer.on() ? decodeProfileNow() : 0;
                    if (!fused) {
                        normAndStoreKey(a, g, kNorm, cos.data(), sin.data(), half, storage, positions - 1, k.data());
                        storage.writeValue(g, positions - 1, d, v.data() + g * d);
                    }
                    float *queries = q.data() + g * group * d, *headsOut = attended.data() + g * group * d;
                    if (storage.half)
                        attendHead(static_cast<const std::uint16_t *>(storage.keys) + g * storage.headStride,
                                   static_cast<const std::uint16_t *>(storage.values) + g * storage.headStride, d,
                                   queries, group, positions, qNorm, a.qNorm.eps(), cos.data(), sin.data(), a.scale, headsOut);
                    else
                        attendHead(static_cast<const float *>(storage.keys) + g * storage.headStride,
                                   static_cast<const float *>(storage.values) + g * storage.headStride, d, queries,
                                   group, positions, qNorm, a.qNorm.eps(), cos.data(), sin.data(), a.scale, headsOut);
                    if (attentionTimer.on())
                        recordAttentionSeconds(decodeProfileNow() - attentionStart);
                    attendedHeads.fetch_add(1, std::memory_order_release);
                }
                if (outputInJob)
                    thenProducts(attendedHeads, a.nKVHeads, outputWork, outputPlan, DecodeStage::QueryKeyValue);
            }, *setup.after);
        }
        if (!outputInJob) {
            DecodeStageTimer timer(DecodeStage::Output, true);
            countBytes(timer, {&a.oProj});
            products(attended.data(), a.nHeads * d, {&a.oProj}, {out.data()},
                     nextJob({&mlp.gateProj, &mlp.upProj}, hidden, true), {{}, false, addedInto(h, out)});
        }

        if (!blockPrepared)
            prepareBlock();
        checkTensor(gateUpWork->ok() && downWork->ok(), "a decoder matrix is not in a form the kernels take");
        {
            DecodeStageTimer timer(DecodeStage::GateUp, true);
            countBytes(timer, {&mlp.gateProj, &mlp.upProj, &mlp.downProj});
            bool nextPrepared = i + 1 == model.layers.size();
            WorkerPool::shared().runThenPrefetch(gateUpWork->workers(), [&](std::int64_t) {
                // As with the block above: the calling thread makes the next layer's heads' job ready first.
                if (WorkerPool::currentWorker() == 0 && !nextPrepared) {
                    prepareHeads(setups[(i + 1) % 2].emplace(), i + 1);
                    nextPrepared = true;
                }
                gateUpWork->run();
                thenProducts(activated, inner, *downWork, *downPlan, DecodeStage::GateUp);
            }, *afterBlock);
            if (!nextPrepared)
                prepareHeads(setups[(i + 1) % 2].emplace(), i + 1);
        }
    }
    Tensor result = empty({1, 1, hidden}, kFloat);
    kernels::rmsNorm(h.data(), model.norm.weight.data_ptr<float>(), hidden, model.norm.eps(), result.data_ptr<float>());
    return result;
}

} // namespace quillo::asr

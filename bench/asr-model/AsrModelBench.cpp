// The recogniser at full size on this machine: packages with random weights at
// the 0.6B and 1.7B configurations, in float32 or quantised (affine, groups of
// 64), written by the package maker and loaded through the real load path,
// then timed through the audio tower, the prefill and the decoding steps, with
// the machine's read bandwidth measured in the same run so that the decoding
// rate can be read against the ceiling of the format held in memory.
// Each configuration runs in a child process of its own, so its load and its
// peak resident memory are its own. Not run by the test suite.
//
// usage: bench-asr-model [--configs 0.6b,1.7b] [--bits 4,6,8,32] [--release-seconds N]
//                        [--runs N] [--decode-tokens N] [--packages DIR] [--breakdown 0|1]
//
// Release-to-text is what is left after the key is released for an utterance
// of --release-seconds: the log-mel features, the audio tower, the prompt's
// prefill and --decode-tokens decoding steps. The stems of the one-second
// chunks that become whole while the user still speaks, and the convolution
// columns of the chunk after them that its frames settle, the outputs of the
// audio tower's attention windows whose chunks are all whole, and the
// prefill's positions those windows' rows settle, are computed before the
// clock starts (EarlyChunkStems, AheadPrefill), and kept when the final floor
// allows.
// As in the transcriber, the keys and values of the prompt's opening before
// the audio are kept from the warm-up run (PromptPrefix), so the prefill
// computes the positions after them; its multiply-adds count only those.
// The encoder figure is the whole audio tower over the whole utterance.
//
// Each phase is also read against its limit on this machine, measured in the
// same run (at the start and again right after each configuration's run, the
// better of the two taken, as the host's figures move from minute to minute): decoding against the read-bandwidth ceiling of its weights, the
// prefill and the audio tower against the compute peaks on data in cache
// (the 8-bit dot-product peak, chains of the fastest byte-product
// instruction the processor has, for quantised matrices; the BLAS float32
// product for float32 ones and for the audio tower's convolutions): the time
// the phase's multiply-adds take at those peaks over the time it took. The
// packed block product's own rate in cache is printed beside the peak.
//
// --breakdown 1 also prints where a decoding token's time goes, per kind of
// work: wall time, weights read and the rate reached, and how the workers of
// its pool jobs spent that time (in tasks, before their first task, waiting
// at the job's end; of the time in tasks, the waits between the two parts of
// a job whose second product needs all of its first). Gathering the figures
// costs a little itself, so the decoding rate of such a run reads a little
// low. It also prints where the prefill's time goes: per kind of work on the
// prefilling thread; inside the packed block products the workers' time in
// quantising the input, in laying the rows out, in the tile kernels, in the
// steps done in their tasks (norms, rotation, cache writes, activation,
// additions) and waiting for the quantised input; and, for its pool jobs, how
// the workers spent the jobs' time (in tasks, before their first task,
// waiting at the job's end).

#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ComputePeaks.h"
#include "ModelPackageMaker.h"
#include "quillo/asr/DecodeProfile.h"
#include "quillo/asr/Decoding.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/PrefillProfile.h"
#include "quillo/asr/PromptPrefix.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/RuntimeTuning.h"
#include "quillo/asr/TensorThreads.h"
#include "quillo/asr/WorkerPool.h"

using namespace quillo::asr;
using quillo::Result;
using quillo::fail;

namespace {

enum Exit { kOk = 0, kUsage = 1, kModelFailed = 2, kChildFailed = 3, kPackageFailed = 4 };

struct Options {
    std::string configs = "0.6b";
    std::string bits = "4";
    int releaseSeconds = 5;
    int runs = 10;
    int decodeTokens = 24;
    bool breakdown = false;
    std::string packages; // where packages are kept (default: a temporary folder, removed at the end)
    // internal: run one configuration and print key=value lines
    std::string child;
    int childBits = 0;
    std::string childPackage;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double index = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(index);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (index - static_cast<double>(lo));
}

// Bytes the decoder reads for one token in the format held in memory: every
// decoder layer's matrices and the output head (biases and norms are noise).
struct DecodeWeights {
    double bytes = 0;
    double weights = 0;
};

double matrixBytes(const Linear &l)
{
    if (!l.isQuantized())
        return static_cast<double>(l.weight.nbytes());
    const QuantizedMatrix &q = *l.quantized();
    return static_cast<double>(q.packed.nbytes() + q.scales.nbytes() + (q.biases.defined() ? q.biases.nbytes() : 0));
}

DecodeWeights decodeWeights(Qwen3ASRModel &model)
{
    DecodeWeights out;
    for (auto &[path, layer] : model.linearLayers()) {
        if (!path.starts_with("model.") && path != "lm_head")
            continue;
        out.bytes += matrixBytes(*layer);
        out.weights += static_cast<double>(layer->inputs() * layer->outputs());
    }
    if (model.config().textConfig.tieWordEmbeddings) {
        const Embedding &e = model.getInputEmbeddings();
        out.weights += static_cast<double>(e.count() * e.dims());
        if (e.quantized()) {
            const QuantizedMatrix &q = *e.quantized();
            out.bytes += static_cast<double>(q.packed.nbytes() + q.scales.nbytes() +
                                             (q.biases.defined() ? q.biases.nbytes() : 0));
        } else {
            out.bytes += static_cast<double>(e.weight.nbytes());
        }
    }
    return out;
}

// Multiply-adds of the phases that are bound by compute: the prefill (every
// decoder matrix at every prompt position, the output head at the last one)
// and the audio tower per audio second (its matrices at each of its
// positions, and its three convolutions, one chunk of frames per second).
struct PhaseWork {
    double prefillMatrix = 0;         // prompt positions x decoder layer weights + head weights
    double encoderMatrix = 0;         // per audio second
    double encoderConvolution = 0;    // per audio second
};

bool anyQuantized(Qwen3ASRModel &model)
{
    for (auto &[path, layer] : model.linearLayers())
        if (layer->isQuantized())
            return true;
    return false;
}

PhaseWork phaseWork(Qwen3ASRModel &model, std::int64_t promptLength, double towerRowsPerSecond)
{
    PhaseWork out;
    double layerWeights = 0, headWeights = 0, towerWeights = 0;
    for (auto &[path, layer] : model.linearLayers()) {
        const auto weights = static_cast<double>(layer->inputs() * layer->outputs());
        if (path.starts_with("model."))
            layerWeights += weights;
        else if (path == "lm_head")
            headWeights += weights;
        else if (path.starts_with("audio_tower."))
            towerWeights += weights;
    }
    if (model.config().textConfig.tieWordEmbeddings)
        headWeights += static_cast<double>(model.getInputEmbeddings().count() * model.getInputEmbeddings().dims());
    out.prefillMatrix = static_cast<double>(promptLength) * layerWeights + headWeights;
    out.encoderMatrix = towerRowsPerSecond * towerWeights;
    const AudioEncoderConfig &a = model.config().audioConfig;
    const auto channels = static_cast<double>(a.downsampleHiddenSize);
    auto halved = [](std::int64_t n) { return (n + 1) / 2; };
    std::int64_t h = a.numMelBins, w = 100; // 100 frames: one second
    double inputs = 1;
    for (int conv = 0; conv < 3; ++conv) {
        h = halved(h);
        w = halved(w);
        out.encoderConvolution += static_cast<double>(h * w) * channels * inputs * 9.0;
        inputs = channels;
    }
    return out;
}

// The breakdown of the decoding steps' time, per token, on stderr.
void printBreakdown(const DecodeProfile &p, double tokens, double totalBytesPerToken)
{
    const DecodeStageFigures &step = p[DecodeStage::Step];
    const double tokenSeconds = step.wallSeconds / tokens;
    std::fprintf(stderr, "decode breakdown per token (%.0f tokens, %.3f ms each; workers' time in their jobs: "
                         "in tasks / before the first task / waiting at the end):\n",
                 tokens, 1000.0 * tokenSeconds);
    struct Row {
        const char *name;
        DecodeStage stage;
    };
    // The output and down products run as the second parts of the jobs
    // before them where they can (then their own rows stay empty).
    const Row rows[] = {{p[DecodeStage::Output].jobs > 0 ? "query/key/value + attention" : "q/k/v + attention + output",
                         DecodeStage::QueryKeyValue},
                        {"attention output", DecodeStage::Output},
                        {p[DecodeStage::Down].jobs > 0 ? "gate/up" : "gate/up + down", DecodeStage::GateUp},
                        {"down", DecodeStage::Down},
                        {"head", DecodeStage::Head},
                        {"argmax", DecodeStage::Argmax}};
    double accounted = 0, layerBytes = 0;
    for (const Row &r : rows)
        if (r.stage != DecodeStage::Head)
            layerBytes += p[r.stage].bytes / tokens;
    for (const Row &r : rows) {
        const DecodeStageFigures &f = p[r.stage];
        if (f.jobs == 0 && r.stage != DecodeStage::Head && r.stage != DecodeStage::Argmax)
            continue;
        const double wall = f.wallSeconds / tokens;
        const double bytes = r.stage == DecodeStage::Head ? totalBytesPerToken - layerBytes : f.bytes / tokens;
        if (r.stage != DecodeStage::Argmax)
            accounted += wall;
        std::fprintf(stderr, "  %-28s %5.1f jobs %7.3f ms %5.1f%%  %7.2f MB %6.1f GB/s", r.name, f.jobs / tokens,
                     1000.0 * wall, 100.0 * wall / tokenSeconds, bytes / 1e6, wall > 0 ? bytes / wall / 1e9 : 0.0);
        if (f.workerSeconds > 0)
            std::fprintf(stderr, "  issue %5.1f us  %4.1f workers (%4.1f%% of jobs short)  %5.1f%% / %4.1f%% / %4.1f%%",
                         1e6 * f.issueSeconds / std::max<double>(f.jobs, 1), f.workerSeconds / std::max(f.wallSeconds, 1e-12),
                         100.0 * f.shortJobs / std::max<double>(f.jobs, 1),
                         100.0 * f.busySeconds / f.workerSeconds, 100.0 * f.lateSeconds / f.workerSeconds,
                         100.0 * (f.workerSeconds - f.busySeconds - f.lateSeconds) / f.workerSeconds);
        if (f.partWaitSeconds > 0)
            std::fprintf(stderr, "  (in tasks: %4.1f%% waiting between the job's parts)", 100.0 * f.partWaitSeconds / f.workerSeconds);
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "  %-28s %5s      %7.3f ms %5.1f%%  (norms, residuals, embedding, hand-offs)\n", "between jobs", "",
                 1000.0 * (tokenSeconds - accounted), 100.0 * (tokenSeconds - accounted) / tokenSeconds);
    std::fprintf(stderr, "  attention proper inside the query/key/value jobs: %.3f ms of workers' time per token\n",
                 1000.0 * p.attentionSeconds / tokens);
}

// The breakdown of the prefill's time, per prefill, on stderr.
void printPrefillBreakdown(const PrefillProfile &p, int workers)
{
    const double count = static_cast<double>(std::max<std::int64_t>(p.forwards, 1));
    const double whole = p[PrefillStage::Whole] / count;
    auto share = [](double part, double of) { return 100.0 * part / std::max(of, 1e-12); };
    std::fprintf(stderr, "prefill breakdown per prefill (%lld prefills, %.3f ms each, wall time on the prefilling "
                         "thread):\n",
                 static_cast<long long>(p.forwards), 1000.0 * whole);
    struct Row {
        const char *name;
        PrefillStage stage;
    };
    const Row rows[] = {{"query/key/value products", PrefillStage::QueryKeyValue},
                        {"attention output product", PrefillStage::Output},
                        {"gate/up products", PrefillStage::GateUp},
                        {"down product", PrefillStage::Down},
                        {"attention", PrefillStage::Attention},
                        {"norms", PrefillStage::Norms},
                        {"head norms and rotation", PrefillStage::NormRotate},
                        {"cache append", PrefillStage::CacheAppend},
                        {"gated activation", PrefillStage::Activation},
                        {"residual additions", PrefillStage::Residual},
                        {"rotation tables", PrefillStage::Tables}};
    double accounted = 0;
    for (const Row &r : rows) {
        const double wall = p[r.stage] / count;
        accounted += wall;
        std::fprintf(stderr, "  %-26s %7.3f ms %5.1f%%  (%.0f calls)\n", r.name, 1000.0 * wall, share(wall, whole),
                     static_cast<double>(p.calls[static_cast<std::size_t>(r.stage)]) / count);
    }
    std::fprintf(stderr, "  %-26s %7.3f ms %5.1f%%\n", "the rest", 1000.0 * (whole - accounted),
                 share(whole - accounted, whole));
    const double products = (p[PrefillStage::QueryKeyValue] + p[PrefillStage::Output] + p[PrefillStage::GateUp] +
                             p[PrefillStage::Down]) / count;
    const double quantise = p[BlockWork::Quantise] / count, layout = p[BlockWork::Layout] / count;
    const double tiles = p[BlockWork::Tiles] / count, inside = products * workers;
    const double steps = p[BlockWork::Steps] / count, waiting = p[BlockWork::Waiting] / count;
    const double rest = inside - quantise - layout - tiles - steps - waiting;
    std::fprintf(stderr, "  inside the block products (workers' time, %.3f ms on %d workers): quantising %.3f ms "
                         "(%.1f%%), laying out %.3f ms (%.1f%%), tile kernels %.3f ms (%.1f%%), steps in the tasks "
                         "%.3f ms (%.1f%%), waiting for the quantised input %.3f ms (%.1f%%), the rest %.3f ms "
                         "(%.1f%%)\n",
                 1000.0 * inside, workers, 1000.0 * quantise, share(quantise, inside), 1000.0 * layout,
                 share(layout, inside), 1000.0 * tiles, share(tiles, inside), 1000.0 * steps, share(steps, inside),
                 1000.0 * waiting, share(waiting, inside), 1000.0 * rest, share(rest, inside));
    std::fprintf(stderr, "  tile kernel calls per prefill: %.0f of three tiles, %.0f of two, %.0f of one\n",
                 static_cast<double>(p.tileCalls[2]) / count, static_cast<double>(p.tileCalls[1]) / count,
                 static_cast<double>(p.tileCalls[0]) / count);
    // The pool's jobs: the workers' time (wall time times the threads) in
    // tasks, before their first task and waiting at the end.
    struct JobRow {
        const char *name;
        PrefillJob kind;
    };
    const JobRow jobRows[] = {{"block-product jobs", PrefillJob::Products}, {"jobs between the products", PrefillJob::Between}};
    for (const JobRow &r : jobRows) {
        const PrefillJobFigures &f = p.jobs[static_cast<std::size_t>(r.kind)];
        const double workersTime = f.workerSeconds / count, busy = f.busySeconds / count, late = f.lateSeconds / count;
        const double atEnd = workersTime - busy - late;
        std::fprintf(stderr, "  %s: %.0f per prefill, %.3f ms wall, workers' time %.3f ms: in tasks %.1f%%, before the "
                             "first task %.1f%%, waiting at the end %.1f%%; %.3f ms issuing\n",
                     r.name, static_cast<double>(f.jobs) / count, 1000.0 * f.wallSeconds / count, 1000.0 * workersTime,
                     share(busy, workersTime), share(late, workersTime), share(atEnd, workersTime),
                     1000.0 * f.issueSeconds / count);
    }
}

int runChild(const Options &o)
{
    useBlasThreadsForProducts(); // as the transcriber runs
    Clock::time_point t = Clock::now();
    auto loaded = Qwen3ASRModel::load(o.childPackage, ModelLoadOptions::transcriber());
    if (!loaded) {
        std::fprintf(stderr, "bench-asr-model: %s\n", loaded.error().description().c_str());
        return kModelFailed;
    }
    const double loadSeconds = seconds(t);
    Qwen3ASRModel &model = **loaded;
    const Qwen3ASRConfig &config = model.config();
    const RuntimeMemorySnapshot afterLoad = RuntimeTuning::captureMemorySnapshot();

    std::vector<float> audio(static_cast<std::size_t>(o.releaseSeconds) * 16000);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> level(-0.1f, 0.1f);
    for (float &s : audio)
        s = level(random);

    std::vector<double> release, encoder, tail, prefill, decode;
    std::int64_t promptLength = 0, cachedPositions = 0;
    double towerRows = 0;
    PromptPrefix promptPrefix;
    std::size_t early = 0, earlyWindows = 0;
    for (int run = 0; run <= o.runs; ++run) { // run 0 warms up
        // The whole audio tower over the whole utterance, per audio second.
        {
            const Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
            const Clock::time_point step = Clock::now();
            (void)model.getAudioFeatures(features, ones({1, features.size(2)}, kInt));
            if (run > 0)
                encoder.push_back(seconds(step) / o.releaseSeconds);
        }
        // While the key is held: the stems of the chunks that become whole,
        // as the audio arrives in steps of 100 ms (not timed).
        // A prompt like the transcriber's: the chat template around one pad
        // per audio row, its first ten positions before the audio.
        constexpr std::int64_t kOpening = 10;
        auto promptToken = [](std::int64_t i) { return static_cast<std::int32_t>((i * 7919 + 13) % 151643); };
        std::vector<std::int32_t> opening;
        for (std::int64_t i = 0; i < kOpening; ++i)
            opening.push_back(promptToken(i));
        EarlyChunkStems stems(model.audioTower());
        AheadPrefill aheadPrefill;
        for (std::size_t n = 1600; n < audio.size(); n += 1600) {
            stems.update(std::span<const float>(audio.data(), n));
            aheadPrefill.extend(model, promptPrefix, opening, stems.windows());
        }
        early = stems.computed();
        earlyWindows = stems.windowsComputed();

        const Clock::time_point start = Clock::now();
        const Tensor energies = logMelEnergies(audio);
        const Tensor features = finishLogMel(energies, dynamicRangeFloor(energies)).t().unsqueeze(0).contiguous();
        const std::vector<Tensor> windows = stems.takeWindows(energies);
        const Tensor audioFeatures =
            model.audioTower().forward(features, stems.take(energies), stems.takeColumns(energies), windows);
        const double encoderSeconds = seconds(start);

        const std::int64_t rows = audioFeatures.size(0);
        towerRows = static_cast<double>(rows);
        promptLength = rows + 17;
        Tensor ids = empty({1, promptLength}, kInt);
        for (std::int64_t i = 0; i < promptLength; ++i)
            ids[0][i] = promptToken(i);
        ids.narrow(1, kOpening, rows).fill_(config.audioTokenId);
        const std::vector<std::int32_t> prompt(ids.data_ptr<std::int32_t>(), ids.data_ptr<std::int32_t>() + promptLength);
        if (o.breakdown && run > 0)
            setPrefillProfiling(true);
        Clock::time_point step = Clock::now();
        const Tensor embeddings = model.buildInputsEmbeds(ids, audioFeatures);
        std::optional<PrefillResult> ahead = aheadPrefill.finish(prompt, embeddings, windows);
        PrefillResult prefilled = ahead ? std::move(*ahead) : prefillWithPrefix(model, promptPrefix, prompt, embeddings);
        ModelStepper &stepper = prefilled.stepper;
        Tensor logits = std::move(prefilled.logits);
        const double prefillSeconds = seconds(step);
        setPrefillProfiling(false);
        cachedPositions = prefilled.cachedPositions;
        if (o.breakdown && run > 0)
            setDecodeProfiling(true);
        step = Clock::now();
        for (int i = 0; i < o.decodeTokens; ++i)
            logits = stepper.step(sampleToken(logits, 0));
        (void)sampleToken(logits, 0);
        const double decodeSeconds = seconds(step);
        setDecodeProfiling(false);
        const double total = seconds(start);
        if (run == 0)
            continue;
        release.push_back(total);
        tail.push_back(encoderSeconds);
        prefill.push_back(prefillSeconds);
        decode.push_back(o.decodeTokens / decodeSeconds);
    }

    const DecodeWeights w = decodeWeights(model);
    if (o.breakdown)
        printBreakdown(takeDecodeProfile(), static_cast<double>(o.runs) * o.decodeTokens, w.bytes);
    if (o.breakdown)
        printPrefillBreakdown(takePrefillProfile(), WorkerPool::shared().threads());
    const PhaseWork work = phaseWork(model, promptLength - cachedPositions, towerRows / o.releaseSeconds);
    const RuntimeMemorySnapshot memory = RuntimeTuning::captureMemorySnapshot();
    std::printf("load_s=%.6f\nrss_after_load=%lld\nencoder_s_per_audio_s=%.6f\nrelease_p50_s=%.6f\nrelease_p90_s=%.6f\n"
                "decode_tok_s=%.6f\ndecode_tok_s_p10=%.6f\ndecode_bytes=%.6e\ndecode_weights=%.6e\nprompt=%lld\n"
                "peak_bytes=%lld\nearly_chunks=%zu\nearly_windows=%zu\nrelease_encoder_s=%.6f\nprefill_s=%.6f\nprefill_macs=%.6e\nprefix_kept=%lld\n"
                "encoder_matrix_macs=%.6e\nencoder_conv_macs=%.6e\nquantized=%d\n",
                loadSeconds, static_cast<long long>(afterLoad.activeBytes), percentile(encoder, 0.5),
                percentile(release, 0.5), percentile(release, 0.9), percentile(decode, 0.5), percentile(decode, 0.1),
                w.bytes, w.weights, static_cast<long long>(promptLength), static_cast<long long>(memory.peakBytes), early, earlyWindows,
                percentile(tail, 0.5), percentile(prefill, 0.5), work.prefillMatrix, static_cast<long long>(cachedPositions), work.encoderMatrix,
                work.encoderConvolution, anyQuantized(model) ? 1 : 0);
    return kOk;
}

// The sum of n words read as `streams` interleaved runs of equal length, a
// line of each by turns (the decoding kernels read the codes, scales and
// biases of their rows as several streams at once, which a core's
// prefetchers serve faster than one).
__attribute__((target("avx2"))) std::uint64_t sumWords(const std::uint64_t *p, std::size_t n, std::size_t streams)
{
    __m256i a = _mm256_setzero_si256(), b = a;
    const std::size_t run = n / streams / 8 * 8;
    for (std::size_t i = 0; i < run; i += 8)
        for (std::size_t s = 0; s < streams; ++s) {
            const std::uint64_t *q = p + s * run + i;
            a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)));
            b = _mm256_add_epi64(b, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 4)));
        }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), _mm256_add_epi64(a, b));
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (std::size_t i = streams * run; i < n; ++i)
        sum += p[i];
    return sum;
}

// Bytes per second read by every core at once from a 1 GiB buffer: the best
// of 5 passes for each of 1, 2 and 4 streams per core.
double measureReadBandwidth()
{
    const std::size_t words = (1ULL << 30) / 8;
    std::vector<std::uint64_t> buffer(words);
    for (std::size_t i = 0; i < words; ++i)
        buffer[i] = i;
    // One reader per worker of the pool, which follows the processors the process may run on.
    const auto threads = static_cast<unsigned>(WorkerPool::shared().threads());
    double bestSeconds = 1e300;
    std::atomic<std::uint64_t> sink{0};
    for (const std::size_t streams : {1, 2, 4})
        for (int pass = 0; pass < 5; ++pass) {
            const Clock::time_point t = Clock::now();
            std::vector<std::thread> pool;
            for (unsigned k = 0; k < threads; ++k)
                pool.emplace_back([&, k] {
                    const std::size_t begin = words * k / threads, end = words * (k + 1) / threads;
                    sink += sumWords(buffer.data() + begin, end - begin, streams);
                });
            for (auto &th : pool)
                th.join();
            bestSeconds = std::min(bestSeconds, seconds(t));
        }
    return static_cast<double>(words * 8) / bestSeconds;
}

std::map<std::string, double> runConfig(const char *self, const std::string &name, int bits,
                                        const std::filesystem::path &package, const Options &o)
{
    const std::string command = std::string("'") + self + "' --child " + name + " --child-bits " +
                                std::to_string(bits) + " --child-package '" + package.string() +
                                "' --release-seconds " + std::to_string(o.releaseSeconds) + " --runs " +
                                std::to_string(o.runs) + " --decode-tokens " + std::to_string(o.decodeTokens) +
                                " --breakdown " + (o.breakdown ? "1" : "0");
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::map<std::string, double> values;
    if (!pipe)
        return values;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        const auto eq = s.find('=');
        if (eq != std::string::npos)
            values[s.substr(0, eq)] = std::strtod(s.c_str() + eq + 1, nullptr);
    }
    return values;
}

// The package of a configuration, written once into `root`.
Result<std::filesystem::path, std::string> ensurePackage(const std::filesystem::path &root, const std::string &name,
                                                         int bits)
{
    const std::filesystem::path folder = root / ("qwen3-asr-" + name + "-" + (bits == 32 ? "fp32" : std::to_string(bits) + "bit"));
    std::error_code ec;
    if (std::filesystem::exists(folder / "config.json", ec) && std::filesystem::exists(folder / "model.safetensors", ec))
        return folder;
    tools::PackageOptions options;
    const auto config = tools::fullSizeConfig(name);
    if (!config)
        return fail("unknown configuration " + name);
    options.config = *config;
    options.fastRandom = true;
    if (bits != 32)
        options.quantization = QuantSpec{QuantizationMode::Affine, 64, bits};
    std::fprintf(stderr, "bench-asr-model: writing %s\n", folder.c_str());
    if (auto ok = tools::writeModelPackage(folder, options); !ok)
        return fail(ok.error());
    return folder;
}

// Each phase's time at its limit and its fraction of that limit.
struct Limits {
    double prefillSeconds = 0, prefillOfPeak = 0;
    double encoderSeconds = 0, encoderOfPeak = 0;
    double decodeOfCeiling = 0;
};

Limits phaseLimits(const std::map<std::string, double> &v, double floatPeak, double matrixPeak, double ceiling)
{
    Limits out;
    // Float32 weights are multiplied through BLAS; packed ones through the block product.
    const double peak = v.at("quantized") != 0 ? matrixPeak : floatPeak;
    auto at = [](double work, double rate) { return rate > 0 ? work / rate : 0.0; };
    out.prefillSeconds = at(v.at("prefill_macs"), peak);
    out.prefillOfPeak = v.at("prefill_s") > 0 ? out.prefillSeconds / v.at("prefill_s") : 0;
    out.encoderSeconds = at(v.at("encoder_matrix_macs"), peak) + at(v.at("encoder_conv_macs"), floatPeak);
    out.encoderOfPeak = v.at("encoder_s_per_audio_s") > 0 ? out.encoderSeconds / v.at("encoder_s_per_audio_s") : 0;
    out.decodeOfCeiling = ceiling > 0 ? v.at("decode_tok_s") / ceiling : 0;
    return out;
}

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            return false;
        ++i;
        if (arg == "--configs")
            o.configs = v;
        else if (arg == "--bits")
            o.bits = v;
        else if (arg == "--release-seconds")
            o.releaseSeconds = std::atoi(v);
        else if (arg == "--runs")
            o.runs = std::atoi(v);
        else if (arg == "--decode-tokens")
            o.decodeTokens = std::atoi(v);
        else if (arg == "--packages")
            o.packages = v;
        else if (arg == "--breakdown")
            o.breakdown = std::string_view(v) == "1";
        else if (arg == "--child")
            o.child = v;
        else if (arg == "--child-bits")
            o.childBits = std::atoi(v);
        else if (arg == "--child-package")
            o.childPackage = v;
        else
            return false;
    }
    for (const std::string &b : split(o.bits))
        if (b != "4" && b != "6" && b != "8" && b != "32")
            return false;
    return o.releaseSeconds > 0 && o.runs > 0 && o.decodeTokens > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench-asr-model [--configs 0.6b,1.7b (0.6b)] [--bits 4,6,8,32 (4)] "
                             "[--release-seconds N (5)] [--runs N (10)] [--decode-tokens N (24)] [--packages DIR] "
                             "[--breakdown 0|1 (0)]\n");
        return kUsage;
    }
    if (!o.child.empty())
        return runChild(o);

    const bool temporary = o.packages.empty();
    const std::filesystem::path root =
        temporary ? std::filesystem::temp_directory_path() / ("quillo-bench-asr-model-" + std::to_string(::getpid()))
                  : std::filesystem::path(o.packages);

    const double bandwidth = measureReadBandwidth();
    const double floatPeak = bench::blasPeak();
    const bench::DotPeak dotPeak = bench::dotProductPeak();
    std::map<int, double> packedPeaks;
    for (const std::string &b : split(o.bits))
        if (b != "32")
            packedPeaks[std::atoi(b.c_str())] = bench::packedPeak(std::atoi(b.c_str()));
    std::printf("machine: %u hardware threads, products on %d worker threads (one pool, BLAS calls on its workers); "
                "read bandwidth %.1f GB/s (every worker reading its share of a 1 GiB buffer as 1, 2 or 4 streams, the best)\n",
                std::thread::hardware_concurrency(), WorkerPool::shared().threads(), bandwidth / 1e9);
    std::printf("compute peaks in cache, every worker at once: 8-bit dot products %.0f G multiply-adds/s (%s); "
                "BLAS float32 product %.0f G multiply-adds/s\n",
                dotPeak.rate / 1e9, dotPeak.form.c_str(), floatPeak / 1e9);
    std::printf("8-bit dot-product forms: %s\n", dotPeak.forms.c_str());
    std::printf("packed block products in cache (64 positions):");
    for (const auto &[bits, peak] : packedPeaks)
        std::printf(" %d-bit %.0f G multiply-adds/s (%.0f%% of the 8-bit peak);", bits, peak / 1e9,
                    dotPeak.rate > 0 ? 100.0 * peak / dotPeak.rate : 0.0);
    std::printf("\n");
    std::printf("release-to-text: %d s of audio, %d decoded tokens; %d timed runs after one warm-up\n\n",
                o.releaseSeconds, o.decodeTokens, o.runs);
    int exit = kOk;
    std::vector<std::string> summaries;
    for (const std::string &name : split(o.configs)) {
        for (const std::string &bitsText : split(o.bits)) {
            const int bits = std::atoi(bitsText.c_str());
            auto package = ensurePackage(root, name, bits);
            if (!package) {
                std::fprintf(stderr, "bench-asr-model: %s\n", package.error().c_str());
                exit = kPackageFailed;
                continue;
            }
            const auto v = runConfig(argv[0], name, bits, *package, o);
            if (!v.count("decode_tok_s")) {
                std::fprintf(stderr, "bench-asr-model: the %s %d-bit run failed\n", name.c_str(), bits);
                exit = kChildFailed;
                continue;
            }
            // The host's bandwidth and peaks move from minute to minute: each
            // configuration is read against the best of those measured at the
            // start and right after its run.
            const double runBandwidth = std::max(bandwidth, measureReadBandwidth());
            const double runFloatPeak = std::max(floatPeak, bench::blasPeak());
            const double runDotPeak = std::max(dotPeak.rate, bench::dotProductPeak().rate);
            const double ceiling = runBandwidth / v.at("decode_bytes");
            const Limits limits = phaseLimits(v, runFloatPeak, runDotPeak > 0 ? runDotPeak : runFloatPeak, ceiling);
            std::printf("Qwen3-ASR %s, %s:\n", name.c_str(), bits == 32 ? "float32" : (bitsText + "-bit affine, groups of 64").c_str());
            std::printf("  limits, the best of the start and just after this run: read bandwidth %.1f GB/s, 8-bit "
                        "dot products %.0f G multiply-adds/s, BLAS float32 product %.0f G multiply-adds/s\n",
                        runBandwidth / 1e9, runDotPeak / 1e9, runFloatPeak / 1e9);
            std::printf("  load: %.2f s (resident after load %.2f GB)\n", v.at("load_s"), v.at("rss_after_load") / 1e9);
            std::printf("  decode: %.1f tokens/s median (%.1f at p10); ceiling %.1f tokens/s (%.3fG weights, %.3f GB "
                        "per token in memory at %.1f GB/s): %.0f%%\n",
                        v.at("decode_tok_s"), v.at("decode_tok_s_p10"), ceiling, v.at("decode_weights") / 1e9,
                        v.at("decode_bytes") / 1e9, runBandwidth / 1e9, 100.0 * v.at("decode_tok_s") / ceiling);
            std::printf("  encoder: %.1f ms per audio second; %.1f ms at the compute peaks: %.0f%%\n",
                        1000.0 * v.at("encoder_s_per_audio_s"), 1000.0 * limits.encoderSeconds,
                        100.0 * limits.encoderOfPeak);
            std::printf("  prefill: %.3f s for %.0f positions after %.0f kept (%.1f G multiply-adds); %.3f s at the %s peak: %.0f%%\n",
                        v.at("prefill_s"), v.at("prompt") - v.at("prefix_kept"), v.at("prefix_kept"),
                        v.at("prefill_macs") / 1e9, limits.prefillSeconds,
                        bits == 32 ? "float32" : "8-bit", 100.0 * limits.prefillOfPeak);
            std::printf("  release-to-text (%d s, %.0f prompt positions, %d tokens): p50 %.3f s, p90 %.3f s "
                        "(medians: features and audio tower %.3f s with %.0f chunk stems and %.0f attention windows done before release, "
                        "prefill %.3f s)\n",
                        o.releaseSeconds, v.at("prompt"), o.decodeTokens, v.at("release_p50_s"), v.at("release_p90_s"),
                        v.at("release_encoder_s"), v.at("early_chunks"), v.at("early_windows"), v.at("prefill_s"));
            std::printf("  peak resident memory: %.2f GB\n\n", v.at("peak_bytes") / 1e9);
            char line[512];
            std::snprintf(line, sizeof line,
                          "summary config=%s bits=%d load_s=%.2f decode_tok_s=%.1f ceiling_tok_s=%.1f "
                          "encoder_ms_per_audio_s=%.1f release_p50_s=%.3f release_p90_s=%.3f rss_gb=%.2f "
                          "prefill_s=%.3f prefill_of_peak=%.2f decode_of_ceiling=%.2f",
                          name.c_str(), bits, v.at("load_s"), v.at("decode_tok_s"), ceiling,
                          1000.0 * v.at("encoder_s_per_audio_s"), v.at("release_p50_s"), v.at("release_p90_s"),
                          v.at("peak_bytes") / 1e9, v.at("prefill_s"), limits.prefillOfPeak, limits.decodeOfCeiling);
            summaries.emplace_back(line);
        }
    }
    for (const std::string &s : summaries)
        std::printf("%s\n", s.c_str());
    if (temporary) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return exit;
}

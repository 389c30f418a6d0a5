// The recogniser at full size on this machine: random weights at the 0.6B and
// 1.7B configurations, timed through the audio tower, the prefill and the
// decoding steps, beside this machine's measured memory bandwidth and matmul
// throughput, so each figure can be read against the hardware limit.
// Each configuration runs in a child process of its own, so its peak resident
// memory is its own. Not run by the test suite.
//
// usage: bench-asr-model [--configs 0.6b,1.7b] [--audio-seconds N] [--decode-tokens N]
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/asr/Decoding.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/RuntimeTuning.h"
#include "quillo/asr/TensorThreads.h"

using namespace quillo::asr;

namespace {

enum Exit { kOk = 0, kUsage = 1, kModelFailed = 2, kChildFailed = 3 };

struct Options {
    std::string configs = "0.6b,1.7b";
    int audioSeconds = 10;
    int decodeTokens = 32;
    std::string child; // internal: run one configuration and print key=value lines
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The published sizes of the two models.
Qwen3ASRConfig modelConfig(std::string_view name)
{
    Qwen3ASRConfig c;
    const bool large = name == "1.7b";
    AudioEncoderConfig &a = c.audioConfig;
    a.numMelBins = 128;
    a.encoderLayers = large ? 24 : 18;
    a.dModel = large ? 1024 : 896;
    a.encoderAttentionHeads = large ? 16 : 14;
    a.encoderFfnDim = large ? 4096 : 3584;
    a.outputDim = large ? 2048 : 1024;
    a.downsampleHiddenSize = 480;
    a.maxSourcePositions = 1500;
    a.nWindow = 50;
    a.nWindowInfer = 800;
    a.convChunksize = 500;
    TextDecoderConfig &t = c.textConfig;
    t.vocabSize = 151936;
    t.hiddenSize = large ? 2048 : 1024;
    t.intermediateSize = large ? 6144 : 3072;
    t.numHiddenLayers = 28;
    t.numAttentionHeads = 16;
    t.numKeyValueHeads = 8;
    t.headDim = 128;
    t.maxPositionEmbeddings = 65536;
    t.rmsNormEps = 1e-6f;
    t.ropeTheta = 1000000.0f;
    t.tieWordEmbeddings = true;
    c.audioStartTokenId = 151669;
    c.audioEndTokenId = 151670;
    c.audioTokenId = 151671;
    return c;
}

std::int64_t textLayerParameters(const TextDecoderConfig &t)
{
    const std::int64_t attention = t.hiddenSize * t.headDim * (2 * t.numAttentionHeads + 2 * t.numKeyValueHeads);
    return t.numHiddenLayers * (attention + 3 * t.hiddenSize * t.intermediateSize);
}

// Multiply-adds x 2 of the audio tower for one second (100 frames) of audio.
double encoderFlopsPerSecond(const AudioEncoderConfig &a)
{
    const double c = static_cast<double>(a.downsampleHiddenSize), mel = static_cast<double>(a.numMelBins);
    const double conv1 = 2 * c * (mel / 2) * 50 * 9;
    const double conv2 = 2 * c * c * (mel / 4) * 25 * 9;
    const double conv3 = 2 * c * c * (mel / 8) * 13 * 9;
    const double positions = 13;
    const double d = static_cast<double>(a.dModel), ffn = static_cast<double>(a.encoderFfnDim);
    const double convOut = 2 * c * (mel / 8) * d * positions;
    const double layers = static_cast<double>(a.encoderLayers) * 2 * (4 * d * d + 2 * d * ffn) * positions;
    const double head = 2 * (d * d + d * static_cast<double>(a.outputDim)) * positions;
    return conv1 + conv2 + conv3 + convOut + layers + head;
}

template <class Fn>
double best(int runs, Fn &&fn)
{
    double out = 1e300;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point t = Clock::now();
        fn();
        out = std::min(out, seconds(t));
    }
    return out;
}

int runChild(const Options &o)
{
    useBlasThreadsForProducts(); // as the transcriber runs
    const Qwen3ASRConfig config = modelConfig(o.child);
    if (auto ok = validate(config); !ok) {
        std::fprintf(stderr, "bench-asr-model: %s\n", ok.error().description().c_str());
        return kModelFailed;
    }
    Clock::time_point t = Clock::now();
    Qwen3ASRModel model(config);
    {
        // Random values drawn once and tiled over every parameter: the library's
        // generator fills 2 billion values one at a time, which would take minutes.
        c10::InferenceMode inference;
        at::manual_seed(1);
        const at::Tensor pool = at::rand({1 << 20}).sub_(0.5).mul_(0.04);
        for (auto &[name, slot] : model.parameterSlots()) {
            at::Tensor flat = slot.tensor->view({-1});
            for (std::int64_t at = 0; at < flat.numel(); at += pool.numel()) {
                const std::int64_t n = std::min(pool.numel(), flat.numel() - at);
                flat.narrow(0, at, n).copy_(pool.narrow(0, 0, n));
            }
            if (name.ends_with("norm.weight") || name.ends_with("layernorm.weight"))
                slot.tensor->fill_(1);
        }
        model.audioTower().prepare();
    }
    const double buildSeconds = seconds(t);
    c10::InferenceMode inference;

    std::vector<float> audio(static_cast<std::size_t>(o.audioSeconds) * 16000);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> level(-0.1f, 0.1f);
    for (float &s : audio)
        s = level(random);
    const at::Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
    const at::Tensor mask = at::ones({1, features.size(2)}, at::kInt);
    at::Tensor audioFeatures;
    const double encoder = best(3, [&] { audioFeatures = model.getAudioFeatures(features, mask); });

    // A prompt like the transcriber's: the chat template around one pad per audio row.
    const std::int64_t rows = audioFeatures.size(0), promptLength = rows + 17;
    at::Tensor ids = at::randint(0, 151643, {1, promptLength}, at::kInt);
    ids.narrow(1, 10, rows).fill_(config.audioTokenId);
    const at::Tensor embeds = model.buildInputsEmbeds(ids, audioFeatures);
    const double prefill = best(3, [&] {
        ModelStepper stepper(model);
        stepper.prefill(embeds);
    });

    ModelStepper stepper(model);
    at::Tensor logits = stepper.prefill(embeds);
    std::int32_t token = sampleToken(logits, 0);
    logits = stepper.step(token); // the first step also sizes the caches
    t = Clock::now();
    for (int i = 0; i < o.decodeTokens; ++i) {
        token = sampleToken(logits, 0);
        logits = stepper.step(token);
    }
    const double decode = seconds(t) / o.decodeTokens;

    const TextDecoderConfig &text = config.textConfig;
    const std::int64_t layerParams = textLayerParameters(text);
    const std::int64_t headParams = text.vocabSize * text.hiddenSize;
    std::int64_t totalParams = 0;
    for (auto &[name, slot] : model.parameterSlots())
        totalParams += slot.tensor->numel();
    const RuntimeMemorySnapshot memory = RuntimeTuning::captureMemorySnapshot();
    std::printf("parameters=%lld\nbuild_s=%.3f\nencoder_s=%.6f\nencoder_flops=%.6e\nprefill_s=%.6f\nprompt=%lld\n"
                "prefill_flops=%.6e\ndecode_s=%.6f\ndecode_bytes=%.6e\ndecode_flops=%.6e\npeak_bytes=%lld\n",
                static_cast<long long>(totalParams), buildSeconds, encoder,
                encoderFlopsPerSecond(config.audioConfig) * o.audioSeconds, prefill,
                static_cast<long long>(promptLength), 2.0 * static_cast<double>(layerParams * promptLength + headParams),
                decode, 4.0 * static_cast<double>(layerParams + headParams),
                2.0 * static_cast<double>(layerParams + headParams), static_cast<long long>(memory.peakBytes));
    return kOk;
}

struct Machine {
    double readBandwidth = 0; // bytes per second, reading a 512 MiB buffer with every thread
    double copyBandwidth = 0; // bytes per second moved (read + write)
    double matmulFlops = 0;   // float32 2048 x 2048 products per second, as flops
    double gemvBandwidth = 0; // weight bytes per second of one row times a 256 MiB matrix
};

Machine measureMachine()
{
    Machine m;
    c10::InferenceMode inference;
    const std::int64_t n = 128LL * 1024 * 1024; // 512 MiB of floats
    at::Tensor a = at::rand({n});
    at::Tensor b = at::empty({n});
    const double read = best(5, [&] { (void)a.sum().item<float>(); });
    const double copy = best(5, [&] { b.copy_(a); });
    m.readBandwidth = static_cast<double>(n * 4) / read;
    m.copyBandwidth = static_cast<double>(n * 8) / copy;
    const at::Tensor x = at::randn({2048, 2048}), w = at::randn({2048, 2048});
    at::Tensor y;
    const double product = best(5, [&] { y = at::matmul(x, w); });
    m.matmulFlops = 2.0 * 2048.0 * 2048.0 * 2048.0 / product;
    const at::Tensor row = at::randn({1, 4096}), matrix = at::randn({16384, 4096});
    const double gemv = best(5, [&] { y = at::matmul(row, matrix.t()); });
    m.gemvBandwidth = static_cast<double>(matrix.numel() * 4) / gemv;
    return m;
}

std::map<std::string, double> runConfig(const char *self, const std::string &name, const Options &o)
{
    const std::string command = std::string("'") + self + "' --child " + name + " --audio-seconds " +
                                std::to_string(o.audioSeconds) + " --decode-tokens " + std::to_string(o.decodeTokens);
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
        else if (arg == "--audio-seconds")
            o.audioSeconds = std::atoi(v);
        else if (arg == "--decode-tokens")
            o.decodeTokens = std::atoi(v);
        else if (arg == "--child")
            o.child = v;
        else
            return false;
    }
    return o.audioSeconds > 0 && o.decodeTokens > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench-asr-model [--configs 0.6b,1.7b] [--audio-seconds N (10)] "
                             "[--decode-tokens N (32)]\n");
        return kUsage;
    }
    if (!o.child.empty())
        return runChild(o);

    const Machine m = measureMachine();
    std::printf("machine: %d threads; read bandwidth %.1f GB/s; copy bandwidth %.1f GB/s; float32 matmul %.1f GFLOP/s; "
                "one-row product %.1f GB/s of weights\n",
                at::get_num_threads(), m.readBandwidth / 1e9, m.copyBandwidth / 1e9, m.matmulFlops / 1e9,
                m.gemvBandwidth / 1e9);
    std::printf("audio %d s, %d decoding steps timed\n\n", o.audioSeconds, o.decodeTokens);
    int exit = kOk;
    std::stringstream names(o.configs);
    for (std::string name; std::getline(names, name, ',');) {
        const auto v = runConfig(argv[0], name, o);
        if (!v.count("decode_s")) {
            std::fprintf(stderr, "bench-asr-model: the %s run failed\n", name.c_str());
            exit = kChildFailed;
            continue;
        }
        const double encoderPerSecond = v.at("encoder_s") / o.audioSeconds;
        const double prefillFlops = v.at("prefill_flops") / v.at("prefill_s");
        const double decodeBandwidth = v.at("decode_bytes") / v.at("decode_s");
        std::printf("Qwen3-ASR %s: %.2fG parameters (float32), built in %.1f s\n", name.c_str(),
                    v.at("parameters") / 1e9, v.at("build_s"));
        std::printf("  encoder: %.3f s per audio second (%.1f GFLOP/s, %.0f%% of matmul throughput)\n",
                    encoderPerSecond, v.at("encoder_flops") / v.at("encoder_s") / 1e9,
                    100.0 * v.at("encoder_flops") / v.at("encoder_s") / m.matmulFlops);
        std::printf("  prefill: %.3f s for %.0f positions (%.1f GFLOP/s, %.0f%% of matmul throughput)\n",
                    v.at("prefill_s"), v.at("prompt"), prefillFlops / 1e9, 100.0 * prefillFlops / m.matmulFlops);
        std::printf("  decode: %.1f tokens/s, %.1f ms per token; weights streamed at %.1f GB/s (%.0f%% of read "
                    "bandwidth; limit %.1f tokens/s)\n",
                    1.0 / v.at("decode_s"), 1000.0 * v.at("decode_s"), decodeBandwidth / 1e9,
                    100.0 * decodeBandwidth / m.readBandwidth, m.readBandwidth / v.at("decode_bytes"));
        std::printf("  peak resident memory: %.2f GB\n\n", v.at("peak_bytes") / 1e9);
    }
    return exit;
}

// The audio tower alone, for a quick loop on its speed: a model folder (a
// package written by the package maker) is loaded as the transcriber loads
// it, then the log-mel features of an utterance of random audio are made and
// the tower runs over them, whole and as the convolution stems of its
// one-second chunks, and again with those stems given. Prints medians per
// audio second. With --release-only, only what runs at release (the
// features, what is left of the last chunk's stem after the columns made
// while the audio arrived in steps of 100 ms, the layers and the head), for
// a profiler, and whether the output is bitwise that of the stems alone.
// Not run by the test suite.
//
// usage: bench-asr-encoder MODEL_DIR [--seconds N (5)] [--runs N (10)] [--release-only]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/TensorThreads.h"

using namespace quillo::asr;

namespace {

enum Exit { kOk = 0, kUsage = 1, kModelFailed = 2 };

struct Options {
    std::string model;
    int seconds = 5;
    int runs = 10;
    bool releaseOnly = false;
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--seconds" || arg == "--runs") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (value < 1)
                return false;
            (arg == "--seconds" ? o.seconds : o.runs) = value;
        } else if (arg == "--release-only") {
            o.releaseOnly = true;
        } else if (!arg.starts_with("--") && o.model.empty()) {
            o.model = arg;
        } else {
            return false;
        }
    }
    return !o.model.empty();
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench-asr-encoder MODEL_DIR [--seconds N (5)] [--runs N (10)] [--release-only]\n");
        return kUsage;
    }
    useBlasThreadsForProducts(); // as the transcriber runs
    auto loaded = Qwen3ASRModel::load(o.model, ModelLoadOptions::transcriber());
    if (!loaded) {
        std::fprintf(stderr, "bench-asr-encoder: %s\n", loaded.error().description().c_str());
        return kModelFailed;
    }
    const AudioEncoder &tower = (**loaded).audioTower();

    std::vector<float> audio(static_cast<std::size_t>(o.seconds) * 16000);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> level(-0.1f, 0.1f);
    for (float &s : audio)
        s = level(random);
    const Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous(); // [1, M, T]
    const std::int64_t width = tower.chunkFrames(), whole = features.size(2) / width;

    if (o.releaseOnly) {
        // What is made while the key is held, as the audio arrives in steps
        // of 100 ms: the stems of the chunks that become whole and the
        // columns of the one after them.
        EarlyChunkStems early(tower);
        for (std::size_t n = 1600; n < audio.size(); n += 1600)
            early.update(std::span<const float>(audio.data(), n));
        const Tensor finalEnergies = logMelEnergies(audio);
        const std::vector<Tensor> ahead = early.take(finalEnergies);
        const StemColumns *made = early.takeColumns(finalEnergies);
        std::vector<double> times;
        for (int run = 0; run <= o.runs; ++run) {
            StemColumns columns = made ? *made : StemColumns{}; // completed by each run
            const Clock::time_point start = Clock::now();
            const Tensor energies = logMelEnergies(audio);
            const Tensor mel = finishLogMel(energies, dynamicRangeFloor(energies)).t().unsqueeze(0).contiguous();
            (void)tower.forward(mel, ahead, made ? &columns : nullptr);
            if (run > 0)
                times.push_back(since(start));
        }
        std::printf("at release (%lld chunk stems and %lld columns of the last chunk made ahead): %.1f ms (median of %d), "
                    "fastest %.1f ms\n",
                    static_cast<long long>(early.computed()), static_cast<long long>(early.columnsAhead()),
                    1000.0 * median(times), o.runs, 1000.0 * *std::min_element(times.begin(), times.end()));
        // What is made ahead changes nothing: the same output as with the stems alone.
        StemColumns columns = made ? *made : StemColumns{};
        const Tensor mel = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
        const bool same = equal(tower.forward(mel, ahead, made ? &columns : nullptr), tower.forward(mel, ahead));
        std::printf("output with the columns made ahead: %s\n", same ? "bitwise that without them" : "DIFFERS");
        return kOk;
    }

    std::vector<double> towerTimes, stemTimes, layerTimes, featureTimes;
    for (int run = 0; run <= o.runs; ++run) { // run 0 warms up
        Clock::time_point start = Clock::now();
        (void)logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
        featureTimes.push_back(since(start) / o.seconds);
        start = Clock::now();
        (void)tower.forward(features);
        const double all = since(start);
        start = Clock::now();
        std::vector<Tensor> given;
        for (std::int64_t k = 0; k < whole; ++k)
            given.push_back(tower.chunkStem(features[0].narrow(1, k * width, width).contiguous()));
        const double stems = since(start);
        start = Clock::now();
        (void)tower.forward(features, given);
        layerTimes.push_back(since(start) / o.seconds);
        if (run == 0)
            continue;
        towerTimes.push_back(all / o.seconds);
        stemTimes.push_back(stems / static_cast<double>(std::max<std::int64_t>(whole, 1)) * static_cast<double>(width) / 100.0);
    }
    std::printf("log-mel features: %.1f ms per audio second\n", 1000.0 * median(featureTimes));
    std::printf("audio tower: %.1f ms per audio second (median of %d)\n", 1000.0 * median(towerTimes), o.runs);
    std::printf("one-chunk stems: %.1f ms per audio second\n", 1000.0 * median(stemTimes));
    std::printf("the rest, with the stems of the whole chunks given: %.1f ms per audio second\n", 1000.0 * median(layerTimes));
    return kOk;
}

// One composition of Chinese text with the shipped ITN tagger, by sentence
// length in characters: the search alone (C++), and the normaliser's whole
// sequence through the flat interface (compile, compose, project, print, free).
#include <libfst/c-api.h>
#include <libfst/fst.h>
#include <libfst/mutable-fst.h>
#include <libfst/ops/compose-shortest-path.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace quillo::libfst;

namespace {

const std::string kTaggerPath = std::string(QUILLO_ITN_BUILD_DIR) + "/zh_itn_tagger.libfst.fst";

// Dictation-like text with dates, money and percentages, cut to `characters`
// code points (three UTF-8 bytes each).
std::string sentenceOf(std::size_t characters)
{
    const std::string base = "今天是二零二三年五月十日我花了三百五十元买了百分之二十的股份下午三点二十分到达";
    std::string text;
    // The base is 39 characters, or 117 bytes. For 40 characters the loop appends it twice, and
    // the cut at 120 bytes keeps one whole copy and the first character of the next. Cutting at a
    // multiple of three splits no character, because the base holds only three-byte ones.
    while (text.size() < characters * 3)
        text += base;
    return text.substr(0, characters * 3);
}

// Loads the transducer on the first call and hands out the same object afterwards. A failed load
// throws with the path and the reason, so the dereference never meets null.
const Fst &tagger()
{
    static const std::unique_ptr<Fst> fst = [] {
        LoadFailure failure;
        auto loaded = Fst::load(kTaggerPath.c_str(), &failure);
        if (!loaded)
            throw std::runtime_error(kTaggerPath + ": " + message(failure));
        return loaded;
    }();
    return *fst;
}

void BM_TaggerSearch(benchmark::State &state)
{
    const std::string text = sentenceOf(std::size_t(state.range(0)));
    // Compiled once before the loop, so compiling the string is not timed here, unlike in the
    // flat-interface benchmark.
    const MutableFst input = compileString({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    SearchStats stats;
    for (auto _ : state) {
        auto path = composeShortestPath(input, tagger(), 1, &stats);
        benchmark::DoNotOptimize(path);
    }
    state.counters["search_states"] = double(stats.states);
    // This kind of counter multiplies by the iterations before dividing by the time: 160
    // characters, 10 iterations and 0.5 s give 3200.
    state.counters["chars_per_s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TaggerSearch)->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

void BM_TaggerThroughFlatInterface(benchmark::State &state)
{
    static const std::int32_t frozen = fst_load(kTaggerPath.c_str());
    // Must be tested while still signed: the casts below would turn a negative result into a large
    // handle number.
    if (frozen < 0) {
        state.SkipWithError("the tagger does not load");
        return;
    }
    const std::string text = sentenceOf(std::size_t(state.range(0)));
    std::string out(8192, '\0');
    for (auto _ : state) {
        const std::int32_t a = fst_compile_string(reinterpret_cast<const std::uint8_t *>(text.data()),
                                                  std::uint32_t(text.size()));
        const std::int32_t path = fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(frozen), 1);
        fst_project(std::uint32_t(path), 1);
        benchmark::DoNotOptimize(fst_print_output_string(std::uint32_t(path),
                                                         reinterpret_cast<std::uint8_t *>(out.data()),
                                                         std::uint32_t(out.size())));
        // Each pass makes two new transducers, so both are freed inside the loop to keep them from
        // piling up.
        fst_mutable_free(std::uint32_t(path));
        fst_mutable_free(std::uint32_t(a));
    }
}
BENCHMARK(BM_TaggerThroughFlatInterface)->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

void BM_LoadTagger(benchmark::State &state)
{
    for (auto _ : state) {
        // Bypasses tagger(), which would load only once. The object dies at the end of each pass,
        // so its release is timed too.
        auto fst = Fst::load(kTaggerPath.c_str());
        benchmark::DoNotOptimize(fst);
    }
}
BENCHMARK(BM_LoadTagger)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

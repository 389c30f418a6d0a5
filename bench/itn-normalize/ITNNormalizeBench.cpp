// ITN time per dictation on the shipped transducers, for typical lengths: a
// short command, one sentence, a long sentence, a run-on sentence without
// punctuation (one segment, the worst case for one composition), and a
// paragraph of several sentences, and two long dictations. Each reports the
// characters it handles. The long ones show why the application runs ITN on a
// worker thread: tens of milliseconds would otherwise stall the event loop.
#include "quillo/bridge/Unicode.h"
#include "quillo/domain/ITN/ITNNormalizer.h"
#include "quillo/domain/PostProcessing/CJKAsciiSpacing.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace quillo::domain;

namespace {

const ITNAssetSearch &search()
{
    static const ITNAssetSearch kSearch{[](const std::string &name) -> std::optional<std::string> {
                                            if (name == "QUILLO_ITN_DIR")
                                                return std::string(QUILLO_ITN_BUILD_DIR);
                                            return std::nullopt;
                                        },
                                        {}};
    return kSearch;
}

void normalizeText(benchmark::State &state, const std::string &text)
{
    // Load the transducers outside the timed loop.
    if (ITNNormalizer::normalize("一", std::nullopt, search()).status != ITNStatus::applied) {
        state.SkipWithError("the ITN transducers did not load");
        return;
    }
    for (auto _ : state) {
        auto result = ITNNormalizer::normalize(text, std::nullopt, search());
        benchmark::DoNotOptimize(result);
    }
    state.counters["chars"] = double(quillo::unicode::graphemeCount(text));
}

const std::string kShort = "明天下午三点开会";
const std::string kSentence = "我们计划在二零二四年三月十五日之前完成百分之八十的工作。";
const std::string kLongSentence = "这个季度的营业额是一千二百三十四万五千六百元，比去年同期增长了百分之十二点五，"
                                  "其中线上渠道贡献了三百八十万元。";
const std::string kRunOn = "今天早上八点半我去超市买了三斤苹果两瓶牛奶和一盒鸡蛋一共花了四十七块五毛"
                           "然后坐了二十分钟的公交车到公司九点十分开始开会会议讨论了下个月十五号的发布计划";
const std::string kParagraph =
    "大家好，今天是二零二五年一月八日。这次会议有三个议题：第一，去年的销售额达到了两千三百万元，"
    "同比增长百分之十五；第二，新产品计划在三月二十号发布，定价为一千九百九十九元；第三，"
    "团队将从十二人扩大到二十人。请大家在下周五下午五点之前提交意见，谢谢！";

// A long dictation: the paragraph five times (about 600 characters), and a
// run-on of four sentences without punctuation (about 300 characters).
const std::string kLongDictation = kParagraph + kParagraph + kParagraph + kParagraph + kParagraph;
const std::string kLongRunOn = kRunOn + kRunOn + kRunOn + kRunOn;

void BM_Short(benchmark::State &state) { normalizeText(state, kShort); }
void BM_Sentence(benchmark::State &state) { normalizeText(state, kSentence); }
void BM_LongSentence(benchmark::State &state) { normalizeText(state, kLongSentence); }
void BM_RunOnSentence(benchmark::State &state) { normalizeText(state, kRunOn); }
void BM_Paragraph(benchmark::State &state) { normalizeText(state, kParagraph); }

void BM_LongDictation(benchmark::State &state) { normalizeText(state, kLongDictation); }
void BM_LongRunOn(benchmark::State &state) { normalizeText(state, kLongRunOn); }

// What stays on the main thread: spacing and the default replacement rules.
void BM_SpacerLongDictation(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CJKAsciiSpacer::apply(kLongDictation));
}

void BM_DefaultRulesLongDictation(benchmark::State &state)
{
    const TextReplacementEngine engine(TextReplacementEngine::defaultPunctuationDSL());
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.apply(kLongDictation));
}

void BM_FirstUseLoadsTheTransducers(benchmark::State &state)
{
    // Alternating between two folders holding the same files forces a reload
    // on every call: the cost a dictation pays once per process.
    const std::string dir = QUILLO_ITN_BUILD_DIR;
    const ITNAssetSearch a{[&](const std::string &) -> std::optional<std::string> { return dir; }, {}};
    const ITNAssetSearch b{[&](const std::string &) -> std::optional<std::string> { return dir + "/."; }, {}};
    bool flip = false;
    for (auto _ : state) {
        auto result = ITNNormalizer::normalize("一", std::nullopt, flip ? a : b);
        benchmark::DoNotOptimize(result);
        flip = !flip;
    }
}

} // namespace

BENCHMARK(BM_Short)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sentence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongSentence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunOnSentence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paragraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongDictation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongRunOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpacerLongDictation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultRulesLongDictation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstUseLoadsTheTransducers)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

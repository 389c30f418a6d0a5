// One post-processing run: plan, local ITN, spacing, replacement and trim, with
// its log lines, span data, metrics and the state carried between runs. The
// normaliser is a stand-in that moves a manual clock, except where the real
// transducers run.
#include "quillo/postprocessing/ITNAsyncNormalizer.h"
#include "quillo/postprocessing/PostProcessingPipeline.h"
#include "quillo/postprocessing/PostProcessingSettings.h"

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <map>

using namespace quillo;
using namespace quillo::postprocessing;
using namespace quillo::domain;
using namespace std::chrono_literals;

namespace {

// Holds the latest value per key. The fixture passes the same span to each environment it builds,
// so values from an earlier run stay until a test clears `data`.
class RecordingSpan final : public TraceSpan {
public:
    void setData(std::string_view key, SpanValue value) override { data[std::string(key)] = std::move(value); }
    std::map<std::string, SpanValue> data;
};

// Keeps counter values but only the names of distributions, in call order, so tests can check
// which timings were sent and in what sequence. Both kinds of call overwrite `lastAttributes`.
class RecordingMetrics final : public MetricsSink {
public:
    bool isEnabled() const override { return enabled; }
    void count(std::string_view key, std::int64_t value, const MetricAttributes &attributes) override
    {
        counts.emplace_back(std::string(key), value);
        lastAttributes = attributes;
    }
    void distributionMs(std::string_view key, double, const MetricAttributes &attributes) override
    {
        distributions.emplace_back(key);
        lastAttributes = attributes;
    }
    bool enabled = true;
    std::vector<std::pair<std::string, std::int64_t>> counts;
    std::vector<std::string> distributions;
    MetricAttributes lastAttributes;
};

class PipelineTest : public ::testing::Test {
protected:
    // The result points into the fixture and its lambdas capture `this`, so it must not outlive
    // the test. Several environments built in one test share the same log, clock, span and
    // metrics.
    PostProcessingEnvironment environment(bool withSpan = true)
    {
        PostProcessingEnvironment env;
        env.log = [this](std::string_view line) { lines.emplace_back(line); };
        env.clock = &clock;
        env.span = withSpan ? &span : nullptr;
        env.metrics = &metrics;
        env.hasAssets = [this] { return assetsPresent; };
        return env;
    }

    // A normaliser that takes `cost` on the manual clock and answers `status`.
    ITNNormalize normalizer(ITNStatus status, std::string text = "", async::Duration cost = 0ms)
    {
        // The strings are captured by value because the lambda outlives this function's
        // parameters. The input is recorded before the clock moves, so `seenByITN` shows the text
        // as the pipeline passed it, after any pre-stripping.
        return [this, status, text, cost](std::string_view input, const std::optional<std::string> &) {
            seenByITN.emplace_back(input);
            clock.advance(cost);
            ITNNormalizationResult result;
            result.status = status;
            // `text` counts only for `applied`; any other status echoes the input, which may
            // already have lost its spaces.
            result.text = status == ITNStatus::applied ? text : std::string(input);
            if (status == ITNStatus::applied) {
                // Fixed numbers, unrelated to the actual text. A test that sees chars_in=3 for a
                // four-character input is reading these, which shows that the pipeline forwards
                // the diagnostics instead of recounting.
                ITNDiagnostics d;
                d.inputChars = 3;
                d.outputChars = 2;
                d.segmentTotal = 1;
                d.segmentNormalized = 1;
                result.diagnostics = d;
            }
            return result;
        };
    }

    // The install state is ready, so `hasAssets` is not consulted unless a test changes it. The
    // engine is built only when `replace` is true; with it false the rule text is still set but
    // the engine pointer stays null.
    static PostProcessingPipelineConfig config(bool itn = true, bool replace = false, std::string dsl = "")
    {
        PostProcessingPipelineConfig c;
        c.itnInstallState = ITNInstallState::ready();
        c.itnEnabled = itn;
        c.textReplacementEnabled = replace;
        c.textReplacementDSL = dsl;
        if (replace)
            c.textReplacementEngine = std::make_shared<const TextReplacementEngine>(dsl);
        return c;
    }

    static PostProcessingPipelineInput input(std::string text)
    {
        PostProcessingPipelineInput in;
        in.text = std::move(text);
        return in;
    }

    // Matches from the start of a line, so a test can leave out the tail but must include any
    // trace prefix. Lines pile up over the runs of a test until it clears them.
    bool logged(std::string_view prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.starts_with(prefix); });
    }
    std::size_t countLines(std::string_view prefix) const
    {
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.starts_with(prefix); }));
    }

    async::ManualClock clock;
    RecordingSpan span;
    RecordingMetrics metrics;
    bool assetsPresent = true;
    std::vector<std::string> lines;
    std::vector<std::string> seenByITN;
};

// The text is 6 characters, 4 once its two spaces are stripped, still 4 after the normaliser, and
// 6 again after spacing; the replacement swaps one character for another. Counts are in
// characters, not UTF-8 bytes.
TEST_F(PipelineTest, LogLinesOfATypicalRunInOrder)
{
    auto env = environment();
    env.trace = core::InferenceTrace({"ptt:7 generation:2", "local-mlx"});
    auto in = input("买了 3 个");
    in.language = "zh";
    // ITN was requested from the provider but is not among the applied processing, so the plan is
    // providerThenLocal and the local normaliser runs.
    in.requestedProcessing = AppliedProcessing{AppliedProcessing::itn};
    const auto out = PostProcessingPipeline::run(in, config(true, true, "个 -> 只"), {}, env,
                                                 normalizer(ITNStatus::applied, "买了3个", 5ms));
    EXPECT_EQ(out.output, "买了 3 只");
    // The second trace part is printed before the first. The [ITN-DIAG] line in the list below
    // carries no such prefix.
    const std::string p = "[DIAG] [local-mlx] [ptt:7 generation:2] ";
    // The whole list is compared, so an added, dropped or reordered line fails the test. Only the
    // normaliser moves the clock, by 5 ms, which is why both the ITN and total times read 5.00 and
    // the other stages 0.00.
    const std::vector<std::string> expected = {
        p + "postprocess.start in_chars=6 requested_processing=AppliedProcessing(rawValue: 1) "
            "applied_processing=AppliedProcessing(rawValue: 0)",
        p + "postprocess.plan policy=providerThenLocal should_run_local_itn=1 local_itn_ready=1",
        p + "postprocess.itn.start chars=6 lang=zh",
        p + "postprocess.itn.pre_strip.applied in_chars=6 out_chars=4",
        p + "postprocess.itn.end ms=5.00 status=applied",
        "[ITN-DIAG] ms=5.00 native_ms=0.00 compile_ms=0.00 tagger_ms=0.00 project_ms=0.00 verbalizer_ms=0.00 "
        "print_ms=0.00 seg_total=1 seg_norm=1 seg_fail=0 chars_in=3 chars_out=2",
        p + "postprocess.spacer.start",
        p + "postprocess.spacer.end ms=0.00 out_chars=6",
        p + "postprocess.replace.prepare enabled=1 dsl_chars=6",
        p + "postprocess.replace.start",
        p + "postprocess.end total_ms=5.00 replace_enabled=1 replace_ms=0.00 out_chars=6",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(seenByITN, (std::vector<std::string>{"买了3个"}));
    // The context holds the text at each step: input, after ITN, after spacing, after replacement,
    // and final. The last two are equal here because there is nothing to trim.
    EXPECT_EQ(out.context, (PostProcessingStageContext{"买了 3 个", "买了3个", "买了 3 个", "买了 3 只", "买了 3 只"}));
}

TEST_F(PipelineTest, ITNSwitchedOffOrForbidden)
{
    // Each pass closes just one of two gates. With `forbid` false the config turns ITN off while
    // the input allows it; with `forbid` true the config turns it on and the input refuses it.
    // Both must give the same plan, output and log.
    for (const bool forbid : {false, true}) {
        lines.clear();
        auto c = config(/*itn=*/forbid);
        // Without this flag a run that takes 0 ms would not write the [PERF] line expected below.
        c.debugTraceEnabled = true;
        auto in = input("一百");
        in.allowITN = !forbid;
        const auto out = PostProcessingPipeline::run(in, c, {true, std::nullopt}, environment(),
                                                     normalizer(ITNStatus::applied, "100"));
        EXPECT_EQ(out.output, "一百");
        EXPECT_TRUE(out.state.itnMissingLogged) << "kept unless the provider applied ITN";
        EXPECT_FALSE(out.context.itnOutputText);
        EXPECT_TRUE(seenByITN.empty());
        EXPECT_TRUE(logged("[DIAG] postprocess.plan policy=off should_run_local_itn=0 local_itn_ready=1"));
        // A skipped ITN stores an integer zero, while one that ran stores a double. `std::get`
        // throws when the alternative is wrong, so the type is part of what is checked.
        EXPECT_EQ(std::get<std::int64_t>(span.data.at("itn.ms")), 0);
        EXPECT_EQ(std::get<std::string>(span.data.at("itn.status")), "skippedLanguage");
        EXPECT_TRUE(logged("[PERF] postprocess total_ms=0.00 itn_ready_ms=0.00 itn_policy=off itn_status=skippedLanguage "
                           "itn_ms=0.00 spacer_ms=0.00 replace_enabled=0 in_chars=2 out_chars=2"));
    }
}

// The missing-assets flag starts as true and is cleared although the local normaliser is never
// called: ITN applied by the provider is enough to reset it.
TEST_F(PipelineTest, ProviderAppliedITNWinsAndClearsTheMissingFlag)
{
    auto in = input("100");
    in.appliedProcessing = AppliedProcessing{AppliedProcessing::itn};
    const auto out = PostProcessingPipeline::run(in, config(), {true, std::nullopt}, environment(),
                                                 normalizer(ITNStatus::applied, "x"));
    EXPECT_TRUE(logged("[DIAG] postprocess.plan policy=providerOnly should_run_local_itn=0"));
    EXPECT_TRUE(seenByITN.empty());
    EXPECT_FALSE(out.state.itnMissingLogged);
}

// The counter in `hasAssets` shows when the check happens: 0 calls for a ready state, then one for
// each run with an unknown state. The answer is not kept from one run to the next.
TEST_F(PipelineTest, ReadinessIsCheckedOnlyWhenTheInstallStateIsNotReady)
{
    int checks = 0;
    auto env = environment();
    env.hasAssets = [&] {
        ++checks;
        return false;
    };
    auto c = config();
    PostProcessingPipeline::run(input("一"), c, {}, env, normalizer(ITNStatus::applied, "1"));
    EXPECT_EQ(checks, 0);
    // The first run did call the normaliser; clearing here lets the final check cover only the two
    // runs that are not ready.
    seenByITN.clear();
    c.itnInstallState = ITNInstallState::unknown();
    c.itnEnabled = false; // checked even when ITN is off
    PostProcessingPipeline::run(input("一"), c, {}, env, normalizer(ITNStatus::applied, "1"));
    EXPECT_EQ(checks, 1);
    c.itnEnabled = true;
    PostProcessingPipeline::run(input("一"), c, {}, env, normalizer(ITNStatus::applied, "1"));
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(seenByITN.empty()) << "not ready: no local ITN";
    EXPECT_TRUE(logged("[DIAG] postprocess.plan policy=off should_run_local_itn=0 local_itn_ready=0"));
}

// The flag in the state silences the hint after its first appearance. Missing, missing, failed,
// missing gives one hint; after an applied run clears the flag, the next miss gives the second.
TEST_F(PipelineTest, MissingAssetsHintOncePerRunOfMisses)
{
    const std::string hint =
        "ITN: missing assets (run 'cmake --build build --target QuilloItnAssetFiles' then reinstall, so they reach the "
        "installation's share folder)";
    PostProcessingPipelineState state;
    const auto runWith = [&](ITNStatus status) {
        // Feeding the returned state into the next run is what carries the flag along. Starting
        // each run from an empty state would log the hint on every miss.
        state = PostProcessingPipeline::run(input("一"), config(), state, environment(), normalizer(status, "1")).state;
    };
    runWith(ITNStatus::missingAssets);
    runWith(ITNStatus::missingAssets);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hint), 1);
    EXPECT_TRUE(state.itnMissingLogged);
    runWith(ITNStatus::failed); // keeps the flag
    runWith(ITNStatus::missingAssets);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hint), 1);
    runWith(ITNStatus::applied);
    EXPECT_FALSE(state.itnMissingLogged);
    runWith(ITNStatus::missingAssets);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hint), 2);
    EXPECT_EQ(countLines("ITN: normalization failed (falling back to raw text)"), 1u);
}

TEST_F(PipelineTest, FailedITNKeepsTheRecognisedSpacesThenSpacingRuns)
{
    const auto out = PostProcessingPipeline::run(input("花了 25 块"), config(), {}, environment(),
                                                 normalizer(ITNStatus::failed));
    // The normaliser gets the text without spaces and, on failure, echoes it that way. The context
    // below still holds the spaced original, so the pipeline falls back to the recognised text and
    // not to the text in the failed result.
    EXPECT_EQ(seenByITN, (std::vector<std::string>{"花了25块"}));
    EXPECT_EQ(out.context.itnOutputText, "花了 25 块");
    EXPECT_EQ(out.output, "花了 25 块");
    EXPECT_TRUE(logged("[DIAG] postprocess.itn.end ms=0.00 status=failed"));
    EXPECT_FALSE(logged("[ITN-DIAG]"));
}

// `name` becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct TrimCase {
    const char *name;
    const char *text;
    const char *expected;
};

class TrimTest : public PipelineTest, public ::testing::WithParamInterface<TrimCase> {};
TEST_P(TrimTest, Trim)
{
    const auto out = PostProcessingPipeline::run(input(GetParam().text), config(false), {}, environment());
    EXPECT_EQ(out.output, GetParam().expected);
    // The replacement stage's text still has its outer whitespace, which places the trim after
    // replacement: only the final output changes.
    EXPECT_EQ(out.context.replacementOutputText, GetParam().text);
    // The trim line must appear exactly when the text changes. One side is made a `std::string`
    // because comparing two `const char *` would compare addresses.
    EXPECT_EQ(logged("[DIAG] postprocess.ascii_trim.applied"), std::string(GetParam().text) != GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"ascii_words_trailing_space", "hello world ", "hello world"},
                      TrimCase{"ascii_leading_newline_and_tab", "\n\tok.", "ok."},
                      TrimCase{"chinese_keeps_both_spaces", " 你好 ", " 你好 "},
                      TrimCase{"punctuation_only_not_trimmed", " ... ", " ... "},
                      TrimCase{"inner_spaces_only", "a b", "a b"},
                      TrimCase{"nbsp_is_whitespace", "\u00A0abc", "abc"},
                      TrimCase{"accented_letter_is_not_ascii", " café ", " café "},
                      TrimCase{"empty", "", ""}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(PipelineTest, ParseErrorsLoggedOncePerRuleText)
{
    const std::string bad = "ok -> fine\nbroken\n -> x";
    const std::string message =
        "TextReplacement: parse errors (2) L2: Expected '<from> -> <to>' or 're:<pattern> -> <replacement>'. | "
        "L3: Missing left-hand side.";
    PostProcessingPipelineState state;
    for (int i = 0; i < 3; ++i)
        state = PostProcessingPipeline::run(input("ok"), config(false, true, bad), state, environment()).state;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1);
    // The key is built from the raw rule text, and a message is logged only when the key differs
    // from the one in the state.
    EXPECT_EQ(state.lastLoggedTextReplacementKey, "enabled:true|dsl:" + bad);

    // Clean rules keep the key, so the old text does not log again.
    state = PostProcessingPipeline::run(input("ok"), config(false, true, "a -> b"), state, environment()).state;
    EXPECT_EQ(state.lastLoggedTextReplacementKey, "enabled:true|dsl:" + bad);
    state = PostProcessingPipeline::run(input("ok"), config(false, true, bad), state, environment()).state;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1);

    // One more newline adds no error, yet it changes the key, so the same two errors are reported
    // again.
    state = PostProcessingPipeline::run(input("ok"), config(false, true, bad + "\n"), state, environment()).state;
    EXPECT_EQ(countLines("TextReplacement: parse errors (2)"), 2u);
}

TEST_F(PipelineTest, ReplacementOffOrWithoutAnEngine)
{
    // The rule text would turn "a" into "b", but replacement is off. Spacing still runs and
    // separates the letter from the Chinese character.
    auto c = config(false, false, "a -> b");
    c.debugTraceEnabled = true;
    auto out = PostProcessingPipeline::run(input("a中"), c, {}, environment());
    EXPECT_EQ(out.output, "a 中");
    EXPECT_EQ(out.context.replacementOutputText, out.context.spacerOutputText);
    EXPECT_FALSE(logged("[DIAG] postprocess.replace.start"));
    EXPECT_TRUE(logged("[DIAG] postprocess.replace.prepare enabled=0 dsl_chars=6"));
    // With replacement off its timing is left out altogether, not stored as zero the way a skipped
    // ITN is.
    EXPECT_FALSE(span.data.contains("replace.ms"));
    // The debug trace flag set above makes the [PERF] line appear too, so this loop covers it as
    // well as the end line.
    for (const auto &line : lines)
        EXPECT_EQ(line.find("replace_ms="), std::string::npos) << line;
    EXPECT_EQ(std::count(metrics.distributions.begin(), metrics.distributions.end(), "quillo.postprocess.replace.ms"), 0);

    // Enabled but no engine: no replacement and no parse-error message.
    c.textReplacementEnabled = true;
    // `c` was built with replacement off, so its engine is still null after the switch is turned
    // on. The output "a" shows that the rule text alone does nothing.
    lines.clear();
    out = PostProcessingPipeline::run(input("a"), c, {}, environment());
    EXPECT_EQ(out.output, "a");
    EXPECT_FALSE(logged("[DIAG] postprocess.replace.start"));
}

TEST_F(PipelineTest, PerformanceLineFromFourHundredMilliseconds)
{
    // 399.99 ms is the largest value below the limit that shows at two decimals. The checks on
    // this run must come before the next one, because the log is not cleared in between.
    PostProcessingPipeline::run(input("一"), config(), {}, environment(), normalizer(ITNStatus::applied, "1", 399990us));
    EXPECT_FALSE(logged("[PERF]"));
    EXPECT_TRUE(logged("[DIAG] postprocess.end total_ms=399.99"));
    // Exactly 400 ms is enough: the limit is inclusive and needs no debug trace flag.
    PostProcessingPipeline::run(input("一"), config(), {}, environment(), normalizer(ITNStatus::applied, "1", 400ms));
    EXPECT_TRUE(logged("[PERF] postprocess total_ms=400.00 itn_ready_ms=0.00 itn_policy=localOnly itn_status=applied "
                       "itn_ms=400.00 spacer_ms=0.00 replace_enabled=0 in_chars=1 out_chars=1"));
}

TEST_F(PipelineTest, SpanDataAndMetrics)
{
    const auto out = PostProcessingPipeline::run(input("一"), config(true, true, "1 -> one"), {}, environment(),
                                                 normalizer(ITNStatus::applied, "1", 2ms));
    EXPECT_EQ(out.output, "one");
    EXPECT_EQ(std::get<double>(span.data.at("itn.ms")), 2.0);
    EXPECT_EQ(std::get<double>(span.data.at("total.ms")), 2.0);
    EXPECT_EQ(std::get<std::string>(span.data.at("itn.policy")), "localOnly");
    EXPECT_EQ(std::get<std::string>(span.data.at("itn.status")), "applied");
    EXPECT_EQ(std::get<bool>(span.data.at("itn.pre_strip.changed")), false);
    EXPECT_EQ(std::get<double>(span.data.at("itn.compute_ms")), 2.0);
    EXPECT_EQ(std::get<std::int64_t>(span.data.at("itn.segment_total")), 1);
    EXPECT_EQ(std::get<std::int64_t>(span.data.at("itn.output_chars")), 2);
    EXPECT_EQ(std::get<bool>(span.data.at("replace.enabled")), true);
    EXPECT_TRUE(span.data.contains("replace.ms"));
    EXPECT_TRUE(span.data.contains("spacer.ms"));
    EXPECT_TRUE(span.data.contains("itn.ready_ms"));
    EXPECT_EQ(std::get<std::int64_t>(span.data.at("text.output_chars")), 3);

    EXPECT_EQ(metrics.counts, (std::vector<std::pair<std::string, std::int64_t>>{{"quillo.postprocess.count", 1}}));
    // Compared as an ordered list: the total comes first, and the ITN and replacement timings come
    // last because they depend on the stage having run.
    EXPECT_EQ(metrics.distributions,
              (std::vector<std::string>{"quillo.postprocess.total.ms", "quillo.postprocess.itn_ready.ms",
                                        "quillo.postprocess.spacer.ms", "quillo.postprocess.itn.ms",
                                        "quillo.postprocess.replace.ms"}));
    EXPECT_EQ(metrics.lastAttributes,
              (MetricAttributes{{"itn_policy", "localOnly"}, {"itn_status", "applied"}, {"replace_enabled", "1"}}));

    metrics = RecordingMetrics();
    metrics.enabled = false;
    PostProcessingPipeline::run(input("一"), config(false), {}, environment(), normalizer(ITNStatus::applied, "1"));
    EXPECT_TRUE(metrics.counts.empty());
    // A disabled sink gets no count but still gets distributions: total, readiness and spacing.
    // The other two are absent because ITN and replacement are off in this config.
    EXPECT_EQ(metrics.distributions.size(), 3u);
}

TEST_F(PipelineTest, WithoutASpanEverythingElseIsTheSame)
{
    const auto with = PostProcessingPipeline::run(input("二十 a"), config(true, true, "a -> b"), {}, environment(true),
                                                  normalizer(ITNStatus::applied, "20a"));
    const auto linesWith = lines;
    lines.clear();
    // The first run filled the span; emptying it makes the check below prove that the second run
    // wrote nothing there.
    span.data.clear();
    const auto without = PostProcessingPipeline::run(input("二十 a"), config(true, true, "a -> b"), {}, environment(false),
                                                     normalizer(ITNStatus::applied, "20a"));
    EXPECT_TRUE(span.data.empty());
    EXPECT_EQ(lines, linesWith);
    EXPECT_EQ(without.output, with.output);
}

TEST_F(PipelineTest, EmptyInputGoesThroughEveryStage)
{
    const auto out = PostProcessingPipeline::run(input(""), config(true, true, "a -> b"), {}, environment(),
                                                 normalizer(ITNStatus::skippedLanguage));
    EXPECT_EQ(out.output, "");
    // These are present but empty strings. A skipped stage would leave its optional text unset, as
    // happens when ITN is off, and that would not compare equal.
    EXPECT_EQ(out.context, (PostProcessingStageContext{"", "", "", "", ""}));
    EXPECT_TRUE(logged("[DIAG] postprocess.start in_chars=0"));
    EXPECT_TRUE(logged("[DIAG] postprocess.end total_ms=0.00 replace_enabled=1 replace_ms=0.00 out_chars=0"));
}

TEST_F(PipelineTest, SettingsSnapshotUsesTheCachedEngine)
{
    InMemoryPostProcessingSettings settings;
    auto c = makePostProcessingConfig(settings);
    // Replacement starts switched off, so there is no engine even though the default rule text is
    // already filled in.
    EXPECT_FALSE(c.itnEnabled);
    EXPECT_FALSE(c.textReplacementEngine);
    EXPECT_EQ(c.textReplacementDSL, TextReplacementEngine::defaultPunctuationDSL());
    EXPECT_EQ(c.itnInstallState, ITNInstallState::unknown());
    settings.setTextReplacementEnabled(true);
    const auto engine = makePostProcessingConfig(settings).textReplacementEngine;
    ASSERT_TRUE(engine);
    // Comparing shared pointers compares addresses, so this demands the same engine object and not
    // merely an equal one. Holding `engine` also keeps its address from being reused when the new
    // rules build another one below.
    EXPECT_EQ(makePostProcessingConfig(settings).textReplacementEngine, engine);
    settings.setTextReplacementDSL("x -> y");
    EXPECT_NE(makePostProcessingConfig(settings).textReplacementEngine, engine);
}

// The real transducers on a worker thread, the rest on the main thread.
TEST_F(PipelineTest, AsyncRunNormalisesOffTheMainThreadWithTheRealTransducers)
{
    ::setenv("QUILLO_ITN_DIR", QUILLO_ITN_BUILD_DIR, 1);
    auto c = config(true, true, TextReplacementEngine::defaultPunctuationDSL());
    auto env = environment();
    // The normaliser here does not move the manual clock, so the run uses the system clock and no
    // exact time is checked.
    env.clock = &async::SystemClock::shared();
    env.hasAssets = [] { return ITNNormalizer::hasAssets(); };
    auto in = input("我花了二十五块钱买了 iPhone 壳，打了百分之五十的折扣。");

    // Written on the worker and read only after the run has finished, so the two accesses do not
    // overlap.
    QThread *itnThread = nullptr;
    const auto out = async::runToCompletion(PostProcessingPipeline::runAsync(
        in, c, {}, env, [&itnThread](std::string text, std::optional<std::string> language) -> QCoro::Task<ITNNormalizationResult> {
            // The strings are moved into the task, so the worker owns what it reads.
            auto future = QtConcurrent::run([&itnThread, text = std::move(text), language = std::move(language)] {
                itnThread = QThread::currentThread();
                return ITNNormalizer::normalize(text, language);
            });
            co_return co_await future;
        }));
    EXPECT_TRUE(async::isMainThread());
    EXPECT_NE(itnThread, QThread::currentThread());
    // 二十五 becomes 25 and gains spaces, 百分之五十 becomes 50%, and the default punctuation rules turn
    // the full-width comma and full stop into ASCII ones.
    EXPECT_EQ(out.output, "我花了 25 块钱买了 iPhone 壳,打了 50%的折扣.");
    EXPECT_TRUE(span.data.contains("itn.native_ms"));

    lines.clear();
    // With no normaliser passed, the async and the plain run use their defaults and must both give
    // the same text. QUILLO_ITN_DIR stays set until both are done, since it applies to the whole
    // process.
    const auto viaDefault = async::runToCompletion(PostProcessingPipeline::runAsync(in, c, {}, env));
    EXPECT_EQ(viaDefault.output, out.output);
    const auto sync = PostProcessingPipeline::run(in, c, {}, env);
    EXPECT_EQ(sync.output, out.output);
    ::unsetenv("QUILLO_ITN_DIR");
}

TEST(ITNAsyncNormalizerTest, ReportsScheduleAndComputeTimesAndResumesOnTheMainThread)
{
    // The lookup answers for one variable and reports the rest as unset, so this test finds the
    // assets without changing the process environment.
    const ITNAssetSearch search{[](const std::string &name) -> std::optional<std::string> {
                                    if (name == "QUILLO_ITN_DIR")
                                        return std::string(QUILLO_ITN_BUILD_DIR);
                                    return std::nullopt;
                                },
                                {}};
    const auto result = async::runToCompletion(ITNAsyncNormalizer::normalizeAsync("百分之二十", std::nullopt, search));
    EXPECT_TRUE(async::isMainThread());
    EXPECT_EQ(result.status, ITNStatus::applied);
    EXPECT_EQ(result.text, "20%");
    // ASSERT leaves the test if a time is missing, before the lines below dereference it.
    ASSERT_TRUE(result.scheduleDelayMs);
    ASSERT_TRUE(result.computeMs);
    EXPECT_GE(*result.scheduleDelayMs, 0.0);
    EXPECT_GE(*result.computeMs, 0.0);
}

} // namespace

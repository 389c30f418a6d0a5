// The model's post-processing: settings read at each call, the carried state,
// the child span, metrics, the normalisation on a worker and runs in order.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/domain/ITN/ITNNormalizer.h"

namespace quillo::orchestrator::testing {
namespace {

using postprocessing::PostProcessingPipelineOutput;

// A span of the pass's trace that records its data and its children.
class RecordingSpan final : public core::TranscriptionTraceSpan {
public:
    // The flag separates a pass's span from the children it hands out: children are built with
    // false, so the recorded tree is one level deep.
    explicit RecordingSpan(bool givesChildren = true) : m_givesChildren(givesChildren) {}
    void setData(const std::string &key, core::SpanValue value) override
    {
        // The lock covers data alone; finishes and children are changed without it.
        std::lock_guard lock(m_mutex);
        data[key] = std::move(value);
    }
    void finish() override { ++finishes; }
    std::shared_ptr<core::TranscriptionTraceSpan> startChild(const std::string &childOperation,
                                                             const std::string &childDescription) override
    {
        // A null child stands for a trace that records nothing, which the model has to run with as
        // well.
        if (!m_givesChildren)
            return nullptr;
        auto child = std::make_shared<RecordingSpan>(false);
        child->operation = childOperation;
        child->description = childDescription;
        children.push_back(child);
        return child;
    }

    std::string operation;
    std::string description;
    std::map<std::string, core::SpanValue> data;
    // A count instead of a flag, so that a span finished twice fails a test just as one never
    // finished does.
    int finishes = 0;
    std::vector<std::shared_ptr<RecordingSpan>> children;

private:
    bool m_givesChildren;
    std::mutex m_mutex;
};

// A normaliser the test releases by hand; it records what it was given.
struct GatedNormalizer {
    struct Call {
        std::string text;
        async::OneShotEvent release;
    };
    // Each call is shared between this list and the coroutine waiting on it, so the event stays
    // valid when the vector grows and the test can release it from here.
    std::vector<std::shared_ptr<Call>> calls;
    // Read when a call returns, not when it starts, so a gated call reports the status held at its
    // release.
    domain::ITNStatus status = domain::ITNStatus::applied;
    bool gated = false;

    // The returned function captures this, so the normaliser must outlive the model using it; the
    // tests declare it before the fixture for that reason.
    postprocessing::ITNNormalizeAsync function()
    {
        // The text is taken by value and so lives in the coroutine frame across the wait. The
        // captured pointer is read from the closure, which must therefore last until the call
        // ends.
        return [this](std::string text, std::optional<std::string>) -> QCoro::Task<domain::ITNNormalizationResult> {
            auto call = std::make_shared<Call>(Call{text, {}});
            // Recorded before the wait, so the size of calls shows that a run has reached its
            // normalisation even while it is held there.
            calls.push_back(call);
            if (gated)
                co_await call->release.wait();
            // Only the applied status alters the text: "二十五" comes back as "N(二十五)", while under
            // missingAssets it comes back as it was.
            co_return domain::ITNNormalizationResult{status == domain::ITNStatus::applied ? "N(" + text + ")" : text,
                                                     status, std::nullopt, std::nullopt, std::nullopt};
        };
    }
};

// Keeps a reference to the normaliser inside the options, so the caller's object has to last as
// long as the fixture built from them.
ModelFixtureOptions withNormalizer(GatedNormalizer &normalizer)
{
    ModelFixtureOptions options;
    options.configureModel = [&normalizer](QuilloModel::Options &model) {
        model.itnNormalize = normalizer.function();
        // Assets are reported as present even in the missing-assets tests, so there the status
        // comes from the normaliser's own result.
        model.itnHasAssets = [] { return true; };
    };
    return options;
}

// Runs one pass to its end before returning, which suits tests of a single run; the ordering test
// calls the model directly because it needs two passes open at once.
PostProcessingPipelineOutput run(QuilloModel &model, const std::string &text,
                                 std::optional<std::string> language = std::nullopt, bool allowITN = true,
                                 std::shared_ptr<core::TranscriptionTraceSpan> span = nullptr)
{
    return async::runToCompletion(
        model.postProcessTextWithContext(text, std::move(language), {}, {}, allowITN, std::move(span)));
}

// Counts the lines that contain the part, not its occurrences: a line holding it twice adds one.
std::size_t countOf(const std::vector<std::string> &lines, const std::string &part)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; }));
}

TEST(QuilloModelPostProcessing, ReplacementFollowsTheSettingFromOnePassToTheNext)
{
    ModelFixture f;
    f.settingsStore.setTextReplacementEnabled(true);
    const auto on = run(*f.model, "你好world，再见。");
    EXPECT_NE(on.context.replacementOutputText, on.context.spacerOutputText);
    EXPECT_EQ(on.output, on.context.finalOutputText);

    // The same model is used again without being rebuilt, so a setting cached at construction
    // would fail the checks below.
    f.settingsStore.setTextReplacementEnabled(false);
    const auto off = run(*f.model, "你好world，再见。");
    EXPECT_EQ(off.context.replacementOutputText, off.context.spacerOutputText);
    // The stage before replacement gives the same text in both runs, so the switch acts on the
    // replacement stage alone.
    EXPECT_EQ(off.context.spacerOutputText, on.context.spacerOutputText);
    EXPECT_FALSE(off.context.itnOutputText);
}

TEST(QuilloModelPostProcessing, NormalisationFollowsTheSettingAndTheCaller)
{
    struct Case {
        const char *name;
        bool itnEnabled;
        bool allowITN;
        bool normalised;
    };
    // Setting and caller must both say yes; each of the two refusals is tried with the other
    // condition met.
    for (const auto &c : {Case{"on, allowed", true, true, true}, Case{"on, not allowed", true, false, false},
                          Case{"off, allowed", false, true, false}}) {
        SCOPED_TRACE(c.name);
        GatedNormalizer normalizer;
        // A new fixture and normaliser for each case, so the call count starts at zero and no
        // carried state leaks from one case to the next.
        ModelFixture f(withNormalizer(normalizer));
        f.settingsStore.setITNEnabled(c.itnEnabled);
        const auto out = run(*f.model, "二十五", "zh", c.allowITN);
        // A refused normalisation is never called, as opposed to called with its result dropped.
        EXPECT_EQ(normalizer.calls.size(), c.normalised ? 1u : 0u);
        EXPECT_EQ(out.context.itnOutputText.has_value(), c.normalised);
        EXPECT_EQ(out.output, c.normalised ? "N(二十五)" : "二十五");
    }
}

TEST(QuilloModelPostProcessing, MissingAssetsHintIsLoggedOncePerProcess)
{
    GatedNormalizer normalizer;
    normalizer.status = domain::ITNStatus::missingAssets;
    ModelFixture f(withNormalizer(normalizer));
    f.settingsStore.setITNEnabled(true);
    run(*f.model, "二十五", "zh");
    // The flag sits in the state the model carries from run to run, which is what silences the
    // later runs.
    EXPECT_TRUE(f.model->postProcessingRuntimeState().state.itnMissingLogged);
    run(*f.model, "三十", "zh");
    // The compose finish's run (no language) does not repeat it either.
    run(*f.model, "四十", std::nullopt);
    // Only the log line is held back: the normaliser is still asked in all three runs.
    EXPECT_EQ(normalizer.calls.size(), 3u);
    EXPECT_EQ(countOf(f.messages(), "ITN: missing assets"), 1u);
}

TEST(QuilloModelPostProcessing, RulesParseErrorIsLoggedOncePerRulesText)
{
    ModelFixture f;
    f.settingsStore.setTextReplacementEnabled(true);
    // The second line has no arrow, which makes the text fail to parse as rules.
    const std::string bad = "a -> b\nnot a rule";
    f.settingsStore.setTextReplacementDSL(bad);
    run(*f.model, "one");
    run(*f.model, "two");
    // The key joins the switch and the whole rules text, so a change to the rules gives a new key
    // and a new report, while the second run with the same text matches the stored key and stays
    // silent.
    EXPECT_EQ(f.model->postProcessingRuntimeState().state.lastLoggedTextReplacementKey, "enabled:true|dsl:" + bad);
    EXPECT_EQ(countOf(f.messages(), "TextReplacement: parse errors"), 1u);
    // Another bad text is reported once more.
    f.settingsStore.setTextReplacementDSL(bad + "\nstill not");
    run(*f.model, "three");
    EXPECT_EQ(countOf(f.messages(), "TextReplacement: parse errors"), 2u);
}

TEST(QuilloModelPostProcessing, ChildSpanCarriesTheRunAndIsFinished)
{
    GatedNormalizer normalizer;
    ModelFixture f(withNormalizer(normalizer));
    f.settingsStore.setITNEnabled(true);
    auto pass = std::make_shared<RecordingSpan>();
    run(*f.model, "二十五", "zh", true, pass);
    ASSERT_EQ(pass->children.size(), 1u);
    const auto &child = *pass->children.front();
    EXPECT_EQ(child.operation, "quillo.postprocess");
    EXPECT_EQ(child.description, "itn + spacing + replacements");
    // Counted in characters: the three characters take nine bytes in UTF-8, so a byte length would
    // give 9 here.
    EXPECT_EQ(child.data.at("text.input_chars"), core::SpanValue(std::int64_t{3}));
    EXPECT_EQ(child.data.at("language"), core::SpanValue(std::string("zh")));
    // The pipeline's own data lands on the child, not on the pass.
    EXPECT_TRUE(child.data.contains("itn.policy"));
    EXPECT_FALSE(pass->data.contains("itn.policy"));
    EXPECT_EQ(child.finishes, 1);
    // The pass's span belongs to the caller, who finishes it; the model may finish only the child
    // it started.
    EXPECT_EQ(pass->finishes, 0);
}

TEST(QuilloModelPostProcessing, NoLanguageDatumForAnEmptyLanguageAndNoChildWithoutATrace)
{
    ModelFixture f;
    auto pass = std::make_shared<RecordingSpan>();
    // The language is present but empty here, which differs from nullopt and must still leave out
    // the datum.
    run(*f.model, "hello", std::string(), true, pass);
    ASSERT_EQ(pass->children.size(), 1u);
    EXPECT_FALSE(pass->children.front()->data.contains("language"));

    // A trace that gives no children: the run is the same, nothing is written.
    auto flat = std::make_shared<RecordingSpan>(false);
    const auto out = run(*f.model, "hello", "en", true, flat);
    EXPECT_EQ(out.output, "hello");
    EXPECT_TRUE(flat->data.empty());
    EXPECT_EQ(run(*f.model, "hello", "en").output, "hello");
}

TEST(QuilloModelPostProcessing, MetricsGoToReportingOnlyWhileItRuns)
{
    ModelFixture f;
    run(*f.model, "hello");
    EXPECT_TRUE(f.reporting.metrics.empty());

    // Switched on between two runs of one model, so whether reporting runs has to be checked at
    // each run.
    f.reporting.started = true;
    run(*f.model, "hello");
    const auto count = std::count_if(f.reporting.metrics.begin(), f.reporting.metrics.end(), [](const auto &m) {
        return m.kind == "count" && m.key == "quillo.postprocess.count";
    });
    EXPECT_EQ(count, 1);
    // Matched by key only, as the measured time differs from run to run.
    EXPECT_TRUE(std::any_of(f.reporting.metrics.begin(), f.reporting.metrics.end(),
                            [](const auto &m) { return m.key == "quillo.postprocess.total.ms"; }));
}

TEST(QuilloModelPostProcessing, RunsNeverInterleaveAndTheMainThreadStaysFree)
{
    GatedNormalizer normalizer;
    normalizer.gated = true;
    // This status serves twice: the texts come back unchanged, so the outputs are simply "一" and
    // "二", and each run would log the hint unless it sees the other's state.
    normalizer.status = domain::ITNStatus::missingAssets;
    ModelFixture f(withNormalizer(normalizer));
    f.settingsStore.setITNEnabled(true);

    std::vector<std::string> finished;
    // Neither run is awaited here, so both are open together, and the callbacks record the order
    // in which they end.
    auto first = f.model->postProcessTextWithContext("一", "zh", {}, {}, true, nullptr)
                     .then([&](PostProcessingPipelineOutput out) { finished.push_back(out.output); });
    auto second = f.model->postProcessTextWithContext("二", "zh", {}, {}, true, nullptr)
                      .then([&](PostProcessingPipelineOutput out) { finished.push_back(out.output); });

    // The first run waits for its normalisation; the loop keeps turning and the
    // second run has not started.
    bool loopTurned = false;
    // A queued call runs only when the event loop gets to it, so the flag proves that the waiting
    // run does not block the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { loopTurned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loopTurned && normalizer.calls.size() == 1; }, 5000));
    EXPECT_EQ(normalizer.calls.front()->text, "一");
    EXPECT_EQ(countOf(f.messages(), "postprocess.start"), 1u);

    normalizer.calls.front()->release.set();
    ASSERT_TRUE(QTest::qWaitFor([&] { return normalizer.calls.size() == 2; }, 5000));
    // When the second run reaches its normaliser, the first has already delivered its output; an
    // interleaved run would leave this list empty.
    EXPECT_EQ(finished, std::vector<std::string>{"一"});
    // The second run saw the state the first one wrote back: one hint in all.
    normalizer.calls.back()->release.set();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 5000));
    EXPECT_EQ(finished, (std::vector<std::string>{"一", "二"}));
    EXPECT_EQ(countOf(f.messages(), "ITN: missing assets"), 1u);
}

// The real transducers through the model's default worker.
TEST(QuilloModelPostProcessing, DefaultWorkerNormalisesWithTheRealTransducers)
{
    ::setenv("QUILLO_ITN_DIR", QUILLO_ITN_BUILD_DIR, 1);
    // No normaliser is injected, so the model builds its own path, with the transducer directory
    // taken from the variable set above.
    ModelFixture f;
    f.settingsStore.setITNEnabled(true);
    f.settingsStore.setTextReplacementEnabled(true);
    const auto out = run(*f.model, "我花了二十五块钱。", "zh");
    // The normalisation went to a worker, yet the caller must be back on the main thread when the
    // run is over.
    EXPECT_TRUE(async::isMainThread());
    // Each stage leaves its mark: "二十五" turns into "25", spaces part the digits from the Chinese
    // text, and the full-width stop turns into a plain one.
    EXPECT_EQ(out.output, "我花了 25 块钱.");
    ASSERT_TRUE(out.context.itnOutputText);
}

} // namespace
} // namespace quillo::orchestrator::testing

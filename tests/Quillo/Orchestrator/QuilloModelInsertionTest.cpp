// The model's insertion on a scripted insertion service and the recording HUD:
// one insertion per text and trace, the recent history in a real file, the
// insertion metrics, the span data, the slow-insertion lines and the
// processing display's timing on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/platform/InsertionPipelining.h"

namespace quillo::orchestrator::testing {
namespace {

using namespace std::chrono_literals;
using platform::InsertionDiagnostics;
using platform::InsertionError;
using platform::InsertOutcome;
using InsertResult = Result<InsertOutcome, InsertionError>;

// An insertion service that answers what the test scripts, optionally holding
// each call until the test releases it; it records every text it was given.
class ScriptedInsertion final : public platform::InsertionPipelining {
public:
    // A default step is a success by AX write without diagnostics, which is also the answer to a
    // call that nothing was scripted for.
    struct Step {
        InsertResult result = InsertOutcome::axWrite;
        std::optional<InsertionDiagnostics> diagnostics;
    };

    // Used up from the front, one step per call that reaches the service. A suppressed duplicate
    // takes none, so a step scripted for it would be left for the next real insertion.
    std::deque<Step> script;
    std::vector<std::string> texts;
    bool gated = false;
    // Made anew for each gated call and left in place afterwards, so its presence alone does not
    // prove that a call is being held now.
    std::optional<async::OneShotEvent> release;

    QCoro::Task<InsertResult> insert(std::string text, platform::InsertionTarget) override
    {
        // Recorded before the first suspension, so the size of the list counts calls that have
        // begun, including one still held. startHeld relies on this.
        texts.push_back(text);
        // The step is taken before the wait, so answers follow the order in which calls arrive,
        // not the order in which they are released.
        Step step;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        if (gated) {
            release.emplace();
            // The coroutine waits on its own copy, which shares its state with the member: setting
            // the member wakes this wait, and a later emplace does not destroy the object being
            // awaited.
            auto event = *release;
            co_await event.wait();
        }
        // Published after the wait, so during a held call the diagnostics are still those of the
        // call before. A step without diagnostics clears the earlier ones.
        m_last = step.diagnostics;
        co_return step.result;
    }
    const std::optional<InsertionDiagnostics> &lastDiagnostics() const override { return m_last; }

private:
    std::optional<InsertionDiagnostics> m_last;
};

// A span that records its data, its finishes and its children.
class RecordingSpan final : public core::TranscriptionTraceSpan {
public:
    explicit RecordingSpan(bool givesChildren = true) : m_givesChildren(givesChildren) {}
    // A later value for the same key replaces the earlier one; the tests see the final state of a
    // span.
    void setData(const std::string &key, core::SpanValue value) override { data[key] = std::move(value); }
    void finish() override { ++finishes; }
    std::shared_ptr<core::TranscriptionTraceSpan> startChild(const std::string &childOperation,
                                                             const std::string &childDescription) override
    {
        // Children are created with the flag off, so recording goes one level deep and code asking
        // a child for a child of its own gets null.
        if (!m_givesChildren)
            return nullptr;
        auto child = std::make_shared<RecordingSpan>(false);
        child->operation = childOperation;
        child->description = childDescription;
        // Shared with the caller, so the child can still be inspected after the insertion has
        // dropped its pointer.
        children.push_back(child);
        return child;
    }
    std::string text(const std::string &key) const
    {
        // A missing key and a value of another type both give an empty string, so a mistyped value
        // fails a text comparison instead of throwing.
        auto it = data.find(key);
        return it != data.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second)
                                                                                    : std::string();
    }

    std::string operation;
    std::string description;
    std::map<std::string, core::SpanValue> data;
    int finishes = 0;
    std::vector<std::shared_ptr<RecordingSpan>> children;

private:
    bool m_givesChildren;
};

InsertionDiagnostics diagnosticsOf(double totalMs)
{
    // The paste, verification and context values are fixed and return in the metrics and their
    // attributes. No keyboard duration is set, which lets a test check that an absent phase
    // produces no metric.
    InsertionDiagnostics d;
    d.hasAX = true;
    d.insertionContext = "normal";
    d.pasteInsertMs = 12.5;
    d.verifyTotalMs = 70;
    d.verifyResult = platform::InsertionVerificationResult::unverified;
    d.totalMs = totalMs;
    return d;
}

core::TranscriptionPipelineContext contextOf(const std::string &text)
{
    core::TranscriptionPipelineContext context;
    // The suffix makes the raw text differ from the inserted one: finding "hello raw" in the
    // history file shows that the context was written, not just the text.
    context.rawASRText = text + " raw";
    context.asrLanguage = "en";
    context.finalText = text;
    return context;
}

core::InferenceTrace traceOf(std::uint64_t session, std::uint64_t generation)
{
    // The id carries both numbers: traceOf(7, 3) gives "ptt:7 generation:3", and the second string
    // becomes the "[local-mlx]" tag in the log lines.
    return core::InferenceTrace({core::InferenceTraceContext::makeId(false, session, generation), "local-mlx"});
}

// The service, the folder and the history are declared before the model's fixture, which receives
// pointers to the service and the history. They therefore exist before the model and outlive it;
// changing the member order would break that.
class InsertionTest : public ::testing::Test {
protected:
    InsertionTest()
        : history(history::RecentHistoryStore::Options{historyFolder.path() / "history.jsonl", 50,
                                                        [](const std::string &) {}}),
          fixture(options())
    {
        // Metrics are dropped while reporting has not started, so most checks below depend on this
        // switch.
        fixture.reporting.started = true;
    }

    ModelFixtureOptions options()
    {
        // Runs during construction, before the fixture member exists. It may take the addresses of
        // members declared earlier but must not touch the model.
        ModelFixtureOptions o;
        o.insertion = &insertion;
        o.configureModel = [this](QuilloModel::Options &model) { model.recentHistoryStore = &history; };
        return o;
    }

    void insert(const std::string &text, std::optional<core::InferenceTrace> trace = traceOf(7, 3),
                std::shared_ptr<RecordingSpan> span = nullptr)
    {
        // Returns once the insertion has finished, so callers can check results directly. An
        // absent trace becomes a default one without an id. The default argument is the same trace
        // on each call, so repeating a text with it is a duplicate.
        async::runToCompletion(model().insertTranscriptionAndFinish(text, contextOf(text), std::move(span),
                                                                    trace.value_or(core::InferenceTrace())));
    }

    // Starts an insertion that the gated service holds; returns its end flag.
    std::shared_ptr<bool> startHeld(const std::string &text, core::InferenceTrace trace = traceOf(7, 3))
    {
        insertion.gated = true;
        auto done = std::make_shared<bool>(false);
        // An event from an earlier held call may still be in place, so the wait below also needs
        // the list of texts to grow before it takes this call as held.
        const auto before = insertion.texts.size();
        // The flag is shared with the continuation, which may run after this helper has returned.
        model().insertTranscriptionAndFinish(text, contextOf(text), nullptr, trace).then([done] { *done = true; });
        EXPECT_TRUE(waitUntil([&] { return insertion.texts.size() > before && insertion.release; }));
        return done;
    }
    void releaseHeld(const std::shared_ptr<bool> &done)
    {
        // This is what frees the call. The gate is read when a call enters the service, so
        // lowering it below affects later calls only.
        insertion.release->set();
        EXPECT_TRUE(waitUntil([&] { return *done; }));
        insertion.gated = false;
    }

    std::vector<fakes::RecordingErrorReporting::Metric> metricsNamed(const std::string &key) const
    {
        return fixture.reporting.metricsNamed(key);
    }
    std::size_t hudCalls(const std::string &call) const
    {
        const auto &calls = fixture.recordingHUD.calls();
        // Counts exact matches, so the text includes the arguments, as in
        // "finishProcessingAndHide(180ms)".
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::string historyFile() const
    {
        // Read from disk at each call, so it shows what was written and not what the store holds
        // in memory.
        std::ifstream in(history.fileURL());
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    QuilloModel &model() { return *fixture.model; }

    ScriptedInsertion insertion;
    quillo::testing::TempFolder historyFolder;
    history::RecentHistoryStore history;
    ModelFixture fixture;
};

const std::string kDigestOfHello = "2cf24dba"; // SHA-256("hello"), first 4 bytes

TEST_F(InsertionTest, InsertsOnceRemembersTheTextWithItsContextAndFinishesTheDisplay)
{
    insertion.script.push_back({InsertOutcome::axWrite, diagnosticsOf(40)});
    auto span = std::make_shared<RecordingSpan>();
    // Starts the processing display; without a start there would be nothing for the successful
    // insertion to finish.
    model().showThinkingHUD("ptt-file-stop");
    insert("hello", traceOf(7, 3), span);

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"hello"});
    ASSERT_EQ(history.items().size(), 1u);
    EXPECT_EQ(history.items()[0].text, "hello");
    EXPECT_EQ(history.items()[0].pipelineContext, contextOf("hello"));
    // The file's line carries the context under "ctx".
    EXPECT_NE(historyFile().find("\"ctx\""), std::string::npos);
    EXPECT_NE(historyFile().find("hello raw"), std::string::npos);
    EXPECT_EQ(model().lastTranscription(), "hello");

    EXPECT_EQ(fixture.messagesStartingWith("[INSERT]"),
              std::vector<std::string>{
                  "[INSERT] [local-mlx] [ptt:7 generation:3] success attempt=1 trace=ptt:7 generation:3 outcome=AX write"});
    EXPECT_TRUE(fixture.messagesStartingWith("[PERF]").empty()); // fast, no tracing
    EXPECT_EQ(hudCalls("showThinking"), 1u);
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "finishProcessingAndHide(180ms)");
    EXPECT_FALSE(model().interactionDomain().presentationState.processingHUDStart());

    ASSERT_EQ(span->children.size(), 1u);
    const auto &child = *span->children[0];
    EXPECT_EQ(child.operation, "quillo.insert");
    EXPECT_EQ(child.description, "insert text to focused app");
    // std::get throws if the model stores another type, so this checks the integer type as well as
    // the length of "hello".
    EXPECT_EQ(std::get<std::int64_t>(child.data.at("text.chars")), 5);
    EXPECT_TRUE(std::holds_alternative<double>(child.data.at("insert.seconds")));
    EXPECT_EQ(child.text("outcome"), "success");
    EXPECT_EQ(span->text("outcome"), "success");
    EXPECT_EQ(child.finishes, 1);
    EXPECT_EQ(span->finishes, 0); // the pass's owner finishes its span

    // The outcome comes from the service's result and the verification from the diagnostics, so
    // "success" and "unverified" can stand side by side.
    const std::map<std::string, std::string> attributes{
        {"outcome", "success"}, {"ctx", "normal"}, {"has_ax", "1"}, {"verify", "unverified"}};
    ASSERT_EQ(metricsNamed("quillo.insert.count").size(), 1u);
    EXPECT_EQ(metricsNamed("quillo.insert.count")[0].attributes, attributes);
    EXPECT_EQ(metricsNamed("quillo.insert.ms").size(), 1u);
    EXPECT_EQ(metricsNamed("quillo.insert.last_ms")[0].kind, "gauge");
    EXPECT_EQ(metricsNamed("quillo.insert.paste.ms")[0].value, 12.5);
    EXPECT_EQ(metricsNamed("quillo.insert.verify.ms")[0].value, 70);
    EXPECT_TRUE(metricsNamed("quillo.insert.keyboard.ms").empty()); // no value, no metric
}

TEST_F(InsertionTest, TheSameTextTwiceInOneInteractionIsInsertedOnce)
{
    auto span = std::make_shared<RecordingSpan>();
    model().showThinkingHUD("ptt-file-stop");
    insert("hello");
    // Shown again so that the duplicate has a display to finish too; that gives the two finishing
    // calls counted below.
    model().showThinkingHUD("ptt-file-stop");
    // The span goes to the second call alone, so its data describes the duplicate and nothing of
    // the first insertion.
    insert("hello", traceOf(7, 3), span);

    EXPECT_EQ(insertion.texts.size(), 1u);
    EXPECT_EQ(history.items().size(), 1u);
    // A suppressed call still counts as an attempt, hence the 2 although the service was called
    // once.
    EXPECT_EQ(fixture.messagesStartingWith("[INSERT]").back(),
              "[INSERT] [local-mlx] [ptt:7 generation:3] duplicate suppressed attempt=2 trace=ptt:7 generation:3 digest=" +
                  kDigestOfHello);
    EXPECT_EQ(hudCalls("finishProcessingAndHide(180ms)"), 2u);
    EXPECT_FALSE(model().interactionDomain().presentationState.processingHUDStart());
    ASSERT_EQ(span->children.size(), 1u);
    EXPECT_EQ(span->children[0]->text("outcome"), "duplicate");
    EXPECT_EQ(span->text("outcome"), "duplicate");
    EXPECT_EQ(span->children[0]->finishes, 1);
    // The duplicate's count carries the outcome and no other attribute, since no insertion took
    // place that could supply diagnostics.
    EXPECT_EQ(fixture.reporting.metrics.back(),
              (fakes::RecordingErrorReporting::Metric{"count", "quillo.insert.count", 1, {{"outcome", "duplicate"}}}));

    // The next interaction has its own trace: the text goes in again.
    insert("hello", traceOf(8, 4));
    EXPECT_EQ(insertion.texts.size(), 2u);
}

TEST_F(InsertionTest, WithoutABoundTraceTheKeyIsTheGeneration)
{
    insert("hello", std::nullopt);
    // Neither call has an id, so both fall under "generation:0", and the line has no provider or
    // trace tag in front.
    insert("hello", std::nullopt);
    EXPECT_EQ(insertion.texts.size(), 1u);
    EXPECT_EQ(fixture.messagesStartingWith("[INSERT]").back(),
              "[INSERT] duplicate suppressed attempt=2 trace=generation:0 digest=" + kDigestOfHello);

    // The bump changes the key, so the same text counts as new although the trace is still
    // unbound.
    model().bumpInteractionGeneration();
    insert("hello", std::nullopt);
    EXPECT_EQ(insertion.texts.size(), 2u);
}

TEST_F(InsertionTest, AKeyIsBlockedUntil128NewerKeysWereClaimed)
{
    // The two sides of the limit: with 127 newer keys the first is still remembered and the repeat
    // adds 0 insertions; the 128th pushes it out and the repeat adds 1.
    for (const int others : {127, 128}) {
        SCOPED_TRACE(others);
        // The session number differs per round, so keys claimed in the first round cannot match
        // those of the second.
        const auto trace = traceOf(static_cast<std::uint64_t>(others), 1);
        insert("hello", trace);
        // Each of these texts is distinct and claims a key of its own; a repeated one would be
        // suppressed and leave the count short.
        for (int i = 0; i < others; ++i)
            insert("other " + std::to_string(i), trace);
        const auto before = insertion.texts.size();
        insert("hello", trace);
        EXPECT_EQ(insertion.texts.size() - before, others == 128 ? 1u : 0u);
    }
}

TEST_F(InsertionTest, ASecondCallWhileTheFirstStillInsertsIsADuplicate)
{
    const auto done = startHeld("hello");
    // Leaves the held call waiting but lets another call through at once, so a second insertion
    // would show up as a second text instead of hanging the test.
    insertion.gated = false;
    // Same text and default trace as the held call. The key must therefore be claimed before the
    // service answers, not after it succeeds.
    insert("hello");
    EXPECT_EQ(insertion.texts.size(), 1u);
    releaseHeld(done);
    // Checked again after the release: the end of the first call must not set off the suppressed
    // one.
    EXPECT_EQ(insertion.texts.size(), 1u);
    EXPECT_EQ(history.items().size(), 1u);
}

TEST_F(InsertionTest, AnUnverifiedInsertionStillGoesIntoTheHistoryWithoutACard)
{
    // An unverified result is an error value to the service's caller, yet the text may have
    // arrived, so it is treated unlike other errors: remembered, and the display finished.
    insertion.script.push_back({tl::unexpected(InsertionError::unverified()), diagnosticsOf(250)});
    auto span = std::make_shared<RecordingSpan>();
    model().showThinkingHUD("ptt-file-stop");
    insert("hello", traceOf(7, 3), span);

    ASSERT_EQ(history.items().size(), 1u);
    EXPECT_EQ(history.items()[0].text, "hello");
    // Still the processing phase: a result card would have replaced it.
    EXPECT_EQ(fixture.recordingHUD.state().phase(), hud::DynamicIslandPhase::processing());
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "finishProcessingAndHide(180ms)");
    const auto lines = fixture.messagesStartingWith("[INSERT]");
    // First the failure with its message, then the decision to show no popup.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("failed attempt=1 trace=ptt:7 generation:3 err=Insertion could not be verified (focus may "
                            "be lost)."),
              std::string::npos);
    EXPECT_NE(lines[1].find("unverified attempt=1 trace=ptt:7 generation:3 -> suppress popup"), std::string::npos);
    const auto &child = *span->children.at(0);
    EXPECT_EQ(child.text("outcome"), "unverified");
    EXPECT_EQ(span->text("outcome"), "unverified");
    EXPECT_EQ(child.text("error.message"), "Insertion could not be verified (focus may be lost).");
    EXPECT_EQ(span->text("error.message"), "Insertion could not be verified (focus may be lost).");
    EXPECT_EQ(child.finishes, 1);
    EXPECT_EQ(metricsNamed("quillo.insert.count").at(0).attributes.at("outcome"), "unverified");
    // The manual clock did not move, so the 250 can only come from the diagnostics' total.
    EXPECT_EQ(metricsNamed("quillo.insert.ms").at(0).value, 250);
    EXPECT_TRUE(fixture.messagesStartingWith("[PERF]").empty()); // 250 ms is not slow
}

TEST_F(InsertionTest, AnyOtherErrorShowsTheResultCardAndKeepsTheHistory)
{
    struct Case {
        const char *name;
        std::optional<InsertionDiagnostics> diagnostics;
    };
    for (const auto &c : {Case{"with diagnostics", diagnosticsOf(900)}, Case{"without diagnostics", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture. Without clearing, at(0) and the counts below would pick up
        // entries from the round before.
        fixture.reporting.metrics.clear();
        fixture.recordingHUD.clearCalls();
        fixture.logger.clear();
        insertion.script.push_back({tl::unexpected(InsertionError::failed("no target")), c.diagnostics});
        auto span = std::make_shared<RecordingSpan>();
        model().showThinkingHUD("ptt-file-stop");
        // The text differs per round because the trace does not; with one text the second round
        // would be suppressed as a duplicate and show no error.
        insert(std::string("kept ") + c.name, traceOf(7, 3), span);

        // Unlike an unverified insertion, a failed one adds nothing to the history; the text is
        // offered on the card instead.
        EXPECT_TRUE(history.items().empty());
        EXPECT_EQ(fixture.recordingHUD.state().phase(),
                  hud::DynamicIslandPhase::result(QString::fromStdString(std::string("kept ") + c.name)));
        EXPECT_EQ(hudCalls("finishProcessingAndHide(180ms)"), 0u);
        EXPECT_TRUE(model().interactionDomain().presentationState.processingHUDStart()); // the card replaces it
        EXPECT_EQ(span->children.at(0)->text("outcome"), "error");
        EXPECT_EQ(span->children.at(0)->text("error.message"), "no target");
        EXPECT_EQ(span->children.at(0)->finishes, 1);
        EXPECT_EQ(metricsNamed("quillo.insert.count").at(0).attributes.at("outcome"), "error");
        // The duration comes from the diagnostics only; slow ones are written out.
        EXPECT_EQ(metricsNamed("quillo.insert.ms").size(), c.diagnostics ? 1u : 0u);
        EXPECT_EQ(metricsNamed("quillo.insert.last_ms").size(), c.diagnostics ? 1u : 0u);
        // The clock stands still in both rounds. The 900 ms in the diagnostics are enough for the
        // lines, and without diagnostics nothing marks the insertion as slow.
        EXPECT_EQ(fixture.messagesStartingWith("[PERF]").empty(), !c.diagnostics);
    }
    // Copying from the card puts the text on the clipboard.
    fixture.recordingHUD.state().onCopy().call();
    // The state holds the card of the last round, hence this text.
    EXPECT_EQ(fixture.pasteboard.plainText(), "kept without diagnostics");
}

TEST_F(InsertionTest, SlowInsertionsWriteTheTimingAndTheDiagnosticsLines)
{
    struct Case {
        // Used twice in a round, as the diagnostics' total and as the clock's advance, so both
        // measures of slowness agree.
        std::chrono::milliseconds takes;
        bool written;
    };
    for (const auto &c : {Case{700ms, true}, Case{500ms, false}}) {
        SCOPED_TRACE(c.takes.count());
        fixture.logger.clear();
        auto diagnostics = diagnosticsOf(c.takes.count());
        // Both rounds carry one verification attempt, so the missing trace line at 500 ms is due
        // to the speed and not to missing data.
        diagnostics.verifyAttempts.push_back({});
        insertion.script.push_back({InsertOutcome::pasteboard, diagnostics});
        // The insertion is held so that the clock can move between its start and its end;
        // otherwise it would measure zero.
        const auto done = startHeld("text " + std::to_string(c.takes.count()));
        fixture.clock.advance(c.takes);
        releaseHeld(done);
        const auto perf = fixture.messagesStartingWith("[PERF]");
        const auto trace = fixture.messagesStartingWith("[TRACE] [local-mlx] [ptt:7 generation:3] insert.verify");
        if (c.written) {
            ASSERT_EQ(perf.size(), 2u);
            EXPECT_NE(perf[0].find("insert attempt="), std::string::npos);
            // 700 ms are printed as seconds with three decimals, and "text 700" has 8 characters.
            EXPECT_NE(perf[0].find(" secs=0.700 chars=8"), std::string::npos);
            EXPECT_NE(perf[1].find("insert.phases attempt="), std::string::npos);
            EXPECT_EQ(trace.size(), 1u);
        } else {
            EXPECT_TRUE(perf.empty());
            EXPECT_TRUE(trace.empty());
        }
    }
}

TEST_F(InsertionTest, MetricsAreSentOnlyWhileReportingRuns)
{
    fixture.reporting.started = false;
    insertion.script.push_back({InsertOutcome::axWrite, diagnosticsOf(10)});
    insert("hello");
    // The repeat takes the duplicate path, which sends a count of its own, so both paths are
    // checked for silence.
    insert("hello");
    EXPECT_TRUE(fixture.reporting.metrics.empty());
    EXPECT_EQ(history.items().size(), 1u);
}

TEST_F(InsertionTest, TheProcessingDisplayIsTimedOnTheModelsClock)
{
    model().showThinkingHUD("ptt-file-stop");
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "showThinking");
    EXPECT_EQ(fixture.recordingHUD.state().phase(), hud::DynamicIslandPhase::processing());
    // The insertion itself takes no time on the manual clock, so the visible time is exactly this
    // advance.
    fixture.clock.advance(1500ms);
    insert("hello");
    EXPECT_EQ(fixture.messagesStartingWith("[PERF] hud.processing"),
              std::vector<std::string>{"[PERF] hud.processing finish reason=insert-success visible=1.500s"});

    // Shorter than 1.2 s with tracing off: nothing written.
    model().showThinkingHUD("ptt-file-stop");
    fixture.clock.advance(1100ms);
    // A different text, so the display finishes through a real insertion and the time alone
    // decides that no line is written.
    insert("second");
    EXPECT_EQ(fixture.messagesStartingWith("[PERF] hud.processing").size(), 1u);
    EXPECT_TRUE(fixture.messagesStartingWith("[TRACE] hud.processing ").empty());
}

TEST_F(InsertionTest, WithTracingOnTheShowAndAFinishWithoutStartAreWritten)
{
    // Tracing lifts the minimum duration: the display finishes after 0.000 s here and its line is
    // still expected.
    fixture.settingsStore.setDebugTraceEnabled(true);
    // The frontmost application is named in the "begin" line checked below.
    fixture.runningApplications.frontmostId = "org.gnome.gedit";
    fixture.runningApplications.frontmostPid = 4242;
    model().showThinkingHUD("ptt-streaming-release");
    insert("hello");
    insert("hello"); // the duplicate finds no start any more

    EXPECT_EQ(fixture.messagesStartingWith("[TRACE] hud.processing "),
              (std::vector<std::string>{"[TRACE] hud.processing show reason=ptt-streaming-release",
                                        "[TRACE] hud.processing finish without start reason=insert-duplicate"}));
    EXPECT_EQ(fixture.messagesStartingWith("[PERF] hud.processing finish reason=insert-success visible=0.000s").size(),
              1u);
    const auto begin = fixture.messagesStartingWith("[INSERT] [local-mlx] [ptt:7 generation:3] begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_NE(begin[0].find("begin attempt=1 trace=ptt:7 generation:3 chars=5 digest=" + kDigestOfHello +
                            " app=org.gnome.gedit pid=4242"),
              std::string::npos);
    const auto &tape = model().interactionFlightRecorder();
    EXPECT_FALSE(tape.entries().empty());
    // The flight recorder writes the same event in its own form, with an underscored tag, so the
    // log text cannot be reused as the search string.
    EXPECT_TRUE(std::any_of(tape.entries().begin(), tape.entries().end(), [](const auto &entry) {
        return entry.line.find("hud.processing.finish_without_start reason=insert-duplicate") != std::string::npos;
    }));
}

} // namespace
} // namespace quillo::orchestrator::testing

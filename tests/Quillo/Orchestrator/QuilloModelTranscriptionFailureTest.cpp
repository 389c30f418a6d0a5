// The model's failure handling: the failure table row by row on the HUD and
// the reporting client, the kept partial transcript, the context from the
// provider configuration and the session's failure handler.
#include <gtest/gtest.h>

#include <QTest>

#include "EndFlowBoundary.h"
#include "ModelTestFixture.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/async/MainThread.h"
#include "quillo/hud/DynamicIslandState.h"

namespace quillo::orchestrator::testing {
namespace {

using inference::transcribe::session::SessionRecoveredTranscript;
using Kind = hud::DynamicIslandPhase::Kind;

// Each call draws a fresh random id, so two results differ as providers even though name and
// settings are the same. The tests lean on the name, which is put in front of shown messages as
// "Cloud ASR: ", and on "whisper-x", which has to turn up as the provider model in a captured
// report.
AIProviderConfig cloudProvider()
{
    return {Uuid::random(), "Cloud ASR", ChatCompletionASRProviderConfig{"https://asr.example/v1", "whisper-x", false}};
}

// Stands for recognition on the device: with it the same errors get the "Built-in transcription
// ..." wording instead of the "Transcription server ..." wording that a cloud provider or no
// provider gets.
AIProviderConfig builtinProvider()
{
    return {Uuid::random(), "Built-in", BuiltinProviderConfig{"tiny-model"}};
}

// The configuration is left at its defaults and no model is passed, which makes this the provider
// whose captured report carries a name but no model.
AIProviderConfig volcengineProvider()
{
    return {Uuid::random(), "Volc", VolcengineRealtimeProviderConfig{}};
}

class TranscriptionFailureTest : public ::testing::Test {
protected:
    // Runs the model's handling to its end before returning, so the HUD and the captures can be
    // checked on the next line. Feedback to the reporting client is sent later and needs a wait of
    // its own. Without a sessionID the handling has no session whose kept transcript it could use.
    void handle(core::TranscriptionSessionError error, std::optional<AIProviderConfig> provider,
                std::optional<std::uint64_t> sessionID = std::nullopt)
    {
        async::runToCompletion(fixture.model->handleTranscriptionFailure(std::move(error), std::move(provider), sessionID));
    }
    const hud::DynamicIslandPhase &phase() { return fixture.recordingHUD.state().phase(); }
    const std::vector<std::string> &calls() { return fixture.recordingHUD.calls(); }

    ModelFixture fixture;
};

// Transient messages: shown for 2.2 s, nothing reported.
TEST_F(TranscriptionFailureTest, ExpectedTroubleShowsAShortLivedMessage)
{
    // The provider decides two things in a row: the prefix, which is its name and a colon, and
    // whether the wording speaks of a server or of built-in transcription. With no provider the
    // prefix is dropped and the server wording stays.
    struct Case {
        const char *name;
        InferenceError error;
        std::optional<AIProviderConfig> provider;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"network, cloud", InferenceError::networkError("offline"), cloudProvider(),
         "Cloud ASR: Transcription server unavailable: offline"},
        {"network, on-device", InferenceError::networkError("offline"), builtinProvider(),
         "Built-in: Built-in transcription failed: offline"},
        {"network, no provider", InferenceError::networkError("offline"), std::nullopt,
         "Transcription server unavailable: offline"},
        {"timeout, cloud", InferenceError::timeout(), cloudProvider(),
         "Cloud ASR: Transcription server timed out. Check provider settings."},
        {"timeout, on-device", InferenceError::timeout(), builtinProvider(),
         "Built-in: Built-in transcription timed out."},
        {"no asr text", InferenceError::transcriptionFailed("No ASR text received"), cloudProvider(),
         "Cloud ASR: No transcription received. Please try again."},
    };
    // Reporting has to be on here. Otherwise the empty capture list at the end would only show
    // that reporting was off, not that these errors are kept out of it because of their kind.
    fixture.reporting.started = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list of HUD calls is compared as a whole below, so the calls of the previous row
        // have to go first. A second HUD call within one row would fail it as well.
        fixture.recordingHUD.clearCalls();
        handle(c.error, c.provider);
        EXPECT_EQ(calls(), std::vector<std::string>{"showTransientError(" + c.shown + ", nil)"});
        EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), std::chrono::milliseconds(2200));
    }
    EXPECT_TRUE(fixture.reporting.captures.empty());
}

TEST_F(TranscriptionFailureTest, CancellationsShowAndReportNothing)
{
    fixture.reporting.started = true;
    handle(InferenceError::cancelled(), cloudProvider(), 3);
    // The second form of cancellation: an error of the async layer wrapped in a
    // TranscriptionFailure, where the call above passes an InferenceError. Both have to be
    // recognised, or a user who cancels would see an error card and a report would go out.
    async::runToCompletion(fixture.model->handleTranscriptionFailure(
        inference::transcribe::TranscriptionFailure(async::Error::cancelled()), cloudProvider(), std::nullopt));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(fixture.reporting.captures.empty());
}

// A fault while reporting is off: the plain error card, nothing sent.
TEST_F(TranscriptionFailureTest, FaultWhileReportingIsOffShowsThePlainErrorCard)
{
    // Reporting is not started in this test, and that alone selects Kind::Error. The tests that
    // start it get Kind::ErrorReport for a fault and a capture with it.
    handle(InferenceError::serverError(500, "boom"), cloudProvider());
    EXPECT_EQ(phase().kind(), Kind::Error);
    EXPECT_EQ(phase().title(), "Transcription failed");
    EXPECT_EQ(phase().message(), QString("Cloud ASR: Server error (500): boom"));
    EXPECT_TRUE(fixture.reporting.captures.empty());
    EXPECT_TRUE(fixture.reporting.feedback.empty());
    // No retry, no secondary action; dismissing returns to the mini pill.
    auto &state = fixture.recordingHUD.state();
    EXPECT_FALSE(state.onRetry());
    EXPECT_FALSE(state.onSecondaryAction());
    ASSERT_TRUE(state.onDismiss());
    // Drops the call that showed the card, so the list checked below holds only what the dismissal
    // does.
    fixture.recordingHUD.clearCalls();
    state.onDismiss().call();
    EXPECT_EQ(calls(), std::vector<std::string>{"showMini"});
}

TEST_F(TranscriptionFailureTest, FaultWhileReportingRunsIsReportedWithFeedback)
{
    fixture.reporting.started = true;
    fixture.settingsStore.setReportEmail("  user@example.org \n");
    handle(InferenceError::providerUnavailable("no key"), cloudProvider());
    EXPECT_EQ(phase().kind(), Kind::ErrorReport);
    // The title depends on the error: an unavailable provider has its own, while the server error
    // in the test above falls under "Transcription failed".
    EXPECT_EQ(phase().title(), "Speech recognition unavailable");
    EXPECT_EQ(phase().detail(), "Cloud ASR: no key");

    // An ASSERT and not an EXPECT, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(fixture.reporting.captures.size(), 1u);
    const auto &capture = fixture.reporting.captures.front();
    EXPECT_EQ(capture.category, reporting::ReportCategory::transcription);
    EXPECT_EQ(capture.providerName, "Cloud ASR");
    EXPECT_EQ(capture.providerModel, "whisper-x");
    EXPECT_EQ(capture.logFilePath, fixture.logger.logFilePath());
    EXPECT_EQ(capture.error.domain, "InferenceError");

    // The feedback goes later, on its own turn of the loop.
    EXPECT_TRUE(fixture.reporting.feedback.empty());
    // Turns the event loop for up to five seconds until the feedback is there. The check just
    // before shows that it had not been sent when the handling returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fixture.reporting.feedback.empty(); }, 5000));
    const auto &entry = fixture.reporting.feedback.front();
    EXPECT_EQ(entry.message, "Auto-reported error");
    EXPECT_EQ(entry.email, "user@example.org");
    EXPECT_FALSE(entry.name);
    // Ties the feedback to the event of the one capture made above, so both can be read together
    // on the reporting side.
    EXPECT_EQ(entry.associatedEventId, "event-1");
}

TEST_F(TranscriptionFailureTest, ContextFollowsTheProviderConfiguration)
{
    fixture.reporting.started = true;
    // Only blanks: trimming leaves nothing, which has to count as no address and not as an empty
    // one.
    fixture.settingsStore.setReportEmail("   ");
    // The same error three times, so differences between the captures come from the provider
    // alone. They are captured in call order: index 0 is Volc, 1 is the built-in model and 2 has
    // no provider.
    handle(InferenceError::transcriptionFailed("decoder exploded"), volcengineProvider());
    handle(InferenceError::transcriptionFailed("decoder exploded"), builtinProvider());
    handle(InferenceError::transcriptionFailed("decoder exploded"), std::nullopt);
    ASSERT_EQ(fixture.reporting.captures.size(), 3u);
    EXPECT_EQ(fixture.reporting.captures[0].providerName, "Volc");
    EXPECT_FALSE(fixture.reporting.captures[0].providerModel);
    EXPECT_EQ(fixture.reporting.captures[1].providerModel, "tiny-model");
    EXPECT_FALSE(fixture.reporting.captures[2].providerName);
    // The HUD shows the last of the three failures, the one without a provider, so the detail is
    // the bare error text with no name in front.
    EXPECT_EQ(phase().detail(), "decoder exploded");
    // A blank report address gives feedback without an address.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.reporting.feedback.size() == 3; }, 5000));
    for (const auto &entry : fixture.reporting.feedback)
        EXPECT_FALSE(entry.email);
}

TEST_F(TranscriptionFailureTest, OtherErrorsUseTheirDescription)
{
    // Not an InferenceError, so none of the worded rows applies. The text is built from the
    // error's own description behind the provider prefix and the on-device wording, and only that
    // fixed beginning is compared.
    handle(core::RealtimeAttemptFailure::noAudioFrameSent, builtinProvider());
    EXPECT_EQ(phase().kind(), Kind::Error);
    EXPECT_EQ(phase().title(), "Transcription failed");
    EXPECT_TRUE(phase().message()->startsWith("Built-in: Built-in transcription failed: "));
}

// A kept partial transcript of the session wins over the error.
class RecoveredFailureTest : public TranscriptionFailureTest {
protected:
    // The base class has built the fixture by the time this body runs, so its model, recorder and
    // clock can be handed over. The call also fills in boundary through the pointer.
    RecoveredFailureTest()
    {
        coordinator = EndFlowBoundary::install(fixture.model, fixture.recorder, fixture.clock, &boundary);
    }
    // Presses the hotkey, runs what the press left due on the test clock, and then stores the text
    // under the id of the session that came out of it. The id is returned because the failure
    // handling finds the kept text through it.
    std::uint64_t pressWithTranscript(const std::string &text)
    {
        coordinator->onDown(false);
        fixture.clock.runDue();
        const auto sessionID = coordinator->currentRuntime()->sessionID();
        coordinator->setRecoverableTranscript(SessionRecoveredTranscript{text, "en", text}, sessionID);
        return sessionID;
    }
    std::shared_ptr<EndFlowBoundary> boundary;
    std::shared_ptr<interaction::InteractionCoordinator> coordinator;
};

TEST_F(RecoveredFailureTest, FinalisationTimeoutShowsTheKeptText)
{
    const auto sessionID = pressWithTranscript("hello there");
    fixture.recordingHUD.clearCalls();
    // The session id is what changes the result: the same time-out with no id gives the transient
    // message, as the next test shows. With it, the kept text becomes the last transcription.
    handle(InferenceError::timeout(), cloudProvider(), sessionID);
    EXPECT_EQ(fixture.model->lastTranscription(), "hello there");
    // The text is used up once shown, so a later failure of the same session cannot bring it back
    // a second time.
    EXPECT_FALSE(coordinator->currentRuntime()->recoverableTranscript);
    // Other HUD calls are allowed, since the kept text has to be shown somehow. Only the transient
    // error is ruled out.
    for (const auto &call : calls())
        EXPECT_EQ(call.find("showTransientError"), std::string::npos) << call;
    EXPECT_TRUE(fixture.reporting.captures.empty());
}

TEST_F(RecoveredFailureTest, WithoutTheSessionTheTimeoutMessageShows)
{
    pressWithTranscript("hello there");
    fixture.recordingHUD.clearCalls();
    handle(InferenceError::timeout(), cloudProvider(), std::nullopt);
    EXPECT_EQ(calls(), std::vector<std::string>{
                           "showTransientError(Cloud ASR: Transcription server timed out. Check provider settings., nil)"});
    // A failure that names no session must not touch the text of the one that is running, so it is
    // still there to be recovered.
    EXPECT_TRUE(coordinator->currentRuntime()->recoverableTranscript);
}

TEST_F(RecoveredFailureTest, AGenuineFaultIsNotHiddenByTheKeptText)
{
    const auto sessionID = pressWithTranscript("hello there");
    // A server error is a fault and not expected trouble like a time-out. It takes the HUD
    // although the session id is given and text is kept, and the text stays unused.
    handle(InferenceError::serverError(502, "bad gateway"), cloudProvider(), sessionID);
    EXPECT_EQ(phase().kind(), Kind::Error);
    EXPECT_TRUE(coordinator->currentRuntime()->recoverableTranscript);
}

// The session's handler.
TEST_F(TranscriptionFailureTest, SessionHandlerMarksTheSpanAndHandles)
{
    // Keeps the last value written for each key, which is enough to check the outcome and the
    // message. The span's finish is not examined here.
    struct Span final : core::TranscriptionTraceSpan {
        void setData(const std::string &key, core::SpanValue value) override { data[key] = std::move(value); }
        void finish() override {}
        std::map<std::string, core::SpanValue> data;
    };
    auto span = std::make_shared<Span>();
    auto handler = fixture.model->makeTranscriptionSessionFailureHandler(span, cloudProvider(), std::nullopt, {});
    async::runToCompletion(handler(InferenceError::networkError("offline")));
    EXPECT_EQ(span->data.at("outcome"), core::SpanValue(std::string("error")));
    EXPECT_EQ(span->data.at("error.message"), core::SpanValue(core::describe(
                                                  core::TranscriptionSessionError(InferenceError::networkError("offline")))));
    // Once the span is marked, the handler goes the same way as a direct call of the failure
    // handling, so the text equals the first row of the transient messages.
    EXPECT_EQ(calls(), std::vector<std::string>{"showTransientError(Cloud ASR: Transcription server unavailable: offline, nil)"});
}

TEST_F(TranscriptionFailureTest, InterceptorThatTakesTheFailureLeavesTheHUDAlone)
{
    struct Span final : core::TranscriptionTraceSpan {
        void setData(const std::string &key, core::SpanValue) override { keys.push_back(key); }
        void finish() override {}
        std::vector<std::string> keys;
    };
    // With reporting on, a failure that is handled leaves one capture. The count at the end can
    // therefore tell the pass that was taken over from the one that was not.
    fixture.reporting.started = true;
    for (const bool takesIt : {true, false}) {
        SCOPED_TRACE(takesIt);
        fixture.recordingHUD.clearCalls();
        auto span = std::make_shared<Span>();
        int asked = 0;
        // The lambda is a coroutine that reads its captures from the closure, so the closure must
        // live until the task ends. The handler holds it, and runToCompletion() returns before the
        // handler goes out of scope.
        auto handler = fixture.model->makeTranscriptionSessionFailureHandler(
            span, cloudProvider(), std::nullopt, [&asked, takesIt](core::TranscriptionSessionError) -> QCoro::Task<bool> {
                ++asked;
                co_return takesIt;
            });
        async::runToCompletion(handler(InferenceError::serverError(500, "boom")));
        EXPECT_EQ(asked, 1);
        // The span gets both entries in either case and in this order, so a failure that the
        // interceptor takes still shows up in the trace.
        EXPECT_EQ(span->keys, (std::vector<std::string>{"outcome", "error.message"}));
        EXPECT_EQ(calls().empty(), takesIt);
    }
    EXPECT_EQ(fixture.reporting.captures.size(), 1u);
}

TEST_F(TranscriptionFailureTest, SessionHandlerEndsQuietlyOnceTheModelIsGone)
{
    auto handler = fixture.model->makeTranscriptionSessionFailureHandler(nullptr, cloudProvider(), std::nullopt, {});
    // The handler outlives the model, as it may when a session ends late. It must not own the
    // model, or this reset would not destroy it and the failure would still be handled. The HUD
    // belongs to the fixture and can still be read afterwards.
    fixture.model.reset();
    async::runToCompletion(handler(InferenceError::serverError(500, "boom")));
    EXPECT_TRUE(calls().empty());
}

} // namespace
} // namespace quillo::orchestrator::testing

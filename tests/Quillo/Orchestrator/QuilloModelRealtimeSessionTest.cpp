// The model as the managed realtime session's host: a streaming push-to-talk
// recognition runs through the managed session as the interaction's
// processing task and hands the interaction back whatever the outcome; the
// host's own answers (the session it works for, the kept transcript, the
// processing task, the pass wrapping, metrics and reports).
#include <gtest/gtest.h>

#include <cmath>

#include "../Inference/Transcribe/Realtime/ManagedRealtimeTestHost.h"
#include "LoopbackReporting.h"
#include "ModelTestFixture.h"
#include "PreflightReadyCloudAccess.h"
#include "QuilloModelRealtimeSessionHost.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/testing/LoopbackWebSocketServer.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::inference::transcribe::realtime::testing::RecordingFactory;
using quillo::inference::transcribe::realtime::testing::ScriptedProvider;
using quillo::inference::transcribe::realtime::testing::TransportScript;
using quillo::inference::transcribe::session::SessionRecoveredTranscript;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::waitUntil;
using Kind = hud::DynamicIslandPhase::Kind;
using PhaseKind = app::PushToTalkPhase::Kind;

// What a press needs besides cloud access to pass the guard.
void grantPermissions(ModelFixture &f)
{
    // The guard checks the microphone, accessibility and input monitoring, so a press in these
    // tests needs the three of them granted. The fixtures call this from their prepare step, so
    // the grants stand before a test presses the key.
    f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    f.permissions.accessibility = true;
    f.permissions.inputMonitoring = true;
}

// The name matters as much as the id: the recording factory looks its makers up by this name, and
// the error card begins with it ("Cloud: Could not connect ..."). The id is what the settings
// store as the chosen transcription provider.
const AIProviderConfig kCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

QByteArray speech(qsizetype size)
{
    // The buffer starts uninitialised because the loop below writes every byte; a size of zero
    // gives an empty array.
    QByteArray data(size, Qt::Uninitialized);
    // Two bytes make one little-endian 16-bit sample: the even byte counts 0 to 255 and starts
    // again, the odd byte is a constant 0x40. The samples therefore run from 0x4000 (16384) to
    // 0x40FF (16639), far from silence, and the ramp makes swapped or lost chunks show up in a
    // byte comparison.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 2 ? 0x40 : (i / 2) % 256); // loud enough to count as speech
    return data;
}

// Wraps the text as a finished recognition result. The scripts hand such a part out when the audio
// ends, and the pass picks it up because isComplete() holds for it.
TranscriptionPart completePart(std::string text)
{
    TranscriptionResult result;
    result.text = std::move(text);
    return TranscriptionPart::complete(std::move(result));
}

// What the push-to-talk pass saw, once per run.
struct RealtimePassRun {
    bool compose = false;
    std::string providerIdentifier;
    // Optional because the insert pass may be called without a session; the compose pass takes a
    // plain number, which converts on the way in.
    std::optional<std::uint64_t> sessionID;
    std::uint64_t generation = 0;
    std::optional<core::InferenceTraceContext> trace;
    // True when the first read of the offered audio gave neither a value nor an error, that is,
    // the stream was already closed when the pass got it.
    bool audioEndedAtOnce = false;
    // The runtime's active tasks as the pass begins, read before its first suspension. It stays
    // empty when the model, the coordinator or the current runtime is gone by then.
    std::vector<std::string> taskKindsAtStart;
    std::vector<std::string> completeTexts;
    std::optional<InferenceError> error;
    // Unset when the recognition succeeded. After a failure it is true if the interceptor took the
    // error over, and false if it declined or if there was no interceptor.
    std::optional<bool> interceptorTookIt;
};

// Reads the offered recogniser to its end like the application's pass: a
// failure goes to the interceptor first and to the model's failure handling
// only when the interceptor leaves it.
QCoro::Task<> runRealtimePass(std::weak_ptr<QuilloModel> weak, std::vector<RealtimePassRun> *runs,
                              core::AudioChunkStream audio, AudioFormat format,
                              std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options,
                              std::uint64_t generation, std::optional<std::uint64_t> sessionID,
                              QuilloModel::TranscriptionFailureInterceptor interceptor, core::InferenceTrace trace,
                              bool compose = false)
{
    // The run is collected locally and published only at the very end, so for the tests a
    // non-empty list means a pass has run to completion and an empty one means none has got there
    // yet.
    RealtimePassRun run;
    run.compose = compose;
    run.providerIdentifier = provider->identifier();
    run.sessionID = sessionID;
    run.generation = generation;
    run.trace = trace.context();
    // The tasks have to be read before the first co_await: once the pass suspends, the session
    // could move on or finish and the list would no longer describe the start. The model is locked
    // only for this statement, so the pass does not keep it alive while it waits.
    if (auto model = weak.lock(); model && model->interactionCoordinator() &&
                                  model->interactionCoordinator()->currentRuntime())
        run.taskKindsAtStart = model->interactionCoordinator()->currentRuntime()->activeTaskKinds();
    // Reading once before transcribing shows what the pass was really given. The live capture goes
    // to the recogniser by the session's own route, so the stream that arrives here is expected to
    // be closed, and consuming one element of it loses nothing.
    auto first = co_await audio.next();
    run.audioEndedAtOnce = !first.hasValue() && !first.isError();
    auto parts = provider->transcribe(std::move(audio), format, options);
    // Reads until the stream ends or fails and keeps both the parts and the error, so text that
    // arrived before a failure is still recorded in completeTexts.
    auto outcome = co_await inference::transcribe::session::testing::readAll(parts);
    for (const auto &part : outcome.parts)
        if (part.isComplete())
            run.completeTexts.push_back(part.completeResult()->text);
    if (outcome.error) {
        run.error = outcome.error;
        // Starts as false so that a missing interceptor counts as a refusal and the error still
        // reaches the model's failure handling below.
        bool taken = false;
        if (interceptor)
            taken = co_await interceptor(core::TranscriptionSessionError(*outcome.error));
        run.interceptorTookIt = taken;
        // Only a refused error goes to the model; passing on one that the interceptor took would
        // handle the same failure twice. The model is locked again here because it may have gone
        // away during the awaits, in which case the error is merely recorded.
        if (!taken)
            if (auto model = weak.lock())
                co_await model->handleTranscriptionFailure(core::TranscriptionSessionError(*outcome.error),
                                                           std::nullopt, sessionID);
    }
    // This must stay the last step. The tests wait for the run to appear and then read its fields,
    // so an earlier push would publish a run without its error or the interceptor's answer.
    runs->push_back(std::move(run));
}

// Drives the model's managed session without a recorder. The usual order is useProvider() to
// script the recogniser, press() to get a runtime, and startStreaming() with that runtime's token;
// the outcome is then read from runs, retained, the provider's transports and the recording HUD.
class RealtimeSessionHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The options keep plain pointers to the factory and the token store. Both are members
        // declared before the fixture, so they exist before it and are destroyed after it.
        ModelFixtureOptions fixtureOptions;
        fixtureOptions.providerFactory = &factory;
        fixtureOptions.cloudTokenStore = &cloudAccess.store;
        fixtureOptions.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kCloud});
            f.settingsStore.setTranscribeProviderId(kCloud.id);
            grantPermissions(f);
        };
        fixture = std::make_unique<ModelFixture>(fixtureOptions);
        QuilloModel::ManagedRealtimePasses passes;
        // The model stores these callbacks, so they hold it weakly; a shared pointer in here would
        // make the model own itself and keep it from being destroyed. The results go through a raw
        // pointer to runs, which TearDown accounts for.
        passes.insert = [weak = std::weak_ptr<QuilloModel>(fixture->model), runs = &runs](
                            core::AudioChunkStream audio, AudioFormat format,
                            std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options, bool,
                            std::uint64_t generation, std::optional<std::uint64_t> sessionID,
                            QuilloModel::TranscriptionFailureInterceptor interceptor, core::InferenceTrace trace) {
            return runRealtimePass(weak, runs, std::move(audio), format, std::move(provider), std::move(options),
                                   generation, sessionID, std::move(interceptor), std::move(trace));
        };
        passes.compose = [weak = std::weak_ptr<QuilloModel>(fixture->model), runs = &runs](
                             core::AudioChunkStream audio, AudioFormat format,
                             std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options, bool,
                             std::uint64_t generation, std::uint64_t sessionID,
                             QuilloModel::TranscriptionFailureInterceptor interceptor, core::InferenceTrace trace) {
            // The final true is the only difference from the insert pass. It marks the run, so a
            // test can tell which of the two callbacks the session's target selected.
            return runRealtimePass(weak, runs, std::move(audio), format, std::move(provider), std::move(options),
                                   generation, sessionID, std::move(interceptor), std::move(trace), true);
        };
        // The recording passes replace the model's own before a test can start a session, so these
        // tests see what a pass receives without inserting text anywhere.
        fixture->model->replaceManagedRealtimePasses(std::move(passes));
    }

    // The fixture goes first, by hand. Members are destroyed in reverse order, which would remove
    // runs before the model, while the passes stored in the model still point to it.
    void TearDown() override { fixture.reset(); }

    // The maker returns the same instance on every call, so the transports and audio a test
    // inspects are the ones the model used, however often it asks for a provider.
    std::shared_ptr<ScriptedProvider> useProvider(TransportScript script)
    {
        auto provider = std::make_shared<ScriptedProvider>("realtime-scripted", std::move(script));
        factory.makers[kCloud.name] = [provider] { return provider; };
        return provider;
    }

    // A key press: the coordinator's runtime for a new push-to-talk session,
    // waiting for the hold threshold (the clock stands still).
    std::shared_ptr<inference::transcribe::session::ActiveSessionRuntime> press()
    {
        // The coordinator does not exist until it is asked for, so a press is also what creates it
        // in these tests. The runtime appears only after events have been processed, hence the
        // wait. It is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        auto &coordinator = fixture->model->ensureInteractionCoordinator();
        coordinator.onDown(false);
        EXPECT_TRUE(waitUntil([&] { return coordinator.currentRuntime() != nullptr; }));
        return coordinator.currentRuntime();
    }

    // Valid only after press(), which creates the coordinator this reads from. Idle is the tests'
    // sign that the interaction has been handed back.
    PhaseKind phase() { return fixture->model->interactionCoordinator()->runtimeSnapshot().phase.kind; }

    // Starts the streaming recognition the coordinator asks for once the
    // capture streams: `chunks` and then the end of the capture, unless
    // `keepCapture` holds it open.
    void startStreaming(std::shared_ptr<core::InferenceProvider> provider, interaction::SessionContinuationToken token,
                        std::vector<QByteArray> chunks, bool keepCapture = false, bool compose = false)
    {
        auto &model = *fixture->model;
        // The buffer is unbounded, so the chunks can be sent and the stream closed before anybody
        // reads; a bounded one could refuse or hold up chunks at this point.
        auto [sender, stream] = async::makeChannel<QByteArray, async::Error>(async::Buffering::unbounded());
        for (auto &chunk : chunks)
            sender.send(std::move(chunk));
        // Keeping a copy of the sender holds the stream open after this function returns. The test
        // that asks for this has to finish the capture itself.
        if (keepCapture)
            capture = sender;
        else
            sender.finish();
        interaction::ManagedRealtimeSessionRequest request;
        request.audioStream = std::move(stream);
        // The supplier is optional and is dereferenced unchecked, so the provider must be one that
        // can stream; a plain provider yields no supplier. The supplier and the policy are both
        // made from the provider before it is moved into the request, since the pointer is empty
        // afterwards.
        request.transportSupplier = *model.makeSessionTransportSupplier(provider);
        request.policy = model.resolveFrozenSessionPolicy(provider);
        request.provider = std::move(provider);
        request.releaseStrategy = app::InteractionReleaseStrategy::stopImmediately;
        // The target decides which pass runs and how the trace id begins: "ptt:" for push-to-talk
        // and "compose:" for compose. Both carry the session id of the token.
        request.target = compose ? interaction::ManagedRealtimeTranscriptionTarget::compose(token.sessionID)
                                 : interaction::ManagedRealtimeTranscriptionTarget::pushToTalk(token.sessionID);
        // Counts how many sessions called their retainer. A session turned away at the start
        // leaves the counter alone, which lets the stale-session test tell one start from two
        // requests.
        request.preRollBridgeRetainer = [this] { ++retained; };
        request.continuation = model.interactionCoordinator();
        request.token = token;
        model.startManagedRealtimeSession(std::move(request));
    }

    static interaction::SessionContinuationToken tokenOf(
        const std::shared_ptr<inference::transcribe::session::ActiveSessionRuntime> &runtime)
    {
        // The session id and the generation travel together because both have to match the
        // coordinator's current runtime before a session may act on it.
        return {runtime->sessionID(), runtime->sessionGeneration};
    }

    // The declaration order is a lifetime rule: the token store and the factory are used by the
    // fixture through pointers and must stay above it.
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    RecordingFactory factory;
    std::unique_ptr<ModelFixture> fixture;
    std::vector<RealtimePassRun> runs;
    // Set only when startStreaming() is told to keep the capture open; empty otherwise.
    std::optional<async::AsyncChannel<QByteArray, async::Error>> capture;
    int retained = 0;
};

// The streaming path.

TEST_F(RealtimeSessionHostTest, AStreamingPushToTalkRunsThroughTheManagedSessionAndFinishesTheInteraction)
{
    TransportScript script;
    // The text is released when the audio ends, so the result also shows that the end of the
    // capture was passed on to the recogniser.
    script.partsOnEndAudio = {completePart("hello world")};
    auto provider = useProvider(script);
    const auto runtime = press();
    const auto token = tokenOf(runtime);
    const auto chunkA = speech(3200);
    const auto chunkB = speech(1600);

    startStreaming(provider, token, {chunkA, chunkB});

    // The idle phase is waited for first because it comes with the hand-back. The counts below
    // would otherwise be read while the session might still be at work.
    ASSERT_TRUE(waitUntil([&] { return phase() == PhaseKind::idle; }));
    EXPECT_EQ(retained, 1);
    ASSERT_EQ(runs.size(), 1u);
    const auto &run = runs.front();
    EXPECT_EQ(run.completeTexts, std::vector<std::string>{"hello world"});
    EXPECT_FALSE(run.error.has_value());
    EXPECT_EQ(run.providerIdentifier, "realtime-scripted");
    EXPECT_EQ(run.sessionID, token.sessionID);
    EXPECT_EQ(run.generation, token.generation);
    ASSERT_TRUE(run.trace.has_value());
    // For session 4 in generation 9 the id reads "ptt:4 generation:9". The session's log lines
    // carry the same text in brackets, which is what the lifecycle check further down searches
    // for.
    EXPECT_EQ(run.trace->id, "ptt:" + std::to_string(token.sessionID) + " generation:" +
                                 std::to_string(token.generation));
    EXPECT_EQ(run.trace->provider, "realtime-scripted");
    // The audio went straight to the transport, so the pass finds its own stream closed instead of
    // hearing the capture a second time.
    EXPECT_TRUE(run.audioEndedAtOnce);
    // The recognition is the interaction's processing task while it runs.
    EXPECT_NE(std::find(run.taskKindsAtStart.begin(), run.taskKindsAtStart.end(), "sessionProcessing"),
              run.taskKindsAtStart.end());
    // The recogniser heard the live capture, in order, once.
    ASSERT_EQ(provider->transports.size(), 1u);
    // Byte equality proves the order too. The longer chunk has 1600 samples and the shorter one
    // 800, both counting from 0. At sample 800 the right order has 800 % 256 = 32 as its low byte,
    // while swapped chunks would begin again at 0 there.
    EXPECT_EQ(provider->receivedAudio(), chunkA + chunkB);
    EXPECT_FALSE(fixture->messagesStartingWith("[DIAG] [realtime-scripted] [ptt:" + std::to_string(token.sessionID) +
                                               " generation:" + std::to_string(token.generation) +
                                               "] session.lifecycle event=finalize_success")
                     .empty());
    EXPECT_NE(fixture->recordingHUD.state().phase().kind(), Kind::Error);
    EXPECT_FALSE(run.compose);
}

TEST_F(RealtimeSessionHostTest, AComposeTargetTakesTheComposePass)
{
    TransportScript script;
    script.partsOnEndAudio = {completePart("rewrite this")};
    auto provider = useProvider(script);
    const auto runtime = press();
    const auto token = tokenOf(runtime);

    // The two flags close the capture at once and choose the compose target.
    startStreaming(provider, token, {speech(3200)}, false, true);

    ASSERT_TRUE(waitUntil([&] { return phase() == PhaseKind::idle; }));
    ASSERT_EQ(runs.size(), 1u);
    const auto &run = runs.front();
    EXPECT_TRUE(run.compose);
    EXPECT_EQ(run.completeTexts, std::vector<std::string>{"rewrite this"});
    EXPECT_EQ(run.sessionID, token.sessionID);
    ASSERT_TRUE(run.trace.has_value());
    EXPECT_EQ(run.trace->id, "compose:" + std::to_string(token.sessionID) + " generation:" +
                                 std::to_string(token.generation));
}

TEST_F(RealtimeSessionHostTest, AFailingProviderWithoutFallbackShowsTheErrorCardAndFinishesTheInteraction)
{
    TransportScript script;
    // The failure comes while connecting, before any text exists, so there is nothing to recover
    // and the session has to end with an error.
    script.connectError = InferenceError::networkError("Connection refused");
    auto provider = useProvider(script);
    const auto runtime = press();

    startStreaming(provider, tokenOf(runtime), {speech(3200)});

    ASSERT_TRUE(waitUntil([&] { return phase() == PhaseKind::idle; }));
    ASSERT_EQ(runs.size(), 1u);
    // The session takes the pass's failure over and reports it once itself.
    EXPECT_EQ(runs.front().interceptorTookIt, true);
    const auto &shown = fixture->recordingHUD.state().phase();
    EXPECT_EQ(shown.kind(), Kind::Error);
    // The card shows the provider's display name and a sentence for the user. The transport's own
    // "Connection refused" does not appear in it.
    EXPECT_EQ(shown.message().value_or(QString()).toStdString(),
              "Cloud: Could not connect to the realtime provider. Please try again.");
    EXPECT_TRUE(fixture->reporting.captures.empty()); // reporting is off
}

TEST_F(RealtimeSessionHostTest, ASessionForAnotherInteractionNeverStarts)
{
    TransportScript script;
    script.partsOnEndAudio = {completePart("too late")};
    auto provider = useProvider(script);
    const auto runtime = press();
    auto stale = tokenOf(runtime);
    // Only the id is changed and the generation still matches, so the refusal has to come from the
    // id alone.
    ++stale.sessionID;

    startStreaming(provider, stale, {speech(3200)});
    // A later session, whose task runs, shows that the stale one had its turn.
    startStreaming(provider, tokenOf(runtime), {speech(3200)});

    // Both requests share one provider, one counter and one list of runs. If the stale one had
    // started, retained, runs or transports would show two entries instead of one.
    ASSERT_TRUE(waitUntil([&] { return phase() == PhaseKind::idle; }));
    EXPECT_EQ(retained, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().sessionID, runtime->sessionID());
    EXPECT_EQ(provider->transports.size(), 1u);
}

TEST_F(RealtimeSessionHostTest, CancellingTheProcessingTaskEndsTheRecognitionQuietly)
{
    TransportScript script;
    // Together with the capture that is kept open below, this leaves the recognition without an
    // end of its own, so the cancellation is the only thing that can finish it.
    script.endEventsOnEndAudio = false;
    auto provider = useProvider(script);
    const auto runtime = press();

    startStreaming(provider, tokenOf(runtime), {speech(3200)}, true);
    // Waiting until audio has arrived makes sure the cancellation meets a recognition in progress
    // and not one that has yet to connect.
    ASSERT_TRUE(waitUntil([&] { return !provider->transports.empty() && !provider->receivedAudio().isEmpty(); }));
    ASSERT_TRUE(runs.empty());

    fixture->model->cancelSessionProcessingTask();

    // A cancelled session still lets its pass run to the end: the pass reads a cancelled error,
    // offers it to the interceptor and records the answer. Only after that is the hand-back
    // checked.
    ASSERT_TRUE(waitUntil([&] { return runs.size() == 1; }));
    ASSERT_TRUE(runs.front().error.has_value());
    EXPECT_EQ(runs.front().error->kind(), InferenceError::Kind::cancelled);
    EXPECT_EQ(runs.front().interceptorTookIt, true);
    ASSERT_TRUE(waitUntil([&] { return phase() == PhaseKind::idle; }));
    EXPECT_NE(fixture->recordingHUD.state().phase().kind(), Kind::Error);
    // Closes the stream held open for this test, after the session has already ended without it.
    capture->finish();
}

// A recorder that streams what the test sends until it stops.
class RealtimeHostStreamingRecorder final : public audio::AudioRecording, public audio::AudioStreamingRecording {
public:
    // Empty until streaming has started, so the tests wait for a value before they send. It is not
    // cleared on stopping and then refers to a finished channel.
    std::optional<audio::PcmChunkSender> sender;
    int streamingStarts = 0;

    bool isRecording() const override { return m_streaming; }
    const audio::AudioTapObserver &tapObserver() const override { return m_tap; }
    void setTapObserver(audio::AudioTapObserver observer) override { m_tap = std::move(observer); }
    const audio::AudioEventObserver &eventObserver() const override { return m_events; }
    void setEventObserver(audio::AudioEventObserver observer) override { m_events = std::move(observer); }
    QCoro::Task<Result<void, audio::AudioRecordingError>> start(audio::AudioRecordingOptions) override
    {
        // Recording to a file is refused here, and so is stop(). A press that left the streaming
        // route would get an error instead of passing unnoticed.
        co_return tl::unexpected(audio::AudioRecordingError::notRecording());
    }
    Result<audio::AudioRecordingResult, audio::AudioRecordingError> stop() override
    {
        return tl::unexpected(audio::AudioRecordingError::notRecording());
    }
    void cancel() override { cancelStreaming(); }
    bool isStreaming() const override { return m_streaming; }
    QCoro::Task<Result<audio::PcmChunkStream, audio::AudioRecordingError>> startStreamingPCM16(
        audio::AudioRecordingOptions) override
    {
        ++streamingStarts;
        m_streaming = true;
        // The caller gets the reading end and the recorder keeps a copy of the sending end, so the
        // test can play the microphone for as long as the stream is open.
        auto [out, stream] = async::makeChannel<QByteArray, async::Error>(async::Buffering::unbounded());
        sender = out;
        co_return std::move(stream);
    }
    Result<void, audio::AudioRecordingError> stopStreaming() override
    {
        // Stopping and cancelling end the stream in the same way, by finishing the sender. Chunks
        // already sent are not taken back, and the call succeeds even when nothing was streaming.
        cancelStreaming();
        return {};
    }
    void cancelStreaming() override
    {
        m_streaming = false;
        // The sender is missing when a cancel comes before the first start, hence the check.
        if (sender)
            sender->finish();
    }

private:
    bool m_streaming = false;
    audio::AudioTapObserver m_tap;
    audio::AudioEventObserver m_events;
};

// Hold, speak, release: the coordinator starts the streaming capture and the
// recognition itself, and the release ends it.
TEST(RealtimeSessionHostPressTest, AHeldPressStreamsThroughTheManagedSessionUntilTheRelease)
{
    // The factory, provider, recorder and cloud access are declared before the fixture because its
    // options point to them; they are destroyed after it.
    RecordingFactory factory;
    TransportScript script;
    script.partsOnEndAudio = {completePart("spoken words")};
    auto provider = std::make_shared<ScriptedProvider>("realtime-scripted", script);
    factory.makers[kCloud.name] = [provider] { return provider; };
    RealtimeHostStreamingRecorder recorder;
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    ModelFixtureOptions options;
    options.providerFactory = &factory;
    options.recorder = &recorder;
    options.cloudTokenStore = &cloudAccess.store;
    options.prepare = [](ModelFixture &f) {
        f.providers.setProviders({kCloud});
        f.settingsStore.setTranscribeProviderId(kCloud.id);
        grantPermissions(f);
    };
    ModelFixture fixture(options);
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    std::vector<RealtimePassRun> runs;
    QuilloModel::ManagedRealtimePasses passes;
    passes.insert = [weak = std::weak_ptr<QuilloModel>(fixture.model), out = &runs](
                        core::AudioChunkStream audio, AudioFormat format,
                        std::shared_ptr<core::InferenceProvider> recogniser, TranscriptionOptions transcription, bool,
                        std::uint64_t generation, std::optional<std::uint64_t> sessionID,
                        QuilloModel::TranscriptionFailureInterceptor interceptor, core::InferenceTrace trace) {
        return runRealtimePass(weak, out, std::move(audio), format, std::move(recogniser), std::move(transcription),
                               generation, sessionID, std::move(interceptor), std::move(trace));
    };
    fixture.model->replaceManagedRealtimePasses(std::move(passes));
    auto &coordinator = fixture.model->ensureInteractionCoordinator();

    coordinator.onDown(false);
    // The clock moves only when told to, so the hold is simulated by stepping one millisecond past
    // the threshold. If the threshold were 200 ms, this would advance by 201 ms.
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    // The transport and the recorder's stream come up separately, so both are awaited before the
    // test speaks.
    ASSERT_TRUE(waitUntil([&] { return !provider->transports.empty() && recorder.sender.has_value(); }));
    // The shared pointer is kept because the session id is compared after the interaction is idle,
    // when the coordinator need not hold this runtime any more.
    const auto runtime = coordinator.currentRuntime();
    ASSERT_NE(runtime, nullptr);
    const auto held = runtime->activeTaskKinds();
    EXPECT_NE(std::find(held.begin(), held.end(), "sessionProcessing"), held.end());
    const auto words = speech(6400);
    recorder.sender->send(words);
    // Waits until the recogniser has the whole chunk. Releasing earlier would leave it open
    // whether the words arrived by streaming or only at the end.
    ASSERT_TRUE(waitUntil([&] { return provider->receivedAudio().size() >= words.size(); }));
    EXPECT_TRUE(runs.empty()); // still held: the recognition waits for the release

    coordinator.onUp();

    ASSERT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle; }));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.front().completeTexts, std::vector<std::string>{"spoken words"});
    EXPECT_EQ(runs.front().sessionID, runtime->sessionID());
    EXPECT_EQ(provider->transports.size(), 1u);
    // The release must end the audio once; a second call would mean that two parts of the session
    // both closed the same transport.
    EXPECT_EQ(provider->transports.front()->endAudioCalls, 1);
}

// The whole dictation on the streaming path: hold, speak, release; the managed
// session's recognition goes through the model's own push-to-talk pass into
// the focused application, the history and the reporting server.
TEST(RealtimeSessionHostPressTest, AHeldPressDictatesThroughTheManagedSessionIntoTheFocusedApplication)
{
    quillo::orchestrator::testing::LoopbackReporting reporting;
    ASSERT_TRUE(reporting.integration->isStarted());
    // This time is static and shared by the tests in one process, so a value left by an earlier
    // test is removed before the dictation.
    core::TranscriptionSession::resetLastSuccessfulInferenceAt();
    RecordingFactory factory;
    TransportScript script;
    script.partsOnEndAudio = {completePart("spoken words")};
    auto provider = std::make_shared<ScriptedProvider>("realtime-scripted", script);
    factory.makers[kCloud.name] = [provider] { return provider; };
    RealtimeHostStreamingRecorder recorder;
    quillo::orchestrator::testing::RecordingInsertion insertion;
    quillo::testing::TempFolder historyFolder;
    // The store writes into the temporary folder, so the folder is declared first and removed
    // last. The callback drops the messages it is given.
    history::RecentHistoryStore history(history::RecentHistoryStore::Options{historyFolder.path() / "history.jsonl",
                                                                             50, [](const std::string &) {}});
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    ModelFixtureOptions options;
    options.providerFactory = &factory;
    options.recorder = &recorder;
    options.insertion = &insertion;
    options.errorReporting = reporting.integration.get();
    options.cloudTokenStore = &cloudAccess.store;
    options.prepare = [](ModelFixture &f) {
        f.providers.setProviders({kCloud});
        f.settingsStore.setTranscribeProviderId(kCloud.id);
        grantPermissions(f);
    };
    options.configureModel = [&history](QuilloModel::Options &model) { model.recentHistoryStore = &history; };
    // No passes are replaced in this test, so the recognised text takes the model's own route to
    // the insertion, the history and the reports.
    ModelFixture fixture(options);
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();

    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    ASSERT_TRUE(waitUntil([&] { return !provider->transports.empty() && recorder.sender.has_value(); }));
    // The id is copied while the key is held, because the coordinator may have no current runtime
    // once the interaction is idle.
    const auto sessionID = coordinator.currentRuntime()->sessionID();
    const auto words = speech(6400);
    recorder.sender->send(words);
    ASSERT_TRUE(waitUntil([&] { return provider->receivedAudio().size() >= words.size(); }));
    EXPECT_TRUE(insertion.texts.empty()); // nothing before the release
    coordinator.onUp();

    // Inserted text alone does not show that the interaction is over, so the idle phase is awaited
    // as well before the history and the last transcription are read.
    ASSERT_TRUE(waitUntil([&] {
        return !insertion.texts.empty() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle;
    }));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"spoken words"});
    EXPECT_EQ(fixture.model->lastTranscription(), "spoken words");
    ASSERT_EQ(history.items().size(), 1u);
    const auto &context = history.items()[0].pipelineContext;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->source, core::TranscriptionPipelineContext::Source::pushToTalk);
    // The raw and the final text are equal because nothing in this setup rewrites what was
    // recognised.
    EXPECT_EQ(context->rawASRText, "spoken words");
    EXPECT_EQ(context->finalText, "spoken words");

    // Metrics are buffered by the client, so they are flushed before the test waits for them to
    // reach the loopback server.
    reporting.integration->client()->flushMetrics();
    std::optional<nlohmann::json> transaction;
    ASSERT_TRUE(waitUntil([&] {
        // The transaction and the metrics arrive separately, so both are fetched again on each
        // poll. The transaction is stored outside the lambda so that the last one fetched can be
        // checked afterwards.
        transaction = reporting.transaction();
        const auto metrics = reporting.metrics();
        return transaction && std::any_of(metrics.begin(), metrics.end(), [](const nlohmann::json &metric) {
                   return metric["name"] == "quillo.asr.infer.count";
               });
    }));
    EXPECT_EQ((*transaction)["transaction"], "PTT Streaming");
    EXPECT_EQ((*transaction)["tags"]["mode"], "streaming");
    EXPECT_EQ((*transaction)["contexts"]["trace"]["data"]["session_id"], sessionID);
    const auto metrics = reporting.metrics();
    const auto count = std::find_if(metrics.begin(), metrics.end(), [](const nlohmann::json &metric) {
        return metric["name"] == "quillo.asr.infer.count";
    });
    ASSERT_NE(count, metrics.end());
    EXPECT_EQ((*count)["attributes"]["mode"]["value"], "streaming");
    EXPECT_EQ((*count)["attributes"]["outcome"]["value"], "success");
}

// The same dictation as the application runs it, on the real panel HUD with
// tracing on: no step of it looks like an anomaly (the snapshot at the key
// going down, the finish while the result's short hold keeps the processing
// look), and every traced line it writes while its session is open carries
// its provider and trace id.
TEST(RealtimeSessionHostPressTest, AWholeDictationWritesNoAnomalyAndTracesItsLines)
{
    RecordingFactory factory;
    TransportScript script;
    script.partsOnEndAudio = {completePart("spoken words")};
    auto provider = std::make_shared<ScriptedProvider>("realtime-scripted", script);
    factory.makers[kCloud.name] = [provider] { return provider; };
    RealtimeHostStreamingRecorder recorder;
    quillo::orchestrator::testing::RecordingInsertion insertion;
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    ModelFixtureOptions options;
    // This makes the fixture use the real panel in place of the recording HUD; fixture.panel is
    // expected to be set only because of it.
    options.panelHUD = true;
    options.providerFactory = &factory;
    options.recorder = &recorder;
    options.insertion = &insertion;
    options.cloudTokenStore = &cloudAccess.store;
    options.prepare = [](ModelFixture &f) {
        f.providers.setProviders({kCloud});
        f.settingsStore.setTranscribeProviderId(kCloud.id);
        f.settingsStore.setDebugTraceEnabled(true);
        grantPermissions(f);
    };
    ModelFixture fixture(options);
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();
    // Lines logged while the model was being built do not belong to the dictation. Their count is
    // taken here and used later as the offset at which the slice of messages begins.
    const auto before = fixture.messages().size();

    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    ASSERT_TRUE(waitUntil([&] { return !provider->transports.empty() && recorder.sender.has_value(); }));
    const auto sessionID = coordinator.currentRuntime()->sessionID();
    const auto words = speech(6400);
    recorder.sender->send(words);
    ASSERT_TRUE(waitUntil([&] { return provider->receivedAudio().size() >= words.size(); }));
    coordinator.onUp();
    ASSERT_TRUE(waitUntil([&] {
        return !insertion.texts.empty() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle;
    }));
    // The result's hold ends and the panel goes back to the pill.
    for (int i = 0; i < 5; ++i) {
        // Five steps of 200 ms make one second of the fixture's clock. Events are drained after
        // each step so that a timer set in reaction to one step can still fire in a later one.
        fixture.clock.advance(std::chrono::milliseconds(200));
        async::drainEvents();
    }
    ASSERT_NE(fixture.panel, nullptr);
    EXPECT_FALSE(fixture.panel->runtimeSnapshot().phase.isCapturePhase());
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"spoken words"});

    const auto all = fixture.messages();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    for (const auto &line : lines)
        EXPECT_EQ(line.find("INTERACTION_ANOMALY"), std::string::npos) << line;
    // The tape is checked besides the log because it keeps its own anomaly field for each event;
    // the tag and the anomaly are printed if one is set.
    for (const auto &event : fixture.reliability.tape().allEvents())
        EXPECT_FALSE(event.anomaly) << event.tag << ": " << event.anomaly.value_or("");

    // While the session is open (its begin up to its finish) the traced lines
    // carry "[realtime-scripted] [ptt:<sid> generation:<n>]".
    const std::string bound = "[realtime-scripted] [ptt:" + std::to_string(sessionID) + " generation:";
    bool open = false;
    std::size_t traced = 0;
    for (const auto &line : lines) {
        // The flag is set before the line is examined, so the opening line is itself checked. The
        // closing line is not, because the loop breaks before it gets to the categories.
        if (line.find("tag=session.begin.ptt") != std::string::npos)
            open = true;
        if (!open)
            continue;
        if (line.find("tag=interaction.finish") != std::string::npos ||
            line.find("tag=session.clear.ptt_if_matching") != std::string::npos)
            break;
        for (const char *category : {"[TRACE] ", "[DIAG] ", "[PERF] "})
            if (line.rfind(category, 0) == 0) {
                ++traced;
                // The provider and trace id must follow the category directly. "[TRACE] " has 8
                // characters, so the text must be found at position 8; after "[DIAG] " or "[PERF]
                // " it is position 7. A line without it gives npos and fails too.
                EXPECT_EQ(line.find(bound), std::string(category).size()) << line;
            }
    }
    // Without these two checks the loop would also pass on a log with no session or no traced line
    // in it.
    EXPECT_TRUE(open);
    EXPECT_GT(traced, 3u);
}

// Silence through a realtime service (a loopback server that hears the
// audio and never returns text): the recognition ends as no speech, which is
// the quiet end (the pill, the "no_speech" outcome), not a failure, and
// nothing is reported or shown as an error.
TEST(RealtimeSessionHostPressTest, SilenceThroughTheRealtimeServiceEndsQuietlyAsNoSpeech)
{
    quillo::testing::LoopbackWebSocketServer server;
    RecordingFactory factory;
    RealtimeHostStreamingRecorder recorder;
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    ModelFixtureOptions options;
    options.providerFactory = &factory;
    options.recorder = &recorder;
    options.cloudTokenStore = &cloudAccess.store;
    options.prepare = [](ModelFixture &f) {
        f.providers.setProviders({kCloud});
        f.settingsStore.setTranscribeProviderId(kCloud.id);
        // The recording reporter keeps metrics and captures only while it counts as started, so
        // without this the outcome check would find nothing and the check for no captures would
        // prove nothing.
        f.reporting.started = true;
        grantPermissions(f);
    };
    ModelFixture fixture(options);
    // The maker is added after the fixture is built because it needs the fixture's clock. That is
    // early enough, since the options hold a pointer to the factory and the maker is asked for
    // only once the key is pressed.
    factory.makers[kCloud.name] = [&] {
        inference::transcribe::realtime::RealtimeInferenceProviderConfig config;
        config.adapter = std::make_shared<inference::transcribe::realtime::OpenAIRealtimeAdapter>();
        config.baseURL = QUrl(server.url(""));
        config.apiKey = "sk-test";
        // The provider runs on the fixture's clock, so its time limits pass when the test advances
        // that clock and not in real time.
        return std::make_shared<inference::transcribe::realtime::RealtimeInferenceProvider>(std::move(config),
                                                                                            fixture.clock);
    };
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();

    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1 && recorder.sender.has_value(); }));
    // Zero samples are silence, unlike the ramp from speech(), though the chunk has the same size
    // as the spoken words in the tests above.
    recorder.sender->send(QByteArray(6400, '\0'));
    // The release has to wait until the server has received an append message; otherwise the
    // session could end without the service having heard any audio, which would be a different
    // case.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &text : server.connection(0).texts())
            if (text.find("input_audio_buffer.append") != std::string::npos)
                return true;
        return false;
    }));
    coordinator.onUp();
    // The service stays silent past the finalisation's bound.
    QDeadlineTimer deadline(30000);
    while (coordinator.runtimeSnapshot().phase.kind != PhaseKind::idle && !deadline.hasExpired()) {
        fixture.clock.advance(std::chrono::milliseconds(250));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Tells an interaction that ended from a loop that merely ran into its deadline.
    ASSERT_EQ(coordinator.runtimeSnapshot().phase.kind, PhaseKind::idle);
    async::drainEvents();

    const auto outcomes = fixture.reporting.metricsNamed("quillo.asr.infer.count");
    ASSERT_FALSE(outcomes.empty());
    // The last count is the one that matters here, as it was written when the recognition ended.
    EXPECT_EQ(outcomes.back().attributes.at("outcome"), "no_speech");
    EXPECT_TRUE(fixture.reporting.captures.empty());
    for (const auto &call : fixture.recordingHUD.calls())
        EXPECT_EQ(call.find("Transcription failed"), std::string::npos) << call;
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "showMini");
}

// The host's own answers.

class RealtimeSessionHostMappingTest : public RealtimeSessionHostTest {
protected:
    // Built on first use and then reused, because the host keeps state between calls: a session
    // announced with expectSession() or passes given to replacePasses() are known only to that
    // instance.
    QuilloModelRealtimeSessionHost &host()
    {
        if (!m_host)
            m_host = std::make_unique<QuilloModelRealtimeSessionHost>(*fixture->model);
        return *m_host;
    }
    void TearDown() override
    {
        // The host refers to the model inside the fixture, so it must be gone before the base
        // class destroys the fixture.
        m_host.reset();
        RealtimeSessionHostTest::TearDown();
    }

private:
    std::unique_ptr<QuilloModelRealtimeSessionHost> m_host;
};

TEST_F(RealtimeSessionHostMappingTest, TheKeptTranscriptIsOnlyTheCurrentRuntimesOwn)
{
    // Before the first press there is no coordinator and so no runtime that could hold a
    // transcript. The host has to answer with nothing rather than fail or create one.
    EXPECT_FALSE(host().hasInteractionCoordinator());
    EXPECT_FALSE(host().recoverableTranscript(1).has_value());
    const auto runtime = press();
    const auto sid = runtime->sessionID();
    EXPECT_TRUE(host().hasInteractionCoordinator());

    // The transcript is stored under the runtime's session id, and reading it back needs the same
    // id. Asking with the next id gives nothing even though a transcript is there.
    host().setRecoverableTranscript(SessionRecoveredTranscript::record(completePart("kept words"), std::nullopt), sid);
    ASSERT_TRUE(host().recoverableTranscript(sid).has_value());
    EXPECT_EQ(host().recoverableTranscript(sid)->text, "kept words");
    EXPECT_FALSE(host().recoverableTranscript(sid + 1).has_value());
    // Another session's transcript does not reach this runtime.
    host().setRecoverableTranscript(SessionRecoveredTranscript::record(completePart("other"), std::nullopt), sid + 1);
    EXPECT_EQ(host().recoverableTranscript(sid)->text, "kept words");
}

TEST_F(RealtimeSessionHostMappingTest, OnlyAnExpectedCurrentSessionCanContinue)
{
    const auto runtime = press();
    const auto token = tokenOf(runtime);
    const QuilloModelRealtimeSessionHost::ContinuationToken mine{token.sessionID, token.generation};
    // Same session, another generation: this separates a check of both numbers from a check of the
    // id alone.
    const QuilloModelRealtimeSessionHost::ContinuationToken older{token.sessionID, token.generation - 1};

    // The runtime already matches here. The answer is still no, because a session must also have
    // been announced with expectSession() before it may continue.
    EXPECT_FALSE(host().canContinueSession(mine)); // not expected yet
    host().expectSession(mine, fixture->model->interactionCoordinator());
    host().expectSession(older, fixture->model->interactionCoordinator());
    EXPECT_TRUE(host().canContinueSession(mine));
    EXPECT_FALSE(host().canContinueSession(older)); // the coordinator's runtime has another generation

    // An expectation without a coordinator is of no use, because there is nobody who could confirm
    // that the session is current.
    host().expectSession({token.sessionID + 5, token.generation}, {}); // nobody to hand back to
    EXPECT_FALSE(host().canContinueSession({token.sessionID + 5, token.generation}));

    // Handing back ends the interaction, so the phase is idle at once, and the same token can no
    // longer continue.
    host().finishSession(mine);
    EXPECT_EQ(phase(), PhaseKind::idle);
    EXPECT_FALSE(host().canContinueSession(mine));
    // A second hand-back does nothing.
    host().finishSession(mine);
}

TEST_F(RealtimeSessionHostMappingTest, TheProcessingTaskIsHeldForTheCurrentSessionUntilItsTaskEnds)
{
    const auto runtime = press();
    const auto token = tokenOf(runtime);
    const QuilloModelRealtimeSessionHost::ContinuationToken mine{token.sessionID, token.generation};
    host().expectSession(mine, fixture->model->interactionCoordinator());
    auto kinds = [&] { return runtime->activeTaskKinds(); };
    auto holds = [&] {
        const auto k = kinds();
        return std::find(k.begin(), k.end(), "sessionProcessing") != k.end();
    };

    int otherCancels = 0;
    // A task for another session is refused. The caller learns it from the result alone: the
    // cancel callback is not called, as its counter at the end of the test confirms.
    EXPECT_FALSE(host().registerSessionProcessingTask(token.sessionID + 1, token.generation, [&] { ++otherCancels; }));
    EXPECT_FALSE(holds());

    int cancels = 0;
    ASSERT_TRUE(host().registerSessionProcessingTask(token.sessionID, token.generation, [&] { ++cancels; }));
    EXPECT_TRUE(holds());
    // The cancellation goes through the model, which reaches the task registered with the runtime.
    // The callback may run a little later, hence the wait, and the runtime then no longer lists
    // the task.
    fixture->model->cancelSessionProcessingTask();
    EXPECT_TRUE(waitUntil([&] { return cancels == 1; }));
    EXPECT_FALSE(holds());

    // A task that ends by handing the session back leaves the runtime
    // without being cancelled.
    ASSERT_TRUE(host().registerSessionProcessingTask(token.sessionID, token.generation, [&] { ++cancels; }));
    EXPECT_TRUE(holds());
    host().finishSession(mine);
    EXPECT_EQ(phase(), PhaseKind::idle);
    // Gives a cancellation that was queued by mistake the chance to run before the counters are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(otherCancels, 0);
}

TEST_F(RealtimeSessionHostMappingTest, TheComposePassGetsAnEndedStreamAndTheSessionsInterceptor)
{
    // Shared between the test and the pass through a shared pointer, so the results stay readable
    // whichever of the two ends first.
    struct Seen {
        bool audioEnded = false;
        std::uint64_t sessionID = 0;
        std::optional<core::InferenceTraceContext> trace;
        std::vector<bool> answers;
    };
    auto seen = std::make_shared<Seen>();
    QuilloModel::ManagedRealtimePasses passes;
    passes.compose = [seen](core::AudioChunkStream audio, AudioFormat, std::shared_ptr<core::InferenceProvider>,
                            TranscriptionOptions, bool, std::uint64_t, std::uint64_t sessionID,
                            QuilloModel::TranscriptionFailureInterceptor interceptor,
                            core::InferenceTrace trace) -> QCoro::Task<> {
        // A closed stream is expected here too, since the recogniser given to the pass already has
        // the live audio.
        auto first = co_await audio.next();
        seen->audioEnded = !first.hasValue();
        seen->sessionID = sessionID;
        seen->trace = trace.context();
        // The interceptor is asked twice so that two different answers can come back; a fixed
        // reply from the host would not match both.
        seen->answers.push_back(co_await interceptor(InferenceError::networkError("down")));
        seen->answers.push_back(co_await interceptor(InferenceError::cancelled()));
    };
    host().replacePasses(std::move(passes));
    std::vector<std::string> intercepted;
    const core::InferenceTraceContext context{"compose:4 generation:9", "realtime-scripted"};

    bool done = false;
    // The coroutine takes everything as parameters instead of captures. The lambda is a temporary
    // that is gone after this statement, and captures would go with it while the coroutine may
    // still be suspended. The references point to locals that outlive the wait below.
    auto running = [](QuilloModelRealtimeSessionHost &on, std::vector<std::string> &answered,
                      core::InferenceTraceContext bound, bool &finished) -> QCoro::Task<> {
        co_await on.transcribeStreamingAndCompose(
            std::make_shared<ScriptedProvider>("realtime-scripted", TransportScript{}), {}, AudioFormat::liveCapture(),
            false, 9, 4,
            [&answered](const core::TranscriptionSessionError &error) {
                answered.push_back(core::describe(error));
                // The list grows before the comparison: the first error makes its size 1 and is
                // answered with true, the second makes it 2 and is answered with false. The pass
                // must see exactly true, false.
                return answered.size() == 1;
            },
            core::InferenceTrace(bound), async::CancellationToken());
        finished = true;
    }(host(), intercepted, context, done);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    EXPECT_TRUE(seen->audioEnded);
    EXPECT_EQ(seen->sessionID, 4u);
    EXPECT_EQ(seen->trace, context);
    EXPECT_EQ(seen->answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(intercepted.size(), 2u);
}

TEST_F(RealtimeSessionHostMappingTest, MetricsAndReportsGoOutOnlyWhileReportingRuns)
{
    auto &reporting = fixture->reporting;
    const core::MetricAttributes attributes{{"provider", "realtime-scripted"}};
    // Breadcrumbs are kept even before reporting has started, unlike the metrics and the report
    // that follow; the count of one below shows the difference.
    host().addSessionBreadcrumb("connect_failure recovered");
    host().metricCount("quillo.asr.session.count", 1, attributes);
    host().metricDistributionMs("quillo.asr.first_text.ms", 850, attributes);
    host().captureTranscriptionReport({"Cloud recovered a realtime session after recovered.", "Cloud", "m"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(reporting.metrics.empty());
    EXPECT_TRUE(reporting.captures.empty());
    ASSERT_EQ(reporting.breadcrumbs.size(), 1u);
    EXPECT_EQ(reporting.breadcrumbs.front().level, "info");
    EXPECT_EQ(reporting.breadcrumbs.front().category, "asr_session");
    EXPECT_EQ(reporting.breadcrumbs.front().message, "connect_failure recovered");

    reporting.started = true;
    host().metricCount("quillo.asr.session.count", 1, attributes);
    host().metricDistributionMs("quillo.asr.first_text.ms", 850, attributes);
    // A negative and a NaN duration are dropped before they reach the reporter. Of the four metric
    // calls made after the start, only the count and the 850 ms distribution remain.
    host().metricDistributionMs("quillo.asr.first_text.ms", -1, attributes);
    host().metricDistributionMs("quillo.asr.first_text.ms", std::nan(""), attributes);
    host().captureTranscriptionReport({"Cloud recovered a realtime session after recovered.", "Cloud", "m"});
    // The report is delivered asynchronously, so it has to be awaited, whereas the metrics can be
    // compared as soon as it has arrived.
    ASSERT_TRUE(waitUntil([&] { return reporting.captures.size() == 1; }));
    using Metric = fakes::RecordingErrorReporting::Metric;
    EXPECT_EQ(reporting.metrics, (std::vector<Metric>{{"count", "quillo.asr.session.count", 1, attributes},
                                                      {"distribution", "quillo.asr.first_text.ms", 850, attributes}}));
    const auto &sent = reporting.captures.front();
    EXPECT_EQ(sent.category, reporting::ReportCategory::transcription);
    EXPECT_EQ(sent.error.description, "Cloud recovered a realtime session after recovered.");
    EXPECT_EQ(sent.providerName, "Cloud");
    EXPECT_EQ(sent.providerModel, "m");
    // The host adds the path of the current log file itself; the caller passed only the
    // description, the provider's name and the model.
    EXPECT_EQ(sent.logFilePath, fixture->logger.logFilePath());
}

TEST_F(RealtimeSessionHostMappingTest, SettingsProvidersAndPoliciesComeFromTheModel)
{
    fixture->settingsStore.setLanguage("de");
    fixture->settingsStore.setITNEnabled(true);
    // A chat provider cannot transcribe. With it in the settings beside the cloud provider, a list
    // of one shows that the host filters by ability and does not return all configured providers.
    const AIProviderConfig chat{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000000C2"), "Chat",
                                OpenAIChatProviderConfig("https://chat.example", "gpt")};
    fixture->providers.setProviders({kCloud, chat});
    EXPECT_EQ(host().languageSetting(), "de");
    EXPECT_TRUE(host().itnEnabled());
    EXPECT_EQ(host().vadThresholdDB(), fixture->settingsStore.vadThreshold());
    const auto transcribe = host().transcribeProviders();
    ASSERT_EQ(transcribe.size(), 1u);
    EXPECT_EQ(transcribe.front().id, kCloud.id);
    EXPECT_EQ(host().selectedTranscribeProvider()->id, kCloud.id);

    const ScriptedProvider streaming("realtime-scripted", TransportScript{});
    // The host takes the provider by reference and the model takes a shared pointer. Two separate
    // but equal providers must lead to the same policy, so the result depends on what the provider
    // is and not on the instance.
    EXPECT_EQ(host().resolveFrozenSessionPolicy(streaming),
              fixture->model->resolveFrozenSessionPolicy(
                  std::make_shared<ScriptedProvider>("realtime-scripted", TransportScript{})));
    auto plain = std::make_shared<core::UnavailableInferenceProvider>("none");
    // A provider without streaming gives an empty optional, not an error. Callers have to check
    // for that before they use the supplier.
    EXPECT_FALSE(host().makeSessionTransportSupplier(plain).has_value());
}

TEST(RealtimeSessionHostFactoryTest, WithoutAFactoryNoProviderCanStream)
{
    // The default fixture sets no provider factory, so the host has to fall back to one of its
    // own.
    ModelFixture fixture;
    QuilloModelRealtimeSessionHost host(*fixture.model);
    auto provider = host.providerFactory().makeProvider(kCloud);
    // The fallback still returns a provider and not null; what it lacks is the ability to stream,
    // which shows in the missing transport supplier.
    ASSERT_NE(provider, nullptr);
    EXPECT_FALSE(host.makeSessionTransportSupplier(provider).has_value());
}

} // namespace

/*
 * Lets a test drive an InteractionCoordinator without a microphone, a transport or a speech
 * service, and then check what it did and in which order. The recorder and the model append text
 * entries to one vector owned by the test, so capture calls and boundary calls interleave as they
 * happened. For a recording start, the model locks the coordinator, hands its capture controller a
 * request built around the recorder, and wraps the result in a start context. The test must
 * therefore set the model's `coordinator` and `recorder` before it drives a start. Transcriptions
 * stay suspended until the test sets a shared event.
 */
#pragma once
// A scripted recorder and a dictation model that writes every boundary call
// into one call log, for the interaction coordinator's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillo/app/PushToTalkHotkeyText.h"
#include "quillo/async/AsyncChannel.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/Sleep.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/hud/fakes/RecordingHUD.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::interaction::testing {

// Records into the call log; starts and stops always work unless told otherwise.
class ScriptedRecorder final : public audio::AudioRecording, public audio::AudioStreamingRecording {
public:
    explicit ScriptedRecorder(std::vector<std::string> &calls) : m_calls(calls) {}

    // True during a streaming capture too, while isStreaming() tells the two kinds apart.
    bool isRecording() const override { return m_recording || m_streaming; }
    const audio::AudioTapObserver &tapObserver() const override { return m_tap; }
    void setTapObserver(audio::AudioTapObserver observer) override { m_tap = std::move(observer); }
    const audio::AudioEventObserver &eventObserver() const override { return m_events; }
    void setEventObserver(audio::AudioEventObserver observer) override { m_events = std::move(observer); }
    QCoro::Task<Result<void, audio::AudioRecordingError>> start(audio::AudioRecordingOptions) override
    {
        m_calls.push_back("recorder.start");
        m_recording = true;
        co_return Result<void, audio::AudioRecordingError>{};
    }
    Result<audio::AudioRecordingResult, audio::AudioRecordingError> stop() override
    {
        m_calls.push_back("recorder.stop");
        m_recording = false;
        // The error is moved out as it is returned, so one armed error fails one stop. stop() and
        // stopStreaming() share it: whichever runs first takes it, and the next one succeeds. The
        // recording flag is already cleared by then, so a failed stop still leaves the recorder
        // idle.
        if (stopError)
            return fail(*std::exchange(stopError, std::nullopt));
        // Nothing is written at this path; the recorder just names it, so a test must not expect
        // audio there.
        return audio::AudioRecordingResult("/tmp/quillo-test.wav", 1.0, 16000, 1, 16000);
    }
    void cancel() override
    {
        // A cancel reports no result and leaves an armed stopError in place for a later stop.
        m_calls.push_back("recorder.cancel");
        m_recording = false;
    }
    bool isStreaming() const override { return m_streaming; }
    QCoro::Task<Result<audio::PcmChunkStream, audio::AudioRecordingError>> startStreamingPCM16(
        audio::AudioRecordingOptions) override
    {
        m_calls.push_back("recorder.startStreaming");
        m_streaming = true;
        // The receiver goes to the caller and the sender stays here. No chunk is ever sent: the
        // stream stays open and empty until a stop or cancel finishes it.
        auto [sender, receiver] = async::makeChannel<QByteArray, async::Error>();
        m_sender = sender;
        co_return std::move(receiver);
    }
    Result<void, audio::AudioRecordingError> stopStreaming() override
    {
        m_calls.push_back("recorder.stopStreaming");
        // The channel is finished before stopError is looked at, so whoever reads the stream sees
        // it end even when the stop itself reports a failure.
        m_streaming = false;
        if (m_sender)
            m_sender->finish();
        if (stopError)
            return fail(*std::exchange(stopError, std::nullopt));
        return {};
    }
    void cancelStreaming() override
    {
        m_calls.push_back("recorder.cancelStreaming");
        m_streaming = false;
        if (m_sender)
            m_sender->finish();
    }

    std::optional<audio::AudioRecordingError> stopError;

private:
    // Held by reference and shared with the model, so the vector must outlive both doubles.
    std::vector<std::string> &m_calls;
    bool m_recording = false;
    bool m_streaming = false;
    std::optional<audio::PcmChunkSender> m_sender;
    audio::AudioTapObserver m_tap;
    audio::AudioEventObserver m_events;
};

// The dictation model as the coordinator sees it. `calls` holds every
// boundary call except log lines, which go to `logs`.
class RecordingModel final : public InteractionBoundary, public HotkeyRecordingStopRuntime {
public:
    RecordingModel(std::vector<std::string> &calls, async::Clock &clock)
        : provider(std::make_shared<core::UnavailableInferenceProvider>("test")), m_calls(calls), m_clock(clock)
    {
        app::SessionPolicyContext context;
        context.defaultPushToTalkWatchdogMs = 12000;
        policy = app::FrozenSessionPolicy("test-provider", app::SessionPolicySource::provider,
                                          app::SessionPolicy::fallbackDefaults(context));
    }

    // Weak, so the model does not keep the coordinator alive. The prepare methods use the locked
    // pointer without a null check: it must be set, and the coordinator alive, before a start is
    // driven.
    std::weak_ptr<InteractionCoordinator> coordinator;
    bool ready = true;
    bool streaming = false;
    bool supplierFails = false;
    std::set<FaultKind> armedFaults;
    // Starts at 0 and goes up by one at each begin, for either mode; cancel and finish leave it
    // alone. After one push-to-talk and one compose begin it is 2.
    std::uint64_t generation = 0;
    app::FrozenSessionPolicy policy;
    std::shared_ptr<core::InferenceProvider> provider;
    std::vector<std::string> logs;
    std::vector<std::string> steps; // reducer steps as event texts
    std::function<void()> onShowThinking;
    std::function<void()> onTranscribe;
    hud::RecordingHUD hud;

    void add(std::string call) { m_calls.push_back(std::move(call)); }
    // Flags pass through here as well and come out as 0 or 1: finishInteraction for session 3 with
    // clearCompose true and notify false is logged as "finishInteraction(3,1,0)".
    static std::string n(std::uint64_t v) { return std::to_string(v); }

    // InteractionBoundary
    void log(const std::string &message) override { logs.push_back(message); }
    bool ensureReadyForTranscription() override
    {
        add(std::string("ensureReady=") + (ready ? "1" : "0"));
        return ready;
    }
    bool reportsPending = false;
    // Answered without an entry in the call log, as are the policy, fault and generation queries
    // below, so expected call lists must leave them out.
    bool hotkeyReportsPending() override { return reportsPending; }
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider>) override
    {
        // The provider passed in is ignored. A test that needs other limits replaces `policy`
        // before the session begins.
        return policy;
    }
    void recordHotkeyReducerStep(const State &, const Event &event, const std::vector<Effect> &, const State &) override
    {
        // Keeps the event alone; the states before and after and the effects are dropped.
        steps.push_back(app::eventText(event));
    }
    void handleHotkeyPhaseChanged(const Phase &phase) override { add("phase=" + phase.text()); }
    // Erasing makes a fault fire once: the first query for an armed kind removes it and returns
    // true, the next returns false until the test arms it again.
    bool consumeInjectedEffectFault(FaultKind kind) override { return armedFaults.erase(kind) > 0; }
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(std::uint64_t s,
                                                                 std::optional<app::FrozenSessionPolicy>) override
    {
        add("pushToTalkBegin(" + n(s) + ")");
        ++generation;
        // A fixed focus value, where composeBeginInteraction returns none, so the two modes can be
        // told apart by what the coordinator got back.
        return app::CapturedFocus{42};
    }
    std::uint64_t currentInteractionGeneration() override { return generation; }
    std::optional<app::CapturedFocus> composeBeginInteraction(std::uint64_t s,
                                                              std::optional<app::FrozenSessionPolicy>) override
    {
        add("composeBegin(" + n(s) + ")");
        ++generation;
        return std::nullopt;
    }
    void pushToTalkCancelInteraction(std::uint64_t s, const std::string &reason) override
    {
        // Logged before the coordinator is told, so this entry stands ahead of whatever the
        // notification sets off.
        add("pushToTalkCancel(" + n(s) + "," + reason + ")");
        notifyFinished(s);
    }
    // Like the dictation model, a cancel ends with the coordinator told.
    bool notifyOnCancel = true;
    // Calls back into the coordinator on the same stack, before the cancel has returned. With
    // notifyOnCancel false, the test decides when, or whether, the coordinator hears of the end. A
    // coordinator that is already gone is skipped.
    void notifyFinished(std::uint64_t s)
    {
        if (!notifyOnCancel)
            return;
        if (auto owner = coordinator.lock())
            owner->notifyInteractionFinished(s);
    }
    void composeCancelInteraction(std::uint64_t s, const std::string &reason) override
    {
        add("composeCancel(" + n(s) + "," + reason + ")");
        notifyFinished(s);
    }
    void finishInteraction(std::uint64_t s, bool clearCompose, bool notify) override
    {
        // Just logged. Unlike the cancels, it does not call the coordinator back, even when
        // `notify` is true.
        add("finishInteraction(" + n(s) + "," + n(clearCompose) + "," + n(notify) + ")");
    }
    // Builds the request both modes share, with the lease naming session, generation and mode.
    // `streaming` is read here, so a test must set it before the start is prepared; changing it
    // later has no effect on this request.
    CaptureStartRequest request(std::uint64_t s, std::uint64_t g, app::InteractionMode mode, audio::AudioRecording *rec)
    {
        return CaptureStartRequest{
            CaptureLease{s, g, mode},
            audio::AudioRecordingOptions(false, audio::EnergyVADConfig{}, 0, false, false),
            streaming,
            []() -> QCoro::Task<bool> { co_return true; },
            [rec]() -> QCoro::Task<app::RecordingStartOutcome> {
                // `rec` lives in the lambda object, not in the coroutine frame, so the request
                // must stay alive until this task ends. A recorder error becomes a failed outcome
                // carrying its description.
                auto started = co_await rec->start(audio::AudioRecordingOptions(false, audio::EnergyVADConfig{}, 0,
                                                                                false, false));
                co_return started ? app::RecordingStartOutcome::started()
                                  : app::RecordingStartOutcome::failed(audio::describe(started.error()));
            }};
    }
    // Not owned. Null until the test sets it, and dereferenced when the start closure in request()
    // runs.
    audio::AudioRecording *recorder = nullptr;
    QCoro::Task<std::optional<PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(std::uint64_t s,
                                                                                                std::uint64_t g) override
    {
        add("preparePushToTalkStart(" + n(s) + "," + n(g) + ")");
        // Holding the shared pointer across the co_await keeps the coordinator alive while the
        // start is suspended.
        auto owner = coordinator.lock();
        auto result = co_await owner->captureController().preparePushToTalkStart(
            request(s, g, app::InteractionMode::pushToTalk, recorder));
        co_return PushToTalkRecordingStartContext{provider, policy, false, pushToTalkPreparation(std::move(result))};
    }
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan, std::uint64_t s) override
    {
        add("applyPushToTalkPlan(" + n(s) + ",finish=" + n(plan.finishInteraction) + ")");
    }
    void didReachCaptureReady(std::uint64_t s) override { add("captureReady(" + n(s) + ")"); }
    Result<SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &) override
    {
        add("makeSupplier");
        if (supplierFails)
            return fail(async::Error{"test", 1, async::ErrorKind::Unavailable, "no transport"});
        // Even a successful supplier yields a null transport. Recognition is imitated by
        // startManagedRealtimeSession below, which needs none.
        return SessionTransportSupplier([] { return std::shared_ptr<inference::transcribe::session::SessionTransporting>(); });
    }
    // Registers a recognition that runs until its task is cancelled.
    void startManagedRealtimeSession(ManagedRealtimeSessionRequest request) override
    {
        const auto s = request.token.sessionID;
        add("startRealtime(" + std::string(app::rawValue(request.target.mode)) + "," + n(s) + ")");
        // The call is logged first, then dropped if the coordinator is gone, has no runtime, or
        // already runs another session. Without the ID check, a late request would replace the
        // task of the wrong session.
        auto owner = coordinator.lock();
        auto runtime = owner ? owner->currentRuntime() : nullptr;
        if (!runtime || runtime->sessionID() != s)
            return;
        runtime->replaceTask(ActiveSessionTaskKind::sessionProcessing, request.token.generation,
                             [this, s, clock = &m_clock](async::CancellationToken token) -> QCoro::Task<> {
                                 // Sleeps on the injected clock, so real time plays no part.
                                 // Cancelling the token logs "recognitionCancelled" with the
                                 // session ID; moving the clock on by an hour ends the task with
                                 // no entry. The lambda holds `this`, so the model must outlive
                                 // the task.
                                 const auto slept = co_await async::sleepFor(std::chrono::hours(1), token, *clock);
                                 if (slept == async::SleepOutcome::Cancelled)
                                     add("recognitionCancelled(" + n(s) + ")");
                             });
    }
    QCoro::Task<std::optional<ComposeRecordingStartContext>> prepareComposeRecordingStart(std::uint64_t s,
                                                                                          std::uint64_t g) override
    {
        add("prepareComposeStart(" + n(s) + "," + n(g) + ")");
        auto owner = coordinator.lock();
        // Same path as the push-to-talk start; the mode in the lease and the controller method
        // differ.
        auto result = co_await owner->captureController().prepareComposeStart(
            request(s, g, app::InteractionMode::compose, recorder));
        co_return ComposeRecordingStartContext{provider, policy, false, composePreparation(std::move(result))};
    }
    void presentComposeRecordingHUD(bool) override { add("presentComposeHUD"); }
    void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan, std::uint64_t s) override
    {
        add("applyComposePlan(" + n(s) + ",finish=" + n(plan.finishInteraction) + ")");
    }
    void cancelDeferredSystemAudioMuteTask() override { add("cancelDeferredMute"); }
    void signalRealtimeReleaseAsync() override { add("signalRelease"); }
    QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t s, std::string description) override
    {
        add("pushToTalkStopFailure(" + n(s) + "," + description + ")");
        co_return;
    }
    QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t s, bool) override
    {
        add("finalizePushToTalkStreamingStop(" + n(s) + ")");
        co_return;
    }
    void handleNoSpeechDetected(std::uint64_t s) override { add("noSpeech(" + n(s) + ")"); }
    QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t s, bool clearCompose) override
    {
        add("finalizeStopFailure(" + n(s) + "," + n(clearCompose) + ")");
        co_return;
    }
    bool hasActiveRecorderForStopRecording(std::uint64_t s) override
    {
        // Answers false whatever the recorder is doing, so it must not be read as the recorder's
        // state.
        add("hasActiveRecorder(" + n(s) + ")");
        return false;
    }
    std::shared_ptr<HotkeyRecordingStopRuntime> recordingStopRuntime() override
    {
        // Shares ownership with `self` while pointing at this object's stop-runtime base. If
        // `self` was not set, the pointer is still non-null but owns nothing, and the model must
        // then outlive its users.
        return std::shared_ptr<HotkeyRecordingStopRuntime>(self.lock(), this);
    }
    std::weak_ptr<RecordingModel> self;
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t s, std::string description) override
    {
        add("composeStopFailure(" + n(s) + "," + description + ")");
        co_return;
    }
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t s, bool) override
    {
        add("finalizeComposeStreamingStop(" + n(s) + ")");
        co_return;
    }

    // HotkeyRecordingStopRuntime
    hud::HUDPresenting &interactionHUD() override { return hud; }
    std::uint64_t activeComposeSessionID() const override { return activeCompose; }
    std::uint64_t activePushToTalkSessionID() const override { return activePushToTalk; }
    // A generation goes stale as soon as another interaction begins: 1 is current until the second
    // begin raises the counter to 2.
    bool isInteractionGenerationCurrent(std::uint64_t g) const override { return g == generation; }
    void showThinkingHUD(const std::string &reason) override
    {
        add("showThinking(" + reason + ")");
        // Runs inside the call, after its entry is logged, so a test can change state at exactly
        // this point of the stop sequence.
        if (onShowThinking)
            onShowThinking();
    }
    void showComposeProcessingHUD(const std::string &reason, std::optional<std::uint64_t> s) override
    {
        // A missing session is logged as 0.
        add("showComposeProcessing(" + reason + "," + n(s.value_or(0)) + ")");
    }
    QCoro::Task<> transcribeAndInsert(std::filesystem::path, std::uint64_t g,
                                      std::shared_ptr<core::InferenceProvider> override,
                                      std::optional<std::uint64_t> s, async::CancellationToken) override
    {
        // The session comes before the generation here, the reverse of the parameters: session 4,
        // generation 2 and no override give "transcribeAndInsert(4,2,none)".
        add("transcribeAndInsert(" + n(s.value_or(0)) + "," + n(g) + "," + (override ? override->identifier() : "none") +
            ")");
        if (onTranscribe)
            onTranscribe();
        // Suspends until the test sets the event, which keeps the session in its transcribing step
        // for inspection. The cancellation token is not watched, so a cancelled transcription also
        // waits for the event.
        co_await transcriptionDone.wait();
    }
    QCoro::Task<> transcribeAndCompose(std::filesystem::path, std::uint64_t g, std::uint64_t s,
                                       async::CancellationToken) override
    {
        add("transcribeAndCompose(" + n(s) + "," + n(g) + ")");
        if (onTranscribe)
            onTranscribe();
        co_await transcriptionDone.wait();
    }
    // Set by the test; the begin methods leave both IDs at 0.
    std::uint64_t activeCompose = 0;
    std::uint64_t activePushToTalk = 0;
    async::OneShotEvent transcriptionDone;

private:
    std::vector<std::string> &m_calls;
    async::Clock &m_clock;
};

} // namespace quillo::interaction::testing

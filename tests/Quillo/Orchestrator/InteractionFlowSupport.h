/*
 * Builds a model fixture whose key presses run through a real coordinator, and supplies the
 * recorder and recognisers such tests need. A press goes from the coordinator to the forwarding
 * boundary and on to the model, while cancels and finishes stop at the boundary as lines of text.
 * The flow fixture first sets the recogniser in its factory, then builds the model fixture, and
 * last swaps in the coordinator, so presses are sent only after construction. Afterwards a test
 * reads the boundary's call list, the recorder's counters, or the cue lines picked out of the
 * fixture's trace messages.
 */
#pragma once
// A key press that really reaches the model: the model's coordinator is
// replaced by one whose boundary hands the begin, readiness, cue and mute
// calls to the model and answers the rest neutrally (no recording starts, a
// cancel or finish is only written down). Recognisers with a chosen
// identifier come from a factory, selected as the transcription provider.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModelTestFixture.h"
#include "quillo/async/AsyncChannel.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/interaction/InteractionBoundary.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::orchestrator {

// Installs a coordinator over the given boundary in place of the model's own.
struct ModelTestAccess {
    // Assigns the model's private member directly, so the model lets go of the coordinator it had.
    // References taken to that earlier one must not be used afterwards.
    static interaction::InteractionCoordinator &useBoundary(QuilloModel &model,
                                                           std::shared_ptr<interaction::InteractionBoundary> boundary)
    {
        // The model's own recorder and clock are reused, so the new coordinator shares time and
        // recording state with the rest of the model.
        model.m_interactionCoordinator =
            interaction::InteractionCoordinator::make(std::move(boundary), model.m_recorder, {}, model.m_clock);
        // The model owns the coordinator; the reference is good only while the model lives and
        // keeps this one.
        return *model.m_interactionCoordinator;
    }
    // What a provider switch, a sign-out or a listener change does to a
    // running interaction.
    static void converge(QuilloModel &model, const std::string &reason) { model.convergeActiveInteractionState(reason); }
};

namespace testing {

// Because cancels and finishes are not passed on, they change nothing in the model: a session that
// was begun stays as the begin left it unless the test ends it another way. The model is held
// weakly, since it owns the coordinator that is given this boundary.
class ForwardingBoundary final : public interaction::InteractionBoundary {
public:
    explicit ForwardingBoundary(std::weak_ptr<QuilloModel> model) : m_model(std::move(model)) {}

    // Cancels and finishes in one list, oldest first, so their relative order can be checked.
    // Session 3 cancelled for "escape" gives "pushToTalkCancel(3,escape)" with no space after the
    // comma, and its finish gives "finish(3)".
    std::vector<std::string> calls;

    void log(const std::string &) override {}
    bool ensureReadyForTranscription() override { return true; }
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider) override
    {
        // The model works out the policy for the given provider, so a provider's own policy can
        // take part; the fixed fallback is used only when the model is gone.
        auto model = m_model.lock();
        return model ? model->resolveFrozenSessionPolicy(std::move(provider))
                     : interaction::InteractionBoundaryBridge::fallbackPolicy();
    }
    void recordHotkeyReducerStep(const State &, const Event &, const std::vector<Effect> &, const State &) override {}
    void handleHotkeyPhaseChanged(const Phase &) override {}
    bool consumeInjectedEffectFault(FaultKind) override { return false; }
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> policy) override
    {
        // Locking once and using that pointer for both the test and the call keeps the model from
        // disappearing between them.
        auto model = m_model.lock();
        return model ? model->pushToTalkBeginInteraction(sessionID, std::move(policy)) : std::nullopt;
    }
    std::uint64_t currentInteractionGeneration() override
    {
        auto model = m_model.lock();
        // Asked of the model each time, so it follows changes there; 0 stands in when the model is
        // gone.
        return model ? model->interactionDomain().sessionState.currentInteractionGeneration() : 0;
    }
    std::optional<app::CapturedFocus> composeBeginInteraction(std::uint64_t sessionID,
                                                              std::optional<app::FrozenSessionPolicy> policy) override
    {
        auto model = m_model.lock();
        return model ? model->composeBeginInteraction(sessionID, std::move(policy)) : std::nullopt;
    }
    void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason) override
    {
        calls.push_back("pushToTalkCancel(" + std::to_string(sessionID) + "," + reason + ")");
    }
    void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason) override
    {
        calls.push_back("composeCancel(" + std::to_string(sessionID) + "," + reason + ")");
    }
    void finishInteraction(std::uint64_t sessionID, bool, bool) override
    {
        // The two flags are dropped, so a test cannot tell from `calls` how the finish was
        // requested.
        calls.push_back("finish(" + std::to_string(sessionID) + ")");
    }
    QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t, std::uint64_t) override
    {
        // No start context means the coordinator gets nothing to record with, which is why the
        // plan step below can be empty.
        co_return std::nullopt;
    }
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &, std::uint64_t) override {}
    void didReachCaptureReady(std::uint64_t sessionID) override
    {
        if (auto model = m_model.lock())
            model->didReachCaptureReady(sessionID);
    }
    Result<interaction::SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &) override
    {
        // An error rather than an empty supplier, so a caller has an explicit failure to handle.
        return fail(interaction::interactionBoundaryUnavailableError());
    }
    void startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest) override {}
    QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>> prepareComposeRecordingStart(
        std::uint64_t, std::uint64_t) override
    {
        co_return std::nullopt;
    }
    void presentComposeRecordingHUD(bool) override {}
    void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &, std::uint64_t) override {}
    void cancelDeferredSystemAudioMuteTask() override
    {
        if (auto model = m_model.lock())
            model->cancelDeferredSystemAudioMuteTask();
    }
    void signalRealtimeReleaseAsync() override
    {
        if (auto model = m_model.lock())
            model->signalRealtimeReleaseAsync();
    }
    QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t, std::string) override { co_return; }
    QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t, bool) override { co_return; }
    void handleNoSpeechDetected(std::uint64_t sessionID) override
    {
        // Passed to the model, unlike the streaming stop handlers around it, which complete
        // without doing anything.
        if (auto model = m_model.lock())
            model->handleNoSpeechDetected(sessionID);
    }
    QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t, bool) override { co_return; }
    // Fixed at false, in keeping with a boundary that starts no recording; a test of the stop path
    // gets no recorder from here.
    bool hasActiveRecorderForStopRecording(std::uint64_t) override { return false; }
    std::shared_ptr<interaction::HotkeyRecordingStopRuntime> recordingStopRuntime() override { return nullptr; }
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t, std::string) override { co_return; }
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t, bool) override { co_return; }

private:
    std::weak_ptr<QuilloModel> m_model;
};

// A recorder that can stream and mute: it notes the streaming options and
// the mute arms; streams stay open until cancelled.
class MutingRecorder final : public audio::AudioRecording,
                             public audio::AudioStreamingRecording,
                             public audio::SystemAudioMuteControlling {
public:
    // Follows only the plain start, stop and cancel; streaming has its own flag. It is public, so
    // a test can also set it directly.
    bool recording = false;
    // Counts attempts, so an arm that fails with `armError` is included.
    int arms = 0;
    // While set, arming fails with this error; reset it to let later arms succeed.
    std::optional<audio::AudioRecordingError> armError;
    // The options of each streaming start, oldest first; a plain start() adds nothing here.
    std::vector<audio::AudioRecordingOptions> streamingStarts;

    // True for either kind of recording, so callers need not know which one is running.
    bool isRecording() const override { return recording || m_streaming; }
    const audio::AudioTapObserver &tapObserver() const override { return m_tap; }
    void setTapObserver(audio::AudioTapObserver observer) override { m_tap = std::move(observer); }
    const audio::AudioEventObserver &eventObserver() const override { return m_events; }
    void setEventObserver(audio::AudioEventObserver observer) override { m_events = std::move(observer); }
    QCoro::Task<Result<void, audio::AudioRecordingError>> start(audio::AudioRecordingOptions) override
    {
        recording = true;
        co_return Result<void, audio::AudioRecordingError>{};
    }
    Result<audio::AudioRecordingResult, audio::AudioRecordingError> stop() override
    {
        recording = false;
        // Even after a successful start() there is no audio to return, so stopping clears the flag
        // and then reports that nothing was recording.
        return tl::unexpected(audio::AudioRecordingError::notRecording());
    }
    void cancel() override { recording = false; }
    bool isStreaming() const override { return m_streaming; }
    QCoro::Task<Result<audio::PcmChunkStream, audio::AudioRecordingError>> startStreamingPCM16(
        audio::AudioRecordingOptions options) override
    {
        streamingStarts.push_back(options);
        m_streaming = true;
        // Each start makes a new channel: the caller reads from the receiver, and the sender is
        // kept so that cancelling can end the stream. No audio is sent through it.
        auto [sender, receiver] = async::makeChannel<QByteArray, async::Error>();
        m_sender = sender;
        // A structured binding is not moved implicitly on return, so the receiver is moved by
        // hand.
        co_return std::move(receiver);
    }
    Result<void, audio::AudioRecordingError> stopStreaming() override
    {
        // Stopping and cancelling do the same thing here, and stopping succeeds even when no
        // stream was open.
        cancelStreaming();
        return {};
    }
    void cancelStreaming() override
    {
        // Cleared before the channel is finished, so code that reacts to the end of the stream
        // already sees isStreaming() as false.
        m_streaming = false;
        // There is no sender before the first streaming start; a cancel that early only clears the
        // flag.
        if (m_sender)
            m_sender->finish();
    }
    QCoro::Task<Result<void, audio::AudioRecordingError>> armSystemAudioMuteIfNeeded() override
    {
        // Counted before the error check, so a failed arm still shows that arming was tried.
        ++arms;
        if (armError)
            co_return tl::unexpected(*armError);
        co_return Result<void, audio::AudioRecordingError>{};
    }

private:
    bool m_streaming = false;
    std::optional<audio::PcmChunkSender> m_sender;
    audio::AudioTapObserver m_tap;
    audio::AudioEventObserver m_events;
};

// A recogniser with a chosen identifier; with a policy, it supplies its own.
class NamedProvider final : public core::InferenceProvider,
                            public inference::transcribe::session::SessionPolicyProviding {
public:
    explicit NamedProvider(std::string identifier) : m_identifier(std::move(identifier)) {}
    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        // The producer ends with an error without reading the audio or yielding any text, so a
        // test that reaches transcription by mistake gets a failure instead of an empty result.
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation,
               async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                co_return tl::unexpected(InferenceError::providerUnavailable("not used here"));
            });
    }
    app::SessionPolicy sessionPolicy(const app::SessionPolicyContext &context) const override
    {
        // Kept so a test can check what context the policy was asked for; a later request replaces
        // it.
        seenContext = context;
        // Starts from the defaults for this context and replaces only the realtime health part, so
        // every other field still matches the fallback policy.
        auto policy = app::SessionPolicy::fallbackDefaults(context);
        policy.realtimeHealth = app::RealtimeSessionHealthPolicy(std::chrono::milliseconds(2500), 4);
        return policy;
    }

    // Empty until a policy is first requested, which also shows whether the provider was consulted
    // at all. It is mutable because sessionPolicy() is const.
    mutable std::optional<app::SessionPolicyContext> seenContext;

private:
    std::string m_identifier;
};

// A provider without a policy of its own.
class PolicylessProvider final : public core::InferenceProvider {
public:
    explicit PolicylessProvider(std::string identifier) : m_identifier(std::move(identifier)) {}
    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation,
               async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                co_return tl::unexpected(InferenceError::providerUnavailable("not used here"));
            });
    }

private:
    std::string m_identifier;
};

// Ignores the configuration and hands out one shared instance, so the recogniser a test holds is
// the same object the model receives.
class NamedProviderFactory final : public inference::transcribe::InferenceProviderFactory {
public:
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &) override { return provider; }
    // The default serves a factory used by itself; the flow fixture overwrites it. Replacing it
    // later affects only the requests made after that.
    std::shared_ptr<core::InferenceProvider> provider = std::make_shared<NamedProvider>("realtime-openai");
};

// A fixture over the factory, with a cloud provider selected, the microphone
// authorised, tracing on and the forwarding boundary installed.
struct FlowFixture {
    // A null recorder is passed on to the fixture options as it is. `prepare` may be empty; when
    // given, it can adjust the fixture after the defaults below are applied.
    explicit FlowFixture(std::shared_ptr<core::InferenceProvider> provider, audio::AudioRecording *recorder = nullptr,
                         std::function<void(ModelFixture &)> prepare = {})
    {
        // Set before the fixture is built, so the first request to the factory already gets the
        // chosen recogniser.
        factory.provider = std::move(provider);
        ModelFixtureOptions options;
        // The options take the address of a member, so this object must stay where it was
        // constructed while the model fixture uses the factory.
        options.providerFactory = &factory;
        options.recorder = recorder;
        // The test's callback is moved into this one, which then outlives the constructor argument
        // without referring to it.
        options.prepare = [prepare = std::move(prepare)](ModelFixture &f) {
            const AIProviderConfig cloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud",
                                         DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
            // The provider is stored before its id is selected, so the selection names an entry
            // that exists.
            f.providers.setProviders({cloud});
            f.settingsStore.setTranscribeProviderId(cloud.id);
            // cueLines() reads trace messages, so with tracing off it would have nothing to pick
            // from.
            f.settingsStore.setDebugTraceEnabled(true);
            f.permissions.microphone = audio::MicrophonePermission::Status::authorized;
            // Runs last so that a test can override any of the settings above, for instance by
            // taking the microphone permission away.
            if (prepare)
                prepare(f);
        };
        fixture = std::make_unique<ModelFixture>(options);
        boundary = std::make_shared<ForwardingBoundary>(fixture->model);
        // The coordinator can only be replaced once the model exists, so this comes after the
        // fixture is built. The fixture shares the boundary in order to read its calls later.
        coordinator = &ModelTestAccess::useBoundary(*fixture->model, boundary);
    }

    QuilloModel &model() { return *fixture->model; }
    // Presses the hotkey: the coordinator begins a push-to-talk interaction.
    std::uint64_t press()
    {
        coordinator->onDown(false);
        // Read straight after the key-down call returns, so it gives the id the model holds as
        // active at that moment, not one from a begin that is still to come.
        return model().interactionDomain().sessionState.activePushToTalkSessionID();
    }
    // Returns the text after "cue " for each cue trace line, in message order. For example,
    // "[TRACE] [cloud] [ab12] cue start played" loses its first 8 characters, then "[cloud] " and
    // "[ab12] ", and comes out as "start played".
    std::vector<std::string> cueLines() const
    {
        std::vector<std::string> out;
        // "[TRACE] " and, while a session is open, its "[provider] [trace id] ".
        for (const auto &message : fixture->messages()) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test that does not scan the whole message.
            if (message.rfind("[TRACE] ", 0) != 0)
                continue;
            std::string rest = message.substr(8);
            // Strips however many bracketed tags there are, including none. Each pass removes at
            // least the "] ", so the loop ends, and a bracket that is never closed is left in
            // place.
            while (rest.rfind("[", 0) == 0 && rest.find("] ") != std::string::npos)
                rest = rest.substr(rest.find("] ") + 2);
            // Other trace lines are dropped here; the 4 is the length of "cue ".
            if (rest.rfind("cue ", 0) == 0)
                out.push_back(rest.substr(4));
        }
        return out;
    }

    // Declared before `fixture` so that it is destroyed after it; the model fixture was given a
    // pointer to this factory.
    NamedProviderFactory factory;
    std::unique_ptr<ModelFixture> fixture;
    std::shared_ptr<ForwardingBoundary> boundary;
    // Not owned: it points at the coordinator held by the model, and is valid only until the model
    // goes or its coordinator is replaced again.
    interaction::InteractionCoordinator *coordinator = nullptr;
};

} // namespace testing
} // namespace quillo::orchestrator

#pragma once
// The dictation model: the one object that holds the application's live state
// while it runs. It keeps the services of its environment, owns the
// per-interaction bookkeeping (sessions, generation, focus, frozen policies),
// the start-up and observation state and the recognition lifecycle state,
// makes the interaction coordinator on first need and keeps the last
// transcription. Its flows (begin, capture, recognition, insertion, compose,
// failures, start-up, provider lifecycle) are members defined in files named
// after their topic, QuilloModel<Topic>.cpp.
//
// Made once by the application, held in a shared_ptr for the life of the
// process. Every task it starts holds it weakly and ends without effect once
// it is gone. Main thread only: every member is read and written there.
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QNetworkReply>

#include "quillo/app/CapturedFocus.h"
#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/app/ComposeRecordingStartPlanner.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/app/SessionTerminalReason.h"
#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/InteractionCueState.h"
#include "quillo/app/InteractionFlightRecorder.h"
#include "quillo/app/InteractionRuntimeSnapshot.h"
#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/PushToTalkPhase.h"
#include "quillo/app/PreviousCrashPrompt.h"
#include "quillo/app/StartupState.h"
#include "quillo/app/SessionPolicy.h"
#include "quillo/app/WallClock.h"
#include "quillo/async/Error.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/TaskScope.h"
#include "quillo/audio/AudioRecordingEvent.h"
#include "quillo/audio/AudioRecordingOptions.h"
#include "quillo/audio/MicSpectrumAnalyzer.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/core/ProviderLifecycle.h"
#include "quillo/core/TranscriptionPipelineContext.h"
#include "quillo/core/TranscriptionSession.h"
#include "quillo/core/TranscriptionRuntimeCoordinator.h"
#include "quillo/inference/transcribe/TranscriptionFailure.h"
#include "quillo/inference/transcribe/TranscriptionLifecycleDomain.h"
#include "quillo/inference/transcribe/session/ActiveSessionRuntime.h"
#include "quillo/inference/transcribe/session/RealtimeProviderHealthTracker.h"
#include "quillo/interaction/InteractionDomain.h"
#include "quillo/interaction/InteractionBoundary.h"
#include "quillo/interaction/RecordingStartContext.h"
#include "quillo/orchestrator/AppEnvironment.h"
#include "quillo/postprocessing/PostProcessingPipeline.h"
#include "quillo/rewrite/ChatCompletionRewriter.h"
#include "quillo/startup/StartupAndObservationDomain.h"

namespace quillo::history {
class RecentHistoryStore;
}
namespace quillo::hotword {
class HotwordStore;
}
namespace quillo::hud {
class DynamicIslandPhase;
class InteractionHUDCoordinator;
}
namespace quillo::inference::transcribe {
class BuiltinWarmupFeedbackHandler;
struct WarmupErrorReporting;
}
namespace quillo::inference::transcribe::realtime {
class ManagedRealtimeSession;
}
namespace quillo::interaction {
class InteractionBoundary;
class InteractionCoordinator;
} // namespace quillo::interaction
namespace quillo::platform {
struct InsertionDiagnostics;
}
namespace quillo::rewrite {
class ComposeModeStore;
}

namespace quillo::orchestrator {

class QuilloModelRealtimeSessionHost;

class QuilloModel final : public QObject, public std::enable_shared_from_this<QuilloModel> {
    Q_OBJECT

public:
    using MLXCompatibilityProvider = std::function<app::MLXCompatibilityStatus()>;
    using SessionTask = inference::transcribe::session::ActiveSessionTask;
    using HeldTask = startup::HeldTask;
    using ProviderLifecycleObservationTask = inference::transcribe::ProviderLifecycleState::ObservationTask;
    using SessionTransportSupplier = inference::transcribe::session::SessionTransportSupplier;
    // An error as the cancellation-like test receives it: the recogniser's
    // error, the uniform error, or the network layer's error code.
    using ErrorValue = std::variant<InferenceError, async::Error, QNetworkReply::NetworkError>;

    struct Options {
        // False builds a passive model: no loop, no coordinator, no task
        // until startObservers() is called.
        bool startObservers = true;
        hotword::HotwordStore *hotwordStore = nullptr;
        rewrite::ComposeModeStore *composeModeStore = nullptr;
        // The process-wide recent history, shared with the main window.
        history::RecentHistoryStore *recentHistoryStore = nullptr;
        // The machine's on-device verdict; the device probe when empty.
        MLXCompatibilityProvider mlxCompatibilityProvider;
        // Whether an automatic fallback to a cloud provider also switches it.
        bool runAutoFallbackSwitchTask = true;
        // The worker that runs inverse text normalisation off the main thread;
        // the pipeline's own worker when empty.
        postprocessing::ITNNormalizeAsync itnNormalize;
        // Whether the local normalisation assets can be found; the pipeline's
        // own search when empty.
        std::function<bool()> itnHasAssets;
    };

    // Auto-hide delay of the transient no-speech style messages.
    static constexpr std::chrono::milliseconds kNoSpeechErrorAutoHide{2200};
    static constexpr std::chrono::seconds kLastTranscriptionTTL{300};
    static constexpr std::chrono::seconds kComposeRewriteTimeout{6};
    static constexpr std::size_t kFlightRecorderCapacity = 400;

    // Builds and initialises the model. The environment's settings, provider
    // store, logger, HUD, recorder and reliability store, and both stores of
    // `options`, are required.
    static std::shared_ptr<QuilloModel> make(AppEnvironment environment, Options options);
    // Starts what make() starts when `Options::startObservers` is set (the
    // observation loops, the start-up and warm-up coordinators, the crash
    // prompt): for a model made passive, so that an application can show
    // its tray before the start-up stage's first HUD. Once; later calls and
    // calls on a model that started them do nothing.
    void startObservers();
    ~QuilloModel() override;
    QuilloModel(const QuilloModel &) = delete;
    QuilloModel &operator=(const QuilloModel &) = delete;

    // True when the error means that the user or the system cancelled the work.
    static bool isCancellationLike(const ErrorValue &error);
    // The identifier of the built-in default compose provider.
    static const Uuid &defaultComposeProviderId();
    // The short version from the bundle, "?" when it has none.
    const std::string &appVersion() const;

    const std::optional<std::string> &lastTranscription() const { return m_lastTranscription; }
    // Notifies only when the text changes.
    void setLastTranscription(std::optional<std::string> text);

    // Session state. Each begin returns the new interaction generation.
    std::uint64_t beginPushToTalkSessionState(std::uint64_t sessionID, std::optional<app::CapturedFocus> capturedFocus,
                                              std::optional<app::FrozenSessionPolicy> frozenPolicy);
    std::uint64_t beginComposeSessionState(std::uint64_t sessionID, std::optional<app::CapturedFocus> capturedFocus,
                                           std::optional<app::FrozenSessionPolicy> frozenPolicy);
    void clearPushToTalkSessionIfMatching(std::uint64_t sessionID);
    void clearComposeSessionIfMatching(std::uint64_t sessionID);
    void clearRecoveredTranscriptState(std::optional<std::uint64_t> sessionID);
    void cancelComposeProcessingFailSafeTaskState();
    void cancelSessionProcessingTask();
    void cancelAndClearSessionProcessingTask() { cancelSessionProcessingTask(); }
    void clearPreRollRuntimeState();
    // Stores the task as the session's processing task when the current
    // runtime belongs to the session; otherwise the task never runs.
    void registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation, SessionTask task);

    // Observation slots: each cancels the task it holds and keeps the new one.
    void replaceSettingsObservationTask(std::optional<HeldTask> task);
    void replaceComposeModeObservationTask(std::optional<HeldTask> task);
    void replaceCloudTokenObservationTask(std::optional<HeldTask> task);
    void replaceProviderLifecycleObservationTask(std::optional<ProviderLifecycleObservationTask> task);
    void replaceStartupReadyTask(std::optional<HeldTask> task);

    // Records one snapshot of the interaction state on the tape and in the
    // flight recorder; logs it when tracing or when something is wrong.
    // `anomaly` is a reason the caller already knows; empty counts as none.
    void logInteractionSnapshot(const std::string &tag, const std::optional<std::string> &anomaly = std::nullopt);
    // The trace of the running interaction (its provider and "ptt:"/"compose:"
    // session and generation), bound while a session is active; unbound when
    // none is. The model's own diagnostic lines and the transports it supplies
    // carry it.
    core::InferenceTrace interactionTrace() const;
    static std::string hotkeyPhaseName(const app::PushToTalkPhase &phase);

    interaction::InteractionCoordinator &ensureInteractionCoordinator();
    // Null until ensureInteractionCoordinator() first ran.
    const std::shared_ptr<interaction::InteractionCoordinator> &interactionCoordinator() const
    {
        return m_interactionCoordinator;
    }
    hud::InteractionHUDCoordinator &interactionHUD();
    void ensureProviderLifecycle();
    core::ProviderLifecycle *providerLifecycle();

    // Brings the provider lifecycle to the selected transcription provider;
    // fails with the lifecycle's switch failure (or cancelled when superseded).
    QCoro::Task<Result<void, core::SwitchError>> switchToDesiredTranscribeProvider();
    // The lifecycle's phase (made first when missing).
    core::LifecyclePhase providerSwitchPhase();
    // Fresh single-use transports of a recogniser that can stream; fails for
    // one that cannot, before any audio is captured for it.
    Result<SessionTransportSupplier, InferenceError> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &provider);
    // The selected transcription provider's target; none when nothing is selected.
    core::ProviderTarget desiredProviderTarget() const;
    // Whether a switch to `target` must first end the running interaction.
    bool shouldConvergeInteractionBeforeProviderSwitch(const core::ProviderTarget &target);

    // The recogniser of the selected transcription provider, reused from the
    // provider cache when its kind allows.
    std::shared_ptr<core::InferenceProvider> makeInferenceProvider();
    // Null when the application gave none (tests).
    history::RecentHistoryStore *recentHistoryStore() const { return m_recentHistoryStore; }

    // Interaction start: the coordinator's port, the hotkey listener, the
    // activation observers and the recording start.
    using HotkeyEventTapFactory = std::function<std::unique_ptr<platform::ModifierHoldEventTap>(
        platform::ModifierHoldHotkey hotkey, core::Logger &logger, platform::ModifierHoldEventTap::Callback onDown,
        platform::ModifierHoldEventTap::Callback onUp)>;
    // What a streaming recognition of one session is started with.
    struct ManagedRealtimeTranscriptionStart {
        audio::PcmChunkStream audioStream;
        std::shared_ptr<core::InferenceProvider> provider;
        SessionTransportSupplier transportSupplier;
        app::FrozenSessionPolicy policy;
        bool useStreamingHUD = false;
        bool waitForRelease = false;
        interaction::ManagedRealtimeTranscriptionTarget target;
        std::function<void()> onStart;
        std::weak_ptr<interaction::InteractionSessionContinuing> continuation;
        interaction::SessionContinuationToken token;
    };
    // The coordinator's configuration; a negative hold threshold counts as 0.
    static app::PushToTalkHotkeyConfig interactionCoordinatorConfig(std::int64_t holdThresholdMs);
    // Capture options for the recogniser with this identifier, from the settings.
    audio::AudioRecordingOptions pushToTalkRecordingOptions(const std::string &providerIdentifier) const;
    audio::AudioRecordingOptions composeRecordingOptions(const std::string &providerIdentifier) const;
    // None when the session is no longer the active one (or the built-in
    // model could not be made ready, which finishes the interaction).
    QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation);
    QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>> prepareComposeRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation);
    void startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest request);
    // Runs the recognition through the managed realtime session, held as the
    // session's processing task; ends by handing the session back.
    void startManagedRealtimeTranscriptionTask(ManagedRealtimeTranscriptionStart start);
    QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t sessionID, bool useStreamingHUD);
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD);
    QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t sessionID, std::string errorDescription);
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t sessionID, std::string errorDescription);
    // Runs the listener only while no permission is missing and the start-up
    // bootstrap has completed, for the configured hotkey.
    void refreshHotkeyListener();
    void stopAndClearHotkeyListenerState();
    // The X11 listener unless a test gives another.
    void setHotkeyEventTapFactory(HotkeyEventTapFactory factory);
    void startAppLifecycleObserversIfNeeded();
    void handleHotkeyPhaseChanged(const app::PushToTalkPhase &phase);
    // Consumes an armed injected failure first; asks for the microphone, then
    // starts the recorder.
    QCoro::Task<app::RecordingStartOutcome> startRecordingIfAllowed(audio::AudioRecordingOptions options);
    // What the post-stop transcription reaches of the model.
    std::shared_ptr<interaction::HotkeyRecordingStopRuntime> recordingStopRuntime();

    // Interaction begin, runtime reset and session policy; sound cues,
    // capture readiness, the deferred mute and hotwords.
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride);
    std::optional<app::CapturedFocus> composeBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride);
    // Null provider: the current one.
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider);
    void logSessionPolicy(const app::FrozenSessionPolicy &policy, std::optional<std::uint64_t> sessionID,
                          const std::string &context, std::optional<bool> preflightReady);
    void resetInteractionRuntimeState(bool clearPreRoll, bool resetWaveformObserver, bool showMiniHUD);
    std::uint64_t bumpInteractionGeneration();
    void signalRealtimeReleaseAsync();
    void cancelRealtimeSessionAsync();
    void didReachCaptureReady(std::uint64_t sessionID);
    void playReadyCueIfEligible(std::uint64_t sessionID);
    void playCompletionCueIfEligible(std::uint64_t sessionID);
    void playCancelCueIfEligible(std::uint64_t sessionID);
    void handleNoSpeechDetected(std::optional<std::uint64_t> sessionID);
    void scheduleDeferredSystemAudioMuteIfNeeded(std::uint64_t sessionID);
    void cancelDeferredSystemAudioMuteTask();
    // The pre-roll kept for a hold threshold: 32 bytes a millisecond plus a
    // quarter second, at most 2 s of audio; 8000 for a negative threshold.
    static std::int64_t preRollMaxBytes(std::int64_t holdThresholdMs);
    // Writes "cue " + the message as a trace line, only while tracing is on.
    void debugCueLog(const std::string &message);
    // The hotwords a recogniser or the compose rewriter receives.
    QCoro::Task<std::vector<std::string>> resolvedHotwords(core::TranscriptionPipelineContext::Source source);
    QCoro::Task<std::vector<std::string>> resolvedHotwords();
    // Asks for a fresh cloud token of the compose provider when it needs one.
    QCoro::Task<> requestComposeCloudTokenRefreshIfNeeded(const std::string &reason);

    // Interaction end: the HUD facade, recovered results and the result
    // card, cancel, convergence and finish.
    // Opens a web search for the text in the browser and hides the card.
    void handleAskAI(const std::string &text);
    // Mentions the provider future sessions will use in a failure after
    // several attempts, while one is waiting to become the selection.
    core::TranscriptionSessionError decorateManagedRealtimeFailureForDeferredSelection(
        core::TranscriptionSessionError error, int attemptedProviderCount);
    const std::optional<AIProviderConfig> &deferredRecoveredRealtimeProvider() const
    {
        return m_deferredRecoveredRealtimeProvider;
    }
    // Before insertion: brings the window the interaction began in back to
    // the front when this application took it.
    QCoro::Task<> restoreTargetFocusIfNeeded();
    // Uses `coordinator` from now on in place of the one made on first need
    // (tests drive it over a port of their own).
    void adoptInteractionCoordinator(std::shared_ptr<interaction::InteractionCoordinator> coordinator);
    void presentComposeRecordingHUD(bool useStreamingHUD);
    // Shown when a recovered transcript was presented.
    bool presentRecoveredPartialResult(app::SessionTerminalReason reason, std::optional<std::uint64_t> sessionID,
                                       const std::string &flow);
    void showResultPopup(const std::string &text);
    void cacheLastTranscription(const std::string &text);
    void scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider);
    void applyDeferredRecoveredRealtimeProviderSelectionIfNeeded();
    void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason);
    void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason);
    void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching, bool notifyCoordinator);
    QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t sessionID, bool clearComposeSessionIfMatching);
    bool hasActiveRecorderForStopRecording(std::uint64_t sessionID);
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan, std::uint64_t sessionID);
    void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan, std::uint64_t sessionID);

    // Preflight, processing HUDs and insertion.
    // False when no interaction may start now; the model has shown why.
    bool ensureReadyForTranscription();
    // Whether the hotkey listener holds reports not yet delivered (it reads
    // what has arrived first).
    bool hotkeyReportsPending();
    // Selects a cloud provider in place of a built-in model that cannot run
    // here, then switches to it; only logs when there is none.
    void autoFallbackToCloudProvider();
    void showThinkingHUD(const std::string &reason);
    // The compose spinner; with a session, a fail-safe ends the interaction
    // when it stays in processing too long.
    void showComposeProcessingHUD(const std::string &reason, std::optional<std::uint64_t> sessionID);

    // Post-processing: the recognised text through the pipeline, with the
    // settings of this moment and the state carried from the previous run.
    // Runs one at a time in call order; the normalisation runs on a worker.
    QCoro::Task<postprocessing::PostProcessingPipelineOutput> postProcessTextWithContext(
        std::string text, std::optional<std::string> language, AppliedProcessing appliedProcessing,
        AppliedProcessing requested, bool allowITN, std::shared_ptr<core::TranscriptionTraceSpan> trace,
        core::InferenceTrace inferenceTrace = {});
    const postprocessing::PostProcessingRuntimeState &postProcessingRuntimeState() const
    {
        return m_postProcessingRuntimeState;
    }

    // Failure handling: what the user sees and what is reported when a pass
    // fails. Cancellations stay silent; a kept partial transcript of the
    // session is shown in place of an error.
    // True when the caller has taken the failure over itself.
    using TranscriptionFailureInterceptor = std::function<QCoro::Task<bool>(core::TranscriptionSessionError error)>;
    using TranscriptionSessionFailureHandler = std::function<QCoro::Task<>(core::TranscriptionSessionError error)>;
    QCoro::Task<> handleTranscriptionFailure(inference::transcribe::TranscriptionFailure error,
                                             std::optional<AIProviderConfig> provider,
                                             std::optional<std::uint64_t> sessionID);
    QCoro::Task<> handleTranscriptionFailure(core::TranscriptionSessionError error,
                                             std::optional<AIProviderConfig> provider,
                                             std::optional<std::uint64_t> sessionID);
    // The session's handleFailure: marks the pass's span, lets the interceptor
    // take the failure, else handles it. Holds the model weakly.
    TranscriptionSessionFailureHandler makeTranscriptionSessionFailureHandler(
        std::shared_ptr<core::TranscriptionTraceSpan> trace, std::optional<AIProviderConfig> selectedProvider,
        std::optional<std::uint64_t> sessionID, TranscriptionFailureInterceptor failureInterceptor);

    // Recognition passes: one run of the recogniser over a session's streamed
    // or recorded audio, ending in the insertion or the compose rewrite, the
    // failure handling or the no-speech handling. `trace` is the caller's
    // trace; when bound, its context is kept for the pass.
    using ReleaseWaiter = std::function<QCoro::Task<>(std::uint64_t sessionID)>;
    QCoro::Task<> transcribeStreamingAndInsert(core::AudioChunkStream audio, AudioFormat format,
                                               std::shared_ptr<core::InferenceProvider> provider,
                                               TranscriptionOptions options, bool useStreamingHUD,
                                               std::uint64_t generation,
                                               std::optional<std::uint64_t> pushToTalkSessionID,
                                               TranscriptionFailureInterceptor failureInterceptor,
                                               ReleaseWaiter waitForRelease = {}, core::InferenceTrace trace = {},
                                               async::CancellationToken cancel = {});
    QCoro::Task<> transcribeStreamingAndCompose(core::AudioChunkStream audio, AudioFormat format,
                                                std::shared_ptr<core::InferenceProvider> provider,
                                                TranscriptionOptions options, bool useStreamingHUD,
                                                std::uint64_t generation, std::uint64_t sessionID,
                                                TranscriptionFailureInterceptor failureInterceptor,
                                                core::InferenceTrace trace = {}, async::CancellationToken cancel = {});
    // `cancel` reaches the recogniser (and, for compose, the rewrite).
    QCoro::Task<> transcribeAndInsert(std::filesystem::path recordingURL, std::uint64_t generation,
                                      std::shared_ptr<core::InferenceProvider> providerOverride,
                                      std::optional<std::uint64_t> pushToTalkSessionID,
                                      async::CancellationToken cancel = {});
    QCoro::Task<> transcribeAndCompose(std::filesystem::path recordingURL, std::uint64_t generation,
                                       std::uint64_t sessionID, async::CancellationToken cancel = {});

    // Compose: the recognised text rewritten by the chat model of the
    // selected compose mode within the time limit (the recognised text when
    // the model is too slow or cut off), post-processed and inserted. `cancel`
    // stops the rewrite; nothing is inserted once the interaction has moved on
    // (a newer generation, or the compose session ended) during the rewrite or
    // the settle wait.
    QCoro::Task<> composeTranscriptionAndFinish(std::string text,
                                                std::optional<core::TranscriptionPipelineContext> baseContext,
                                                std::uint64_t sessionID,
                                                std::shared_ptr<core::TranscriptionTraceSpan> trace,
                                                bool showRewritePendingOnTextHUD,
                                                core::InferenceTrace inferenceTrace = {},
                                                async::CancellationToken cancel = {});
    // The chat provider chosen in the settings when it is a chat-completion
    // one, else the built-in default.
    AIProviderConfig selectedComposeProvider() const;
    // None without a credential for the compose provider.
    QCoro::Task<std::optional<rewrite::ChatCompletionRewriter>> makeComposeRewriter();
    // Awaits a cloud-token refresh when the compose provider needs one; true
    // when a rewriter can be made afterwards.
    QCoro::Task<bool> refreshComposeCloudTokenIfNeeded(const std::string &reason);

    // Insertion: the final text into the focused application, once per interaction and trace, then the history.
    QCoro::Task<> insertTranscriptionAndFinish(std::string text,
                                               std::optional<core::TranscriptionPipelineContext> context,
                                               std::shared_ptr<core::TranscriptionTraceSpan> trace,
                                               core::InferenceTrace inferenceTrace = {});

    const AppEnvironment &env() const { return m_env; }
    interaction::InteractionDomain &interactionDomain() { return m_interactionDomain; }
    startup::StartupAndObservationDomain &startupAndObservationDomain() { return m_startupAndObservationDomain; }
    inference::transcribe::TranscriptionLifecycleDomain &transcriptionLifecycleDomain()
    {
        return m_transcriptionLifecycleDomain;
    }
    const app::InteractionFlightRecorder &interactionFlightRecorder() const { return m_interactionFlightRecorder; }
    bool runAutoFallbackSwitchTask() const { return m_runAutoFallbackSwitchTask; }
    app::MLXCompatibilityStatus mlxCompatibility() const { return m_mlxCompatibilityProvider(); }

    // Cloud-token synchronisation: the sign-in mode its last pass saw (none before the first).
    enum class CloudTokenAuthMode { anonymous, signedIn };
    static std::string_view cloudTokenAuthModeName(CloudTokenAuthMode mode); // "anonymous", "signedIn"
    const std::optional<CloudTokenAuthMode> &lastCloudTokenAuthMode() const { return m_lastCloudTokenAuthMode; }
    // Managed realtime session: the passes it hands its recogniser to, the
    // streaming entry points above unless replaced (tests drive the session
    // with passes of their own).
    struct ManagedRealtimePasses {
        std::function<QCoro::Task<>(core::AudioChunkStream audio, AudioFormat format,
                                    std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options,
                                    bool useStreamingHUD, std::uint64_t generation,
                                    std::optional<std::uint64_t> pushToTalkSessionID,
                                    TranscriptionFailureInterceptor failureInterceptor, core::InferenceTrace trace)>
            insert;
        std::function<QCoro::Task<>(core::AudioChunkStream audio, AudioFormat format,
                                    std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options,
                                    bool useStreamingHUD, std::uint64_t generation, std::uint64_t sessionID,
                                    TranscriptionFailureInterceptor failureInterceptor, core::InferenceTrace trace)>
            compose;
    };
    // An empty pass is the model's own.
    void replaceManagedRealtimePasses(ManagedRealtimePasses passes);

Q_SIGNALS:
    void lastTranscriptionChanged();

private:
    // async::Clock's wall time in milliseconds, for the diagnostics.
    class ClockWallTime final : public app::WallClock {
    public:
        explicit ClockWallTime(async::Clock &clock) : m_clock(clock) {}
        std::uint64_t nowMs() const override;

    private:
        async::Clock &m_clock;
    };

    QuilloModel(AppEnvironment environment, Options options);
    void initialize(bool observe);
    void writeStartLines();

    // Weakly held self for the tasks and callbacks the model hands out.
    std::weak_ptr<QuilloModel> weakSelf() { return weak_from_this(); }

    void setHUDComposeSessionActive(bool active);
    app::InteractionRuntimeSnapshot captureInteractionSnapshot() const;

    // Start-up hooks, one per loop or coordinator the initialiser starts.
    void configureRecorderEventObservation();
    void handleRecorderEvent(const audio::AudioRecordingEvent &event);
    void startControlServerObservation();
    void applySettingsChanges();
    void startComposeModeObservation();
    void syncComposeModeHUDConfiguration();
    void configurePanelHUD();
    void copyLastResult();
    void hideHUD();
    void ensureStartupCoordinator();
    void startStartupCoordinator();
    void ensureBuiltinWarmupCoordinator();
    void startBuiltinWarmupCoordinator();
    void startProviderLifecycleObservation();
    void observeProviderLifecycleSelection();
    void startCloudTokenObservation();
    void syncCloudTokenLifecycle();
    void maybeShowPreviousCrashPrompt();
    std::shared_ptr<interaction::InteractionBoundary> makeInteractionBoundary();

    // Provider lifecycle steps and the warm-up.
    core::TranscriptionRuntimeCoordinator::Dependencies makeTranscriptionRuntimeCoordinatorDependencies();
    std::optional<AIProviderConfig> selectedTranscribeProvider() const;
    static QCoro::Task<> syncProviderLifecycleToDesiredSelection(std::weak_ptr<QuilloModel> weak);
    static QCoro::Task<> evictProvider(std::weak_ptr<QuilloModel> weak, core::ProviderTarget target);
    static QCoro::Task<Result<void, core::PrepareFailure>> prepareProvider(std::weak_ptr<QuilloModel> weak,
                                                                         core::ProviderTarget target,
                                                                         async::CancellationToken token);
    std::optional<startup::BuiltinModelWarmupCoordinator::Selection> resolveBuiltinWarmupSelection() const;
    std::shared_ptr<core::InferenceProvider> builtinLifecycleProvider(const AIProviderConfig &config);
    startup::BuiltinModelWarmupCoordinator::Dependencies makeBuiltinWarmupDependencies();
    std::unique_ptr<inference::transcribe::BuiltinWarmupFeedbackHandler> makeBuiltinWarmupFeedbackHandler();
    inference::transcribe::WarmupErrorReporting makeWarmupErrorReporting();

    // Ends the running interaction because an outside event made it invalid.
    void convergeActiveInteractionState(const std::string &reason);

    AppEnvironment m_env;
    async::Clock &m_clock;
    core::Logger &m_logger;
    settings::SettingsStore &m_settings;
    settings::ProviderStore &m_providerStore;
    hud::HUDPresenting &m_hud;
    audio::AudioRecording &m_recorder;
    app::InteractionReliabilityStore &m_interactionReliabilityStore;
    hotword::HotwordStore &m_hotwordStore;
    rewrite::ComposeModeStore &m_composeModeStore;
    history::RecentHistoryStore *m_recentHistoryStore;
    MLXCompatibilityProvider m_mlxCompatibilityProvider;
    bool m_runAutoFallbackSwitchTask;
    bool m_observersStarted = false;

    std::optional<std::string> m_lastTranscription;
    std::shared_ptr<interaction::InteractionCoordinator> m_interactionCoordinator;
    interaction::InteractionDomain m_interactionDomain;
    ClockWallTime m_wallTime;
    app::InteractionFlightRecorder m_interactionFlightRecorder;
    // The session finishInteraction() is ending, while it runs: its hotkey
    // phase still shows capture until the coordinator hears of the finish.
    std::uint64_t m_finishingSessionID = 0;
    std::unique_ptr<hud::InteractionHUDCoordinator> m_interactionHUD;
    startup::StartupAndObservationDomain m_startupAndObservationDomain;
    inference::transcribe::TranscriptionLifecycleDomain m_transcriptionLifecycleDomain;
    postprocessing::PostProcessingRuntimeState m_postProcessingRuntimeState;
    std::optional<AIProviderConfig> m_deferredRecoveredRealtimeProvider;
    inference::transcribe::session::RealtimeProviderHealthTracker m_realtimeProviderHealthTracker;
    audio::MicSpectrumAnalyzer m_spectrumAnalyzer;
    mutable std::optional<std::string> m_appVersion;
    std::vector<QMetaObject::Connection> m_providerSelectionObservation;
    // Tasks no slot holds: each holds the model weakly; cancelled when it goes.
    async::TaskScope m_tasks;

    // Interaction begin, runtime reset and session policy; sound cues,
    // capture readiness, the deferred mute and hotwords.
    app::SessionPolicyContext sessionPolicyContext() const;
    audio::AudioRecordingOptions preRollRecordingOptions() const;
    static QCoro::Task<> runPreRollBootstrap(std::weak_ptr<QuilloModel> weak, std::uint64_t sessionID,
                                             audio::AudioRecordingOptions options, std::int64_t maxPreRollBytes,
                                             async::CancellationToken token);
    // The session's cue state: the current runtime's when it belongs to the
    // session, else the empty state.
    app::InteractionCueState cueStateOf(std::uint64_t sessionID) const;
    // Stores the cue state in the session's runtime and tells the state
    // machine; nothing when the current runtime belongs to another session.
    void updateCueStateIfCurrent(std::uint64_t sessionID, app::InteractionCueState cueState);
    friend struct ModelTestAccess;

    // Interaction end: the HUD facade, recovered results and the result card, cancel, convergence and finish.
    void observeComposeModeStore();
    void resetCueStateForSession(std::uint64_t sessionID);
    void notifyInteractionFinished(std::uint64_t sessionID);
    void resetComposeFlag();
    void convergeHUDIfNeededAfterInteractionFinish(std::uint64_t sessionID);
    std::vector<QMetaObject::Connection> m_composeModeObservation;

    // Interaction start: the coordinator's port, the hotkey listener, the activation observers and the recording start.
    friend class QuilloModelLegacyEffectBridge;
    void cancelActiveInteractionForHotkeyListenerChange(const std::string &reason);
    void startHotkeyListener(platform::ModifierHoldHotkey hotkey);
    void handleApplicationStateChanged(Qt::ApplicationState state);
    bool hasCaptureActivityForRecorderEvent() const;
    static std::string recorderCaptureStartedLog(const audio::AudioInputDeviceSnapshot &snapshot,
                                                 audio::AudioCaptureMode mode);
    static std::string recorderCaptureInterruptedLog(audio::AudioCaptureInterruptionReason reason,
                                                     const audio::AudioInputDeviceSnapshot &previousSnapshot,
                                                     const std::optional<audio::AudioInputDeviceSnapshot> &newDefaultSnapshot);
    void handleRecorderCaptureInterrupted(audio::AudioCaptureInterruptionReason reason,
                                          const audio::AudioInputDeviceSnapshot &previousSnapshot,
                                          const std::optional<audio::AudioInputDeviceSnapshot> &newDefaultSnapshot);
    std::shared_ptr<interaction::InteractionBoundary> m_legacyEffectBridge;
    std::shared_ptr<interaction::HotkeyRecordingStopRuntime> m_recordingStopRuntime;
    HotkeyEventTapFactory m_hotkeyEventTapFactory;
    std::optional<Qt::ApplicationState> m_applicationState;

    // Post-processing: the end of the newest run, which the next one waits for.
    std::optional<async::OneShotEvent> m_postProcessingTail;
    postprocessing::ITNNormalizeAsync m_itnNormalize;
    std::function<bool()> m_itnHasAssets;

    // Failure handling: the error card or the error-report card, dismissed to the mini pill.
    void showTranscriptionFailureCard(const hud::DynamicIslandPhase &phase);

    // Insertion: the processing display's end, the insertion metrics and the diagnostics lines.
    void finishProcessingHUD(const std::string &reason, async::Duration after);
    void emitInsertionMetrics(const std::string &outcome, std::optional<double> durationMs,
                              const std::optional<platform::InsertionDiagnostics> &diagnostics);
    void logInsertionDiagnostics(std::uint64_t attemptID, const std::string &traceID,
                                 const platform::InsertionDiagnostics &diagnostics,
                                 const core::InferenceTrace &inferenceTrace);

    // Compose execution and its rewriter: the cloud-access explanation, the processing fail-safe, the provider's credential.
    AIProviderConfig defaultComposeProvider() const;
    std::optional<std::string> resolvedComposeAPIKey(const AIProviderConfig &provider) const;
    void presentComposeCloudAccessUnavailable();
    void armComposeProcessingFailSafeWatchdog(std::uint64_t sessionID, const std::string &reason);
    static QCoro::Task<> runComposeProcessingFailSafe(std::weak_ptr<QuilloModel> weak, std::uint64_t sessionID,
                                                      std::uint64_t token, async::Duration limit, std::string policyID,
                                                      std::string reason, async::Clock &clock,
                                                      async::CancellationToken cancel);
    // The configured base address of the default compose provider, read once.
    mutable std::optional<std::optional<std::string>> m_defaultComposeBaseURL;
    // Cloud-token synchronisation: the one-shot change tracking of the sign-in state and the selections.
    void observeCloudTokenTriggers();
    void disconnectCloudTokenTriggers();
    std::optional<CloudTokenAuthMode> m_lastCloudTokenAuthMode;
    std::vector<QMetaObject::Connection> m_cloudTokenTriggers;
    // Recognition passes: the traced run, the session's dependencies, the request options and the recoverable transcript.
    class SessionHUDAdapter;
    using TranscriptionSessionMaker = std::function<core::TranscriptionSession::Dependencies(
        std::shared_ptr<core::TranscriptionTraceSpan> trace, core::InferenceTrace inferenceTrace)>;
    using TranscriptionSessionRunner = std::function<QCoro::Task<>(core::TranscriptionSession &session)>;
    QCoro::Task<> runTracedTranscriptionSession(std::string traceName, std::string traceOperation,
                                                std::string traceModeTag, std::string logMode,
                                                std::shared_ptr<core::InferenceProvider> provider,
                                                TranscriptionOptions options, std::uint64_t generation,
                                                std::optional<std::uint64_t> sessionID,
                                                core::InferenceTraceContext traceContext,
                                                TranscriptionSessionMaker makeSession,
                                                TranscriptionSessionRunner runSession);
    core::TranscriptionSession::Dependencies makeInsertTranscriptionSessionDependencies(
        std::uint64_t generation, std::shared_ptr<core::TranscriptionTraceSpan> trace,
        core::InferenceTrace inferenceTrace, std::optional<AIProviderConfig> selectedProvider,
        std::optional<std::uint64_t> sessionID, TranscriptionFailureInterceptor failureInterceptor,
        ReleaseWaiter waitForRelease);
    core::TranscriptionSession::Dependencies makeComposeTranscriptionSessionDependencies(
        std::uint64_t generation, std::shared_ptr<core::TranscriptionTraceSpan> trace,
        core::InferenceTrace inferenceTrace, std::optional<AIProviderConfig> selectedProvider,
        std::uint64_t sessionID, TranscriptionFailureInterceptor failureInterceptor, bool showRewritePendingOnTextHUD,
        async::CancellationToken cancel = {});
    core::TranscriptionSession::Dependencies makeCommonTranscriptionSessionDependencies(
        const std::shared_ptr<core::TranscriptionTraceSpan> &trace, const core::InferenceTrace &inferenceTrace,
        std::optional<AIProviderConfig> selectedProvider, std::optional<std::uint64_t> sessionID,
        TranscriptionFailureInterceptor failureInterceptor);
    // The caller's bound context, else one named after the session (or the generation alone).
    core::InferenceTraceContext passTraceContext(const core::InferenceTrace &trace, bool compose,
                                                 std::optional<std::uint64_t> sessionID, std::uint64_t generation,
                                                 const core::InferenceProvider &provider) const;
    QCoro::Task<TranscriptionOptions> fileTranscriptionOptions(std::optional<AIProviderConfig> selectedProvider,
                                                               core::TranscriptionPipelineContext::Source source);
    void recordRecoverableTranscript(std::uint64_t sessionID, const std::string &text,
                                     const std::optional<std::string> &language);
    // Managed realtime session: the model as its host, and the one session that runs every streaming recognition.
    friend class QuilloModelRealtimeSessionHost;
    // Made on first use, with its host.
    inference::transcribe::realtime::ManagedRealtimeSession &managedRealtimeSession();
    // Declared before the session, so that it outlives it.
    std::shared_ptr<QuilloModelRealtimeSessionHost> m_realtimeSessionHost;
    std::shared_ptr<inference::transcribe::realtime::ManagedRealtimeSession> m_managedRealtimeSession;
    // Start-up and settings: the coordinator's wiring, the stages, the readiness gate and greeting, the previous-crash prompt and the settings observation.
    startup::StartupCoordinator::Dependencies makeStartupCoordinatorDependencies();
    app::StartupContext startupContext() const;
    std::vector<app::StartupPermission> missingStartupPermissions() const;
    void applyStartupStage(const app::StartupStage &stage);
    void enterBootingStage(const app::StartupStage &stage, const app::StartupStage &previous);
    void cancelStartupReadyGate();
    bool isStartupReadyGateRunning() const;
    void resumeStartupAfterOnboarding();
    void scheduleStartupReadyFeedback(const app::StartupStage &stage);
    static QCoro::Task<> runStartupReadyGate(std::weak_ptr<QuilloModel> weak, app::StartupStage stage,
                                             async::CancellationToken token);
    static QCoro::Task<bool> awaitStartupReadiness(std::weak_ptr<QuilloModel> weak);
    app::PreviousCrashPromptDependencies makePreviousCrashPromptDependencies();
    void showCrashErrorReport(const std::string &title, const std::string &detail, std::function<void()> onDismiss);
    void observeSettings();
    void disconnectSettingsObservation();
    void syncLaunchAtLoginRegistration();
    void syncITNAssetAvailability();
    std::vector<QMetaObject::Connection> m_settingsObservation;
    QMetaObject::Connection m_onboardingObservation;
    // Press guard: the selected transcription provider, its snapshot, its cloud access and the model set-up line.
    std::optional<AIProviderConfig> preflightSelectedTranscribeProvider() const;
    std::optional<app::StartupProviderSnapshot> preflightProviderSnapshot(const std::optional<AIProviderConfig> &provider) const;
    std::optional<app::CloudProviderAccessState> preflightCloudProviderAccess(
        const std::optional<app::StartupProviderSnapshot> &provider) const;
    void logBuiltinModelSetupDiagnostics(const std::optional<AIProviderConfig> &provider) const;
};

} // namespace quillo::orchestrator

#pragma once
// Carries out the push-to-talk state machine: hotkey presses and session
// reports become reducer events on one dispatch path, and every effect the
// reducer returns is run in order (timers, session runtimes, capture starts
// and stops, begin and cancel through the boundary). A dispatch made from
// inside an effect runs to completion, effects included, before the outer
// list goes on. It also keeps the compose diagnostics trace and writes its two
// lines once per compose session. Main thread only; never throws. Held in a
// shared_ptr: its timers and tasks hold it weakly.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/InteractionStructuralPhase.h"
#include "quillo/app/PushToTalkHotkeyStore.h"
#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/inference/transcribe/session/ActiveSessionRuntime.h"
#include "quillo/interaction/CaptureController.h"
#include "quillo/interaction/HotkeyRecordingStopExecutor.h"
#include "quillo/interaction/InteractionBoundary.h"
#include "quillo/interaction/InteractionSessionContinuing.h"
#include "quillo/rewrite/ComposeFailureClassifier.h"
#include "quillo/rewrite/ComposeSessionTraceSummaryBuilder.h"

namespace quillo::interaction {

using inference::transcribe::session::ActiveSessionRuntime;
using inference::transcribe::session::ActiveSessionTaskKind;
using inference::transcribe::session::RecognitionSessionLifecycleEventName;
using inference::transcribe::session::SessionRecoveredTranscript;

class InteractionCoordinator final : public InteractionSessionContinuing,
                                     public std::enable_shared_from_this<InteractionCoordinator> {
public:
    using Store = app::PushToTalkHotkeyStore;

    struct RuntimeSnapshot {
        app::PushToTalkPhase phase;
        app::InteractionStructuralPhase structuralPhase = app::InteractionStructuralPhase::idle;
        std::uint64_t sessionID = 0;
        bool hotkeyIsDown = false;
        app::InteractionMode mode = app::InteractionMode::none;
        app::CaptureOwner captureOwner;
        std::optional<app::CaptureInput> captureInput;
        app::SessionProgress progress;
        bool hasRecoverableTranscript = false;
        std::vector<std::string> activeTaskKinds;
        friend bool operator==(const RuntimeSnapshot &, const RuntimeSnapshot &) = default;
    };

    // `bridge` is the port into the dictation model; the recorder and the
    // clock must outlive the coordinator. Timers sleep on the clock's
    // monotonic time; "now" stamps come from its wall time.
    static std::shared_ptr<InteractionCoordinator> make(std::shared_ptr<InteractionBoundary> bridge,
                                                        audio::AudioRecording &recorder, Store::Config config,
                                                        async::Clock &clock = async::SystemClock::shared());
    ~InteractionCoordinator() override;
    InteractionCoordinator(const InteractionCoordinator &) = delete;
    InteractionCoordinator &operator=(const InteractionCoordinator &) = delete;

    // From the hotkey listener, with the event's own time where it has one
    // (a millisecond counter that may wrap at 2^32). A release is stamped
    // with the press's stamp plus the time between the two events, so tap
    // or hold follows the key, not the moment the report was handled.
    void onDown(bool isRepeat, std::optional<std::uint64_t> eventTimeMs = std::nullopt);
    void onUp(std::optional<std::uint64_t> eventTimeMs = std::nullopt);

    // Reports of the dictation model and the running session.
    void inferenceCompleted();
    void setSessionProgress(app::SessionProgress progress);
    void setRecoverableTranscript(std::optional<SessionRecoveredTranscript> transcript, std::uint64_t sessionID);
    void clearRecoverableTranscript(std::optional<std::uint64_t> sessionID);
    void cancelTask(ActiveSessionTaskKind kind);
    RuntimeSnapshot runtimeSnapshot() const;

    // InteractionSessionContinuing
    bool canContinueSession(const SessionContinuationToken &token) const override;
    void finishSession(const SessionContinuationToken &token) override;

    // Compose trace notes; notes for unknown, push-to-talk or written sessions are dropped.
    void noteComposeAttempt(std::uint64_t sessionID, std::int64_t attemptIndex, app::CaptureInput captureInput);
    void noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source);
    void noteComposeLifecycleEvent(std::uint64_t sessionID, RecognitionSessionLifecycleEventName event);
    void noteTerminalOutcome(std::uint64_t sessionID, rewrite::ComposeTerminalOutcome outcome);
    void noteStopRequested(std::uint64_t sessionID);

    // Operations of the dictation model on the same dispatch path.
    void setCaptureOwner(app::CaptureOwner owner);
    void updateCueState(app::InteractionCueState cueState, std::uint64_t sessionID);
    void notifyInteractionFinished(std::uint64_t sessionID);
    void cancelAll(const std::string &reason);
    void appWillResignActive();

    const Store::State &state() const { return m_store.state(); }
    const Store::Config &config() const { return m_config; }
    // The configuration of the next presses, in the coordinator and its
    // store; the store's state is kept.
    void setConfig(Store::Config config);
    const std::shared_ptr<ActiveSessionRuntime> &currentRuntime() const { return m_currentRuntime; }
    CaptureController &captureController() { return m_captureController; }
    const std::map<std::uint64_t, rewrite::ComposeSessionTraceSummary> &emittedComposeSummaries() const
    {
        return m_emittedComposeSummaries;
    }

private:
    InteractionCoordinator(std::shared_ptr<InteractionBoundary> bridge, audio::AudioRecording &recorder,
                           Store::Config config, async::Clock &clock);

    using Event = Store::Event;
    using Effect = Store::Effect;
    using SessionOperation = QCoro::Task<> (InteractionCoordinator::*)(std::uint64_t, async::CancellationToken);

    std::uint64_t nowMs() const;
    // The stamp of a release at `eventTimeMs` (see onUp()).
    std::uint64_t releaseStamp(std::optional<std::uint64_t> eventTimeMs);
    void holdThresholdFired(std::uint64_t sessionID);
    // A hold decided at the release starts its recording first; once the
    // start has run, the release it waited for is handled.
    void completePendingRelease(std::uint64_t sessionID);
    void log(const std::string &message);
    void dispatch(const Event &event, std::optional<app::FrozenSessionPolicy> pendingPolicy = std::nullopt);
    void runEffect(const Effect &effect);
    bool dropInjectedFault(const Effect &effect);
    app::FrozenSessionPolicy resolvedPolicy(std::uint64_t sessionID);
    void beginInteraction(std::uint64_t sessionID, app::InteractionMode mode);

    void scheduleHoldThreshold(std::uint64_t sessionID, std::uint64_t delayMs);
    void scheduleWatchdog(std::uint64_t sessionID, std::uint64_t delayMs);
    void cancelTimer(std::optional<async::ScopedTaskId> &timer);
    void scheduleSessionTask(ActiveSessionTaskKind kind, std::uint64_t sessionID, SessionOperation operation);
    void activateRuntime(std::uint64_t sessionID, std::uint64_t generation, app::InteractionMode mode,
                         app::FrozenSessionPolicy frozenPolicy, std::optional<app::CapturedFocus> capturedFocus);
    void tearDownRuntime(std::uint64_t sessionID);
    // The current runtime when it belongs to the session (and generation).
    std::shared_ptr<ActiveSessionRuntime> runtimeFor(std::uint64_t sessionID,
                                                     std::optional<std::uint64_t> generation = std::nullopt) const;

    // The recording flows, run as session tasks.
    bool canContinueCaptureStart(std::uint64_t sessionID, app::InteractionMode mode) const;
    QCoro::Task<> startPushToTalkRecording(std::uint64_t sessionID, async::CancellationToken cancel);
    QCoro::Task<> startPushToTalkRecordingThenRelease(std::uint64_t sessionID, async::CancellationToken cancel);
    QCoro::Task<> startComposeRecording(std::uint64_t sessionID, async::CancellationToken cancel);
    QCoro::Task<> stopPushToTalkRecording(std::uint64_t sessionID, async::CancellationToken cancel);
    QCoro::Task<> stopComposeRecording(std::uint64_t sessionID, async::CancellationToken cancel);
    void startStreamingSession(audio::PcmChunkStream audioStream, std::shared_ptr<core::InferenceProvider> provider,
                               SessionTransportSupplier supplier, const app::FrozenSessionPolicy &policy,
                               bool useStreamingHUD, ManagedRealtimeTranscriptionTarget target,
                               std::shared_ptr<audio::AudioPreRollStream> preRoll, SessionContinuationToken token);
    void armFirstAudioWatchdog(std::uint64_t sessionID, std::uint64_t generation);
    void firstAudioWatchdogFired(std::uint64_t sessionID, std::uint64_t generation);
    void releaseStaleStart(bool captureStarted);
    void schedulePostStopFileTranscription(const std::filesystem::path &recording, std::uint64_t generation,
                                           const std::string &reason, PostStopFlow flow);

    // The compose trace.
    void updateComposeTrace(std::uint64_t sessionID,
                            const std::function<void(rewrite::ComposeSessionTraceSummaryBuilder &)> &operation);
    void archiveComposeTrace(const ActiveSessionRuntime &runtime);
    void emitComposeSummaryIfNeeded(std::uint64_t sessionID);
    void noteFinishOutcome(ActiveSessionRuntime &runtime);

    std::shared_ptr<InteractionBoundary> m_bridge;
    async::Clock &m_clock;
    CaptureController m_captureController;
    Store m_store;
    Store::Config m_config;
    async::TaskScope m_timers;
    std::optional<async::ScopedTaskId> m_holdTask;
    std::optional<async::ScopedTaskId> m_watchdogTask;
    std::optional<std::uint64_t> m_composeStopArmedSessionID;
    // The last press's event time and the stamp it was given.
    struct PressTime {
        std::uint64_t eventTimeMs = 0;
        std::uint64_t stampMs = 0;
    };
    std::optional<PressTime> m_pressTime;
    // A session whose runtime went in this dispatch: its capture is
    // released after the step's effects.
    std::optional<std::uint64_t> m_captureReleasePending;
    std::shared_ptr<ActiveSessionRuntime> m_currentRuntime;
    std::map<std::uint64_t, app::FrozenSessionPolicy> m_pendingPoliciesBySessionID;
    std::map<std::uint64_t, rewrite::ComposeSessionTraceSummaryBuilder> m_composeTraceArchive;
    std::map<std::uint64_t, std::uint64_t> m_composeGenerationBySessionID;
    std::map<std::uint64_t, rewrite::ComposeSessionTraceSummary> m_emittedComposeSummaries;
    std::map<std::uint64_t, rewrite::ComposeFailureBucket> m_emittedComposeFailureBuckets;
};

} // namespace quillo::interaction

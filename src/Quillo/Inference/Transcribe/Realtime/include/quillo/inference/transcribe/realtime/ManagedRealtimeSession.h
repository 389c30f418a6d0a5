#pragma once
// Turns one push-to-talk or compose recording into text through a streaming
// recogniser and survives that recogniser's failure: a connection failure
// moves on to the next eligible realtime provider with the recording replayed
// from its first byte; a provider that stops answering near the end has the
// partial text the user already saw salvaged; when everything fails, one
// explained error is reported. Outcomes feed the provider health counts, which
// can demote a provider that keeps failing. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcorotask.h>

#include "quillo/async/TaskScope.h"

#include "quillo/inference/transcribe/realtime/ManagedRealtimeReplayableAudioSource.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeSessionHost.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeTranscriptionRunner.h"

namespace quillo::inference::transcribe::realtime {

// One provider a session may try, with everything an attempt needs.
struct ManagedRealtimeProviderAttempt {
    // Nothing only for a first attempt without a selected provider.
    std::optional<AIProviderConfig> config;
    std::shared_ptr<core::InferenceProvider> provider;
    session::SessionTransportSupplier transportSupplier;
    app::FrozenSessionPolicy policy;
    core::TranscriptionRequestPlan requestPlan;

    // The config's name, else the provider's identifier.
    std::string displayName() const;
};

// Shared by one attempt's callbacks.
struct ManagedRealtimeAttemptState {
    std::optional<core::TranscriptionSessionError> interceptedError;
    // Set when the session finished by recovering its last text.
    bool recoveredCompletion = false;
    std::optional<session::RecognitionSessionErrorCode> recoveredCompletionErrorCode;
    // The recognition session's own failure, which says more than the error
    // the flow was handed.
    std::optional<session::RecognitionSessionFailure> sessionFailure;
};

struct ManagedRealtimeSessionCallbackContext {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
    std::string providerIdentifier;
    std::string policyID;
    ManagedRealtimeTranscriptionTarget target = ManagedRealtimeTranscriptionTarget::pushToTalk(0);
    bool useStreamingHUD = false;
};

// "<name> recovered a realtime session after <code>."
struct RecoveredRealtimeSessionError {
    std::string providerName;
    std::string recoveryCode;
    std::string description() const { return providerName + " recovered a realtime session after " + recoveryCode + "."; }
};

class ManagedRealtimeSession {
public:
    struct Start {
        core::AudioChunkStream audioStream;
        std::shared_ptr<core::InferenceProvider> initialProvider;
        session::SessionTransportSupplier initialTransportSupplier;
        app::FrozenSessionPolicy initialPolicy;
        std::optional<AIProviderConfig> initialSelectedProvider;
        core::TranscriptionRequestPlan initialRequestPlan;
        bool useStreamingHUD = false;
        std::uint64_t generation = 0;
        bool waitForRelease = false;
        ManagedRealtimeTranscriptionTarget target = ManagedRealtimeTranscriptionTarget::pushToTalk(0);
        // Cancelling it cancels the running recognition and ends the session
        // quietly at the next attempt boundary.
        async::CancellationToken cancel;
    };

    // The host must outlive the session and every task it starts. `folder`
    // is where recordings that leave memory go.
    explicit ManagedRealtimeSession(ManagedRealtimeSessionHost &host,
                                    ManagedRealtimeReplayableAudioSource::FolderProvider folder =
                                        ManagedRealtimeReplayableAudioSource::defaultFolder());

    struct TaskStart {
        core::AudioChunkStream audioStream;
        std::shared_ptr<core::InferenceProvider> provider;
        session::SessionTransportSupplier transportSupplier;
        app::FrozenSessionPolicy policy;
        bool useStreamingHUD = false;
        bool waitForRelease = false;
        ManagedRealtimeTranscriptionTarget target = ManagedRealtimeTranscriptionTarget::pushToTalk(0);
        std::function<void()> onStart;
        SessionContinuationToken token;
    };
    // Starts the session as the interaction session's processing task, or
    // not at all when the coordinator has moved on to another session. The
    // task ends by finishing the interaction session, whatever the outcome.
    void startManagedRealtimeTranscriptionTask(TaskStart start);

    // The attempt loop; never fails.
    QCoro::Task<> runManagedRealtimeTranscription(Start start);

    // Attempts: the interaction's own provider first, then each eligible
    // realtime fallback in list order.
    std::vector<ManagedRealtimeProviderAttempt>
    buildManagedRealtimeProviderAttempts(std::shared_ptr<core::InferenceProvider> initialProvider,
                                         session::SessionTransportSupplier initialTransportSupplier,
                                         app::FrozenSessionPolicy initialPolicy,
                                         std::optional<AIProviderConfig> initialSelectedProvider,
                                         core::TranscriptionRequestPlan initialRequestPlan);
    std::optional<ManagedRealtimeProviderAttempt> makeManagedRealtimeProviderAttempt(const AIProviderConfig &config);
    std::optional<AIProviderConfig> nextEligibleRealtimeProvider(const Uuid &after) const;

    // Health outcomes.
    void recordRecoveredRealtimeSession(const ManagedRealtimeProviderAttempt &attempt,
                                        const ManagedRealtimeAttemptState &attemptState, std::uint64_t sessionID,
                                        std::uint64_t generation);
    void recordUnhealthyRealtimeProvider(const std::optional<AIProviderConfig> &providerConfig,
                                         const std::string &providerIdentifier, std::uint64_t sessionID,
                                         std::uint64_t generation, const std::string &outcome);

    // One attempt's guarded recognition stream and its diagnostics.
    struct StreamRequest {
        core::AudioChunkStream audio;
        AudioFormat format = AudioFormat::liveCapture();
        TranscriptionOptions options;
        core::InferenceTraceContext traceContext;
        session::SessionTransportSupplier transportSupplier;
        std::chrono::nanoseconds finalizationTimeout{};
        app::RealtimeSessionHealthPolicy healthPolicy;
        std::shared_ptr<audio::SpeechEnergyDetector> speechDetector;
        ManagedRealtimeSessionCallbackContext callbackContext;
        std::function<void(const TranscriptionPart &)> onPart;
        std::function<void(const session::RecognitionSessionLifecycleEvent &)> onLifecycleEvent;
        std::function<void(const session::RecognitionSessionFailure &)> onFailure;
        bool waitForRelease = false;
        async::CancellationToken cancel;
    };
    core::TranscriptionPartStream makeManagedRealtimeStream(StreamRequest request);
    void handleManagedRealtimeLifecycleEvent(const session::RecognitionSessionLifecycleEvent &event,
                                             const ManagedRealtimeSessionCallbackContext &context);
    void noteManagedRealtimeVisibleText(const TranscriptionPart &part,
                                        const ManagedRealtimeSessionCallbackContext &context);

private:
    void logDiag(const std::string &line);

    ManagedRealtimeSessionHost &m_host;
    ManagedRealtimeReplayableAudioSource::FolderProvider m_folder;
    // Lets callbacks that outlive the session see that it has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    async::TaskScope m_tasks;

public:
    ~ManagedRealtimeSession() { *m_alive = false; }
    ManagedRealtimeSession(const ManagedRealtimeSession &) = delete;
    ManagedRealtimeSession &operator=(const ManagedRealtimeSession &) = delete;
};

} // namespace quillo::inference::transcribe::realtime

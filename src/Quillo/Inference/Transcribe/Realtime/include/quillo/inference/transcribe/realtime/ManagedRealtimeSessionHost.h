#pragma once
// What a managed realtime session needs of the application around it: the
// settings and provider list it reads, the push-to-talk and compose streaming
// flows it drives, failure handling, the salvage of partial text, the deferred
// provider choice, the interaction coordinator's notes, the HUD line, the log
// and error reporting, the provider cache and factory, and the long-lived
// recognition services. The central model implements it. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcorotask.h>

#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/SessionProgress.h"
#include "quillo/app/SessionTerminalReason.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/TranscriptionPipelineContext.h"
#include "quillo/core/TranscriptionSession.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/inference/transcribe/InferenceProviderCache.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/inference/transcribe/session/RealtimeProviderHealthTracker.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"
#include "quillo/inference/transcribe/session/SessionRecoveredTranscript.h"

namespace quillo::inference::transcribe::realtime {

// Takes a failure of a streaming flow; true means it has been dealt with and
// the flow shows and reports nothing.
using ManagedRealtimeFailureInterceptor = std::function<bool(const core::TranscriptionSessionError &)>;

enum class ComposeCaptureInput { live, replay };

// The interaction session a managed session's task belongs to.
struct SessionContinuationToken {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const SessionContinuationToken &, const SessionContinuationToken &) = default;
};

// The values of an error report that the session sends.
struct ManagedRealtimeReport {
    std::string description;
    std::optional<std::string> providerName;
    std::optional<std::string> providerModel;
};

class ManagedRealtimeSessionHost {
public:
    virtual ~ManagedRealtimeSessionHost() = default;

    // Settings and providers.
    virtual std::string languageSetting() const = 0;
    virtual bool itnEnabled() const = 0;
    virtual float vadThresholdDB() const = 0;
    virtual std::vector<AIProviderConfig> transcribeProviders() const = 0;
    virtual const CloudTokenLookup &cloudTokens() const = 0;
    virtual QCoro::Task<std::vector<std::string>> resolvedHotwords(core::TranscriptionPipelineContext::Source source) = 0;

    // The selected transcribe provider, from the settings and the provider list.
    virtual std::optional<AIProviderConfig> selectedTranscribeProvider() const = 0;

    // The interaction.
    // Holds `cancel` as the session's processing task for `generation` when the
    // coordinator's current session is `sessionID` (cancelling the task it
    // replaces); false, holding nothing, otherwise.
    virtual bool registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation,
                                               std::function<void()> cancel) = 0;
    // The coordinator's current session is the token's and is not idle.
    virtual bool canContinueSession(const SessionContinuationToken &token) const = 0;
    virtual void finishSession(const SessionContinuationToken &token) = 0;
    virtual bool isInteractionGenerationCurrent(std::uint64_t generation) const = 0;
    virtual bool hasInteractionCoordinator() const = 0;
    // The coordinator's kept transcript when its current session is this one.
    virtual std::optional<session::SessionRecoveredTranscript> recoverableTranscript(std::uint64_t sessionID) const = 0;
    virtual void setRecoverableTranscript(std::optional<session::SessionRecoveredTranscript> transcript,
                                          std::uint64_t sessionID) = 0;
    virtual void setSessionProgress(app::SessionProgress progress) = 0;
    virtual void noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source) = 0;
    virtual void noteComposeLifecycleEvent(std::uint64_t sessionID,
                                           session::RecognitionSessionLifecycleEventName name) = 0;
    virtual void noteComposeAttempt(std::uint64_t sessionID, int attemptIndex, ComposeCaptureInput captureInput) = 0;
    // The interaction's HUD, for its live subtitle line.
    virtual hud::HUDPresenting &interactionHUD() = 0;

    // The streaming flows and what ends them. `cancel` is the session's: it
    // reaches the recognition and (for compose) the rewrite.
    virtual QCoro::Task<> transcribeStreamingAndInsert(std::shared_ptr<core::InferenceProvider> provider,
                                                       TranscriptionOptions options, AudioFormat format,
                                                       bool useStreamingHUD, std::uint64_t generation,
                                                       std::optional<std::uint64_t> pushToTalkSessionID,
                                                       ManagedRealtimeFailureInterceptor failureInterceptor,
                                                       core::InferenceTrace trace, async::CancellationToken cancel) = 0;
    virtual QCoro::Task<> transcribeStreamingAndCompose(std::shared_ptr<core::InferenceProvider> provider,
                                                        TranscriptionOptions options, AudioFormat format,
                                                        bool useStreamingHUD, std::uint64_t generation,
                                                        std::uint64_t sessionID,
                                                        ManagedRealtimeFailureInterceptor failureInterceptor,
                                                        core::InferenceTrace trace, async::CancellationToken cancel) = 0;
    virtual QCoro::Task<> handleTranscriptionFailure(core::TranscriptionSessionError error,
                                                     std::optional<AIProviderConfig> provider,
                                                     std::uint64_t sessionID) = 0;
    // Shows the partial transcript kept for the session; whether one was shown.
    virtual bool presentRecoveredPartialResult(app::SessionTerminalReason reason, std::uint64_t sessionID,
                                               const std::string &flow) = 0;
    virtual void scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider) = 0;
    virtual core::TranscriptionSessionError
    decorateManagedRealtimeFailureForDeferredSelection(core::TranscriptionSessionError error,
                                                       int attemptedProviderCount) = 0;

    // Providers.
    virtual InferenceProviderCache &providerCache() = 0;
    virtual InferenceProviderFactory &providerFactory() = 0;
    // Nothing for a provider that offers no session transport.
    virtual std::optional<session::SessionTransportSupplier>
    makeSessionTransportSupplier(const std::shared_ptr<core::InferenceProvider> &provider) = 0;
    virtual app::FrozenSessionPolicy resolveFrozenSessionPolicy(const core::InferenceProvider &provider) = 0;
    virtual session::RecognitionSessionManager &runtimeSessionManager() = 0;
    virtual session::RealtimeProviderHealthTracker &realtimeProviderHealthTracker() = 0;

    // Log and error reporting.
    virtual void log(const std::string &line) = 0;
    // Level info, category "asr_session".
    virtual void addSessionBreadcrumb(const std::string &message) = 0;
    virtual void metricDistributionMs(const std::string &key, double valueMs, const core::MetricAttributes &attributes) = 0;
    virtual void metricCount(const std::string &key, double value, const core::MetricAttributes &attributes) = 0;
    // Category transcription, with the day's log attached; nothing while
    // reporting is off. The session does not wait for it.
    virtual void captureTranscriptionReport(ManagedRealtimeReport report) = 0;
};

} // namespace quillo::inference::transcribe::realtime

#pragma once
// The dictation model as the managed realtime session sees it: the settings
// and providers it reads, the coordinator's session it works for, the
// model's streaming recognition flows, failure handling and recovered
// results, the provider cache and factory, the long-lived recognition
// services, the log and error reporting. Every call maps onto what the model
// already has. Owned by the model; it outlives the model's managed realtime
// session. Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "quillo/async/OneShotEvent.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeSessionHost.h"
#include "quillo/interaction/InteractionSessionContinuing.h"
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

class QuilloModelRealtimeSessionHost final : public inference::transcribe::realtime::ManagedRealtimeSessionHost {
public:
    using ContinuationToken = inference::transcribe::realtime::SessionContinuationToken;
    using FailureInterceptor = inference::transcribe::realtime::ManagedRealtimeFailureInterceptor;

    explicit QuilloModelRealtimeSessionHost(QuilloModel &model);
    ~QuilloModelRealtimeSessionHost() override;
    QuilloModelRealtimeSessionHost(const QuilloModelRealtimeSessionHost &) = delete;
    QuilloModelRealtimeSessionHost &operator=(const QuilloModelRealtimeSessionHost &) = delete;

    // The coordinator's side that the session's task asks and hands the
    // session back to. Forgets sessions that can no longer continue.
    void expectSession(const ContinuationToken &token,
                       std::weak_ptr<interaction::InteractionSessionContinuing> continuation);
    // The passes the streaming flows hand the recogniser to; an empty one is
    // the model's own entry point.
    void replacePasses(QuilloModel::ManagedRealtimePasses passes) { m_passes = std::move(passes); }

    std::string languageSetting() const override;
    bool itnEnabled() const override;
    float vadThresholdDB() const override;
    std::vector<AIProviderConfig> transcribeProviders() const override;
    const CloudTokenLookup &cloudTokens() const override;
    QCoro::Task<std::vector<std::string>> resolvedHotwords(core::TranscriptionPipelineContext::Source source) override;
    std::optional<AIProviderConfig> selectedTranscribeProvider() const override;

    bool registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation,
                                       std::function<void()> cancel) override;
    bool canContinueSession(const ContinuationToken &token) const override;
    void finishSession(const ContinuationToken &token) override;
    bool isInteractionGenerationCurrent(std::uint64_t generation) const override;
    bool hasInteractionCoordinator() const override;
    std::optional<inference::transcribe::session::SessionRecoveredTranscript>
    recoverableTranscript(std::uint64_t sessionID) const override;
    void setRecoverableTranscript(std::optional<inference::transcribe::session::SessionRecoveredTranscript> transcript,
                                  std::uint64_t sessionID) override;
    void setSessionProgress(app::SessionProgress progress) override;
    void noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source) override;
    void noteComposeLifecycleEvent(std::uint64_t sessionID,
                                   inference::transcribe::session::RecognitionSessionLifecycleEventName name) override;
    void noteComposeAttempt(std::uint64_t sessionID, int attemptIndex,
                            inference::transcribe::realtime::ComposeCaptureInput captureInput) override;
    hud::HUDPresenting &interactionHUD() override;

    QCoro::Task<> transcribeStreamingAndInsert(std::shared_ptr<core::InferenceProvider> provider,
                                               TranscriptionOptions options, AudioFormat format, bool useStreamingHUD,
                                               std::uint64_t generation,
                                               std::optional<std::uint64_t> pushToTalkSessionID,
                                               FailureInterceptor failureInterceptor, core::InferenceTrace trace,
                                               async::CancellationToken cancel) override;
    QCoro::Task<> transcribeStreamingAndCompose(std::shared_ptr<core::InferenceProvider> provider,
                                                TranscriptionOptions options, AudioFormat format, bool useStreamingHUD,
                                                std::uint64_t generation, std::uint64_t sessionID,
                                                FailureInterceptor failureInterceptor,
                                                core::InferenceTrace trace, async::CancellationToken cancel) override;
    QCoro::Task<> handleTranscriptionFailure(core::TranscriptionSessionError error,
                                             std::optional<AIProviderConfig> provider,
                                             std::uint64_t sessionID) override;
    bool presentRecoveredPartialResult(app::SessionTerminalReason reason, std::uint64_t sessionID,
                                       const std::string &flow) override;
    void scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider) override;
    core::TranscriptionSessionError decorateManagedRealtimeFailureForDeferredSelection(
        core::TranscriptionSessionError error, int attemptedProviderCount) override;

    inference::transcribe::InferenceProviderCache &providerCache() override;
    inference::transcribe::InferenceProviderFactory &providerFactory() override;
    std::optional<inference::transcribe::session::SessionTransportSupplier>
    makeSessionTransportSupplier(const std::shared_ptr<core::InferenceProvider> &provider) override;
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(const core::InferenceProvider &provider) override;
    inference::transcribe::session::RecognitionSessionManager &runtimeSessionManager() override;
    inference::transcribe::session::RealtimeProviderHealthTracker &realtimeProviderHealthTracker() override;

    void log(const std::string &line) override;
    void addSessionBreadcrumb(const std::string &message) override;
    void metricDistributionMs(const std::string &key, double valueMs,
                              const core::MetricAttributes &attributes) override;
    void metricCount(const std::string &key, double value, const core::MetricAttributes &attributes) override;
    void captureTranscriptionReport(inference::transcribe::realtime::ManagedRealtimeReport report) override;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    struct ExpectedSession {
        std::weak_ptr<interaction::InteractionSessionContinuing> continuation;
        // Set when the session's task has ended, so that the processing task
        // held for it in the coordinator's runtime ends too.
        std::optional<async::OneShotEvent> ended;
    };
    static Key keyOf(const ContinuationToken &token) { return {token.sessionID, token.generation}; }

    QuilloModel &m_model;
    QuilloModel::ManagedRealtimePasses m_passes;
    std::map<Key, ExpectedSession> m_sessions;
};

} // namespace quillo::orchestrator

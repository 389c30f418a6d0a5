/*
 * Lets a managed realtime recognition session work on the model: it reads settings and providers,
 * runs the model's streaming flows and passes progress, logs and metrics on. Its own state is a
 * map of sessions keyed by session ID and generation. A session is normally announced with
 * expectSession, then tied to a processing task with registerSessionProcessingTask, and closed
 * with finishSession, which ends that task and tells the session's owner. Flows that wait are
 * wrapped so that the model outlives them, and calls meant for the interaction coordinator do
 * nothing when there is none.
 */
#include "QuilloModelRealtimeSessionHost.h"

#include <cmath>

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/Logger.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

using inference::transcribe::session::SessionRecoveredTranscript;

constexpr const char *kNoTranscriptionProvider = "No transcription provider is available.";

// Keeps the model alive until `task` has ended: the flows are the model's own
// coroutines.
template <class T>
QCoro::Task<T> holding([[maybe_unused]] std::shared_ptr<QuilloModel> model, QCoro::Task<T> task)
{
    // Holding the parameter is the whole point: it lives in the coroutine's frame and is released
    // only after the inner task has ended.
    co_return co_await std::move(task);
}

// The processing task held for a managed session in the coordinator's
// runtime: it ends with the session's own task, and cancelling it cancels
// that task.
QCoro::Task<> holdUntilEnded(async::OneShotEvent ended, std::function<void()> cancel, async::CancellationToken token)
{
    // The wait gives true when the event was set and false when the token was cancelled first.
    // Only the second case calls cancel, so a session that ended by itself is not cancelled
    // afterwards.
    const bool hasEnded = co_await ended.wait(token);
    if (!hasEnded && cancel)
        cancel();
}

// On this path the recogniser brings the recognised audio itself.
core::AudioChunkStream endedAudioStream()
{
    // The sender is finished before the stream is handed out, so a reader meets the end at once
    // and does not wait for chunks that will not come.
    auto [sender, stream] = core::makeAudioChunkStream();
    sender.finish();
    // The move has to be written out: a name from a structured binding is not moved implicitly on
    // return.
    return std::move(stream);
}

// Adapts the session's plain yes-or-no interceptor to the coroutine form that the model's flows
// expect.
QuilloModel::TranscriptionFailureInterceptor asynchronous(
    inference::transcribe::realtime::ManagedRealtimeFailureInterceptor interceptor)
{
    // An empty interceptor must stay empty. Wrapped, it would look present to the flow, and
    // calling it would throw.
    if (!interceptor)
        return {};
    return [interceptor = std::move(interceptor)](core::TranscriptionSessionError error) -> QCoro::Task<bool> {
        co_return interceptor(error);
    };
}

// The recogniser of a configuration when the application gave no factory:
// one that cannot stream, so no session attempt is made with it.
class UnavailableProviderFactory final : public inference::transcribe::InferenceProviderFactory {
public:
    // The configuration is ignored: each one gets the same kind of provider, whose answer is the
    // message above.
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &) override
    {
        return std::make_shared<core::UnavailableInferenceProvider>(kNoTranscriptionProvider);
    }
};

UnavailableProviderFactory &unavailableProviderFactory()
{
    // One instance for the whole process, created on first use, so the reference given out stays
    // valid beyond any single host.
    static UnavailableProviderFactory factory;
    return factory;
}

} // namespace

// Keeps only a reference, so the model must outlive the host.
QuilloModelRealtimeSessionHost::QuilloModelRealtimeSessionHost(QuilloModel &model) : m_model(model) {}

// Sessions that were announced but never got a processing task have no event, hence the check.
QuilloModelRealtimeSessionHost::~QuilloModelRealtimeSessionHost()
{
    // The sessions' tasks are gone with the session: let the processing
    // tasks held for them end as well.
    for (auto &[key, session] : m_sessions)
        if (session.ended)
            session.ended->set();
}

// Announces a session before it is registered. From here on canContinueSession can answer for it
// by asking the owner, which is held weakly so that the map does not keep it alive.
void QuilloModelRealtimeSessionHost::expectSession(
    const ContinuationToken &token, std::weak_ptr<interaction::InteractionSessionContinuing> continuation)
{
    // Entries whose owner is gone or no longer continues the session are swept out first. Without
    // this, sessions that never reach finishSession would pile up in the map.
    std::erase_if(m_sessions, [](const auto &entry) {
        const auto owner = entry.second.continuation.lock();
        return !owner || !owner->canContinueSession({entry.first.first, entry.first.second});
    });
    // An entry with the same session ID and generation is replaced, and the new one has no event
    // until its task is registered.
    m_sessions[keyOf(token)] = ExpectedSession{std::move(continuation), std::nullopt};
}

// Settings and providers.

std::string QuilloModelRealtimeSessionHost::languageSetting() const
{
    return m_model.m_settings.language();
}

bool QuilloModelRealtimeSessionHost::itnEnabled() const
{
    return m_model.m_settings.itnEnabled();
}

float QuilloModelRealtimeSessionHost::vadThresholdDB() const
{
    return m_model.m_settings.vadThreshold();
}

std::vector<AIProviderConfig> QuilloModelRealtimeSessionHost::transcribeProviders() const
{
    return m_model.m_providerStore.providers(AIProviderType::transcribe);
}

const CloudTokenLookup &QuilloModelRealtimeSessionHost::cloudTokens() const
{
    return auth::CloudTokenCache::shared();
}

QCoro::Task<std::vector<std::string>> QuilloModelRealtimeSessionHost::resolvedHotwords(
    core::TranscriptionPipelineContext::Source source)
{
    // Requires the model to be owned by a shared pointer, as shared_from_this throws otherwise.
    // The same holds for the flows below.
    auto model = m_model.shared_from_this();
    return holding(model, model->resolvedHotwords(source));
}

std::optional<AIProviderConfig> QuilloModelRealtimeSessionHost::selectedTranscribeProvider() const
{
    return m_model.selectedTranscribeProvider();
}

// The interaction.

bool QuilloModelRealtimeSessionHost::registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation,
                                                                   std::function<void()> cancel)
{
    // Returns whether the model accepted the task. The event made here joins two sides: the
    // waiting task keeps one copy, the map entry the other, and setting the latter lets the task
    // end.
    const Key key{sessionID, generation};
    async::OneShotEvent ended;
    // The model starts the task only when the coordinator's runtime belongs
    // to the session.
    auto started = std::make_shared<bool>(false);
    // The flag is a shared value, so it can be read after the call whether or not the model kept
    // the lambda. It is checked straight after this call, so the lambda has to run within it to
    // count as accepted.
    m_model.registerSessionProcessingTask(
        sessionID, generation, [ended, cancel = std::move(cancel), started](async::CancellationToken token) {
            *started = true;
            return holdUntilEnded(ended, cancel, std::move(token));
        });
    // Not accepted: the announced entry goes too, so canContinueSession answers no for this
    // session from now on.
    if (!*started) {
        m_sessions.erase(key);
        return false;
    }
    // Creates the entry if the session was never announced. Such an entry has no owner, so
    // canContinueSession still answers no for it, but finishSession can end its task.
    m_sessions[key].ended = ended;
    return true;
}

// The answer is the owner's. A session that is unknown here, or whose owner is gone, cannot
// continue.
bool QuilloModelRealtimeSessionHost::canContinueSession(const ContinuationToken &token) const
{
    const auto found = m_sessions.find(keyOf(token));
    if (found == m_sessions.end())
        return false;
    const auto continuation = found->second.continuation.lock();
    return continuation && continuation->canContinueSession({token.sessionID, token.generation});
}

// Safe to call twice: the second call finds no entry and returns, so the owner is told once at
// most for each announcement.
void QuilloModelRealtimeSessionHost::finishSession(const ContinuationToken &token)
{
    const auto found = m_sessions.find(keyOf(token));
    if (found == m_sessions.end())
        return;
    // Taken out of the map before anyone is notified. The owner may call back into this host, and
    // it must then find the session already gone and not an iterator in use.
    auto session = std::move(found->second);
    m_sessions.erase(found);
    // Setting the event ends the processing task the normal way, without its cancel function being
    // called. It comes before the owner is told.
    if (session.ended)
        session.ended->set();
    if (auto continuation = session.continuation.lock())
        continuation->finishSession({token.sessionID, token.generation});
}

bool QuilloModelRealtimeSessionHost::isInteractionGenerationCurrent(std::uint64_t generation) const
{
    return m_model.m_interactionDomain.sessionState.isInteractionGenerationCurrent(generation);
}

bool QuilloModelRealtimeSessionHost::hasInteractionCoordinator() const
{
    return m_model.m_interactionCoordinator != nullptr;
}

std::optional<SessionRecoveredTranscript> QuilloModelRealtimeSessionHost::recoverableTranscript(
    std::uint64_t sessionID) const
{
    const auto &coordinator = m_model.m_interactionCoordinator;
    if (!coordinator)
        return std::nullopt;
    const auto &runtime = coordinator->currentRuntime();
    // The coordinator may have moved on to another session. Comparing the IDs keeps one session
    // from picking up the text recovered for another.
    if (!runtime || runtime->sessionID() != sessionID)
        return std::nullopt;
    return runtime->recoverableTranscript;
}

void QuilloModelRealtimeSessionHost::setRecoverableTranscript(std::optional<SessionRecoveredTranscript> transcript,
                                                              std::uint64_t sessionID)
{
    // The session ID goes along with the text, so the coordinator can tell which session it
    // belongs to.
    if (const auto &coordinator = m_model.m_interactionCoordinator)
        coordinator->setRecoverableTranscript(std::move(transcript), sessionID);
}

void QuilloModelRealtimeSessionHost::setSessionProgress(app::SessionProgress progress)
{
    if (const auto &coordinator = m_model.m_interactionCoordinator)
        coordinator->setSessionProgress(progress);
}

void QuilloModelRealtimeSessionHost::noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source)
{
    if (const auto &coordinator = m_model.m_interactionCoordinator)
        coordinator->noteComposeVisibleText(sessionID, source);
}

void QuilloModelRealtimeSessionHost::noteComposeLifecycleEvent(
    std::uint64_t sessionID, inference::transcribe::session::RecognitionSessionLifecycleEventName name)
{
    if (const auto &coordinator = m_model.m_interactionCoordinator)
        coordinator->noteComposeLifecycleEvent(sessionID, name);
}

void QuilloModelRealtimeSessionHost::noteComposeAttempt(std::uint64_t sessionID, int attemptIndex,
                                                        inference::transcribe::realtime::ComposeCaptureInput captureInput)
{
    const auto &coordinator = m_model.m_interactionCoordinator;
    if (!coordinator)
        return;
    // Only replay maps to replay; any other input counts as live.
    const auto input = captureInput == inference::transcribe::realtime::ComposeCaptureInput::replay
                           ? app::CaptureInput::replay
                           : app::CaptureInput::live;
    coordinator->noteComposeAttempt(sessionID, attemptIndex, input);
}

hud::HUDPresenting &QuilloModelRealtimeSessionHost::interactionHUD()
{
    return m_model.m_hud;
}

// The streaming flows and what ends them.

QCoro::Task<> QuilloModelRealtimeSessionHost::transcribeStreamingAndInsert(
    std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options, AudioFormat format,
    bool useStreamingHUD, std::uint64_t generation, std::optional<std::uint64_t> pushToTalkSessionID,
    FailureInterceptor failureInterceptor, core::InferenceTrace trace, async::CancellationToken cancel)
{
    // Taken before the flow is created and handed to the wrapper, so the model stays alive from
    // the first step of the flow to its last.
    auto model = m_model.shared_from_this();
    auto interceptor = asynchronous(std::move(failureInterceptor));
    // A pass supplied from outside takes the place of the model's own flow. It gets the same
    // arguments except the cancellation token, and it is held in the same way.
    if (m_passes.insert)
        return holding(model, m_passes.insert(endedAudioStream(), format, std::move(provider), std::move(options),
                                              useStreamingHUD, generation, pushToTalkSessionID,
                                              std::move(interceptor), std::move(trace)));
    // The recognition session itself waits for the release, so the pass
    // does not.
    return holding(model, model->transcribeStreamingAndInsert(endedAudioStream(), format, std::move(provider),
                                                              std::move(options), useStreamingHUD, generation,
                                                              pushToTalkSessionID, std::move(interceptor), {},
                                                              std::move(trace), std::move(cancel)));
}

// The compose counterpart of the insert flow, with the same ended stream, replacement pass and
// hold on the model. It differs in that the session ID is required here and not optional.
QCoro::Task<> QuilloModelRealtimeSessionHost::transcribeStreamingAndCompose(
    std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options, AudioFormat format,
    bool useStreamingHUD, std::uint64_t generation, std::uint64_t sessionID, FailureInterceptor failureInterceptor,
    core::InferenceTrace trace, async::CancellationToken cancel)
{
    auto model = m_model.shared_from_this();
    auto interceptor = asynchronous(std::move(failureInterceptor));
    if (m_passes.compose)
        return holding(model, m_passes.compose(endedAudioStream(), format, std::move(provider), std::move(options),
                                               useStreamingHUD, generation, sessionID, std::move(interceptor),
                                               std::move(trace)));
    return holding(model, model->transcribeStreamingAndCompose(endedAudioStream(), format, std::move(provider),
                                                               std::move(options), useStreamingHUD, generation,
                                                               sessionID, std::move(interceptor), std::move(trace),
                                                               std::move(cancel)));
}

// The model's handler takes an optional session ID; here it is always given, so the failure is
// tied to this session.
QCoro::Task<> QuilloModelRealtimeSessionHost::handleTranscriptionFailure(core::TranscriptionSessionError error,
                                                                         std::optional<AIProviderConfig> provider,
                                                                         std::uint64_t sessionID)
{
    auto model = m_model.shared_from_this();
    return holding(model, model->handleTranscriptionFailure(std::move(error), std::move(provider),
                                                            std::optional<std::uint64_t>(sessionID)));
}

bool QuilloModelRealtimeSessionHost::presentRecoveredPartialResult(app::SessionTerminalReason reason,
                                                                   std::uint64_t sessionID, const std::string &flow)
{
    return m_model.presentRecoveredPartialResult(reason, sessionID, flow);
}

void QuilloModelRealtimeSessionHost::scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider)
{
    m_model.scheduleRecoveredRealtimeProviderSelection(provider);
}

core::TranscriptionSessionError QuilloModelRealtimeSessionHost::decorateManagedRealtimeFailureForDeferredSelection(
    core::TranscriptionSessionError error, int attemptedProviderCount)
{
    return m_model.decorateManagedRealtimeFailureForDeferredSelection(std::move(error), attemptedProviderCount);
}

// Providers.

inference::transcribe::InferenceProviderCache &QuilloModelRealtimeSessionHost::providerCache()
{
    return m_model.m_transcriptionLifecycleDomain.runtimeInferenceProviderCache();
}

// Callers always get a usable reference. Without a factory from the application, the fallback
// makes providers that only report themselves unavailable, so no caller has to check for null.
inference::transcribe::InferenceProviderFactory &QuilloModelRealtimeSessionHost::providerFactory()
{
    if (auto *factory = m_model.m_env.providerFactory)
        return *factory;
    return unavailableProviderFactory();
}

std::optional<inference::transcribe::session::SessionTransportSupplier>
QuilloModelRealtimeSessionHost::makeSessionTransportSupplier(const std::shared_ptr<core::InferenceProvider> &provider)
{
    // A provider that cannot stream is an ordinary case here: the error text is dropped and an
    // empty result tells the caller that there is no transport to use.
    auto supplier = m_model.makeSessionTransportSupplier(provider);
    if (!supplier)
        return std::nullopt;
    return std::move(*supplier);
}

app::FrozenSessionPolicy QuilloModelRealtimeSessionHost::resolveFrozenSessionPolicy(
    const core::InferenceProvider &provider)
{
    // The model reads the provider only during the call: a pointer that owns
    // nothing will do.
    const std::shared_ptr<core::InferenceProvider> borrowed(std::shared_ptr<void>(),
                                                            const_cast<core::InferenceProvider *>(&provider));
    // The pointer is not null, so checks for a provider pass, yet it owns nothing. If
    // resolveFrozenSessionPolicy ever came to store it or use it after returning, it would dangle
    // as soon as the caller's provider was gone.
    return m_model.resolveFrozenSessionPolicy(borrowed);
}

inference::transcribe::session::RecognitionSessionManager &QuilloModelRealtimeSessionHost::runtimeSessionManager()
{
    return m_model.m_transcriptionLifecycleDomain.runtimeSessionManager();
}

inference::transcribe::session::RealtimeProviderHealthTracker &
QuilloModelRealtimeSessionHost::realtimeProviderHealthTracker()
{
    return m_model.m_realtimeProviderHealthTracker;
}

// Log and error reporting.

void QuilloModelRealtimeSessionHost::log(const std::string &line)
{
    m_model.m_logger.log(line);
}

void QuilloModelRealtimeSessionHost::addSessionBreadcrumb(const std::string &message)
{
    // Without a reporting service the message is dropped.
    if (auto *service = m_model.m_env.errorReporting)
        service->addBreadcrumb("info", "asr_session", message);
}

void QuilloModelRealtimeSessionHost::metricDistributionMs(const std::string &key, double valueMs,
                                                          const core::MetricAttributes &attributes)
{
    auto *service = m_model.m_env.errorReporting;
    // Infinite, not-a-number and negative durations are dropped so that they cannot distort the
    // distribution: 0 is recorded, -1 is not.
    if (!service || !service->isStarted() || !std::isfinite(valueMs) || valueMs < 0)
        return;
    service->metricDistributionMs(key, valueMs, attributes);
}

void QuilloModelRealtimeSessionHost::metricCount(const std::string &key, double value,
                                                 const core::MetricAttributes &attributes)
{
    auto *service = m_model.m_env.errorReporting;
    // A service that exists but has not been started gets no counts either.
    if (!service || !service->isStarted())
        return;
    service->metricCount(key, value, attributes);
}

// Sends the report in the background. The task captures the service pointer, the report and the
// log path and not the host, so it can go on after the session and its host are gone.
void QuilloModelRealtimeSessionHost::captureTranscriptionReport(
    inference::transcribe::realtime::ManagedRealtimeReport report)
{
    auto *service = m_model.m_env.errorReporting;
    if (!service || !service->isStarted())
        return;
    // The reporting service outlives the model; the report is not waited for.
    m_model.m_tasks.start([service, report = std::move(report),
                           logFile = m_model.m_logger.logFilePath()](async::CancellationToken) -> QCoro::Task<> {
        // The report has no error type of its own, so a fixed domain and code 0 are used, and the
        // description alone tells one report from another.
        reporting::ReportableError error{"RecoveredRealtimeSessionError", 0, report.description};
        auto sending = service->capture(std::move(error), reporting::ReportCategory::transcription,
                                          report.providerName, report.providerModel, logFile);
        co_await std::move(sending);
    });
}

} // namespace quillo::orchestrator

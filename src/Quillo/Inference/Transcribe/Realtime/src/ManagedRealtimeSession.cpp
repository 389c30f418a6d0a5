/*
 * Runs one dictation against a list of realtime providers, moving to the next when a connection
 * fails and replaying the captured audio to it. Starting the task freezes the selected provider
 * and request plan, then the attempt loop builds the attempts, opens one replayable audio source
 * and hands each attempt to the runner with callbacks into this class. Those callbacks fill a
 * state object made for that attempt, and the loop reads it afterwards to choose between success,
 * fallback, salvage and a final error. Code that resumes after a wait checks the shared alive
 * flag, and work for an outdated interaction generation is dropped.
 */
#include "quillo/inference/transcribe/realtime/ManagedRealtimeSession.h"

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecognitionStreamFactory.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecoveryPlanner.h"
#include "quillo/inference/transcribe/session/SessionTerminalReason.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using session::RecognitionSessionLifecycleEventName;
using Name = RecognitionSessionLifecycleEventName;

std::string diagPrefix() { return core::InferenceTrace().prefix("DIAG"); }

std::string modeName(const ManagedRealtimeTranscriptionTarget &target) { return target.isCompose() ? "compose" : "ptt"; }

// The failure an attempt is judged by: the recognition session's own attempt
// failure when it had one, else what the flow was handed.
core::TranscriptionSessionError judgedError(const ManagedRealtimeAttemptState &state)
{
    // An inference error in sessionFailure does not count here; only a RealtimeAttemptFailure
    // takes precedence over the intercepted error.
    if (state.sessionFailure)
        if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&*state.sessionFailure))
            return *attempt;
    // Needs interceptedError to be set. The attempt loop guarantees this by leaving earlier when
    // it is empty.
    return *state.interceptedError;
}

} // namespace

// Without a config there is no user-given name, so the provider's own identifier stands in for it
// in logs.
std::string ManagedRealtimeProviderAttempt::displayName() const
{
    return config ? config->name : provider->identifier();
}

ManagedRealtimeSession::ManagedRealtimeSession(ManagedRealtimeSessionHost &host,
                                               ManagedRealtimeReplayableAudioSource::FolderProvider folder)
    : m_host(host), m_folder(std::move(folder))
{
    // Recordings an earlier run could not delete (it was killed mid-dictation).
    ManagedRealtimeReplayableAudioSource::sweepStaleRecordings(m_folder);
}

void ManagedRealtimeSession::logDiag(const std::string &line) { m_host.log(diagPrefix() + line); }

// Attempts

std::vector<ManagedRealtimeProviderAttempt> ManagedRealtimeSession::buildManagedRealtimeProviderAttempts(
    std::shared_ptr<core::InferenceProvider> initialProvider, session::SessionTransportSupplier initialTransportSupplier,
    app::FrozenSessionPolicy initialPolicy, std::optional<AIProviderConfig> initialSelectedProvider,
    core::TranscriptionRequestPlan initialRequestPlan)
{
    std::vector<ManagedRealtimeProviderAttempt> attempts;
    std::optional<Uuid> selectedId;
    // The id has to be read before the config is moved into the first attempt below.
    if (initialSelectedProvider)
        selectedId = initialSelectedProvider->id;
    attempts.push_back({std::move(initialSelectedProvider), std::move(initialProvider),
                        std::move(initialTransportSupplier), std::move(initialPolicy), std::move(initialRequestPlan)});
    // The first attempt is the provider the interaction began with, whatever its kind; the
    // realtime fallbacks follow. With A selected from A, B, C, the ordered list is A, B, C, A is
    // skipped as already present, and B and C are added. Without a selection no candidate is
    // skipped.
    for (const auto &candidate :
         ManagedRealtimeRecoveryPlanner::orderedFallbackProviders(selectedId, m_host.transcribeProviders())) {
        if (selectedId && candidate.id == *selectedId)
            continue;
        // A candidate that cannot be used is left out silently, so the list may be shorter than
        // the configured providers, but it always holds the first attempt.
        if (auto attempt = makeManagedRealtimeProviderAttempt(candidate))
            attempts.push_back(std::move(*attempt));
    }
    return attempts;
}

// An empty result means the provider cannot take part: it is not realtime, its token is missing or
// blank, no provider came back, or it offers no session transport. The caller treats these cases
// alike and goes on to the next candidate.
std::optional<ManagedRealtimeProviderAttempt>
ManagedRealtimeSession::makeManagedRealtimeProviderAttempt(const AIProviderConfig &config)
{
    if (!ManagedRealtimeRecoveryPlanner::isRealtimeProviderKind(config.kind))
        return std::nullopt;
    if (config.requiresAPIKey()) {
        const auto key = config.kind.cloudTokenKey();
        if (!key)
            return std::nullopt;
        const auto token = m_host.cloudTokens().get(*key);
        if (!token || unicode::trimmed(*token).empty())
            return std::nullopt;
    }
    // A provider that is not kept between interactions is made without
    // touching the cache, so the interaction's own cached provider (the
    // on-device model the first attempt uses) stays loaded.
    std::shared_ptr<core::InferenceProvider> provider;
    if (config.shouldCacheInstance())
        provider = m_host.providerCache().provider(ProviderCacheKeyBuilder::cacheKey(config), true,
                                                   [&] { return m_host.providerFactory().makeProvider(config); });
    else
        provider = m_host.providerFactory().makeProvider(config);
    // The attempt talks through a session transport, so a provider lacking that interface is
    // refused before a supplier is requested for it.
    if (!provider || !dynamic_cast<session::SessionTransportProviding *>(provider.get()))
        return std::nullopt;
    auto supplier = m_host.makeSessionTransportSupplier(provider);
    if (!supplier)
        return std::nullopt;
    // Plan and policy are worked out for this provider rather than copied from the first attempt,
    // as model, language handling and supported processing can differ.
    auto plan = core::TranscriptionRequestPlanBuilder::make(config, m_host.languageSetting());
    auto policy = m_host.resolveFrozenSessionPolicy(*provider);
    return ManagedRealtimeProviderAttempt{config, std::move(provider), std::move(*supplier), std::move(policy),
                                          std::move(plan)};
}

// The ordering puts the given provider at the front, so its successor is the first of the others.
// For A, B, C, asking after A gives B, and asking after C gives A, because the order becomes C, A,
// B. A sole provider has no successor. An id that is not in the list gives the first realtime
// provider.
std::optional<AIProviderConfig> ManagedRealtimeSession::nextEligibleRealtimeProvider(const Uuid &after) const
{
    const auto ordered = ManagedRealtimeRecoveryPlanner::orderedFallbackProviders(after, m_host.transcribeProviders());
    for (std::size_t i = 0; i < ordered.size(); ++i)
        if (ordered[i].id == after)
            return i + 1 < ordered.size() ? std::optional(ordered[i + 1]) : std::nullopt;
    return ordered.empty() ? std::nullopt : std::optional(ordered.front());
}

// Health outcomes

void ManagedRealtimeSession::recordRecoveredRealtimeSession(const ManagedRealtimeProviderAttempt &attempt,
                                                            const ManagedRealtimeAttemptState &attemptState,
                                                            std::uint64_t sessionID, std::uint64_t generation)
{
    const std::string recoveryCode = attemptState.recoveredCompletionErrorCode
                                         ? std::string(session::rawValue(*attemptState.recoveredCompletionErrorCode))
                                         : std::string("recovered");
    const std::string name = attempt.displayName();
    const std::string tail = " generation=" + std::to_string(generation) + " sid=" + std::to_string(sessionID) +
                             " recovery_code=" + recoveryCode;
    logDiag("session.recover degraded_success provider=" + name + tail);
    m_host.addSessionBreadcrumb("degraded success provider=" + name + tail);
    const RecoveredRealtimeSessionError error{name, recoveryCode};
    m_host.captureTranscriptionReport(
        {error.description(), attempt.config ? std::optional(attempt.config->name) : std::nullopt,
         attempt.requestPlan.modelOverride});
    // A recovered session ends with a result but still counts against the provider's health, so
    // repeated recoveries can lead to a demotion just as failures can.
    recordUnhealthyRealtimeProvider(attempt.config, attempt.provider->identifier(), sessionID, generation, "recovered");
}

// Counts the bad outcome first and asks about demotion second, so the present outcome is part of
// that decision. A demotion only schedules another provider with the host; the running attempt is
// not touched.
void ManagedRealtimeSession::recordUnhealthyRealtimeProvider(const std::optional<AIProviderConfig> &providerConfig,
                                                             const std::string &providerIdentifier,
                                                             std::uint64_t sessionID, std::uint64_t generation,
                                                             const std::string &outcome)
{
    auto &tracker = m_host.realtimeProviderHealthTracker();
    const std::optional<Uuid> id = providerConfig ? std::optional(providerConfig->id) : std::nullopt;
    const int consecutive = tracker.markUnhealthy(id);
    const std::string name = providerConfig ? providerConfig->name : providerIdentifier;
    const std::string ids = " generation=" + std::to_string(generation) + " sid=" + std::to_string(sessionID);
    logDiag("session.health unhealthy provider=" + name + ids + " outcome=" + outcome +
            " consecutive=" + std::to_string(consecutive));
    // A provider without a config is counted and logged, but there is no configured entry to move
    // away from.
    if (!providerConfig || !tracker.shouldDemote(id))
        return;
    // With no other realtime provider to offer, the current selection stays and no demotion is
    // logged.
    const auto next = nextEligibleRealtimeProvider(providerConfig->id);
    if (!next)
        return;
    m_host.scheduleRecoveredRealtimeProviderSelection(*next);
    const std::string rest = " next_provider=" + next->name + ids + " consecutive=" + std::to_string(consecutive);
    logDiag("session.health demote provider=" + providerConfig->name + rest);
    m_host.addSessionBreadcrumb("provider demoted provider=" + providerConfig->name + rest);
}

// The guarded stream of one attempt

core::TranscriptionPartStream ManagedRealtimeSession::makeManagedRealtimeStream(StreamRequest request)
{
    // The stream's callbacks can run after this session is gone. The weak pointer lets them find
    // that out without reading a member, which a check through this could not do.
    const std::weak_ptr<bool> alive = m_alive;
    // The actions share one request, so its callbacks and audio stay alive for as long as any
    // action does.
    auto shared = std::make_shared<StreamRequest>(std::move(request));
    auto isAlive = [alive] {
        const auto flag = alive.lock();
        return flag && *flag;
    };

    ManagedRealtimeRecognitionStreamFactory::Actions actions;
    // The attempt's own callback sees the part first, then the visible text is noted for the host.
    actions.deliverPart = [this, shared, isAlive](TranscriptionPart part) -> QCoro::Task<> {
        if (shared->onPart)
            shared->onPart(part);
        if (isAlive())
            noteManagedRealtimeVisibleText(part, shared->callbackContext);
        co_return;
    };
    actions.deliverLifecycleEvent = [this, shared, isAlive](session::RecognitionSessionLifecycleEvent event) -> QCoro::Task<> {
        if (shared->onLifecycleEvent)
            shared->onLifecycleEvent(event);
        if (isAlive())
            handleManagedRealtimeLifecycleEvent(event, shared->callbackContext);
        co_return;
    };
    actions.cancel = shared->cancel;
    actions.noteFailure = [shared](const session::RecognitionSessionFailure &failure) {
        if (shared->onFailure)
            shared->onFailure(failure);
    };
    actions.startRecognitionSession = [this, shared, isAlive](session::RecognitionSessionCallbacks callbacks) -> QCoro::Task<> {
        // With the session gone, the failure callback receives a cancellation in place of a
        // started recognition, so the stream still learns the outcome.
        if (!isAlive()) {
            const session::RecognitionSessionFailure gone = InferenceError::cancelled();
            co_await callbacks.onFailure(gone);
            co_return;
        }
        session::RecognitionSessionRequest run;
        // The audio is moved out, so this action can be run once per request; the remaining
        // settings are copied.
        run.audio = std::move(shared->audio);
        run.format = shared->format;
        run.options = shared->options;
        run.transportSupplier = shared->transportSupplier;
        run.finalizationTimeout = shared->finalizationTimeout;
        run.healthPolicy = shared->healthPolicy;
        run.speechDetector = shared->speechDetector;
        run.waitForRelease = shared->waitForRelease;
        run.trace = core::InferenceTrace(shared->traceContext);
        // Each diagnostic line goes both to the log and to the breadcrumbs, unless the session has
        // gone in the meantime.
        run.diagnosticLog = [this, isAlive](const std::string &line) {
            if (!isAlive())
                return;
            m_host.log(line);
            m_host.addSessionBreadcrumb(line);
        };
        // The start is not awaited: parts, events and failures arrive later through the callbacks
        // handed over here.
        m_host.runtimeSessionManager().startSession(std::move(run), std::move(callbacks));
    };
    actions.cancelRecognitionSession = [this, isAlive]() -> QCoro::Task<> {
        if (isAlive())
            m_host.runtimeSessionManager().cancel();
        co_return;
    };
    return ManagedRealtimeRecognitionStreamFactory::makeStream(std::move(actions));
}

// Tells the host that the user can see text. Parts from an older generation, or with nothing but
// white space, must not count, since they would report progress that is not visible.
void ManagedRealtimeSession::noteManagedRealtimeVisibleText(const TranscriptionPart &part,
                                                            const ManagedRealtimeSessionCallbackContext &context)
{
    if (!m_host.isInteractionGenerationCurrent(context.generation))
        return;
    if (unicode::trimmed(part.displayText()).empty())
        return;
    if (!m_host.hasInteractionCoordinator())
        return;
    // A complete part is reported as final text, while a partial one counts as text in the HUD.
    const auto source = part.isComplete() ? app::VisibleTextSource::complete : app::VisibleTextSource::hud;
    m_host.noteComposeVisibleText(context.sessionID, source);
    m_host.setSessionProgress(app::SessionProgress::visibleText(source));
}

// Turns one recognition event into a log line, a breadcrumb, session progress and metrics. The
// generation check comes first, so a late event of an earlier interaction leaves no trace in any
// of them.
void ManagedRealtimeSession::handleManagedRealtimeLifecycleEvent(const session::RecognitionSessionLifecycleEvent &event,
                                                                 const ManagedRealtimeSessionCallbackContext &context)
{
    if (!m_host.isInteractionGenerationCurrent(context.generation))
        return;
    const bool coordinator = m_host.hasInteractionCoordinator();
    if (coordinator)
        m_host.noteComposeLifecycleEvent(context.sessionID, event.name);
    const std::string code = event.errorCode ? std::string(session::rawValue(*event.errorCode)) : "none";
    const std::string threshold = event.thresholdMs ? std::to_string(*event.thresholdMs) : "nil";
    const std::string name(session::rawValue(event.name));
    const std::string fields = "event=" + name + " sid=" + std::to_string(context.sessionID) +
                               " generation=" + std::to_string(context.generation) +
                               " provider=" + context.providerIdentifier + " policy_id=" + context.policyID +
                               " elapsed_ms=" + std::to_string(event.elapsedMs) + " error_code=" + code;
    // The session's own line carries the dictation's trace.
    const core::InferenceTrace trace(
        core::InferenceTraceContext{context.target.traceContextID(context.generation), context.providerIdentifier});
    m_host.log(trace.prefix("DIAG") + "session.lifecycle " + fields + " threshold_ms=" + threshold);
    m_host.addSessionBreadcrumb(fields);

    const std::string mode = modeName(context.target);
    // Progress needs an interaction coordinator, but the metrics below are sent with or without
    // one.
    auto progress = [&](app::SessionProgress::Stage stage) {
        if (coordinator)
            m_host.setSessionProgress(app::SessionProgress{stage});
    };
    // Shared by the events that end a session: each moves progress to finalized and adds one to
    // the session count, with the outcome as a tag.
    auto count = [&](const std::string &outcome, const std::string &errorCode) {
        progress(app::SessionProgress::Stage::finalized);
        m_host.metricCount("quillo.asr.session.count", 1,
                           {{"provider", context.providerIdentifier},
                            {"mode", mode},
                            {"outcome", outcome},
                            {"error_code", errorCode}});
    };
    switch (event.name) {
    case Name::wsConnected: progress(app::SessionProgress::Stage::connected); break;
    case Name::firstAudioFrameSent: progress(app::SessionProgress::Stage::firstAudioSent); break;
    case Name::firstProviderEvent: progress(app::SessionProgress::Stage::providerEvent); break;
    // Sends the time to first text but sets no progress, which is done when the visible part
    // itself is delivered.
    case Name::firstASRText:
        m_host.metricDistributionMs("quillo.asr.first_text.ms", static_cast<double>(event.elapsedMs),
                                    {{"provider", context.providerIdentifier}, {"mode", mode}});
        break;
    case Name::finalizeSuccess: count("success", "none"); break;
    case Name::finalizeRecovered: count("recovered", code); break;
    // The timeout uses a fixed error code in the metric, whatever code the event carries.
    case Name::finalizeTimeout: count("timeout", "finalization_timeout"); break;
    case Name::finalizeError:
    case Name::sessionError: count("error", code); break;
    // These steps are logged above and need neither progress nor a metric. Naming them instead of
    // using a default lets a compiler that checks enum switches point out a new event.
    case Name::sessionStart:
    case Name::wsConnectStart:
    case Name::endAudioCalled:
    case Name::finalizeStart: break;
    }
}

// The session's task

void ManagedRealtimeSession::startManagedRealtimeTranscriptionTask(TaskStart start)
{
    // Provider and plan are read here, before the task runs, so a settings change in between does
    // not alter the first attempt. Fallback attempts read the settings when the attempt list is
    // built.
    const auto selected = m_host.selectedTranscribeProvider();
    auto plan = core::TranscriptionRequestPlanBuilder::make(selected, m_host.languageSetting());
    // The token is copied because start is moved on the next line and the registration below still
    // needs the ids.
    const auto token = start.token;
    auto shared = std::make_shared<TaskStart>(std::move(start));
    const std::weak_ptr<bool> alive = m_alive;
    const auto id = m_tasks.start([this, shared, selected, plan, alive](async::CancellationToken cancel) -> QCoro::Task<> {
        co_await async::resumeOnMainThread(); // runs after the task has been registered
        // Holding the flag itself, not the session, allows it to be read after a wait during which
        // the session may have been destroyed.
        const auto owner = alive.lock();
        // Leaving here skips onStart and finishSession alike, so a task cancelled before its first
        // step reports nothing.
        if (!owner || !*owner || cancel.isCancelled())
            co_return;
        if (shared->onStart)
            shared->onStart();
        const auto session = shared->token;
        // A session that may no longer continue skips the transcription but is still finished
        // below.
        if (m_host.canContinueSession(session) && m_host.isInteractionGenerationCurrent(session.generation)) {
            // A named value: the compiler mishandles temporaries built inside
            // a co_await expression.
            Start run{std::move(shared->audioStream), shared->provider, shared->transportSupplier, shared->policy,
                      selected, plan, shared->useStreamingHUD, session.generation, shared->waitForRelease,
                      shared->target, cancel};
            co_await runManagedRealtimeTranscription(std::move(run));
            // Once the wait is over the session may be gone, so the flag has to be read before
            // m_host is used again.
            if (!*owner)
                co_return;
        }
        m_host.finishSession(session);
    });
    // The host gets a way to cancel this task by its id. The closure checks the flag first, as the
    // host may call it after the session has gone.
    const bool held = m_host.registerSessionProcessingTask(token.sessionID, token.generation,
                                                           [this, alive, id] {
                                                               if (const auto owner = alive.lock(); owner && *owner)
                                                                   m_tasks.cancel(id);
                                                           });
    // The host did not take the task, so nobody there could cancel it later; it is cancelled at
    // once.
    if (!held)
        m_tasks.cancel(id);
}

// The attempt loop

QCoro::Task<> ManagedRealtimeSession::runManagedRealtimeTranscription(Start start)
{
    // These values are copied out before other members of start are moved into the attempts and
    // the audio source.
    const std::uint64_t sessionID = start.target.sessionID();
    const std::uint64_t generation = start.generation;
    const auto target = start.target;
    const bool useStreamingHUD = start.useStreamingHUD;

    // The list is complete before the first attempt and never changes, so references into it stay
    // valid across the waits in the loop.
    const auto attempts = buildManagedRealtimeProviderAttempts(
        std::move(start.initialProvider), std::move(start.initialTransportSupplier), std::move(start.initialPolicy),
        std::move(start.initialSelectedProvider), std::move(start.initialRequestPlan));

    // Push-to-talk audio starts in memory and spills to a file once it grows past the limit.
    // Compose asks for a file from the start.
    ManagedRealtimeReplayableAudioSource::CaptureMode mode = ManagedRealtimeReplayableAudioSource::MemoryThenFile{};
    if (target.isCompose())
        mode = ManagedRealtimeReplayableAudioSource::TempFile{};
    // Declared outside the loop because it must outlive each attempt: the first reads the live
    // capture, and later ones replay the same recording from its beginning.
    ManagedRealtimeReplayableAudioSource source(std::move(start.audioStream), mode, m_folder);
    const auto alive = m_alive;
    // A cancelled session ends its attempt's stream (which cancels the
    // recognition); the loop then ends quietly.
    const auto cancel = start.cancel;

    // Only a connect failure with another attempt left goes round again; the other outcomes leave
    // the loop or the method.
    for (std::size_t index = 0; index < attempts.size(); ++index) {
        if (cancel.isCancelled() || !m_host.isInteractionGenerationCurrent(generation))
            break;
        const auto &attempt = attempts[index];
        // Has to be read before nextAttemptStream, which sets the flag. At index 0 it is false and
        // compose notes attempt 1 as live; at index 1 it is true and attempt 2 is noted as a
        // replay.
        const bool replay = source.liveConsumptionStarted();
        if (target.isCompose() && m_host.hasInteractionCoordinator())
            m_host.noteComposeAttempt(sessionID, static_cast<int>(index) + 1,
                                      replay ? ComposeCaptureInput::replay : ComposeCaptureInput::live);

        // A new state for each attempt keeps one provider's failure out of the judgement of the
        // next. It is shared because callbacks hold on to it.
        auto state = std::make_shared<ManagedRealtimeAttemptState>();
        const ManagedRealtimeSessionCallbackContext context{sessionID, generation, attempt.provider->identifier(),
                                                            attempt.policy.policyID, target, useStreamingHUD};

        ManagedRealtimeTranscriptionInput input{source.nextAttemptStream(), attempt.provider, attempt.transportSupplier,
                                                attempt.policy, attempt.requestPlan, useStreamingHUD, generation,
                                                start.waitForRelease, target};
        // Stores the error for the loop to judge once the runner returns. A second error in the
        // same attempt replaces the first.
        auto interceptor = [state](const core::TranscriptionSessionError &error) {
            state->interceptedError = error;
            return true;
        };

        ManagedRealtimeTranscriptionRunner::Dependencies deps;
        deps.makeOptions = [this, target](core::TranscriptionRequestPlan plan) -> QCoro::Task<TranscriptionOptions> {
            TranscriptionOptions options;
            options.modelId = plan.modelOverride;
            options.language = plan.language;
            options.hotwords = co_await m_host.resolvedHotwords(target.isCompose()
                                                                    ? core::TranscriptionPipelineContext::Source::compose
                                                                    : core::TranscriptionPipelineContext::Source::pushToTalk);
            // ITN is requested only if the setting is on and the attempt's plan lists it as
            // supported, so a fallback provider may run without it.
            if (m_host.itnEnabled() && plan.providerSupportedProcessing.contains(AppliedProcessing::itn))
                options.requestedProcessing = AppliedProcessing::itn;
            co_return options;
        };
        // The runner supplies audio, format, options and transport; the session adds the attempt's
        // health policy, speech detector, callbacks and cancellation.
        deps.makePartStream = [this, state, context, cancel, policy = attempt.policy](
                                  core::AudioChunkStream audio, AudioFormat format, TranscriptionOptions options,
                                  core::InferenceTraceContext traceContext, session::SessionTransportSupplier supplier,
                                  std::chrono::nanoseconds finalizationTimeout, bool waitForRelease) {
            StreamRequest request;
            request.audio = std::move(audio);
            request.format = format;
            request.options = std::move(options);
            request.traceContext = std::move(traceContext);
            request.transportSupplier = std::move(supplier);
            request.finalizationTimeout = finalizationTimeout;
            request.healthPolicy = policy.realtimeHealth;
            request.speechDetector = std::make_shared<audio::SpeechEnergyDetector>(
                audio::SpeechEnergyDetector::Config::live(m_host.vadThresholdDB()));
            request.callbackContext = context;
            // The recoverable transcript is built up by combining each part with what is already
            // stored. It is stored by session, not by attempt.
            request.onPart = [this, sessionID = context.sessionID](const TranscriptionPart &part) {
                if (!m_host.hasInteractionCoordinator())
                    return;
                m_host.setRecoverableTranscript(
                    session::SessionRecoveredTranscript::record(part, m_host.recoverableTranscript(sessionID)),
                    sessionID);
            };
            // Only a recovered finalization that carries an error code marks the attempt as
            // recovered, because the loop tests that this value is present.
            request.onLifecycleEvent = [state](const session::RecognitionSessionLifecycleEvent &event) {
                if (event.name == Name::finalizeRecovered)
                    state->recoveredCompletionErrorCode = event.errorCode;
            };
            // Kept apart from the intercepted error so that judgedError can prefer the recognition
            // session's own attempt failure.
            request.onFailure = [state](const session::RecognitionSessionFailure &failure) {
                state->sessionFailure = failure;
            };
            request.waitForRelease = waitForRelease;
            request.cancel = cancel;
            return makeManagedRealtimeStream(std::move(request));
        };
        // The interceptor and the cancellation token are bound here, so the runner need not know
        // about either.
        deps.runPushToTalk = [this, interceptor, cancel](std::shared_ptr<core::InferenceProvider> provider,
                                                         TranscriptionOptions options, AudioFormat format, bool hud,
                                                         std::uint64_t gen, std::optional<std::uint64_t> sid,
                                                         core::InferenceTrace trace) -> QCoro::Task<> {
            co_await m_host.transcribeStreamingAndInsert(std::move(provider), std::move(options), format, hud, gen, sid,
                                                         interceptor, std::move(trace), cancel);
        };
        deps.runCompose = [this, interceptor, cancel](std::shared_ptr<core::InferenceProvider> provider,
                                                      TranscriptionOptions options, AudioFormat format, bool hud,
                                                      std::uint64_t gen, std::uint64_t sid,
                                                      core::InferenceTrace trace) -> QCoro::Task<> {
            co_await m_host.transcribeStreamingAndCompose(std::move(provider), std::move(options), format, hud, gen, sid,
                                                          interceptor, std::move(trace), cancel);
        };

        co_await ManagedRealtimeTranscriptionRunner::run(std::move(input), std::move(deps));
        // The session may have been destroyed during the attempt, so this test comes before any
        // use of m_host. On this exit the source's destructor removes the recording.
        if (!*alive)
            co_return;

        // A generation that moved on during the attempt ends the session quietly.
        if (cancel.isCancelled() || !m_host.isInteractionGenerationCurrent(generation))
            break;

        // Tested before the intercepted error, so a recovered completion ends the session as a
        // degraded success even if an error was noted too.
        if (state->recoveredCompletionErrorCode) {
            recordRecoveredRealtimeSession(attempt, *state, sessionID, generation);
            break;
        }
        if (!state->interceptedError) {
            // An attempt with neither a recovery nor an error is a success and marks the provider
            // healthy.
            m_host.realtimeProviderHealthTracker().markHealthy(attempt.config ? std::optional(attempt.config->id)
                                                                              : std::nullopt);
            break;
        }
        const auto error = judgedError(*state);
        // With three attempts, a failure at index 1 moves on, as 2 is below 3. At index 2 there is
        // nothing left, and the connect failure goes on to the final error with a count of 3.
        if (ManagedRealtimeRecoveryPlanner::isRealtimeConnectFailure(error) && index + 1 < attempts.size()) {
            const auto &next = attempts[index + 1];
            const std::string providerName = attempt.displayName();
            const std::string nextName = next.displayName();
            if (next.config)
                m_host.scheduleRecoveredRealtimeProviderSelection(*next.config);
            const std::string tail = " provider=" + providerName + " next_provider=" + nextName +
                                     " generation=" + std::to_string(generation) + " sid=" + std::to_string(sessionID);
            logDiag("session.recover connect_failure" + tail);
            m_host.addSessionBreadcrumb("connect_failure recovered by provider fallback" + tail);
            // The HUD is put back to listening so that the user does not see the change of
            // provider as a failure.
            if (useStreamingHUD)
                m_host.interactionHUD().showTranscribing(QStringLiteral("Listening..."), std::nullopt);
            continue;
        }
        // A provider that connected but then went quiet is not followed by another. Partial text
        // is offered instead, and the health record notes whether any was shown. If it was, no
        // error follows; if not, the final error is presented below.
        if (ManagedRealtimeRecoveryPlanner::isRealtimeUnresponsiveFailure(error)) {
            const bool shown = m_host.presentRecoveredPartialResult(session::terminalReasonFrom(error), sessionID,
                                                                    "managed_realtime.terminal_salvage");
            recordUnhealthyRealtimeProvider(attempt.config, attempt.provider->identifier(), sessionID, generation,
                                            shown ? "terminal_salvage" : "failure");
            if (shown)
                break;
        }
        const int attempted = static_cast<int>(index) + 1;
        // The error is reworded before the host decorates it, and the same count of attempts goes
        // to both steps, so index 0 counts as 1.
        auto finalError = ManagedRealtimeRecoveryPlanner::promotedFinalError(
            error, attempt.config ? std::optional(attempt.config->name) : std::nullopt, attempted);
        finalError = m_host.decorateManagedRealtimeFailureForDeferredSelection(std::move(finalError), attempted);
        co_await m_host.handleTranscriptionFailure(std::move(finalError), attempt.config, sessionID);
        break;
    }
    // Each break ends up here. This stops the live capture and deletes any recording file, so no
    // replay may be started afterwards.
    source.cleanup();
}

} // namespace quillo::inference::transcribe::realtime

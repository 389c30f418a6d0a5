// Recognition passes: the model's side of one run of the recogniser over a
// session's streamed or recorded audio. Each entry point prepares the pass
// (the selected provider configuration, the recogniser, the request options,
// the trace context and a performance trace), builds a transcription session
// whose dependencies are closures over the model, runs it under the trace and
// finishes the trace. The closures decide whether the pass is still current,
// how its text is post-processed, where it goes (insertion or compose
// rewrite), what a failure or silence does and where the recoverable
// transcript is kept. Main thread; every closure holds the model weakly and
// answers neutrally once it is gone.
#include "quillo/orchestrator/QuilloModel.h"

#include <cmath>

#include "quillo/async/MainThread.h"
#include "quillo/core/Logger.h"
#include "quillo/core/TranscriptionRequestPlan.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

using core::TranscriptionPipelineContext;
using core::TranscriptionSession;
using core::TranscriptionTraceSpan;

// The live transcript of one pass shown on the model's HUD.
class QuilloModel::SessionHUDAdapter final : public core::TranscriptionSessionHUDPresenting {
public:
    // Keeps a plain reference, so the HUD must outlive the adapter.
    explicit SessionHUDAdapter(hud::HUDPresenting &hud) : m_hud(hud) {}
    void showTranscribing(const std::string &confirmed, const std::optional<std::string> &provisional) override
    {
        // A missing provisional part stays missing and is not turned into an empty string.
        m_hud.showTranscribing(QString::fromStdString(confirmed),
                               provisional ? std::optional<QString>(QString::fromStdString(*provisional))
                                           : std::nullopt);
    }

private:
    hud::HUDPresenting &m_hud;
};

namespace {

// The recognisers whose file passes show live subtitles.
bool showsLiveSubtitlesOnFilePass(const std::string &providerIdentifier)
{
    // The match is on the exact identifier, so a recogniser under any other identifier gets no
    // live subtitles on a file pass, even with the setting on.
    return providerIdentifier == "realtime-dashscope" || providerIdentifier == "realtime-volcengine";
}

// The text as the stages would have left it when none ran.
core::PostProcessingStageContext unprocessedStages(const std::string &text)
{
    // The text fills four of the five fields and the second stays empty: "hi" gives "hi", none,
    // "hi", "hi", "hi".
    return {text, std::nullopt, text, text, text};
}

// Takes its arguments by value, so they live in the coroutine frame and the task does not depend
// on the closure that started it. insertForPass and composeForPass follow the same pattern.
QCoro::Task<core::TranscriptionPostProcessOutput> postProcessForPass(std::weak_ptr<QuilloModel> weak,
                                                                     std::shared_ptr<TranscriptionTraceSpan> trace,
                                                                     core::InferenceTrace inferenceTrace, std::string text,
                                                                     std::optional<std::string> language,
                                                                     AppliedProcessing applied,
                                                                     AppliedProcessing requested)
{
    auto model = weak.lock();
    // With the model gone the text comes back unchanged, so the session still gets a valid output.
    if (!model)
        co_return core::TranscriptionPostProcessOutput{text, unprocessedStages(text)};
    auto running = model->postProcessTextWithContext(std::move(text), std::move(language), applied, requested,
                                                     /*allowITN=*/true, std::move(trace), std::move(inferenceTrace));
    // The strong reference is needed only to make the call. Dropping it before the wait means this
    // helper does not keep the model alive while the processing runs.
    model.reset();
    auto output = co_await std::move(running);
    co_return core::TranscriptionPostProcessOutput{std::move(output.output), std::move(output.context)};
}

QCoro::Task<> insertForPass(std::weak_ptr<QuilloModel> weak, std::shared_ptr<TranscriptionTraceSpan> trace,
                            core::InferenceTrace inferenceTrace, std::string text,
                            std::optional<TranscriptionPipelineContext> context)
{
    auto model = weak.lock();
    // With the model gone there is nowhere to deliver the text, so it is dropped without an error.
    if (!model)
        co_return;
    auto inserting =
        model->insertTranscriptionAndFinish(std::move(text), std::move(context), std::move(trace), std::move(inferenceTrace));
    model.reset();
    co_await std::move(inserting);
}

// The compose counterpart of insertForPass. It also hands on the session, the cancellation token
// and the choice of HUD for the pending rewrite, since the rewrite continues after recognition.
QCoro::Task<> composeForPass(std::weak_ptr<QuilloModel> weak, std::shared_ptr<TranscriptionTraceSpan> trace,
                             core::InferenceTrace inferenceTrace, std::uint64_t sessionID,
                             bool showRewritePendingOnTextHUD, async::CancellationToken cancel, std::string text,
                             std::optional<TranscriptionPipelineContext> context)
{
    auto model = weak.lock();
    if (!model)
        co_return;
    auto composing = model->composeTranscriptionAndFinish(std::move(text), std::move(context), sessionID,
                                                          std::move(trace), showRewritePendingOnTextHUD,
                                                          std::move(inferenceTrace), std::move(cancel));
    model.reset();
    co_await std::move(composing);
}

// Stands in as the release waiter where there is no key release to wait for. It finishes without
// suspending.
QCoro::Task<> returnAtOnce(std::uint64_t)
{
    co_return;
}

} // namespace

// Runs a push-to-talk pass over live audio. The two closures below capture this coroutine's
// parameters and locals by reference, which holds because the pass is awaited here and the frame
// lives until it ends.
QCoro::Task<> QuilloModel::transcribeStreamingAndInsert(core::AudioChunkStream audio, AudioFormat format,
                                                        std::shared_ptr<core::InferenceProvider> provider,
                                                        TranscriptionOptions options, bool useStreamingHUD,
                                                        std::uint64_t generation,
                                                        std::optional<std::uint64_t> pushToTalkSessionID,
                                                        TranscriptionFailureInterceptor failureInterceptor,
                                                        ReleaseWaiter waitForRelease, core::InferenceTrace trace,
                                                        async::CancellationToken cancel)
{
    async::assertMainThread();
    // The pass ends by itself when its recogniser does; the model stays for it.
    auto self = shared_from_this();
    // Leaves before a trace is started or a log line is written, so a call without a recogniser
    // leaves no trace of a pass.
    if (!provider)
        co_return;
    // Read once before the first wait, so a failure is described with the configuration selected
    // at the start, even if the setting changes meanwhile.
    auto selectedProvider = m_settings.transcribeProvider();
    auto context = passTraceContext(trace, /*compose=*/false, pushToTalkSessionID, generation, *provider);
    // An empty waiter is replaced so that the session can call it without a check.
    if (!waitForRelease)
        waitForRelease = returnAtOnce;
    co_await runTracedTranscriptionSession(
        "PTT Streaming", "quillo.transcription", "streaming", "streaming", provider, options, generation,
        pushToTalkSessionID, std::move(context),
        [&](std::shared_ptr<TranscriptionTraceSpan> span, core::InferenceTrace inferenceTrace) {
            return makeInsertTranscriptionSessionDependencies(generation, std::move(span), std::move(inferenceTrace),
                                                              selectedProvider, pushToTalkSessionID,
                                                              failureInterceptor, waitForRelease);
        },
        [&](TranscriptionSession &session) {
            // The audio stream is moved into the session, so this closure can run only once.
            return session.runStreaming(std::move(audio), format, *provider, options, useStreamingHUD,
                                        pushToTalkSessionID, cancel);
        });
}

// Like the insert variant, but the session identifier is required, since a compose pass counts as
// active only while its compose session is.
QCoro::Task<> QuilloModel::transcribeStreamingAndCompose(core::AudioChunkStream audio, AudioFormat format,
                                                         std::shared_ptr<core::InferenceProvider> provider,
                                                         TranscriptionOptions options, bool useStreamingHUD,
                                                         std::uint64_t generation, std::uint64_t sessionID,
                                                         TranscriptionFailureInterceptor failureInterceptor,
                                                         core::InferenceTrace trace, async::CancellationToken cancel)
{
    async::assertMainThread();
    auto self = shared_from_this();
    if (!provider)
        co_return;
    auto selectedProvider = m_settings.transcribeProvider();
    auto context = passTraceContext(trace, /*compose=*/true, sessionID, generation, *provider);
    co_await runTracedTranscriptionSession(
        "Compose Streaming", "quillo.compose.transcription", "streaming", "compose_streaming", provider, options,
        generation, sessionID, std::move(context),
        [&](std::shared_ptr<TranscriptionTraceSpan> span, core::InferenceTrace inferenceTrace) {
            // The streaming HUD flag serves twice: here it also tells the compose step whether to
            // show the pending rewrite on the text HUD. The token is shared too, so one
            // cancellation reaches both the recognition and the rewrite.
            return makeComposeTranscriptionSessionDependencies(generation, std::move(span), std::move(inferenceTrace),
                                                               selectedProvider, sessionID, failureInterceptor,
                                                               useStreamingHUD, cancel);
        },
        // No session id: a compose pass never waits for a release.
        [&](TranscriptionSession &session) {
            return session.runStreaming(std::move(audio), format, *provider, options, useStreamingHUD, std::nullopt,
                                        cancel);
        });
}

// Runs a push-to-talk pass over a finished recording. It shares the tracing and the insert
// dependencies with the streaming variant and differs in how the recogniser and the options are
// obtained.
QCoro::Task<> QuilloModel::transcribeAndInsert(std::filesystem::path recordingURL, std::uint64_t generation,
                                               std::shared_ptr<core::InferenceProvider> providerOverride,
                                               std::optional<std::uint64_t> pushToTalkSessionID,
                                               async::CancellationToken cancel)
{
    async::assertMainThread();
    auto self = shared_from_this();
    auto selectedProvider = m_settings.transcribeProvider();
    // A given recogniser wins over a newly made one. The next statement dereferences the result,
    // so makeInferenceProvider must not return null.
    auto provider = providerOverride ? std::move(providerOverride) : makeInferenceProvider();
    // Both conditions must hold: with the setting on, "realtime-dashscope" shows live text, while
    // a recogniser outside the list does not.
    const bool useStreamingHUD =
        m_settings.streamingSubtitleHUDEnabled() && showsLiveSubtitlesOnFilePass(provider->identifier());
    auto context = passTraceContext({}, /*compose=*/false, pushToTalkSessionID, generation, *provider);
    // The options are awaited before the traced run begins, so the time spent resolving hotwords
    // is not part of the performance trace.
    auto options = co_await fileTranscriptionOptions(selectedProvider, TranscriptionPipelineContext::Source::pushToTalk);
    co_await runTracedTranscriptionSession(
        "PTT File", "quillo.transcription", "file", "file", provider, options, generation, pushToTalkSessionID,
        std::move(context),
        [&](std::shared_ptr<TranscriptionTraceSpan> span, core::InferenceTrace inferenceTrace) {
            // No interceptor is given, so failures go straight to the model's own handling. The
            // recording is complete, so there is no release to wait for either.
            return makeInsertTranscriptionSessionDependencies(generation, std::move(span), std::move(inferenceTrace),
                                                              selectedProvider, pushToTalkSessionID, {}, returnAtOnce);
        },
        [&](TranscriptionSession &session) {
            return session.runFile(recordingURL, *provider, options, useStreamingHUD, cancel);
        });
}

// The compose counterpart of transcribeAndInsert. It takes no recogniser from the caller and uses
// the one made from the model.
QCoro::Task<> QuilloModel::transcribeAndCompose(std::filesystem::path recordingURL, std::uint64_t generation,
                                                std::uint64_t sessionID, async::CancellationToken cancel)
{
    async::assertMainThread();
    auto self = shared_from_this();
    auto selectedProvider = m_settings.transcribeProvider();
    auto provider = makeInferenceProvider();
    const bool useStreamingHUD =
        m_settings.streamingSubtitleHUDEnabled() && showsLiveSubtitlesOnFilePass(provider->identifier());
    // The empty trace has no bound context, so the identifier is built from the session and the
    // generation.
    auto context = passTraceContext({}, /*compose=*/true, sessionID, generation, *provider);
    // The source is handed to the hotword lookup, so it must match the kind of pass.
    auto options = co_await fileTranscriptionOptions(selectedProvider, TranscriptionPipelineContext::Source::compose);
    co_await runTracedTranscriptionSession(
        "Compose File", "quillo.compose.transcription", "file", "compose", provider, options, generation, sessionID,
        std::move(context),
        [&](std::shared_ptr<TranscriptionTraceSpan> span, core::InferenceTrace inferenceTrace) {
            return makeComposeTranscriptionSessionDependencies(generation, std::move(span), std::move(inferenceTrace),
                                                               selectedProvider, sessionID, {}, useStreamingHUD, cancel);
        },
        [&](TranscriptionSession &session) {
            return session.runFile(recordingURL, *provider, options, useStreamingHUD, cancel);
        });
}

core::InferenceTraceContext QuilloModel::passTraceContext(const core::InferenceTrace &trace, bool compose,
                                                          std::optional<std::uint64_t> sessionID,
                                                          std::uint64_t generation,
                                                          const core::InferenceProvider &provider) const
{
    // A context already bound by the caller is kept, so the lines of this pass carry the same
    // identifier as those written before it.
    if (const auto &bound = trace.context())
        return *bound;
    // With a session the identifier is made from the compose flag, the session and the generation.
    // Without one, generation 7 gives "generation:7".
    const auto id = sessionID ? core::InferenceTraceContext::makeId(compose, *sessionID, generation)
                              : "generation:" + std::to_string(generation);
    return {id, provider.identifier()};
}

QCoro::Task<TranscriptionOptions> QuilloModel::fileTranscriptionOptions(std::optional<AIProviderConfig> selectedProvider,
                                                                        TranscriptionPipelineContext::Source source)
{
    // The plan and the number formatting setting below are read before the wait for the hotwords,
    // so a settings change during that wait does not mix old and new values in one request.
    const auto plan = core::TranscriptionRequestPlanBuilder::make(selectedProvider, m_settings.language());
    const bool itnEnabled = m_settings.itnEnabled();
    auto resolving = resolvedHotwords(source);
    auto hotwords = co_await std::move(resolving);
    co_return plan.options(std::move(hotwords), itnEnabled);
}

// The shared frame of all four entry points: it starts the span, binds the trace context, builds
// the session inside that context, runs it and finishes the span last. The maker is called once
// the bound trace exists, because the session's closures need it.
QCoro::Task<> QuilloModel::runTracedTranscriptionSession(std::string traceName, std::string traceOperation,
                                                         std::string traceModeTag, std::string logMode,
                                                         std::shared_ptr<core::InferenceProvider> provider,
                                                         TranscriptionOptions options, std::uint64_t generation,
                                                         std::optional<std::uint64_t> sessionID,
                                                         core::InferenceTraceContext traceContext,
                                                         TranscriptionSessionMaker makeSession,
                                                         TranscriptionSessionRunner runSession)
{
    auto self = shared_from_this();
    const auto providerIdentifier = provider->identifier();
    std::shared_ptr<TranscriptionTraceSpan> span;
    // Without a reporting service, or if it starts no trace, the span stays null. The session's
    // closures receive that null and check for it.
    if (auto *reporting = m_env.errorReporting)
        span = reporting->startTrace(traceName, traceOperation,
                                     {{"mode", traceModeTag}, {"provider.identifier", providerIdentifier}}, {});
    // Optional values are recorded only when they say something: an absent or empty model or
    // language leaves the key out.
    if (span) {
        span->setData("generation", generation);
        if (sessionID)
            span->setData("session_id", *sessionID);
        if (options.modelId && !options.modelId->empty())
            span->setData("provider.model", *options.modelId);
        if (options.language && !options.language->empty())
            span->setData("language.requested", *options.language);
    }
    // The start and end lines share this tail so that they can be matched. A file pass of
    // generation 7 without a session ends in "generation=7 sid=nil".
    const std::string sid = sessionID ? std::to_string(*sessionID) : std::string("nil");
    const auto passLine = " mode=" + logMode + " provider=" + providerIdentifier +
                          " generation=" + std::to_string(generation) + " sid=" + sid;

    // Every line of the pass carries the trace's provider and identifier.
    auto tracedRun = [&](core::InferenceTrace trace) -> QCoro::Task<> {
        m_logger.log(trace.prefix("DIAG") + "session.start v=" + appVersion() + passLine);
        // The session lives in this coroutine's frame, and the runner gets only a reference to it.
        // The runner's task is therefore awaited before the frame ends.
        TranscriptionSession session(makeSession(span, trace));
        co_await runSession(session);
        m_logger.log(trace.prefix("DIAG") + "session.end" + passLine);
    };
    co_await core::InferenceTrace::withContext(std::move(traceContext), tracedRun);
    // Finished only after the session has ended, so child spans and the error data set by the
    // failure handler still belong to an open span.
    if (span)
        span->finish();
}

// Extends the common dependencies with what a push-to-talk pass needs: the check that it is
// current, the model's text processing, insertion, the completion cue and the wait for release.
core::TranscriptionSession::Dependencies QuilloModel::makeInsertTranscriptionSessionDependencies(
    std::uint64_t generation, std::shared_ptr<TranscriptionTraceSpan> trace, core::InferenceTrace inferenceTrace,
    std::optional<AIProviderConfig> selectedProvider, std::optional<std::uint64_t> sessionID,
    TranscriptionFailureInterceptor failureInterceptor, ReleaseWaiter waitForRelease)
{
    // The trace and inference trace are passed by reference here and not moved, because the
    // closures below still copy them.
    auto deps = makeCommonTranscriptionSessionDependencies(trace, inferenceTrace, std::move(selectedProvider),
                                                           sessionID, std::move(failureInterceptor));
    auto weak = weakSelf();
    deps.source = TranscriptionPipelineContext::Source::pushToTalk;
    // Tells the session whether its pass still counts. A missing model answers false, so a late
    // result is not delivered.
    deps.isActive = [weak, generation, sessionID] {
        auto model = weak.lock();
        if (!model)
            return false;
        const auto &state = model->m_interactionDomain.sessionState;
        // The generation must be current in either case. With session 3 given, that push-to-talk
        // session must be active as well; without one, the generation alone decides.
        return state.isInteractionGenerationCurrent(generation) &&
               (!sessionID || state.isPushToTalkSessionActive(*sessionID));
    };
    // The closure is no coroutine itself: it hands copies of its captures to postProcessForPass.
    // The task thus does not rely on the closure staying alive, and the closure can be called more
    // than once.
    deps.postProcessText = [weak, trace, inferenceTrace](std::string text, std::optional<std::string> language,
                                                         AppliedProcessing applied, AppliedProcessing requested) {
        return postProcessForPass(weak, trace, inferenceTrace, std::move(text), std::move(language), applied,
                                  requested);
    };
    deps.insertTranscriptionAndFinish = [weak, trace, inferenceTrace](
                                            std::string text, std::optional<TranscriptionPipelineContext> context) {
        return insertForPass(weak, trace, inferenceTrace, std::move(text), std::move(context));
    };
    deps.handleNoSpeechDetected = [weak, sessionID] {
        if (auto model = weak.lock())
            model->handleNoSpeechDetected(sessionID);
    };
    // The completion cue belongs to a push-to-talk session, so a pass without one plays nothing.
    deps.handleUsableTranscription = [weak, sessionID] {
        auto model = weak.lock();
        if (model && sessionID)
            model->playCompletionCueIfEligible(*sessionID);
    };
    deps.waitForRelease = std::move(waitForRelease);
    return deps;
}

// Extends the common dependencies for a compose pass. The recognised text goes on to the rewrite,
// and the slots that only matter for push-to-talk get neutral functions.
core::TranscriptionSession::Dependencies QuilloModel::makeComposeTranscriptionSessionDependencies(
    std::uint64_t generation, std::shared_ptr<TranscriptionTraceSpan> trace, core::InferenceTrace inferenceTrace,
    std::optional<AIProviderConfig> selectedProvider, std::uint64_t sessionID,
    TranscriptionFailureInterceptor failureInterceptor, bool showRewritePendingOnTextHUD, async::CancellationToken cancel)
{
    auto deps = makeCommonTranscriptionSessionDependencies(trace, inferenceTrace, std::move(selectedProvider),
                                                           sessionID, std::move(failureInterceptor));
    auto weak = weakSelf();
    deps.source = TranscriptionPipelineContext::Source::compose;
    // Both conditions must hold here, since a compose pass has a session in every case. Starting a
    // newer generation or ending the compose session makes the result stale.
    deps.isActive = [weak, generation, sessionID] {
        auto model = weak.lock();
        if (!model)
            return false;
        const auto &state = model->m_interactionDomain.sessionState;
        return state.isInteractionGenerationCurrent(generation) && state.isComposeSessionActive(sessionID);
    };
    // The compose finish post-processes the rewrite itself.
    deps.postProcessText = [](std::string text, std::optional<std::string>, AppliedProcessing,
                              AppliedProcessing) -> QCoro::Task<core::TranscriptionPostProcessOutput> {
        // The stages are built from the text before it is moved out; in the reverse order they
        // would be filled from a moved-from string.
        auto stages = unprocessedStages(text);
        co_return core::TranscriptionPostProcessOutput{std::move(text), std::move(stages)};
    };
    // This slot inserts text in a push-to-talk pass. Here it starts the rewrite, and
    // composeTranscriptionAndFinish takes over the delivery.
    deps.insertTranscriptionAndFinish = [weak, trace, inferenceTrace, sessionID, showRewritePendingOnTextHUD, cancel](
                                            std::string text, std::optional<TranscriptionPipelineContext> context) {
        return composeForPass(weak, trace, inferenceTrace, sessionID, showRewritePendingOnTextHUD, cancel,
                              std::move(text), std::move(context));
    };
    deps.handleNoSpeechDetected = [weak, sessionID] {
        if (auto model = weak.lock())
            model->handleNoSpeechDetected(sessionID);
    };
    // An empty function instead of an unset slot, because calling an empty std::function throws. A
    // compose pass plays no completion cue at this point.
    deps.handleUsableTranscription = [] {};
    deps.waitForRelease = returnAtOnce;
    return deps;
}

// Fills the parts that do not depend on where the text goes. The result is not ready for a session
// until the caller has set the source, the activity check, the processing, the delivery, the
// silence handling and the release wait.
core::TranscriptionSession::Dependencies QuilloModel::makeCommonTranscriptionSessionDependencies(
    const std::shared_ptr<TranscriptionTraceSpan> &trace, const core::InferenceTrace &inferenceTrace,
    std::optional<AIProviderConfig> selectedProvider, std::optional<std::uint64_t> sessionID,
    TranscriptionFailureInterceptor failureInterceptor)
{
    auto weak = weakSelf();
    TranscriptionSession::Dependencies deps;
    // The logger here and the clock below are handed over as raw pointers that own nothing, so
    // both must outlast the session.
    deps.logger = &m_logger;
    // Read once, so changing the setting affects the next pass and not a running one.
    deps.debugTraceEnabled = m_settings.debugTraceEnabled();
    // The HUD adapter lives as long as the dependencies: the closure below owns it.
    auto hud = std::make_shared<SessionHUDAdapter>(m_hud);
    deps.hud = hud.get();
    // The closure does not use the adapter itself; it captures it only to keep it alive. Replacing
    // or clearing startPhaseSpan would free the adapter and leave the hud pointer above dangling.
    deps.startPhaseSpan = [trace, hud](std::string operation,
                                       std::optional<std::string> description) -> std::shared_ptr<TranscriptionTraceSpan> {
        // Without a trace there is no child span either, and a missing description becomes an
        // empty one.
        return trace ? trace->startChild(operation, description.value_or("")) : nullptr;
    };
    deps.handleFailure =
        makeTranscriptionSessionFailureHandler(trace, std::move(selectedProvider), sessionID, std::move(failureInterceptor));
    deps.recordRecoverableTranscript = [weak, sessionID](std::string text, std::optional<std::string> language) {
        auto model = weak.lock();
        // A recoverable transcript is kept under its session, so a pass without a session keeps
        // none.
        if (model && sessionID)
            model->recordRecoverableTranscript(*sessionID, text, language);
    };
    deps.metricCount = [weak](std::string name, std::uint64_t value, core::MetricAttributes attributes) {
        auto model = weak.lock();
        auto *reporting = model ? model->m_env.errorReporting : nullptr;
        // Metrics are dropped without an error when the model is gone, no service exists or the
        // service is not running. The state is asked at each call, so starting the service during
        // a pass takes effect.
        if (reporting && reporting->isStarted())
            reporting->metricCount(name, static_cast<double>(value), attributes);
    };
    deps.metricDistributionMs = [weak](std::string name, double value, core::MetricAttributes attributes) {
        auto model = weak.lock();
        auto *reporting = model ? model->m_env.errorReporting : nullptr;
        // A duration must be finite and not negative: 0 is recorded, while -1, infinity and NaN
        // are dropped.
        if (reporting && reporting->isStarted() && std::isfinite(value) && value >= 0)
            reporting->metricDistributionMs(name, value, attributes);
    };
    deps.metricGauge = [weak](std::string name, double value, core::MetricAttributes attributes) {
        auto model = weak.lock();
        auto *reporting = model ? model->m_env.errorReporting : nullptr;
        // Unlike a duration, a gauge may be negative, so only infinity and NaN are refused.
        if (reporting && reporting->isStarted() && std::isfinite(value))
            reporting->metricGauge(name, value, attributes);
    };
    deps.trace = inferenceTrace;
    deps.clock = &m_clock;
    return deps;
}

void QuilloModel::recordRecoverableTranscript(std::uint64_t sessionID, const std::string &text,
                                              const std::optional<std::string> &language)
{
    auto coordinator = m_interactionCoordinator;
    // Without a coordinator there is no session state to keep the transcript in, so the update is
    // ignored.
    if (!coordinator)
        return;
    std::optional<inference::transcribe::session::SessionRecoveredTranscript> existing;
    // The kept transcript is taken over only from the same session. If the runtime belongs to
    // session 4 and the update to session 3, existing stays empty and the two texts do not mix.
    if (const auto &runtime = coordinator->currentRuntime(); runtime && runtime->sessionID() == sessionID)
        existing = runtime->recoverableTranscript;
    auto normalized = inference::transcribe::session::SessionRecoveredTranscript::normalized(text, language, existing);
    // A blank update keeps the transcript already kept.
    if (!normalized)
        return;
    // The identifier goes along with the text because the update may come from a session other
    // than the current one.
    coordinator->setRecoverableTranscript(std::move(normalized), sessionID);
}

} // namespace quillo::orchestrator

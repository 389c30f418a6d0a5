// The provider lifecycle: its evict and prepare steps, the observation that
// keeps it on the selected provider (ending a running interaction first when
// the switch would change the provider under it), and the built-in model
// warm-up with its feedback.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/inference/transcribe/BuiltinWarmupFeedbackHandler.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"
#include "quillo/inference/transcribe/TranscribeProviderResolver.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"
#include "quillo/startup/StoreObservation.h"

namespace quillo::orchestrator {

using inference::transcribe::ondevice::BuiltinModelLifecycleProviding;
using startup::BuiltinModelWarmupCoordinator;

namespace {

const char *const kBuiltinUnavailable = "Built-in speech recognition provider is unavailable.";

// The on-device recogniser of a configuration and its warm-up face; both null
// when the configuration does not give one.
struct LifecycleProvider {
    std::shared_ptr<core::InferenceProvider> provider;
    BuiltinModelLifecycleProviding *lifecycle = nullptr;
};

} // namespace

// The selection.

std::optional<AIProviderConfig> QuilloModel::selectedTranscribeProvider() const
{
    // Only transcription providers: a stale selection never names a chat one.
    return domain::transcribe::ProviderResolver().selectedTranscribeProvider(
        m_settings.transcribeProviderId(), m_providerStore.providers(AIProviderType::transcribe));
}

// With nothing selected the target is none rather than an error, so clearing the selection goes
// through the same switch path as changing it.
core::ProviderTarget QuilloModel::desiredProviderTarget() const
{
    const auto provider = selectedTranscribeProvider();
    return provider ? inference::transcribe::TranscribeProviderResolver::target(*provider)
                    : core::ProviderTarget::none();
}

// Tells whether a running interaction must be ended before switching to the target. It is true
// only while a push-to-talk or compose session is active and the switch would take away the
// provider that session may be using. It changes nothing itself; the caller ends the interaction.
bool QuilloModel::shouldConvergeInteractionBeforeProviderSwitch(const core::ProviderTarget &target)
{
    const auto &sessionState = m_interactionDomain.sessionState;
    // Session ID 0 stands for no active session, so with both at 0 there is nothing to end.
    if (sessionState.activePushToTalkSessionID() == 0 && sessionState.activeComposeSessionID() == 0)
        return false;
    const auto *lifecycle = providerLifecycle();
    if (!lifecycle)
        return false;
    const auto &phase = lifecycle->phase();
    // At rest, only a real change counts. With A active, a target of B gives true and a target of
    // A gives false; with none active the answer is false for every target.
    if (const auto *idle = std::get_if<core::LifecycleIdle>(&phase))
        return !idle->active.isNone() && !(idle->active == target);
    // A switch that is leaving a provider already disturbs the session, so it counts even when the
    // new target equals the one it is heading for. Without a provider to leave, only a different
    // destination counts: heading for B with target B gives false, with target C true.
    if (const auto *switching = std::get_if<core::LifecycleSwitching>(&phase))
        return switching->from ? true : !(switching->to == target);
    return true; // the error phase
}

// The lifecycle's steps.

QCoro::Task<> QuilloModel::evictProvider(std::weak_ptr<QuilloModel> weak, core::ProviderTarget target)
{
    // A model that is already gone ends the step quietly, as there is no cache left to empty.
    auto model = weak.lock();
    if (!model)
        co_return;
    // The cache is asked to evict whatever it holds; the target is used only for the log line. The
    // model is released before the wait and locked again afterwards just for its logger, so the
    // eviction does not prolong the model's life.
    auto evicting = model->m_transcriptionLifecycleDomain.runtimeInferenceProviderCache().evictCachedProviderIfNeededSync();
    model.reset();
    co_await evicting;
    model = weak.lock();
    if (!model)
        co_return;
    model->m_logger.log("Provider switch: evicted cached provider from " + target.debugDescription());
}

QCoro::Task<Result<void, core::PrepareFailure>> QuilloModel::prepareProvider(std::weak_ptr<QuilloModel> weak,
                                                                           core::ProviderTarget target,
                                                                           async::CancellationToken token)
{
    // A cloud provider is built per interaction; nothing is prepared for none.
    if (!target.isBuiltin())
        co_return Result<void, core::PrepareFailure>{};
    // A model that is gone counts as success, because there is nobody left to whom a failure would
    // matter.
    auto model = weak.lock();
    if (!model)
        co_return Result<void, core::PrepareFailure>{};
    // Must come first: the next line dereferences the coordinator, which does not exist until
    // someone has asked for it.
    model->ensureBuiltinWarmupCoordinator();
    auto &coordinator = *model->m_startupAndObservationDomain.startupState.builtinWarmupCoordinator;
    // The lifecycle's token: a replaced switch stops the load it started.
    auto ready = coordinator.ensureReadyForUse(target.modelID, startup::WarmupSource::settingsSwitch, token);
    // The model is not held while a load runs, which can take long. Nothing after this line
    // touches the model or the coordinator again; only the result and the token are read.
    model.reset();
    const auto result = co_await ready;
    // The token is looked at before the result, so a switch that was replaced reports itself as
    // cancelled even if its load still finished successfully. The first field of the failure is
    // the cancelled flag.
    if (token.isCancelled())
        co_return tl::unexpected(core::PrepareFailure{true, {}});
    // The coordinator can also give up for its own reasons. Its cancelled flag and description are
    // passed on, so the lifecycle can tell a stopped load from a failed one.
    if (!result)
        co_return tl::unexpected(core::PrepareFailure{result.error().isCancelled(), result.error().describe()});
    co_return Result<void, core::PrepareFailure>{};
}

// May be called any number of times: an existing lifecycle is kept with its phase, so callers ask
// for it wherever they are about to use it. A new one starts with no provider active.
void QuilloModel::ensureProviderLifecycle()
{
    auto &state = m_transcriptionLifecycleDomain.providerLifecycleState();
    if (state.providerLifecycle)
        return;
    // The lifecycle is stored in the model's own state, so a strong pointer in its two steps would
    // form a cycle and neither would ever be freed.
    const auto weak = weakSelf();
    state.providerLifecycle = std::make_unique<core::ProviderLifecycle>(
        &m_logger, core::ProviderTarget::none(),
        [weak](core::ProviderTarget target) { return evictProvider(weak, std::move(target)); },
        [weak](core::ProviderTarget target, async::CancellationToken token) {
            return prepareProvider(weak, std::move(target), std::move(token));
        });
}

// The model keeps ownership. Null until ensureProviderLifecycle has run, so callers either call
// that first or check.
core::ProviderLifecycle *QuilloModel::providerLifecycle()
{
    return m_transcriptionLifecycleDomain.providerLifecycleState().providerLifecycle.get();
}

// The observation of the selection.

void QuilloModel::startProviderLifecycleObservation()
{
    ensureProviderLifecycle();
    ProviderLifecycleObservationTask observation;
    // The weak pointer is passed as a parameter and not captured: parameters are stored in the
    // coroutine's frame, while captures would vanish with this temporary lambda at the end of the
    // statement.
    observation.task = [](std::weak_ptr<QuilloModel> weak) -> QCoro::Task<> {
        if (auto model = weak.lock())
            model->observeProviderLifecycleSelection();
        co_return;
    }(weakSelf());
    replaceProviderLifecycleObservationTask(std::move(observation));
}

// Arms the observation and starts one sync right away. Because of that sync, the first call also
// brings the lifecycle to the selection that already exists, without waiting for a change.
void QuilloModel::observeProviderLifecycleSelection()
{
    // Dropping what is left of an earlier arming keeps repeated calls from stacking connections,
    // which would run the handler several times for one change.
    for (const auto &connection : m_providerSelectionObservation)
        QObject::disconnect(connection);
    m_providerSelectionObservation.clear();
    // Fires once, on the first change of either value, then re-arms.
    const auto fired = [this] {
        // Both connections go, not just the one that fired, so later changes of either value do
        // not start further syncs until the observation is armed again.
        for (const auto &connection : m_providerSelectionObservation)
            QObject::disconnect(connection);
        m_providerSelectionObservation.clear();
        // Sync first, then arm again. A change that arrives while nothing is connected is not
        // lost: arming starts another sync, and that one reads the selection as it is by then. The
        // sync started by arming does not arm in turn, so this does not loop.
        m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            auto syncing = syncProviderLifecycleToDesiredSelection(weak);
            co_await syncing;
            if (auto model = weak.lock())
                model->observeProviderLifecycleSelection();
        });
    };
    // Queued, so the handler runs from the event loop after the code that emitted the signal has
    // moved on, and not in the middle of a settings or provider update. Naming this object as the
    // context ends the connection when the model is destroyed.
    m_providerSelectionObservation.push_back(QObject::connect(
        &m_settings, &settings::SettingsStore::transcribeProviderIdChanged, this, fired, Qt::QueuedConnection));
    m_providerSelectionObservation.push_back(QObject::connect(
        &m_providerStore, &settings::ProviderStore::providersChanged, this, fired, Qt::QueuedConnection));
    m_tasks.start([weak = weakSelf()](async::CancellationToken) { return syncProviderLifecycleToDesiredSelection(weak); });
}

// Brings the lifecycle to the provider selected at the moment it runs, which may be newer than the
// change that triggered it. Failures are logged and not returned;
// switchToDesiredTranscribeProvider is the entry for callers that need the result.
QCoro::Task<> QuilloModel::syncProviderLifecycleToDesiredSelection(std::weak_ptr<QuilloModel> weak)
{
    auto model = weak.lock();
    if (!model)
        co_return;
    model->ensureProviderLifecycle();
    const auto target = model->desiredProviderTarget();
    // Has to happen before the switch begins, since the switch may evict the very provider the
    // interaction is still using. Asking after switchTo would also see the new phase instead of
    // the old one.
    if (model->shouldConvergeInteractionBeforeProviderSwitch(target))
        model->convergeActiveInteractionState("provider-switch");
    auto switching = model->providerLifecycle()->switchTo(target);
    // Released for the length of the switch, which may include loading a model; it is locked again
    // only to log a failure.
    model.reset();
    const auto result = co_await switching;
    // A newer switch replaced this one: nothing to report.
    if (result || result.error().kind == core::SwitchErrorKind::cancelled)
        co_return;
    // The model may have gone while the switch was running, and its logger with it.
    model = weak.lock();
    if (!model)
        co_return;
    model->m_logger.log("Provider switch failed target=" + target.debugDescription() + ": " +
                        result.error().description());
}

// The built-in model warm-up.

void QuilloModel::ensureBuiltinWarmupCoordinator()
{
    // Creates the coordinator on first use and leaves it alone afterwards. It is not started here;
    // that is the job of startBuiltinWarmupCoordinator.
    auto &slot = m_startupAndObservationDomain.startupState.builtinWarmupCoordinator;
    if (!slot)
        slot = std::make_unique<BuiltinModelWarmupCoordinator>(makeBuiltinWarmupDependencies(), m_clock,
                                                               BuiltinModelWarmupCoordinator::kHeartbeatInterval);
}

void QuilloModel::startBuiltinWarmupCoordinator()
{
    // Does nothing when no coordinator has been made yet, so ensureBuiltinWarmupCoordinator has to
    // come first for this call to have an effect.
    if (auto &coordinator = m_startupAndObservationDomain.startupState.builtinWarmupCoordinator)
        coordinator->start();
}

// Gives a selection only when a warm-up could succeed: an on-device provider is selected, the
// Metal library is found, and the model's folder has all its files. In every other case the result
// is empty, which means nothing to warm and is not an error.
std::optional<BuiltinModelWarmupCoordinator::Selection> QuilloModel::resolveBuiltinWarmupSelection() const
{
    const auto provider = selectedTranscribeProvider();
    if (!provider)
        return std::nullopt;
    const auto *builtin = std::get_if<BuiltinProviderConfig>(&provider->kind.value());
    if (!builtin)
        return std::nullopt;
    const auto &modelId = builtin->model;
    // Comes before the file check below, so that a tokenizer linked here is already in place when
    // the missing files are listed.
    models::MLXModelDirectoryResolver::ensureTokenizerLinkedIfMissing(modelId);
    if (!models::MLXMetalLibraryLocator::locate())
        return std::nullopt;
    // An identifier without a folder and a folder with even one missing file are treated alike: a
    // partly downloaded model is not warmed.
    const auto folder = models::MLXModelDirectoryResolver::modelDirectory(modelId);
    if (!folder || !models::MLXModelDirectoryResolver::missingModelFiles(*folder).empty())
        return std::nullopt;
    // The key is built just as builtinLifecycleProvider builds it, so selection and cached
    // provider agree on which configuration they mean.
    return BuiltinModelWarmupCoordinator::Selection{
        *provider, inference::transcribe::ProviderCacheKeyBuilder::cacheKey(*provider), modelId};
}

// Fetches the recogniser through the shared runtime cache, so a warm-up works on the cached
// instance and not on a private one that would be loaded for nothing. Null when there is no
// factory or when the provider has no warm-up interface.
std::shared_ptr<core::InferenceProvider> QuilloModel::builtinLifecycleProvider(const AIProviderConfig &config)
{
    auto *factory = m_env.providerFactory;
    if (!factory)
        return nullptr;
    // The maker holds the configuration and the factory without owning them, so it may be called
    // only while this call is running.
    auto provider = m_transcriptionLifecycleDomain.runtimeInferenceProviderCache().provider(
        inference::transcribe::ProviderCacheKeyBuilder::cacheKey(config), true,
        [factory, &config] { return factory->makeProvider(config); });
    // The warm-up steps cast to a reference, which throws on a wrong type. This check is what lets
    // them do so without testing again.
    if (!dynamic_cast<BuiltinModelLifecycleProviding *>(provider.get()))
        return nullptr;
    return provider;
}

namespace {

enum class WarmupStep { prewarm, keepAlive };

// `provider` is kept in the frame for as long as the step runs.
QCoro::Task<Result<void, InferenceError>> runWarmupStep(std::shared_ptr<core::InferenceProvider> provider,
                                                        WarmupStep step, std::string modelId)
{
    // The lookup gives null for a vanished model, a missing factory or an unsuitable provider; all
    // three become the same unavailable error.
    if (!provider)
        co_return tl::unexpected(InferenceError::providerUnavailable(kBuiltinUnavailable));
    auto &lifecycle = dynamic_cast<BuiltinModelLifecycleProviding &>(*provider);
    auto running = step == WarmupStep::prewarm ? lifecycle.prewarm(modelId) : lifecycle.keepAlive(modelId);
    co_return co_await running;
}

QCoro::Task<bool> runIsWarmed(std::shared_ptr<core::InferenceProvider> provider, std::string modelId)
{
    // No provider means nothing is loaded, so the answer is simply no.
    if (!provider)
        co_return false;
    auto asking = dynamic_cast<BuiltinModelLifecycleProviding &>(*provider).isWarmed(modelId);
    co_return co_await asking;
}

} // namespace

// Connects the coordinator to the model through callbacks. Each callback that needs the model
// locks a weak pointer when called, because the coordinator is stored inside the model and must
// not keep it alive.
BuiltinModelWarmupCoordinator::Dependencies QuilloModel::makeBuiltinWarmupDependencies()
{
    const auto weak = weakSelf();
    const auto lookup = [weak](const AIProviderConfig &config) -> std::shared_ptr<core::InferenceProvider> {
        auto model = weak.lock();
        return model ? model->builtinLifecycleProvider(config) : nullptr;
    };
    // Shared, because the start, success and failure callbacks each keep a copy and have to report
    // to the same handler.
    auto feedback = std::shared_ptr<inference::transcribe::BuiltinWarmupFeedbackHandler>(makeBuiltinWarmupFeedbackHandler());

    BuiltinModelWarmupCoordinator::Dependencies deps;
    deps.observed = startup::warmupObservedChanges(m_settings, m_providerStore);
    deps.logger = &m_logger;
    deps.resolveSelection = [weak]() -> std::optional<BuiltinModelWarmupCoordinator::Selection> {
        auto model = weak.lock();
        return model ? model->resolveBuiltinWarmupSelection() : std::nullopt;
    };
    // The lookup is finished before the step starts. The step receives its own provider pointer
    // and its own model identifier, so it does not depend on the parameters of this lambda once it
    // is waiting.
    deps.prewarm = [lookup](AIProviderConfig config, std::string modelId, async::CancellationToken) {
        return runWarmupStep(lookup(config), WarmupStep::prewarm, std::move(modelId));
    };
    deps.keepAlive = [lookup](AIProviderConfig config, std::string modelId, async::CancellationToken) {
        return runWarmupStep(lookup(config), WarmupStep::keepAlive, std::move(modelId));
    };
    deps.isWarmed = [lookup](AIProviderConfig config, std::string modelId) {
        return runIsWarmed(lookup(config), std::move(modelId));
    };
    deps.onWarmupStart = [feedback](const std::string &modelId, startup::WarmupSource source) {
        feedback->handleStart(modelId, source);
    };
    deps.onWarmupSuccess = [feedback](const std::string &modelId, startup::WarmupSource source) {
        feedback->handleSuccess(modelId, source);
    };
    deps.onWarmupFailure = [feedback](const std::string &modelId, const InferenceError &error,
                                      startup::WarmupSource source) { feedback->handleFailure(modelId, error, source); };
    return deps;
}

inference::transcribe::WarmupErrorReporting QuilloModel::makeWarmupErrorReporting()
{
    const auto weak = weakSelf();
    inference::transcribe::WarmupErrorReporting service;
    // False when the model or the reporting service is absent, as well as when the service has not
    // been started.
    service.isStarted = [weak] {
        auto model = weak.lock();
        return model && model->m_env.errorReporting && model->m_env.errorReporting->isStarted();
    };
    // The second argument has no name because it is not used; the error itself is turned into the
    // report. An empty result means there is no event to which later feedback could be tied.
    service.capture = [weak](InferenceError error, std::string, std::optional<std::string> providerName,
                             std::optional<std::string> providerModel,
                             std::optional<std::string> logFilePath) -> QCoro::Task<std::optional<std::string>> {
        auto model = weak.lock();
        if (!model || !model->m_env.errorReporting)
            co_return std::nullopt;
        // The service lives as long as the application, longer than the model.
        auto *reporting = model->m_env.errorReporting;
        model.reset();
        auto pending = reporting->capture(reporting::ReportableError::from(error), reporting::ReportCategory::warmup,
                                          std::move(providerName), std::move(providerModel), std::move(logFilePath));
        auto eventId = co_await pending;
        co_return eventId;
    };
    // Fire and forget: without a model or a service the feedback is dropped. The associated event
    // ID links it to a report captured earlier.
    service.sendFeedback = [weak](const inference::transcribe::WarmupUserFeedback &feedback) {
        auto model = weak.lock();
        if (!model || !model->m_env.errorReporting)
            return;
        model->m_env.errorReporting->captureFeedback(
            {feedback.message, feedback.name, feedback.email, "custom", feedback.associatedEventId});
    };
    return service;
}

std::unique_ptr<inference::transcribe::BuiltinWarmupFeedbackHandler> QuilloModel::makeBuiltinWarmupFeedbackHandler()
{
    const auto weak = weakSelf();
    inference::transcribe::BuiltinWarmupFeedbackHandler::Dependencies deps;
    deps.logger = &m_logger;
    deps.hud = &m_hud;
    // Read when needed and not copied here, so an address changed in the settings later on is the
    // one used. Once the model is gone, the answer is an empty string.
    deps.reportEmail = [weak] {
        auto model = weak.lock();
        return model ? model->m_settings.reportEmail() : std::string();
    };
    // Copies the current levels into a Qt list on each call; once the model is gone, the list is
    // empty.
    deps.spectrumProvider = [weak] {
        QList<float> levels;
        if (auto model = weak.lock())
            for (const auto level : model->m_spectrumAnalyzer.spectrum())
                levels.append(level);
        return levels;
    };
    // Asks for the selection at the time of the call, so the name is that of the provider selected
    // then, not necessarily of the one whose warm-up was started.
    deps.selectedProviderName = [weak]() -> std::optional<std::string> {
        auto model = weak.lock();
        if (!model)
            return std::nullopt;
        const auto provider = model->selectedTranscribeProvider();
        return provider ? std::optional(provider->name) : std::nullopt;
    };
    deps.isCancellationLike = [](const InferenceError &error) { return isCancellationLike(error); };
    deps.reporting = makeWarmupErrorReporting();
    return std::make_unique<inference::transcribe::BuiltinWarmupFeedbackHandler>(
        inference::transcribe::BuiltinWarmupFeedbackHandler::withSystemDefaults(std::move(deps)));
}

} // namespace quillo::orchestrator

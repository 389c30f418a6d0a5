// The press guard: whether a hotkey press may start a dictation now. It reads
// the permissions, the selected provider, the provider lifecycle and cloud
// access, lets the preflight planners decide, carries out their side actions
// (a cloud-token refresh, the automatic fallback) and tells the user why a
// press was refused.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/app/PreflightChecker.h"
#include "quillo/app/PreflightOutcomePlanner.h"
#include "quillo/app/StartupPermissionPresentation.h"
#include "quillo/app/TranscriptionPreflightPlanner.h"
#include "quillo/auth/CloudProviderAccessProjector.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/core/Logger.h"
#include "quillo/diagnostics/ProviderLifecycleGatePlanner.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/orchestrator/MainUIRouting.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/startup/StartupProviderSnapshotBuilder.h"

#include <algorithm>

namespace quillo::orchestrator {

namespace {

using app::CloudProviderAccessState;
using app::TranscriptionPreflightPlannerAction;

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

// An absent text stays absent instead of becoming an empty string.
std::optional<QString> qt(const std::optional<std::string> &text)
{
    return text ? std::optional<QString>(qt(*text)) : std::nullopt;
}

bool contains(const std::vector<TranscriptionPreflightPlannerAction> &actions, TranscriptionPreflightPlannerAction action)
{
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// The separator goes in front of a name only once something has been written: "a" and "b" give "a,
// b", one name stands alone, and an empty list gives an empty string, which the diagnostics line
// shows as missing=[].
std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

} // namespace

// Reads the settings and the provider store afresh on each call and caches nothing, so asking
// again after an automatic fallback sees the new selection.
std::optional<AIProviderConfig> QuilloModel::preflightSelectedTranscribeProvider() const
{
    return domain::transcribe::ProviderResolver().selectedTranscribeProvider(
        m_settings.transcribeProviderId(), m_providerStore.providers(AIProviderType::transcribe));
}

std::optional<app::StartupProviderSnapshot> QuilloModel::preflightProviderSnapshot(
    const std::optional<AIProviderConfig> &provider) const
{
    if (!provider)
        return std::nullopt;
    return startup::StartupProviderSnapshotBuilder::makeSnapshot(
        *provider, startup::StartupProviderSnapshotBuilder::Dependencies::live(m_mlxCompatibilityProvider));
}

// Returns true only when the outcome planner gives no block. The order matters: the lifecycle gate
// comes first, then the side actions, then the final outcome. Selection and permissions are read
// once at the start; after a fallback only the selection is read again.
bool QuilloModel::ensureReadyForTranscription()
{
    auto &permissions = *m_env.permissionClient;
    const bool microphone = permissions.isMicrophoneAuthorized();
    const bool accessibility = permissions.hasAccessibilityPermission(false);
    const bool inputMonitoring = permissions.hasInputMonitoringPermission();
    const auto missingPermissions =
        app::StartupPermissionPresentation::missingPermissions(microphone, accessibility, inputMonitoring);

    const auto selected = preflightSelectedTranscribeProvider();

    // An on-device recogniser is not switched through the lifecycle, so a
    // running switch does not hold it up.
    std::optional<app::ProviderLifecycleGateDecision> gate;
    // With nothing selected the gate is still asked. For an on-device provider it stays empty,
    // which tells the planner that no lifecycle decision was made.
    if (!selected || !selected->kind.isBuiltin()) {
        ensureProviderLifecycle();
        if (auto *lifecycle = providerLifecycle())
            gate = diagnostics::ProviderLifecycleGatePlanner::decide(lifecycle->isSwitching(), lifecycle->phase());
    }

    // Not const, because a fallback further down replaces it with the snapshot of the newly
    // selected provider.
    auto snapshot = preflightProviderSnapshot(selected);
    auto *tokenStore = m_env.cloudTokenStore;
    const app::TranscriptionPreflightPlannerInput input{
        gate, missingPermissions, snapshot, preflightCloudProviderAccess(snapshot),
        tokenStore ? tokenStore->activity() : app::CloudAccessActivity::idle};
    const auto decision = app::TranscriptionPreflightPlanner::decide(input);

    // Handled before any side action, so a press refused by a running switch starts neither a
    // token refresh nor a fallback.
    if (decision.isLifecycleBlocked()) {
        m_hud.showTransientError(qt(decision.lifecycleGateDecision->title),
                                 qt(decision.lifecycleGateDecision->message), kNoSpeechErrorAutoHide);
        return false;
    }

    // The refresh is started but not awaited: this press is judged on the cloud access read above,
    // and a new token can only help a later one.
    if (tokenStore && contains(decision.actions, TranscriptionPreflightPlannerAction::refreshCloudToken)) {
        m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            auto model = weak.lock();
            if (!model || !model->m_env.cloudTokenStore)
                co_return;
            auto refreshing = model->m_env.cloudTokenStore->refresh();
            // Let go before the wait, so that a slow refresh does not keep the model alive.
            model.reset();
            co_await std::move(refreshing);
        });
    }

    // Null when the planner's outcome carries no preflight result. The lifecycle check above has
    // already returned for a proper block, so what arrives here has no title or message to show,
    // and the press is refused with a log line only.
    const auto *checked = decision.outcome.preflightOutcome();
    if (!checked) {
        m_logger.log("Preflight planner returned lifecycleBlocked without block decision.");
        return false;
    }
    auto outcome = *checked;

    if (contains(decision.actions, TranscriptionPreflightPlannerAction::attemptProviderFallback)) {
        autoFallbackToCloudProvider();
        // The fallback may have changed the selection, so provider, snapshot and cloud access are
        // read again. Only the checker runs this time, not the whole planner, so this second look
        // cannot ask for another refresh or another fallback. The permissions are those read at
        // the start.
        const auto fallback = preflightSelectedTranscribeProvider();
        snapshot = preflightProviderSnapshot(fallback);
        outcome = app::PreflightChecker::evaluate(missingPermissions, snapshot, preflightCloudProviderAccess(snapshot));
    }

    const auto plan = app::PreflightOutcomePlanner::plan(outcome);
    const auto *block = plan.block();
    if (!block)
        return true;

    // The page is opened before the message is shown. An application without a main window still
    // gets the message.
    if (block->route && m_env.mainUI)
        m_env.mainUI->open(*block->route);
    // This fallback comes after the verdict: the press is still refused below, and a changed
    // selection counts from the next press on.
    if (block->incompatibleStatus) {
        m_logger.log("Preflight: built-in incompatible reason=" + block->incompatibleStatus->reason());
        autoFallbackToCloudProvider();
    }
    if (block->shouldLogBuiltinModelSetupDiagnostics)
        logBuiltinModelSetupDiagnostics(selected);
    // A prompt with a button needs both a button title and the settings action; a block with just
    // one of them ends in the transient error below. The prompt has a single text, so title and
    // message are joined with a space: "A" and "B" become "A B".
    if (block->promptActionTitle && block->promptAction == app::PreflightPromptAction::openSettings) {
        std::string message = block->transientTitle;
        if (block->transientMessage)
            message += " " + *block->transientMessage;
        // The button may be pressed long after this call, so the callback holds the model weakly
        // and looks up the main window at that moment.
        m_hud.showPrompt(qt(message), qt(*block->promptActionTitle), [weak = weakSelf()] {
            auto model = weak.lock();
            if (model && model->m_env.mainUI)
                model->m_env.mainUI->open(app::MainUIRoute::settings);
        });
        return false;
    }
    m_hud.showTransientError(qt(block->transientTitle), qt(block->transientMessage), kNoSpeechErrorAutoHide);
    return false;
}

// Empty means that cloud access plays no part: no provider was given, or there is no token store.
std::optional<CloudProviderAccessState> QuilloModel::preflightCloudProviderAccess(
    const std::optional<app::StartupProviderSnapshot> &provider) const
{
    // Without a cloud-token store there is no cloud access to speak of.
    const auto *store = m_env.cloudTokenStore;
    if (!provider || !store)
        return std::nullopt;
    // An idle state hands over the store's latest snapshot; any other state supplies its own.
    const auto &state = store->state();
    const auto fallbackSnapshot =
        std::holds_alternative<app::CloudAccessState::Idle>(state.value()) ? store->latestSnapshot() : state.snapshot();
    // An on-device provider needs no cloud token, so it counts as available whatever the store's
    // state is.
    if (provider->isBuiltin)
        return CloudProviderAccessState::available(fallbackSnapshot);
    return auth::CloudProviderAccessProjector::projectFromBootstrap(provider->hasUsableCloudToken, state,
                                                                    store->bootstrapState(), fallbackSnapshot);
}

void QuilloModel::logBuiltinModelSetupDiagnostics(const std::optional<AIProviderConfig> &provider) const
{
    // Null both for no provider and for one of another kind; the two cases share one log line.
    const auto *builtin = provider ? std::get_if<BuiltinProviderConfig>(&provider->kind.value()) : nullptr;
    if (!builtin) {
        m_logger.log("Preflight: built-in not ready (no provider)");
        return;
    }
    using models::MLXModelDirectoryResolver;
    const auto &model = builtin->model;
    // An identifier that names no folder lacks every file.
    const auto folder = MLXModelDirectoryResolver::modelDirectory(model);
    const auto missing =
        folder ? MLXModelDirectoryResolver::missingModelFiles(*folder) : MLXModelDirectoryResolver::requiredFiles();
    m_logger.log("Preflight: built-in not ready model=" + model +
                 " resolved=" + models::BuiltinModelCatalog::resolvePresetOrModelId(model) + " missing=[" +
                 joined(missing) + "] metallib=" + (models::MLXMetalLibraryLocator::locate() ? "ok" : "missing"));
}

} // namespace quillo::orchestrator

// From launch to a usable state: the start-up coordinator and the context it
// decides on, carrying out each stage it hands over (the main window for a
// blocked stage, the automatic fallback for an on-device model this machine
// cannot run, the "Starting…" HUD and the readiness gate of the first booting
// stage), the "Hello" greeting that ends the gate and turns the hotkey
// listener on, and the crash card offered once after a crash of the last run.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/app/StartupPermissionPresentation.h"
#include "quillo/app/StartupReducer.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/CloudProviderAccessProjector.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/Logger.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/orchestrator/MainUIRouting.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/startup/StartupProviderSnapshotBuilder.h"
#include "quillo/startup/StoreObservation.h"

namespace quillo::orchestrator {

namespace {

// Pause after a failed check. The gate sets no limit on the number of tries; it ends by success,
// cancellation, a change of stage or the end of the model.
constexpr auto kStartupReadyRetryInterval = std::chrono::milliseconds(400);
constexpr auto kHelloDuration = std::chrono::milliseconds(2100);

// Used both for the context that decides the stage and for the readiness check, so the two judge
// the selection by the same rule. Empty when the resolver finds no provider.
std::optional<AIProviderConfig> selectedStartupProvider(const settings::SettingsStore &settings,
                                                        const settings::ProviderStore &providers)
{
    const auto transcribe = providers.providers(AIProviderType::transcribe);
    return domain::transcribe::ProviderResolver().selectedTranscribeProvider(settings.transcribeProviderId(),
                                                                             transcribe);
}

} // namespace

// The coordinator.

startup::StartupCoordinator::Dependencies QuilloModel::makeStartupCoordinatorDependencies()
{
    // The model owns the coordinator that keeps these callbacks, so a strong reference in them
    // would form a cycle and neither would be freed. If the model is already gone, the context is
    // empty and the stage is dropped.
    startup::StartupCoordinator::Dependencies deps;
    deps.observed = startup::startupObservedChanges(m_settings, m_providerStore);
    deps.reduce = startup::StartupCoordinator::defaultReduce;
    deps.logger = &m_logger;
    deps.resolveContext = [weak = weakSelf()] {
        auto model = weak.lock();
        return model ? model->startupContext() : app::StartupContext{};
    };
    deps.applyStage = [weak = weakSelf()](const app::StartupStage &stage) {
        if (auto model = weak.lock())
            model->applyStartupStage(stage);
    };
    return deps;
}

// Keeps an existing coordinator, so repeated calls are harmless. It has to come before
// startStartupCoordinator, which returns without doing anything if there is none.
void QuilloModel::ensureStartupCoordinator()
{
    auto &coordinator = m_startupAndObservationDomain.startupState.startupCoordinator;
    if (coordinator)
        return;
    coordinator = std::make_unique<startup::StartupCoordinator>(makeStartupCoordinatorDependencies());
}

void QuilloModel::startStartupCoordinator()
{
    auto &coordinator = m_startupAndObservationDomain.startupState.startupCoordinator;
    if (!coordinator)
        return;
    coordinator->start();
    // Onboarding does not change the stage, so the coordinator hands nothing
    // over when it completes; a booting stage that waited for it starts here.
    QObject::disconnect(m_onboardingObservation);
    // The old connection is dropped first, so a second start does not resume twice for one signal.
    // The queued connection lets the code that completed onboarding return before the stage is
    // entered.
    m_onboardingObservation = connect(
        &m_settings, &settings::SettingsStore::onboardingCompletedChanged, this,
        [this] { resumeStartupAfterOnboarding(); }, Qt::QueuedConnection);
}

// The context.

std::vector<app::StartupPermission> QuilloModel::missingStartupPermissions() const
{
    // The permission client is used without a test, so it must be set in the environment before
    // start-up begins.
    auto &permissions = *m_env.permissionClient;
    const bool microphone = permissions.isMicrophoneAuthorized();
    const bool accessibility = permissions.hasAccessibilityPermission(false);
    const bool inputMonitoring = permissions.hasInputMonitoringPermission();
    return app::StartupPermissionPresentation::missingPermissions(microphone, accessibility, inputMonitoring);
}

app::StartupContext QuilloModel::startupContext() const
{
    app::StartupContext context;
    context.missingPermissions = missingStartupPermissions();
    // With no selected provider the field stays empty, and the stage is resolved from that and the
    // permissions.
    if (const auto provider = selectedStartupProvider(m_settings, m_providerStore))
        context.provider = startup::StartupProviderSnapshotBuilder::makeSnapshot(
            *provider, startup::StartupProviderSnapshotBuilder::Dependencies::live(m_mlxCompatibilityProvider));
    return context;
}

// The stages.

void QuilloModel::applyStartupStage(const app::StartupStage &stage)
{
    auto &state = m_startupAndObservationDomain.startupState;
    // Read before it is overwritten: enterBootingStage compares the two to tell a repeated stage
    // from a new one. The stored stage is also what a running gate checks after its waits to
    // notice that it has been superseded.
    const auto previous = state.lastAppliedStartupStage;
    state.lastAppliedStartupStage = stage;
    refreshHotkeyListener();

    if (stage.booting()) {
        enterBootingStage(stage, previous);
        return;
    }
    // The gate belongs to booting stages, so any other stage stops it before the blocker is
    // handled.
    cancelStartupReadyGate();
    const auto *blocked = stage.blocked();
    if (!blocked)
        return;
    // The fallback may select another provider, so the stage is resolved again from fresh state.
    // If the selection or the stage changed, the new stage is applied in place of this one and the
    // main window is not opened for the old blocker. If neither changed, applying it again would
    // repeat without end, so the code goes on to open the window.
    if (std::holds_alternative<app::StartupBlockerReason::BuiltinIncompatible>(blocked->reason.value())) {
        const auto before = m_settings.transcribeProviderId();
        autoFallbackToCloudProvider();
        const auto resolved = app::StartupStateResolver::resolve(startupContext());
        const auto after = m_settings.transcribeProviderId();
        if (before != after || resolved != stage) {
            applyStartupStage(resolved);
            return;
        }
        m_logger.log("Startup fallback: no compatible cloud provider available; keeping builtin incompatible stage");
    }
    if (m_env.mainUI)
        m_env.mainUI->open(blocked->route);
}

// Starts the gate, lets it run on or stops it. The checks are ordered: unfinished onboarding or a
// missing permission stops it first, then a start-up already completed, and only after those does
// a running gate matter.
void QuilloModel::enterBootingStage(const app::StartupStage &stage, const app::StartupStage &previous)
{
    const auto &state = m_startupAndObservationDomain.startupState;
    if (!m_settings.onboardingCompleted() || !missingStartupPermissions().empty()) {
        cancelStartupReadyGate();
        return;
    }
    // Once the gate has passed, a later booting stage, such as one after a change of provider,
    // brings back neither the boot HUD nor the greeting.
    if (state.initialStartupBootstrapCompleted) {
        cancelStartupReadyGate();
        return;
    }
    const bool gateRunning = isStartupReadyGateRunning();
    // The same stage handed over again (after an automatic fallback): the
    // running gate carries on.
    if (gateRunning && previous == stage)
        return;
    // Another booting stage before the gate passed: the gate starts over for
    // it, under the "Starting…" already shown.
    if (!gateRunning)
        m_hud.showBoot(QStringLiteral("Starting…"));
    scheduleStartupReadyFeedback(stage);
}

// The stage is passed as its own predecessor. A gate already running for it therefore carries on,
// and one held back by onboarding starts now.
void QuilloModel::resumeStartupAfterOnboarding()
{
    const auto stage = m_startupAndObservationDomain.startupState.lastAppliedStartupStage;
    if (stage.booting())
        enterBootingStage(stage, stage);
}

void QuilloModel::cancelStartupReadyGate()
{
    replaceStartupReadyTask(std::nullopt);
}

// A filled slot is not enough. After the greeting the finished task still sits there, and a
// cancelled one may not have ended yet; neither counts as running.
bool QuilloModel::isStartupReadyGateRunning() const
{
    const auto &slot = m_startupAndObservationDomain.startupState.startupReadyTask;
    return slot && !slot->cancel.isCancelled() && !slot->task.isReady();
}

// The readiness gate.

void QuilloModel::scheduleStartupReadyFeedback(const app::StartupStage &stage)
{
    HeldTask held;
    // The coroutine begins at once but suspends on its first line, so the task is in the slot
    // before the first check and can be cancelled from there.
    held.task = runStartupReadyGate(weakSelf(), stage, held.cancel.token());
    replaceStartupReadyTask(std::move(held));
}

QCoro::Task<> QuilloModel::runStartupReadyGate(std::weak_ptr<QuilloModel> weak, app::StartupStage stage,
                                               async::CancellationToken token)
{
    // Runs as a task of its own, after the stage application that started it.
    co_await async::resumeOnMainThread();
    while (true) {
        auto model = weak.lock();
        if (!model || token.isCancelled())
            co_return;
        // A gate works for one stage only. When another has been applied, this one ends quietly
        // and leaves the HUD to its successor.
        if (model->m_startupAndObservationDomain.startupState.lastAppliedStartupStage != stage)
            co_return;
        // Released before the wait and locked again after it, so a slow provider switch does not
        // keep the model alive.
        model.reset();

        const bool ready = co_await awaitStartupReadiness(weak);
        model = weak.lock();
        if (!model)
            co_return;
        auto &state = model->m_startupAndObservationDomain.startupState;
        // Checked again because the stage may have changed during the wait. Without this,
        // readiness found for the old provider would complete the start-up for the new one.
        if (state.lastAppliedStartupStage != stage)
            co_return;
        if (ready) {
            // Set before the refresh, so the hotkey listener is reconsidered with the start-up
            // already marked as complete.
            state.initialStartupBootstrapCompleted = true;
            model->refreshHotkeyListener();
            const auto &session = model->m_interactionDomain.sessionState;
            // A session that is already active owns the HUD, and the greeting would cover it. The
            // start-up counts as complete either way.
            if (session.activePushToTalkSessionID() == 0 && session.activeComposeSessionID() == 0)
                model->m_hud.showHelloThenHide(QStringLiteral("Hello"), kHelloDuration);
            co_return;
        }
        auto &clock = model->m_clock;
        model.reset();
        // The outcome tells cancellation from the end of the pause, so a cancelled gate leaves at
        // once and does not begin another round.
        if (co_await async::sleepForBootTime(kStartupReadyRetryInterval, token, clock) ==
            async::SleepOutcome::Cancelled)
            co_return;
    }
}

// Answers whether the start-up may finish now; false means ask again after the pause. The provider
// switch comes first, then the credentials of the selected provider. What was read from the model
// before a wait is read again after it.
QCoro::Task<bool> QuilloModel::awaitStartupReadiness(std::weak_ptr<QuilloModel> weak)
{
    auto model = weak.lock();
    if (!model)
        co_return false;
    // The task is created while the model is locked but awaited after the lock is released, so the
    // wait itself holds no strong reference.
    auto switching = model->switchToDesiredTranscribeProvider();
    model.reset();
    const auto switched = co_await std::move(switching);
    model = weak.lock();
    if (!model)
        co_return false;
    if (!switched) {
        // A cancelled switch is no failure and is kept out of the log. It still returns false, so
        // the gate tries again.
        if (switched.error().kind != core::SwitchErrorKind::cancelled)
            model->m_logger.log("Startup ready gate: provider lifecycle sync failed: " + switched.error().description());
        co_return false;
    }

    // Resolved after the switch, because the selection may have changed while it ran.
    const auto provider = selectedStartupProvider(model->m_settings, model->m_providerStore);
    if (!provider)
        co_return false;
    const auto capabilities = provider->capabilities();
    if (capabilities.requiresCloudToken) {
        auto *store = model->m_env.cloudTokenStore;
        std::optional<app::CloudProviderAccessState> access;
        if (store) {
            // The store is touched again only after the model has been found alive once more.
            model.reset();
            co_await store->ensureBootstrapped();
            if (!weak.lock())
                co_return false;
            const auto &state = store->state();
            // The idle state stands for no snapshot of its own, so the latest one known to the
            // store is used. The other states bring theirs along.
            const auto fallback = std::holds_alternative<app::CloudAccessState::Idle>(state.value())
                                      ? store->latestSnapshot()
                                      : state.snapshot();
            access = auth::CloudProviderAccessProjector::project(provider, state, store->bootstrapState(), fallback);
        } else {
            // Without an account nothing is provisioned and nothing is coming.
            access = auth::CloudProviderAccessProjector::project(provider, app::CloudAccessState{},
                                                                 app::CloudAccessBootstrapState{}, std::nullopt);
        }
        // Only access still being prepared is worth waiting for. A refusal passes as ready as
        // well, because more waiting would not change it and the user would be left at
        // "Starting…".
        co_return !(access && std::holds_alternative<app::CloudProviderAccessState::Preparing>(access->value()));
    }
    // Neither a cloud token nor a key is needed, so the finished switch is all that readiness asks
    // for.
    if (!capabilities.requiresAPIKey)
        co_return true;
    if (!capabilities.cloudTokenKey)
        co_return false;
    const auto token = auth::CloudTokenCache::shared().get(*capabilities.cloudTokenKey);
    // A token of spaces alone counts as missing, just like an absent one.
    co_return token && !unicode::trimmed(*token).empty();
}

// The previous-crash prompt.

app::PreviousCrashPromptDependencies QuilloModel::makePreviousCrashPromptDependencies()
{
    // Gives the prompt its outside effects as callbacks. Without error reporting there is no crash
    // id, so the first two answer that no crash took place.
    app::PreviousCrashPromptDependencies deps;
    auto *reporting = m_env.errorReporting;
    deps.didCrashInPreviousSession = [reporting] {
        return reporting && reporting->crashedEventIdString().has_value();
    };
    deps.previousCrashEventID = [reporting]() -> std::optional<std::string> {
        return reporting ? reporting->crashedEventIdString() : std::nullopt;
    };
    deps.enqueueAutoFeedback = [this](const std::string &eventID, const std::optional<std::string> &email) {
        m_tasks.start([weak = weakSelf(), eventID, email](async::CancellationToken) -> QCoro::Task<> {
            co_await async::resumeOnMainThread();
            auto model = weak.lock();
            if (!model)
                co_return;
            auto *client = model->m_env.errorReporting;
            // Looked up when the task runs, since reporting may not have started. In that case the
            // feedback is dropped and not kept for later.
            if (!client || !client->isStarted())
                co_return;
            reporting::UserFeedback feedback;
            feedback.message = app::PreviousCrashPrompt::kFeedbackMessage;
            feedback.email = email;
            // Links the feedback to the crash event of the last run, so the two can be read
            // together.
            feedback.associatedEventId = eventID;
            client->captureFeedback(feedback);
        });
    };
    deps.showCrashErrorReport = [this](const std::string &title, const std::string &detail,
                                       std::function<void()> onDismiss) {
        showCrashErrorReport(title, detail, std::move(onDismiss));
    };
    deps.showMiniHUD = [hud = &m_hud] { hud->showMini(); };
    return deps;
}

// Builds the card directly on the HUD. The panel is created, raised and framed first, then the
// actions are set, and the phase comes after them, so the card never appears with the buttons of
// an earlier one.
void QuilloModel::showCrashErrorReport(const std::string &title, const std::string &detail,
                                       std::function<void()> onDismiss)
{
    const auto phase =
        hud::DynamicIslandPhase::errorReport(QString::fromStdString(title), QString::fromStdString(detail), true);
    // A timer left from an earlier phase could otherwise hide the card shortly after it appears.
    m_hud.invalidateTransientTimers();
    m_hud.ensurePanel(phase);
    m_hud.orderPanelFront();
    m_hud.preparePanelFrameForPhaseTransition(phase);
    auto &state = m_hud.state();
    // The action lives in the HUD's own state, so it cannot outlive the HUD.
    state.setOnDismiss(hud::HUDAction(std::move(onDismiss)));
    // Retry and the secondary action may still be set from an earlier error. The crash card offers
    // neither, so both are emptied.
    state.setOnRetry({});
    state.setOnSecondaryAction({});
    state.setPhase(phase);
    // Runs after the phase is set, because the final frame is computed from the phase in the
    // state.
    m_hud.updatePanelFrame(state.phase(), true);
    m_hud.updateMouseInteraction();
}

void QuilloModel::maybeShowPreviousCrashPrompt()
{
    // The HUD setting and the report address are read once here, so the prompt works with the
    // values at the time of the call.
    const app::PreviousCrashPromptContext context{m_settings.showHUD(), m_settings.reportEmail()};
    app::PreviousCrashPrompt::run(context, makePreviousCrashPromptDependencies());
}

} // namespace quillo::orchestrator

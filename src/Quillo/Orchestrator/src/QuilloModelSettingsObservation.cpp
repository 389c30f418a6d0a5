// Keeping the long-lived services in line with the settings: a change of the
// control server, the hotkey, the hold threshold, inverse text normalisation
// or launch at login re-applies all settings to the control plane, the
// start-at-login registration, the compose tooltip, the push-to-talk
// configuration, the ITN asset state and the hotkey listener.
#include "quillo/orchestrator/QuilloModel.h"

#include <algorithm>

#include "quillo/core/Logger.h"
#include "quillo/domain/ITN/ITNNormalizer.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/orchestrator/ControlPlaneApplying.h"
#include "quillo/orchestrator/LaunchAtLoginControlling.h"
#include "quillo/postprocessing/PostProcessingPipeline.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

void QuilloModel::startControlServerObservation()
{
    HeldTask held;
    held.task = [](std::weak_ptr<QuilloModel> weak) -> QCoro::Task<> {
        if (auto model = weak.lock()) {
            model->observeSettings();
            model->applySettingsChanges();
        }
        co_return;
    }(weakSelf());
    replaceSettingsObservationTask(std::move(held));
}

void QuilloModel::disconnectSettingsObservation()
{
    for (const auto &connection : m_settingsObservation)
        QObject::disconnect(connection);
    m_settingsObservation.clear();
}

void QuilloModel::observeSettings()
{
    disconnectSettingsObservation();
    // The first change of any tracked setting fires once: a signal already
    // queued for this round when it fired finds it spent.
    auto armed = std::make_shared<bool>(true);
    const auto fired = [this, armed] {
        if (!*armed)
            return;
        *armed = false;
        disconnectSettingsObservation();
        m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            auto model = weak.lock();
            if (!model)
                co_return;
            model->applySettingsChanges();
            model->observeSettings();
            // A change between the signal and the re-arm is picked up here.
            model->applySettingsChanges();
        });
    };
    using S = settings::SettingsStore;
    // The hold threshold is tracked too: its change alone must reach the
    // push-to-talk configuration.
    for (const auto signal : {&S::controlServerEnabledChanged, &S::controlServerPortChanged, &S::hotkeyConfigChanged,
                              &S::itnEnabledChanged, &S::launchAtLoginChanged, &S::holdThresholdMsChanged})
        m_settingsObservation.push_back(connect(&m_settings, signal, this, fired, Qt::QueuedConnection));
}

void QuilloModel::applySettingsChanges()
{
    if (m_env.controlPlane) {
        const auto port = std::clamp<std::int64_t>(m_settings.controlServerPort(), 0, 65535);
        m_env.controlPlane->apply({m_settings.controlServerEnabled(), std::uint16_t(port)});
    }
    syncLaunchAtLoginRegistration();
    if (auto *panel = dynamic_cast<hud::HUDPanelController *>(&m_hud))
        panel->setComposeTooltipShortcutLabel(QString::fromStdString(m_settings.hotkeyConfig().compactDisplayName()));
    ensureInteractionCoordinator().setConfig(interactionCoordinatorConfig(m_settings.holdThresholdMs()));
    syncITNAssetAvailability();
    refreshHotkeyListener();
    startAppLifecycleObserversIfNeeded();
}

void QuilloModel::syncLaunchAtLoginRegistration()
{
    auto *controller = m_env.launchAtLoginController;
    if (!controller)
        return;
    const bool enabled = m_settings.launchAtLogin();
    const auto synced = controller->sync(enabled);
    if (!synced)
        m_logger.log(std::string("LaunchAtLogin: failed to sync enabled=") + (enabled ? "true" : "false") +
                     " err=" + synced.error());
    // The General tab shows it beside the switch.
    m_settings.setLaunchAtLoginFailure(synced ? std::string() : synced.error());
}

void QuilloModel::syncITNAssetAvailability()
{
    if (!m_settings.itnEnabled()) {
        m_settings.setITNInstallState(domain::ITNInstallState::unavailable("Disabled"));
        return;
    }
    const bool hasAssets = m_itnHasAssets ? m_itnHasAssets() : domain::ITNNormalizer::hasAssets();
    if (hasAssets) {
        m_settings.setITNInstallState(domain::ITNInstallState::ready());
        if (const auto summary = domain::ITNNormalizer::assetResolutionSummary(domain::ITNAssetSearch::process()))
            m_logger.log("ITN: ready " + *summary);
        return;
    }
    m_settings.setITNInstallState(domain::ITNInstallState::unavailable(
        "Bundled ITN assets are missing. Run '" + std::string(postprocessing::kITNAssetInstallCommand) +
        "' and rebuild the app bundle."));
    m_logger.log("ITN: missing assets source=bundle");
}

} // namespace quillo::orchestrator

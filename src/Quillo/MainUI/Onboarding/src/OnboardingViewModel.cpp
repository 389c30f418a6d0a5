/*
 * Runs the flow as a small state machine: the gate timer, advance() and goBack() each get a
 * decision from the flow rules, and apply() alone carries it out. The step on screen writes back
 * through a report that only sets the continue flag, so a report never changes the step by itself.
 * The gate and the permissions step poll separately, each on its own timer. start() and stop()
 * bracket the timers and the step models; between stop() and the next start() the last step and
 * flag remain readable.
 */
#include "quillo/mainui/onboarding/OnboardingViewModel.h"

namespace quillo::mainui::onboarding {

OnboardingViewModel::OnboardingViewModel(platform::PermissionClient &permissions, settings::SettingsStore &settings,
                                         settings::ProviderStore &providers, async::Clock &clock,
                                         app::MLXCompatibilityStatus onDevice, QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings), m_providers(providers), m_clock(clock),
      m_onDevice(std::move(onDevice))
{
}

OnboardingViewModel::~OnboardingViewModel()
{
    // The timer's callback captures this, so it must not outlive the flow.
    m_clock.cancel(m_gateTimer);
    // The step models refer to the flow through their reports: they go first.
    delete m_permissionsStep;
    delete m_setupStep;
    delete m_tryItStep;
}

QStringList OnboardingViewModel::stepLabels() const
{
    QStringList labels;
    for (const auto step : kAllOnboardingSteps) {
        const auto label = indicatorLabel(step);
        labels.append(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
    }
    return labels;
}

void OnboardingViewModel::start()
{
    if (m_started)
        return;
    m_started = true;
    m_animated = false;
    m_state = {};
    // Sent even when the values are the same as before, so views start from the reset state.
    Q_EMIT stepChanged();
    Q_EMIT canContinueChanged();
    presentStep();
    // After presentStep(), so the gate acts on a step that exists. With all permissions granted
    // and onboarding not completed, it moves to setup right here, and the permissions model just
    // made is dropped again.
    syncStepWithPermissions();
    scheduleGate();
}

void OnboardingViewModel::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_clock.cancel(m_gateTimer);
    m_gateTimer = async::kNoTimer;
    dropStepModels();
    Q_EMIT stepModelChanged();
}

void OnboardingViewModel::scheduleGate()
{
    m_gateTimer = m_clock.schedule(kGateInterval, [this] {
        m_gateTimer = async::kNoTimer;
        syncStepWithPermissions();
        // A slot reached from the look may have called stop(); setting the timer again would then
        // keep a stopped flow polling.
        if (m_started)
            scheduleGate();
    });
}

// The other two permissions count as missing at once; only the microphone has a grace. A look also
// records when the microphone went missing, so this is not a plain query.
MicrophoneGrace::Verdict OnboardingViewModel::permissionsVerdict()
{
    // In this order, stopping at the first that fails.
    if (!m_permissions.hasAccessibilityPermission(false) || !m_permissions.hasInputMonitoringPermission())
        return MicrophoneGrace::Verdict::missing;
    return m_microphoneGrace.look(m_permissions.isMicrophoneAuthorized(), m_clock.now());
}

void OnboardingViewModel::syncStepWithPermissions()
{
    const auto verdict = permissionsVerdict();
    // Leaves step, flag and onboardingCompleted untouched until a later look settles it.
    if (verdict == MicrophoneGrace::Verdict::undecided)
        return;
    apply(decideGate(m_state, verdict == MicrophoneGrace::Verdict::granted, m_settings.onboardingCompleted()));
}

void OnboardingViewModel::setSoundSettings(std::optional<SoundSettingsProgram> program,
                                           OnboardingPermissionsModel::Launch launch)
{
    m_soundSettings = std::move(program);
    m_launchSoundSettings = std::move(launch);
}

void OnboardingViewModel::advance() { apply(decideAdvance(m_state)); }

void OnboardingViewModel::goBack() { apply(decideGoBack(m_state)); }

void OnboardingViewModel::apply(const FlowDecision &decision)
{
    if (decision.resetCompleted)
        m_settings.setOnboardingCompleted(false);
    // A move to the step already shown counts as none, so its model and state survive.
    const bool moved = decision.moveTo && *decision.moveTo != m_state.step;
    if (moved) {
        m_state.step = *decision.moveTo;
        m_animated = decision.animated;
        Q_EMIT stepChanged();
        // The step's usual flag comes first, then the decision's own. When the gate moves to setup
        // from a false flag, the first keeps false and the second makes it true.
        setCanContinue(canContinueAfterStepChange(m_state.step, m_state.canContinue));
    }
    if (decision.canContinue)
        setCanContinue(*decision.canContinue);
    // Finishing leaves the step and the gate running; the flow ends only with stop().
    if (decision.finish)
        m_settings.setOnboardingCompleted(true);
    // The new step comes on screen after the flow's own writes, so its first
    // poll or selection has the last word.
    if (moved && m_started)
        presentStep();
}

void OnboardingViewModel::setCanContinue(bool value)
{
    // The permissions step reports every second, so views hear only of real changes.
    if (m_state.canContinue == value)
        return;
    m_state.canContinue = value;
    Q_EMIT canContinueChanged();
}

void OnboardingViewModel::dropStepModels()
{
    // At once: a step that left the screen must not poll or write the flag
    // again. Views still bound to it see null.
    delete m_permissionsStep.data();
    delete m_setupStep.data();
    delete m_tryItStep.data();
}

void OnboardingViewModel::presentStep()
{
    // The old model goes before the new one is made, so two steps never report to the flag at
    // once.
    dropStepModels();
    // Setup and permissions call this from their constructors, while all three step pointers are
    // still null; stepModelChanged() follows once the new pointer is set.
    const auto report = [this](bool value) { setCanContinue(value); };
    switch (m_state.step) {
    case OnboardingStep::permissions:
        m_permissionsStep = new OnboardingPermissionsModel(m_permissions, m_settings, m_clock, report, m_soundSettings,
                                                           m_launchSoundSettings, this);
        break;
    case OnboardingStep::setup:
        m_setupStep = new OnboardingSetupModel(m_providers, m_settings, m_onDevice, report, this);
        break;
    case OnboardingStep::tryIt:
        m_tryItStep = new OnboardingTryItModel(m_settings, this);
        break;
    }
    Q_EMIT stepModelChanged();
}

} // namespace quillo::mainui::onboarding

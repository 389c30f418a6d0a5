#pragma once
// The onboarding flow: the step shown, the continue flag the steps share, the
// once-a-second gate that follows the live permissions, "Continue"/"Finish"
// and "Back". It makes the model of the step on screen anew at every change of
// step (the step's own state starts over) and drops it when the step goes.
// start() is the container coming on screen, stop() its leaving; a started
// flow begins at the permissions step with the flag false and runs the gate at
// once. Finishing writes onboardingCompleted; the gate clears it when a
// permission goes missing. A microphone that goes missing while the other two
// are granted changes nothing until it has stayed missing for the grace of
// MicrophoneGrace. Main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/Clock.h"
#include "quillo/mainui/onboarding/MicrophoneGrace.h"
#include "quillo/mainui/onboarding/OnboardingFlowRules.h"
#include "quillo/mainui/onboarding/OnboardingPermissionsModel.h"
#include "quillo/mainui/onboarding/OnboardingSetupModel.h"
#include "quillo/mainui/onboarding/OnboardingTryItModel.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::onboarding {

class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    // The step's raw value: 0 permissions, 1 set up, 2 try it.
    Q_PROPERTY(int step READ stepValue NOTIFY stepChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    // Whether the last change of step was the user's (animated) rather than the gate's.
    Q_PROPERTY(bool stepChangeAnimated READ stepChangeAnimated NOTIFY stepChanged)
    Q_PROPERTY(QStringList stepLabels READ stepLabels CONSTANT)
    // The model of the step on screen; null for the others.
    Q_PROPERTY(quillo::mainui::onboarding::OnboardingPermissionsModel *permissionsStep READ permissionsStep NOTIFY
                   stepModelChanged)
    Q_PROPERTY(quillo::mainui::onboarding::OnboardingSetupModel *setupStep READ setupStep NOTIFY stepModelChanged)
    Q_PROPERTY(quillo::mainui::onboarding::OnboardingTryItModel *tryItStep READ tryItStep NOTIFY stepModelChanged)

public:
    static constexpr async::Duration kGateInterval = std::chrono::seconds(1);

    // Every reference must outlive the model. `onDevice` is the machine's
    // on-device verdict (models::currentMLXCompatibility() in the application).
    OnboardingViewModel(platform::PermissionClient &permissions, settings::SettingsStore &settings,
                        settings::ProviderStore &providers, async::Clock &clock, app::MLXCompatibilityStatus onDevice,
                        QObject *parent = nullptr);
    ~OnboardingViewModel() override;

    OnboardingStep step() const { return m_state.step; }
    int stepValue() const { return static_cast<int>(m_state.step); }
    bool canContinue() const { return m_state.canContinue; }
    bool stepChangeAnimated() const { return m_animated; }
    QStringList stepLabels() const;
    bool isStarted() const { return m_started; }

    OnboardingPermissionsModel *permissionsStep() const { return m_permissionsStep; }
    OnboardingSetupModel *setupStep() const { return m_setupStep; }
    OnboardingTryItModel *tryItStep() const { return m_tryItStep; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // "Continue", and "Finish" on the last step; nothing while the flag is false.
    Q_INVOKABLE void advance();
    Q_INVOKABLE void goBack();
    // The gate: one look at the three permissions.
    void syncStepWithPermissions();
    // The sound settings the permissions step offers (found on PATH unless
    // set) and how it starts them; for the next permissions step made.
    void setSoundSettings(std::optional<SoundSettingsProgram> program, OnboardingPermissionsModel::Launch launch);

Q_SIGNALS:
    void stepChanged();
    void canContinueChanged();
    void stepModelChanged();

private:
    void apply(const FlowDecision &decision);
    void setCanContinue(bool value);
    void presentStep();
    void dropStepModels();
    void scheduleGate();
    // Granted, missing, or undecided while a missing microphone is in its grace.
    MicrophoneGrace::Verdict permissionsVerdict();

    platform::PermissionClient &m_permissions;
    settings::SettingsStore &m_settings;
    settings::ProviderStore &m_providers;
    async::Clock &m_clock;
    app::MLXCompatibilityStatus m_onDevice;
    FlowState m_state;
    MicrophoneGrace m_microphoneGrace;
    std::optional<SoundSettingsProgram> m_soundSettings = findSoundSettings();
    OnboardingPermissionsModel::Launch m_launchSoundSettings;
    bool m_animated = false;
    bool m_started = false;
    async::TimerId m_gateTimer = async::kNoTimer;
    QPointer<OnboardingPermissionsModel> m_permissionsStep;
    QPointer<OnboardingSetupModel> m_setupStep;
    QPointer<OnboardingTryItModel> m_tryItStep;
};

} // namespace quillo::mainui::onboarding

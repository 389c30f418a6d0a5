#pragma once
// The permissions step while it is on screen: polls the three permissions at
// once when made and then every second on its clock, hands every poll's
// verdict (all three granted) to the flow, and runs the rows' grant actions.
// Each row also says what a missing permission needs on this desktop and
// whether its button does anything (PermissionRowHelp): the microphone's opens
// the desktop's sound settings when the sound server still refuses. Only the
// poll writes the flags. Destroying it stops the poll. Main thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/mainui/onboarding/PermissionRowHelp.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::onboarding {

class OnboardingPermissionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the onboarding flow")
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY polled)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY polled)
    Q_PROPERTY(bool inputMonitoringGranted READ inputMonitoringGranted NOTIFY polled)
    // The input-monitoring row's description, which names the configured hotkey.
    Q_PROPERTY(QString inputMonitoringDescription READ inputMonitoringDescription NOTIFY hotkeyLabelChanged)
    // What each row shows under its description while missing, and its
    // button's label (empty: no button).
    Q_PROPERTY(QString microphoneNeed READ microphoneNeed CONSTANT)
    Q_PROPERTY(QString microphoneActionLabel READ microphoneActionLabel CONSTANT)
    Q_PROPERTY(QString x11Need READ x11Need CONSTANT)
    Q_PROPERTY(QString x11ActionLabel READ x11ActionLabel CONSTANT)

public:
    static constexpr async::Duration kPollInterval = std::chrono::seconds(1);
    using Report = std::function<void(bool allGranted)>;
    // Starts a program detached; QProcess::startDetached when empty.
    using Launch = std::function<bool(const SoundSettingsProgram &)>;

    // All references must outlive the model. The first poll runs here.
    OnboardingPermissionsModel(platform::PermissionClient &permissions, settings::SettingsStore &settings,
                               async::Clock &clock, Report reportCanContinue, QObject *parent = nullptr);
    // With the sound settings program to offer (none: no microphone button)
    // and how it is started.
    OnboardingPermissionsModel(platform::PermissionClient &permissions, settings::SettingsStore &settings,
                               async::Clock &clock, Report reportCanContinue,
                               std::optional<SoundSettingsProgram> soundSettings, Launch launch,
                               QObject *parent = nullptr);
    ~OnboardingPermissionsModel() override;

    bool microphoneGranted() const { return m_microphone; }
    bool accessibilityGranted() const { return m_accessibility; }
    bool inputMonitoringGranted() const { return m_inputMonitoring; }
    QString inputMonitoringDescription() const;
    QString microphoneNeed() const { return microphoneHelp(m_soundSettings).need; }
    QString microphoneActionLabel() const { return microphoneHelp(m_soundSettings).actionLabel; }
    QString x11Need() const { return x11SessionHelp().need; }
    QString x11ActionLabel() const { return x11SessionHelp().actionLabel; }

    // Asks for the microphone; a refusal opens the desktop's sound settings
    // where there are some.
    Q_INVOKABLE void grantMicrophone();
    // Asks again with the system's prompt allowed; the answer waits for the poll.
    Q_INVOKABLE void grantAccessibility();
    Q_INVOKABLE void grantInputMonitoring();

    void poll();

Q_SIGNALS:
    void polled();
    void hotkeyLabelChanged();

private:
    void scheduleTick();

    platform::PermissionClient &m_permissions;
    settings::SettingsStore &m_settings;
    async::Clock &m_clock;
    Report m_report;
    std::optional<SoundSettingsProgram> m_soundSettings;
    Launch m_launch;
    bool m_microphone = false;
    bool m_accessibility = false;
    bool m_inputMonitoring = false;
    async::TimerId m_timer = async::kNoTimer;
    async::TaskScope m_tasks;
};

} // namespace quillo::mainui::onboarding

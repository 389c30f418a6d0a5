/*
 * Keeps the three permission flags current by polling through a one-shot timer that sets itself
 * again after each tick. The grant actions only ask the system or open a settings program; they
 * leave the flags alone, so their effect shows at the next poll, up to a second later. The
 * microphone request is a coroutine held by the task scope, since its answer may come later.
 */
#include "quillo/mainui/onboarding/OnboardingPermissionsModel.h"

#include "quillo/platform/WaylandSession.h"
#include <QProcess>

namespace quillo::mainui::onboarding {
namespace {

// Asks; a refusal (no sound server accepts Quillo) opens the sound settings
// where the desktop has some, else the client's pane (nothing on Linux).
QCoro::Task<> requestMicrophone(platform::PermissionClient *permissions, std::function<bool()> openSoundSettings)
{
    if (co_await permissions->requestMicrophone())
        co_return;
    // A program that fails to start is treated like none at all and falls through to the client's
    // pane.
    if (!openSoundSettings || !openSoundSettings())
        permissions->openMicrophonePrivacyPane();
}

} // namespace

OnboardingPermissionsModel::OnboardingPermissionsModel(platform::PermissionClient &permissions,
                                                       settings::SettingsStore &settings, async::Clock &clock,
                                                       Report reportCanContinue, QObject *parent)
    : OnboardingPermissionsModel(permissions, settings, clock, std::move(reportCanContinue), findSoundSettings(), {},
                                 parent)
{
}

OnboardingPermissionsModel::OnboardingPermissionsModel(platform::PermissionClient &permissions,
                                                       settings::SettingsStore &settings, async::Clock &clock,
                                                       Report reportCanContinue,
                                                       std::optional<SoundSettingsProgram> soundSettings,
                                                       Launch launch, QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings), m_clock(clock),
      m_report(std::move(reportCanContinue)), m_soundSettings(std::move(soundSettings)), m_launch(std::move(launch))
{
    // The shorter constructor passes an empty launcher and so gets this one too.
    if (!m_launch)
        m_launch = [](const SoundSettingsProgram &program) {
            return QProcess::startDetached(program.program, program.arguments);
        };
    connect(&m_settings, &settings::SettingsStore::hotkeyConfigChanged, this,
            &OnboardingPermissionsModel::hotkeyLabelChanged);
    // Runs inside the constructor, so the report reaches the flow before the flow holds a pointer
    // to this model. Nothing is connected to polled() yet; views read the flags when they bind.
    poll();
    scheduleTick();
}

OnboardingPermissionsModel::~OnboardingPermissionsModel() { m_clock.cancel(m_timer); }

QString OnboardingPermissionsModel::inputMonitoringDescription() const
{
    // On Wayland the row gives the X11 message instead and names no hotkey.
    if (platform::WaylandSession::isWayland())
        return QString::fromUtf8(platform::WaylandSession::kNeedsX11Message.data(),
                                 static_cast<qsizetype>(platform::WaylandSession::kNeedsX11Message.size()));
    return QStringLiteral("Detect hotkey press (%1)")
        .arg(QString::fromStdString(m_settings.hotkeyConfig().displayName));
}

void OnboardingPermissionsModel::scheduleTick()
{
    m_timer = m_clock.schedule(kPollInterval, [this] {
        // This timer has fired, so its id is forgotten before poll() runs code outside the model;
        // the destructor then never cancels a spent id.
        m_timer = async::kNoTimer;
        poll();
        scheduleTick();
    });
}

void OnboardingPermissionsModel::poll()
{
    // False asks without the system's prompt, which would otherwise come up every second.
    m_accessibility = m_permissions.hasAccessibilityPermission(false);
    m_inputMonitoring = m_permissions.hasInputMonitoringPermission();
    m_microphone = m_permissions.isMicrophoneAuthorized();
    // Reported after all three flags are set and before polled(), so the flow's continue flag is
    // up to date when views read the rows again.
    if (m_report)
        m_report(m_accessibility && m_inputMonitoring && m_microphone);
    Q_EMIT polled();
}

void OnboardingPermissionsModel::grantMicrophone()
{
    std::function<bool()> openSoundSettings;
    // Copies the launcher and the program, so the function does not reach back into the model.
    // Without a program it stays empty, and a refusal goes to the client's pane.
    if (m_soundSettings)
        openSoundSettings = [launch = m_launch, program = *m_soundSettings] { return launch(program); };
    m_tasks.start([permissions = &m_permissions, openSoundSettings](async::CancellationToken) {
        return requestMicrophone(permissions, openSoundSettings);
    });
}

void OnboardingPermissionsModel::grantAccessibility() { (void)m_permissions.hasAccessibilityPermission(true); }

void OnboardingPermissionsModel::grantInputMonitoring() { m_permissions.openInputMonitoringPrivacyPane(); }

} // namespace quillo::mainui::onboarding

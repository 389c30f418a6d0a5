#include "quillo/mainui/onboarding/OnboardingPermissionsModel.h"

#include "quillo/platform/WaylandSession.h"

namespace quillo::mainui::onboarding {
namespace {

QCoro::Task<> requestMicrophone(platform::PermissionClient *permissions)
{
    if (!co_await permissions->requestMicrophone())
        permissions->openMicrophonePrivacyPane();
}

} // namespace

OnboardingPermissionsModel::OnboardingPermissionsModel(platform::PermissionClient &permissions,
                                                       settings::SettingsStore &settings, async::Clock &clock,
                                                       Report reportCanContinue, QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings), m_clock(clock),
      m_report(std::move(reportCanContinue))
{
    connect(&m_settings, &settings::SettingsStore::hotkeyConfigChanged, this,
            &OnboardingPermissionsModel::hotkeyLabelChanged);
    poll();
    scheduleTick();
}

OnboardingPermissionsModel::~OnboardingPermissionsModel() { m_clock.cancel(m_timer); }

QString OnboardingPermissionsModel::inputMonitoringDescription() const
{
    if (platform::WaylandSession::isWayland())
        return QString::fromUtf8(platform::WaylandSession::kNeedsX11Message.data(),
                                 static_cast<qsizetype>(platform::WaylandSession::kNeedsX11Message.size()));
    return QStringLiteral("Detect hotkey press (%1)")
        .arg(QString::fromStdString(m_settings.hotkeyConfig().displayName));
}

void OnboardingPermissionsModel::scheduleTick()
{
    m_timer = m_clock.schedule(kPollInterval, [this] {
        m_timer = async::kNoTimer;
        poll();
        scheduleTick();
    });
}

void OnboardingPermissionsModel::poll()
{
    m_accessibility = m_permissions.hasAccessibilityPermission(false);
    m_inputMonitoring = m_permissions.hasInputMonitoringPermission();
    m_microphone = m_permissions.isMicrophoneAuthorized();
    if (m_report)
        m_report(m_accessibility && m_inputMonitoring && m_microphone);
    Q_EMIT polled();
}

void OnboardingPermissionsModel::grantMicrophone()
{
    m_tasks.start([permissions = &m_permissions](async::CancellationToken) { return requestMicrophone(permissions); });
}

void OnboardingPermissionsModel::grantAccessibility() { (void)m_permissions.hasAccessibilityPermission(true); }

void OnboardingPermissionsModel::grantInputMonitoring() { m_permissions.openInputMonitoringPrivacyPane(); }

} // namespace quillo::mainui::onboarding

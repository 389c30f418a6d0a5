/*
 * Turns the update state's phase into an action name and a text for the view, and carries the
 * view's requests out to the updater and the desktop. The constructor settles where each
 * dependency comes from, subscribes to phase changes and computes the first values. From then on
 * each phase change runs refresh(), which signals only when the action or its text differs.
 */
#include "quillo/mainui/dashboard/pages/AboutTabModel.h"

#include "quillo/mainui/dashboard/pages/AboutUpdatesAction.h"
#include "quillo/platform/Permissions.h"
#include "quillo/reporting/ReportingOptions.h"
#include "quillo/update/UpdateManager.h"
#include "quillo/update/UpdateState.h"
#include "quillo/update/Updater.h"

namespace quillo::mainui::dashboard::pages {

namespace {

// Nothing when the application info has no such entry or holds it as something other than a
// string; versionText() then shows "dev".
std::optional<std::string> informationVersion()
{
    const auto info = reporting::loadApplicationInfo(reporting::defaultApplicationInfoPath());
    const auto found = info.find("CFBundleShortVersionString");
    if (found == info.end())
        return std::nullopt;
    if (const auto *text = std::get_if<std::string>(&found->second))
        return *text;
    return std::nullopt;
}

} // namespace

AboutTabModel::AboutTabModel(QObject *parent) : AboutTabModel(Dependencies{}, parent) {}

// Each dependency falls back on its own, so a caller can replace just one. The shared update
// manager is reached only for those left out, and the two updater actions look it up at the call
// rather than here. Whether the updater runs is read once, at construction; refresh() and
// checkForUpdates() both rely on that stored value.
AboutTabModel::AboutTabModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_updateState(dependencies.updateState ? *dependencies.updateState : update::UpdateManager::shared().state()),
      m_installUpdate(dependencies.installUpdate ? std::move(dependencies.installUpdate)
                                                 : [] { update::UpdateManager::shared().installUpdate(); }),
      m_checkForUpdates(dependencies.checkForUpdates ? std::move(dependencies.checkForUpdates)
                                                     : [] {
                                                           // The manager may have no updater, in which case the
                                                           // request does nothing.
                                                           if (auto *updater = update::UpdateManager::shared().updater())
                                                               updater->checkForUpdates();
                                                       }),
      m_openAddress(dependencies.openAddress ? std::move(dependencies.openAddress)
                                             : [](const QString &address) {
                                                   return platform::Permissions::openAddress(
                                                       QStringLiteral("xdg-open"), address);
                                               }),
      m_updaterRunning(dependencies.updaterRunning ? *dependencies.updaterRunning
                                                   : update::UpdateManager::shared().isUpdaterRunning()),
      m_version(versionText(dependencies.version ? *dependencies.version : informationVersion()))
{
    // A signal tells only of later changes, so the phase that already holds has to be read once by
    // hand.
    connect(&m_updateState, &update::UpdateState::phaseChanged, this, &AboutTabModel::refresh);
    refresh();
}

AboutTabModel::~AboutTabModel() = default;

QString AboutTabModel::versionText(const std::optional<std::string> &shortVersion)
{
    return shortVersion ? QString::fromStdString(*shortVersion) : QStringLiteral("dev");
}

void AboutTabModel::refresh()
{
    const auto action = AboutUpdatesAction::forPhase(m_updateState.phase(), m_updaterRunning);
    QString kind;
    switch (action.kind) {
    case AboutUpdatesAction::Kind::install:
        kind = QStringLiteral("install");
        break;
    case AboutUpdatesAction::Kind::check:
        kind = QStringLiteral("check");
        break;
    case AboutUpdatesAction::Kind::unavailable:
        kind = QStringLiteral("unavailable");
        break;
    }
    const auto text = QString::fromStdString(action.availableText);
    // Both values share one signal, so either one differing is enough to send it. Going from one
    // available version to another keeps "install" but changes the text, and still notifies.
    if (kind == m_updateAction && text == m_availableText)
        return;
    m_updateAction = kind;
    m_availableText = text;
    Q_EMIT updateActionChanged();
}

void AboutTabModel::installUpdate()
{
    m_installUpdate();
}

void AboutTabModel::checkForUpdates()
{
    // Without a running updater the request is dropped here, whatever the view offers.
    if (!m_updaterRunning)
        return;
    m_checkForUpdates();
}

void AboutTabModel::openLink(const QString &address)
{
    (void)m_openAddress(address);
}

} // namespace quillo::mainui::dashboard::pages

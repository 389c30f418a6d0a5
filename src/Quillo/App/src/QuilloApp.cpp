#include "quillo/shell/QuilloApp.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <QtConcurrent/QtConcurrentRun>

#include <string>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/core/Logger.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/SecretServiceStore.h"
#include "quillo/models/OnDeviceSupport.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/shell/AppActivation.h"
#include "quillo/shell/AppResourceLocator.h"
#include "quillo/shell/InstanceChannel.h"
#include "quillo/shell/LiveEnvironment.h"
#include "quillo/shell/MainWindowScene.h"
#include "quillo/shell/SchemeHandlerRegistration.h"
#include "quillo/shell/SingleInstanceGuard.h"
#include "quillo/shell/SoundCuePlayer.h"
#include "quillo/shell/TrayHostWatcher.h"
#include "quillo/shell/StandardErrorEcho.h"
#include "quillo/shell/SystemMainUIRouter.h"
#include "quillo/shell/TrayIcon.h"
#include "quillo/shell/TrayMenu.h"
#include "quillo/shell/TrayPresence.h"
#include "quillo/shell/UnixSignalWatcher.h"
#include "quillo/update/UpdateManager.h"
#include "quillo/update/UpdatePillController.h"

namespace quillo::shell {

QuilloApp::QuilloApp(AppActivation &activation, QObject *parent)
    : QObject(parent), m_activation(activation), m_logger(core::Logger::createProcessLogger())
{
    m_logger->setEchoToStandardError(StandardErrorEcho::forProcess());
}

QuilloApp::~QuilloApp()
{
    // A registration still running finishes (xdg-mime is bounded) and is logged.
    if (m_schemeRegistration.future().isValid() && !m_schemeRegistrationLogged) {
        m_schemeRegistration.waitForFinished();
        logSchemeRegistration();
    }
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    // The reverse of the start: the window and the menu, the model before its
    // environment, the environment before the stores, the account's work
    // before what it uses; the settings file last, writing a pending save.
    m_trayMenu.reset();
    m_mainWindow.reset();
    m_model.reset();
    m_environment.reset();
    m_authStore.reset();
    m_authBrowser.reset();
    m_authClient.reset();
    m_recentHistory.reset();
    m_composeModes.reset();
    m_settings.reset();
    m_providerStore.reset();
    if (m_defaults)
        (void)m_defaults->flush();
}

void QuilloApp::start()
{
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setQuitOnLastWindowClosed(false);

    m_signals = new UnixSignalWatcher(this);
    connect(m_signals, &UnixSignalWatcher::terminationRequested, this, [this](int) { quit("signal"); });

    startStores();
    startAccount();
    startModel();
    // A failure (no feed address, no signing key) is the updater's to log.
    update::UpdateManager::shared().start();
    startTray();
    // On the next turns: the model's observers and start-up stage (whose
    // booting stage shows the first HUD), then the main window, which opens
    // once by itself; then what neither the tray nor the hotkey needs.
    QMetaObject::invokeMethod(this, &QuilloApp::startModelObservers, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &QuilloApp::autoOpenMainWindow, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &QuilloApp::finishStart, Qt::QueuedConnection);
}

void QuilloApp::startModelObservers()
{
    if (m_model)
        m_model->startObservers();
}

void QuilloApp::finishStart()
{
    // The first player brings the media framework up (a plugin scan on a
    // first run): done here rather than at the first ready cue.
    if (m_environment)
        if (auto *cues = dynamic_cast<SoundCuePlayer *>(m_environment->environment().soundCuePlayer))
            cues->preparePlayback();
    if (m_channel && m_channel->isListening())
        registerSchemeHandler();
}

void QuilloApp::startStores()
{
    const auto log = [this](const std::string &line) { m_logger->log(line); };
    auto reportingEnvironment = reporting::SentryIntegration::processEnvironment();
    reportingEnvironment.log = log;
    m_reporting = std::make_unique<reporting::SentryIntegration>(std::move(reportingEnvironment));

    m_secrets = std::make_unique<keychain::SecretServiceStore>();
    m_keychain = std::make_unique<keychain::KeychainHelper>(*m_secrets, log);
    m_defaults = settings::UserDefaults::openFile(settings::UserDefaults::standardFilePath(),
                                                  async::SystemClock::shared());
    if (const auto &problem = m_defaults->loadProblem())
        m_logger->log("[App] settings file: " + *problem);
    keychain::KeychainHelper *keychain = m_keychain.get();
    m_providerStore = std::make_unique<settings::ProviderStore>(
        *m_defaults, settings::ProviderStore::CompatibilityProvider{},
        [keychain](std::string_view prefix, std::optional<std::string_view> suffix) {
            keychain->deleteMatchingKeys(std::string(prefix),
                                         suffix ? std::optional<std::string>(std::string(*suffix)) : std::nullopt);
        });
    m_settings = std::make_unique<settings::SettingsStore>(
        *m_defaults, *m_providerStore, settings::SettingsStore::FnGlobeUsageReader{},
        [keychain](std::string_view account) { keychain->deleteKey(std::string(account)); });
    m_reporting->startIfConfigured(m_settings->reportEmail());

    (void)hotword::HotwordStore::shared();
    m_composeModes = std::make_unique<rewrite::ComposeModeStore>(*m_defaults);
    history::RecentHistoryStore::Options historyOptions;
    historyOptions.log = log;
    m_recentHistory = std::make_unique<history::RecentHistoryStore>(std::move(historyOptions));
}

void QuilloApp::startAccount()
{
    const auto log = [this](const std::string &line) { m_logger->log(line); };
    auth::AuthClientOptions clientOptions;
    clientOptions.sources = auth::ConfigSources::process();
    clientOptions.log = log;
    m_authClient = std::make_unique<auth::AuthClient>(std::move(clientOptions));
    m_authBrowser = std::make_unique<auth::SystemAuthBrowser>(auth::SystemAuthBrowserOptions{{}, log});

    // Listening before the store starts: a callback can only come from a
    // sign-in this copy opened.
    m_channel = SingleInstanceGuard::startActivationListener();
    connect(m_channel, &InstanceChannelServer::urlReceived, this, &QuilloApp::openURL);
    // The desktop's handler of the callback is registered after the start.
    if (!m_channel->isListening())
        m_logger->log("[App] instance channel unavailable: " + m_channel->listenError());

    auth::AuthStoreOptions storeOptions;
    storeOptions.client = m_authClient.get();
    storeOptions.browser = m_authBrowser.get();
    storeOptions.defaults = m_defaults.get();
    storeOptions.keychain = m_keychain.get();
    storeOptions.log = log;
    m_authStore = std::make_unique<auth::AuthStore>(std::move(storeOptions));
}

void QuilloApp::registerSchemeHandler()
{
    // The browser's "quillo://" callback reaches this copy only through the
    // desktop's handler of the scheme. xdg-mime is a shell script that runs
    // a few dozen programs, so it runs on a worker thread.
    if (m_schemeRegistration.future().isValid())
        return;
    SchemeHandlerRegistration::Environment environment;
    environment.executable = QCoreApplication::applicationFilePath().toStdString();
    connect(&m_schemeRegistration, &QFutureWatcher<SchemeHandlerResult>::finished, this,
            &QuilloApp::logSchemeRegistration);
    m_schemeRegistration.setFuture(QtConcurrent::run([environment = std::move(environment)]() mutable {
        return SchemeHandlerRegistration::ensure(std::move(environment));
    }));
}

void QuilloApp::logSchemeRegistration()
{
    if (m_schemeRegistrationLogged)
        return;
    m_schemeRegistrationLogged = true;
    const auto registered = m_schemeRegistration.result();
    if (!registered)
        m_logger->log("[App] sign-in handler not registered: " + registered.error());
    else if (*registered == SchemeHandlerRegistration::Outcome::registered)
        m_logger->log(std::string("[App] sign-in handler registered: ") + SchemeHandlerRegistration::kEntryName +
                      " for " + SchemeHandlerRegistration::kMimeType + " starts " +
                      QCoreApplication::applicationFilePath().toStdString());
    else
        m_logger->log(std::string("[App] sign-in handler: the desktop's handler of ") +
                      SchemeHandlerRegistration::kMimeType + " starts this copy");
}

void QuilloApp::startModel()
{
    LiveEnvironment::Options options;
    options.logger = m_logger.get();
    options.reporting = m_reporting.get();
    m_environment = std::make_unique<LiveEnvironment>(
        LiveEnvironment::Stores{*m_settings, *m_providerStore, m_authStore.get(),
                                app::InteractionReliabilityStore::shared(), hotword::HotwordStore::shared(), {}},
        m_activation, std::move(options));

    orchestrator::QuilloModel::Options modelOptions;
    // Its observers (and the start-up stage with its first HUD) start once
    // the tray is up.
    modelOptions.startObservers = false;
    modelOptions.hotwordStore = &hotword::HotwordStore::shared();
    modelOptions.composeModeStore = m_composeModes.get();
    modelOptions.recentHistoryStore = m_recentHistory.get();
    // The device probe: the tensor backend and 8 GiB of memory.
    modelOptions.runAutoFallbackSwitchTask = true;
    m_model = orchestrator::QuilloModel::make(m_environment->environment(), std::move(modelOptions));

    m_mainWindow = std::make_unique<MainWindowScene>(
        mainui::dashboard::viewmodels::DashboardStores{*m_settings, *m_providerStore, *m_recentHistory,
                                                       hotword::HotwordStore::shared(), *m_authStore,
                                                       *m_environment->environment().cloudTokenStore, *m_composeModes},
        MainWindowScene::ViewServices{*m_environment->environment().permissionClient,
                                      models::currentMLXCompatibility(), async::SystemClock::shared()},
        m_activation, m_model);
    connect(m_mainWindow.get(), &MainWindowScene::windowOpened, this,
            [this] { m_logger->log("[App] main window opened"); });
    // A blocked press, a blocked start-up stage and the blocked-account
    // prompts' "Open Settings" go through the router; the window follows it.
    if (auto *router = dynamic_cast<SystemMainUIRouter *>(m_environment->environment().mainUI))
        m_mainWindow->follow(*router);
}

void QuilloApp::startTray()
{
    m_trayMenu = std::make_unique<TrayMenu>(update::UpdateManager::shared().state());
    connect(m_trayMenu.get(), &TrayMenu::openMainWindowRequested, this, &QuilloApp::openMainWindow);
    connect(m_trayMenu.get(), &TrayMenu::installUpdateRequested, this,
            [] { update::UpdateManager::shared().installUpdate(); });
    connect(m_trayMenu.get(), &TrayMenu::quitRequested, this, [this] { quit("menu"); });
    // Without a tray the window's own "Quit Quillo" stands in for the menu's.
    connect(&m_mainWindow->trayPresence(), &TrayPresence::quitRequested, this, [this] { quit("window"); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        m_logger->log("[App] app.start tray=unavailable");
        m_mainWindow->trayPresence().setTrayShown(false);
        // A tray that comes later (one starting after Quillo at login) gets the icon then.
        m_trayWatcher = new TrayHostWatcher(QDBusConnection::sessionBus(), async::SystemClock::shared(),
                                            [] { return QSystemTrayIcon::isSystemTrayAvailable(); }, this);
        connect(m_trayWatcher, &TrayHostWatcher::trayAvailable, this, [this] {
            showTrayIcon();
            m_logger->log("[App] tray=shown (a tray host appeared)");
        });
        m_trayWatcher->start();
        return;
    }
    showTrayIcon();
    m_logger->log("[App] app.start tray=shown");
}

void QuilloApp::showTrayIcon()
{
    if (m_tray)
        return;
    m_tray = new QSystemTrayIcon(TrayIcon::icon(AppResourceLocator::resourceFolder()), this);
    m_tray->setToolTip(QStringLiteral("Quillo"));
    m_tray->setContextMenu(&m_trayMenu->menu());
    // A left click opens the same menu as the context click.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_trayMenu->menu().popup(QCursor::pos());
    });
    m_tray->show();
    if (auto *pill = update::UpdateManager::shared().pillController()) {
        QPointer<QSystemTrayIcon> tray = m_tray;
        pill->setTrayIconGeometry([tray] { return tray ? tray->geometry() : QRect(); });
    }
    m_mainWindow->trayPresence().setTrayShown(true);
}

void QuilloApp::autoOpenMainWindow()
{
    if (m_didAutoOpen)
        return;
    m_didAutoOpen = true;
    m_mainWindow->open();
}

void QuilloApp::openMainWindow()
{
    if (m_mainWindow)
        m_mainWindow->open();
}

void QuilloApp::signIn(const std::string &provider)
{
    if (m_authStore)
        m_authStore->signIn(provider);
}

void QuilloApp::openURL(const QString &url)
{
    // The address carries the session cookie: it is never logged.
    if (m_authBrowser && m_authBrowser->deliverCallback(url.toStdString()))
        m_logger->log("[App] sign-in callback taken");
    else
        m_logger->log("[App] sign-in callback dropped: no sign-in is waiting");
}

void QuilloApp::quit(const char *reason)
{
    m_logger->log(std::string("[App] app.stop reason=") + reason);
    QApplication::quit();
}

} // namespace quillo::shell

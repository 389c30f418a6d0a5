/*
 * Brings the application up and takes it down: error reporting, the account parts, termination
 * signals and the tray icon with its menu. Sign-in leaves through the browser object, and its
 * callback address comes back over the instance channel into openURL(), which offers it to that
 * same browser object. The menu and the signals both end in quit(), which only stops the event
 * loop; the ordered teardown is in the destructor.
 */
#include "quillo/shell/ApplicationShell.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <string>

#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/core/Logger.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/SecretServiceStore.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/shell/InstanceChannel.h"
#include "quillo/shell/SingleInstanceGuard.h"
#include "quillo/shell/UnixSignalWatcher.h"

namespace quillo::shell {
namespace {

// A simple microphone glyph, drawn so that the tray needs no image files.
QIcon trayIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
    QPen stroke(QColor(245, 245, 245), 5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: from 200 degrees
    // over 140 to 340, the lower part of a circle. Its centre is (32, 32) and its radius 18, so
    // the lowest point is (32, 50), where the stem below begins.
    painter.drawArc(QRectF(14, 14, 36, 36), 200 * 16, 140 * 16);
    painter.drawLine(QPointF(32, 50), QPointF(32, 58));
    return QIcon(pixmap);
}

} // namespace

ApplicationShell::ApplicationShell(QObject *parent) : QObject(parent), m_logger(core::Logger::createProcessLogger())
{
    m_logger->setEchoToStandardError(true);
}

// The auth store was given plain pointers to the client, browser, defaults and keychain, so it
// must be destroyed while they still exist. The defaults are flushed after it, so that whatever it
// set in them up to its end is included; a failed flush is ignored.
ApplicationShell::~ApplicationShell()
{
    if (m_tray)
        m_tray->hide();
    // The store's work goes before what it uses.
    m_authStore.reset();
    m_authBrowser.reset();
    m_authClient.reset();
    if (m_defaults)
        (void)m_defaults->flush();
}

// Call it once, with a QApplication in place: a second call would create another
// UnixSignalWatcher, and a process may have only one.
void ApplicationShell::start()
{
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    // Closing the last window must not end a program that lives in the tray; the end comes through
    // quit().
    QApplication::setQuitOnLastWindowClosed(false);

    auto reportingEnvironment = reporting::SentryIntegration::processEnvironment();
    reportingEnvironment.log = [this](const std::string &line) { m_logger->log(line); };
    m_reporting = std::make_unique<reporting::SentryIntegration>(std::move(reportingEnvironment));
    // The report e-mail setting joins when the settings store exists.
    m_reporting->startIfConfigured(std::string());

    startAccount();

    m_signals = new UnixSignalWatcher(this);
    connect(m_signals, &UnixSignalWatcher::terminationRequested, this, [this](int) { quit("signal"); });

    // Without a tray the shell still runs, but m_menu and m_tray are not created, which is why the
    // destructor tests m_tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_menu = std::make_unique<QMenu>();
        m_menu->addAction(tr("Quit Quillo"), this, [this] { quit("menu"); });
        m_tray = new QSystemTrayIcon(trayIcon(), this);
        m_tray->setToolTip(QStringLiteral("Quillo"));
        // The tray icon does not take ownership of the menu; m_menu keeps it.
        m_tray->setContextMenu(m_menu.get());
        m_tray->show();
        m_logger->log("[App] app.start tray=shown");
    } else {
        m_logger->log("[App] app.start tray=unavailable");
    }
}

void ApplicationShell::startAccount()
{
    // Copies of this callback go to the keychain helper, client, browser and store, and it uses
    // this object's logger, so none of them may log after the shell is gone.
    const auto log = [this](const std::string &line) { m_logger->log(line); };
    m_secrets = std::make_unique<keychain::SecretServiceStore>();
    m_keychain = std::make_unique<keychain::KeychainHelper>(*m_secrets, log);
    m_defaults = settings::UserDefaults::openFile(settings::UserDefaults::standardFilePath(),
                                                  async::SystemClock::shared());
    auth::AuthClientOptions clientOptions;
    clientOptions.sources = auth::ConfigSources::process();
    clientOptions.log = log;
    m_authClient = std::make_unique<auth::AuthClient>(std::move(clientOptions));
    m_authBrowser = std::make_unique<auth::SystemAuthBrowser>(auth::SystemAuthBrowserOptions{{}, log});

    // Listening before the store starts: a callback can only come from a
    // sign-in this copy opened.
    m_channel = SingleInstanceGuard::startActivationListener();
    connect(m_channel, &InstanceChannelServer::urlReceived, this, &ApplicationShell::openURL);
    // A failed listen is not fatal: the auth store is still built, but no callback address can
    // arrive over the channel.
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

void ApplicationShell::signIn(const std::string &provider)
{
    // Does nothing until startAccount() has built the store.
    if (m_authStore)
        m_authStore->signIn(provider);
}

void ApplicationShell::openURL(const QString &url)
{
    // The address carries the session cookie: it is never logged.
    if (m_authBrowser && m_authBrowser->deliverCallback(url.toStdString()))
        m_logger->log("[App] sign-in callback taken");
    else
        m_logger->log("[App] sign-in callback dropped: no sign-in is waiting");
}

// Takes a non-null reason, since it is appended to a string. QApplication::quit() returns to the
// caller, so code after a call to this still runs.
void ApplicationShell::quit(const char *reason)
{
    m_logger->log(std::string("[App] app.stop reason=") + reason);
    QApplication::quit();
}

} // namespace quillo::shell

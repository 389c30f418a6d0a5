#include "quillo/shell/ApplicationShell.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <string>

#include "quillo/core/Logger.h"
#include "quillo/reporting/SentryIntegration.h"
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
    painter.drawArc(QRectF(14, 14, 36, 36), 200 * 16, 140 * 16);
    painter.drawLine(QPointF(32, 50), QPointF(32, 58));
    return QIcon(pixmap);
}

} // namespace

ApplicationShell::ApplicationShell(QObject *parent) : QObject(parent), m_logger(core::Logger::createProcessLogger())
{
    m_logger->setEchoToStandardError(true);
}

ApplicationShell::~ApplicationShell()
{
    if (m_tray)
        m_tray->hide();
}

void ApplicationShell::start()
{
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto reportingEnvironment = reporting::SentryIntegration::processEnvironment();
    reportingEnvironment.log = [this](const std::string &line) { m_logger->log(line); };
    m_reporting = std::make_unique<reporting::SentryIntegration>(std::move(reportingEnvironment));
    // The report e-mail setting joins when the settings store exists.
    m_reporting->startIfConfigured(std::string());

    m_signals = new UnixSignalWatcher(this);
    connect(m_signals, &UnixSignalWatcher::terminationRequested, this, [this](int) { quit("signal"); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_menu = std::make_unique<QMenu>();
        m_menu->addAction(tr("Quit Quillo"), this, [this] { quit("menu"); });
        m_tray = new QSystemTrayIcon(trayIcon(), this);
        m_tray->setToolTip(QStringLiteral("Quillo"));
        m_tray->setContextMenu(m_menu.get());
        m_tray->show();
        m_logger->log("[App] app.start tray=shown");
    } else {
        m_logger->log("[App] app.start tray=unavailable");
    }
}

void ApplicationShell::quit(const char *reason)
{
    m_logger->log(std::string("[App] app.stop reason=") + reason);
    QApplication::quit();
}

} // namespace quillo::shell

/*
 * Reads and writes the IsEnabled property of org.a11y.Status over the given D-Bus connection,
 * using the standard Properties interface. switchOn reads first and writes only when the answer
 * was off. Only a write that got a proper reply sets m_changed, and restore acts only on that
 * flag, so a setting that was already on is left on.
 */
#include "quillo/platform/AccessibilityBusSwitch.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace quillo::platform {
namespace {

const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIsEnabled = QStringLiteral("IsEnabled");
constexpr int kCallTimeoutMs = 1000;

} // namespace

AccessibilityBusSwitch::AccessibilityBusSwitch(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<bool> AccessibilityBusSwitch::isEnabled()
{
    if (!m_bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    call << kStatus << kIsEnabled;
    // Blocks the caller for at most kCallTimeoutMs; a timeout comes back as an error message,
    // which the type check turns into no answer.
    QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Properties.Get wraps its result in a variant. An argument of another type unwraps to an
    // invalid QVariant, which the conversion check below rejects.
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    if (!value.canConvert<bool>())
        return std::nullopt;
    return value.toBool();
}

bool AccessibilityBusSwitch::setEnabled(bool enabled)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Set"));
    // Set takes a variant as its third argument, so the bool is wrapped; a bare bool would give
    // the call the wrong signature.
    call << kStatus << kIsEnabled << QVariant::fromValue(QDBusVariant(enabled));
    QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

AccessibilityBusSwitch::Outcome AccessibilityBusSwitch::switchOn(const Log &log)
{
    const auto enabled = isEnabled();
    if (!enabled)
        return Outcome::noBus;
    if (*enabled)
        return Outcome::alreadyOn;
    if (!setEnabled(true)) {
        if (log)
            log("[Accessibility] could not switch on org.a11y.Status.IsEnabled");
        return Outcome::failed;
    }
    m_changed = true;
    if (log)
        log("[Accessibility] switched on org.a11y.Status.IsEnabled (was off), so programs expose their text");
    return Outcome::switchedOn;
}

void AccessibilityBusSwitch::restore(const Log &log)
{
    if (!m_changed)
        return;
    // Cleared before the write, so a second restore does nothing even when this write fails.
    m_changed = false;
    if (setEnabled(false) && log)
        log("[Accessibility] switched org.a11y.Status.IsEnabled back off");
}

} // namespace quillo::platform

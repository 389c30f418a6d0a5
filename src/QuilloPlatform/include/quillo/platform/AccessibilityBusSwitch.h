#pragma once
// Switches the desktop's accessibility on for Quillo's reads: Qt, Chromium
// and Electron programs expose their text tree only while the accessibility
// bus's org.a11y.Status.IsEnabled is true. switchOn() sets it when the bus
// exists and it is false, and logs it; restore() puts the user's false back,
// only when switchOn() changed it. Main thread; blocking D-Bus calls on the
// session bus.
#include <QDBusConnection>

#include <functional>
#include <optional>
#include <string>

namespace quillo::platform {

class AccessibilityBusSwitch {
public:
    enum class Outcome { noBus, alreadyOn, switchedOn, failed };
    using Log = std::function<void(const std::string &)>;

    explicit AccessibilityBusSwitch(QDBusConnection bus = QDBusConnection::sessionBus());

    Outcome switchOn(const Log &log);
    void restore(const Log &log);
    bool changedIt() const { return m_changed; }

    // IsEnabled as the bus reports it; none without the bus.
    std::optional<bool> isEnabled();

private:
    bool setEnabled(bool enabled);

    QDBusConnection m_bus;
    bool m_changed = false;
};

} // namespace quillo::platform

#pragma once
// A hotkey setting as a QML value (`hotkeyConfig`): what the hotkey recorder
// shows and writes. Plain value; any thread. A default value is the default
// push-to-talk key (right Command).
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/settings/HotkeyConfig.h"

namespace quillo::interaction {

class HotkeyConfigValue {
    Q_GADGET
    QML_VALUE_TYPE(hotkeyConfig)
    QML_UNCREATABLE("Hotkey settings come from the settings and the hotkey recorder")
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(int keyCode READ keyCode CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    HotkeyConfigValue() : m_config(settings::HotkeyConfig::defaultPushToTalk()) {}
    explicit HotkeyConfigValue(settings::HotkeyConfig config) : m_config(std::move(config)) {}

    const settings::HotkeyConfig &config() const { return m_config; }
    // "modifier", "fKey", "capsLock", "fnGlobe" or "mouseButton".
    QString kind() const { return QString::fromUtf8(settings::rawValue(m_config.kind)); }
    int keyCode() const { return m_config.keyCode; }
    QString displayName() const { return QString::fromStdString(m_config.displayName); }

    friend bool operator==(const HotkeyConfigValue &, const HotkeyConfigValue &) = default;

private:
    settings::HotkeyConfig m_config;
};

} // namespace quillo::interaction

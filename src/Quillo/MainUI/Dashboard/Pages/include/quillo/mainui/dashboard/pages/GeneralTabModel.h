#pragma once
// What the General settings tab reads besides the dashboard model's plain
// copies: the hotkey copy as the recorder's value, the Fn/Globe warning of the
// settings store, why the start-at-login registration could not follow the
// switch (empty when it did), and the name of the microphone capture records
// from (the sound server's default source, asked on a worker thread), followed
// as the sound server changes it. Holds no setting: the hotkey is written through
// the dashboard model. Main thread only.
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "quillo/interaction/HotkeyConfigValue.h"

namespace quillo::mainui::dashboard::viewmodels {
class DashboardViewModel;
}

namespace quillo::mainui::dashboard::pages {

class GeneralTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The dashboard model (a DashboardViewModel); anything else counts as none.
    Q_PROPERTY(QObject *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(quillo::interaction::HotkeyConfigValue hotkeyConfig READ hotkeyConfig WRITE setHotkeyConfig NOTIFY
                   hotkeyConfigChanged)
    // Empty when there is no warning.
    Q_PROPERTY(QString fnConflictWarning READ fnConflictWarning NOTIFY fnConflictWarningChanged)
    Q_PROPERTY(QString inputDeviceText READ inputDeviceText NOTIFY inputDeviceTextChanged)
    Q_PROPERTY(QString launchAtLoginFailure READ launchAtLoginFailure NOTIFY launchAtLoginFailureChanged)

public:
    explicit GeneralTabModel(QObject *parent = nullptr);

    QObject *viewModel() const;
    void setViewModel(QObject *value);
    interaction::HotkeyConfigValue hotkeyConfig() const;
    void setHotkeyConfig(const interaction::HotkeyConfigValue &value);
    QString fnConflictWarning() const;
    QString inputDeviceText() const { return m_inputDeviceText; }
    QString launchAtLoginFailure() const;

Q_SIGNALS:
    void viewModelChanged();
    void hotkeyConfigChanged();
    void fnConflictWarningChanged();
    void inputDeviceTextChanged();
    void launchAtLoginFailureChanged();

private:
    // Asks the server for its default source on a worker; the answer is
    // shown when it comes (one question at a time, the last change asked
    // again after it).
    void readInputDevice();
    void showInputDevice(const std::optional<std::string> &serverDefaultSource);

    QPointer<viewmodels::DashboardViewModel> m_viewModel;
    QMetaObject::Connection m_hotkeyConnection;
    QMetaObject::Connection m_storeHotkeyConnection;
    QMetaObject::Connection m_launchAtLoginFailureConnection;
    QMediaDevices m_devices;
    QString m_inputDeviceText;
    bool m_asking = false;
    bool m_askAgain = false;
};

} // namespace quillo::mainui::dashboard::pages

#pragma once
// What the General settings tab reads besides the dashboard model's plain
// copies: the hotkey copy as the recorder's value, the Fn/Globe warning of the
// settings store, and the name of the default audio input, followed as the
// sound server changes it. Holds no setting: the hotkey is written through
// the dashboard model. Main thread only.
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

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

public:
    explicit GeneralTabModel(QObject *parent = nullptr);

    QObject *viewModel() const;
    void setViewModel(QObject *value);
    interaction::HotkeyConfigValue hotkeyConfig() const;
    void setHotkeyConfig(const interaction::HotkeyConfigValue &value);
    QString fnConflictWarning() const;
    QString inputDeviceText() const { return m_inputDeviceText; }

Q_SIGNALS:
    void viewModelChanged();
    void hotkeyConfigChanged();
    void fnConflictWarningChanged();
    void inputDeviceTextChanged();

private:
    void readInputDevice();

    QPointer<viewmodels::DashboardViewModel> m_viewModel;
    QMetaObject::Connection m_hotkeyConnection;
    QMetaObject::Connection m_storeHotkeyConnection;
    QMediaDevices m_devices;
    QString m_inputDeviceText;
};

} // namespace quillo::mainui::dashboard::pages

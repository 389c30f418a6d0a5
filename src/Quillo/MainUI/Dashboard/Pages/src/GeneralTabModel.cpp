/*
 * Backs the general settings tab with the hotkey, two warning texts and the name of the audio
 * input. Hotkey and warnings are read through the dashboard view model and its settings store,
 * whose change signals are passed on. The input name does not depend on the view model: the sound
 * server is asked on a worker thread at start and after each change of the audio devices. Two
 * flags keep that to one question at a time.
 */
#include "quillo/mainui/dashboard/pages/GeneralTabModel.h"

#include <QAudioDevice>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

#include "quillo/audio/PreferredAudioInput.h"
#include "quillo/audio/PulseServerProbe.h"

#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::pages {

GeneralTabModel::GeneralTabModel(QObject *parent) : QObject(parent)
{
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this, &GeneralTabModel::readInputDevice);
    // The signal above reports changes only, so the first reading has to be started by hand.
    readInputDevice();
}

QObject *GeneralTabModel::viewModel() const
{
    return m_viewModel.data();
}

void GeneralTabModel::setViewModel(QObject *value)
{
    auto *model = qobject_cast<viewmodels::DashboardViewModel *>(value);
    if (model == m_viewModel)
        return;
    // All three connections lead to the old view model or its settings store and have to go
    // together.
    disconnect(m_hotkeyConnection);
    disconnect(m_storeHotkeyConnection);
    disconnect(m_launchAtLoginFailureConnection);
    m_viewModel = model;
    if (model) {
        m_hotkeyConnection = connect(model, &viewmodels::DashboardViewModel::hotkeyConfigChanged, this,
                                     &GeneralTabModel::hotkeyConfigChanged);
        // The warning follows the stored key, which the copy writes after it changed.
        m_storeHotkeyConnection = connect(&model->settings(), &settings::SettingsStore::hotkeyConfigChanged, this,
                                          &GeneralTabModel::fnConflictWarningChanged);
        m_launchAtLoginFailureConnection =
            connect(&model->settings(), &settings::SettingsStore::launchAtLoginFailureChanged, this,
                    &GeneralTabModel::launchAtLoginFailureChanged);
    }
    // The getters now read from another source or from their defaults, so all values are
    // announced, on detach too.
    Q_EMIT viewModelChanged();
    Q_EMIT hotkeyConfigChanged();
    Q_EMIT fnConflictWarningChanged();
    Q_EMIT launchAtLoginFailureChanged();
}

interaction::HotkeyConfigValue GeneralTabModel::hotkeyConfig() const
{
    return m_viewModel ? interaction::HotkeyConfigValue(m_viewModel->hotkeyConfig()) : interaction::HotkeyConfigValue();
}

// Emits nothing itself; hotkeyConfigChanged is passed on from the view model. Without a view model
// the value is dropped.
void GeneralTabModel::setHotkeyConfig(const interaction::HotkeyConfigValue &value)
{
    if (m_viewModel)
        m_viewModel->setHotkeyConfig(value.config());
}

QString GeneralTabModel::fnConflictWarning() const
{
    if (!m_viewModel)
        return {};
    const auto warning = m_viewModel->settings().fnGlobeConflictWarning();
    return warning ? QString::fromStdString(warning->message) : QString();
}

QString GeneralTabModel::launchAtLoginFailure() const
{
    return m_viewModel ? QString::fromStdString(m_viewModel->settings().launchAtLoginFailure()) : QString();
}

// Requests made while a question is open are merged. If the devices change three times during one
// probe, m_askAgain is set once and a single further probe follows, which sees the latest state.
void GeneralTabModel::readInputDevice()
{
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    auto *watcher = new QFutureWatcher<std::optional<std::string>>(this);
    // Connected before setFuture, so that a probe that finishes at once is not missed.
    connect(watcher, &QFutureWatcher<std::optional<std::string>>::finished, this, [this, watcher] {
        // Deletion is deferred because this code runs inside the watcher's own signal; result()
        // below still needs the watcher.
        watcher->deleteLater();
        m_asking = false;
        showInputDevice(watcher->result());
        // Clears the flag before asking again; m_asking is already false here, otherwise the new
        // call would only set the flag once more.
        if (std::exchange(m_askAgain, false))
            readInputDevice();
    });
    // The task captures nothing, so it may outlast this model.
    watcher->setFuture(QtConcurrent::run([] { return audio::PulseServerProbe().defaultSourceName(); }));
}

void GeneralTabModel::showInputDevice(const std::optional<std::string> &serverDefaultSource)
{
    const QString text = inputDeviceBadgeText(audio::preferredAudioInput(serverDefaultSource).description());
    // Several device changes can lead to the same text, which is not announced again.
    if (text == m_inputDeviceText)
        return;
    m_inputDeviceText = text;
    Q_EMIT inputDeviceTextChanged();
}

} // namespace quillo::mainui::dashboard::pages

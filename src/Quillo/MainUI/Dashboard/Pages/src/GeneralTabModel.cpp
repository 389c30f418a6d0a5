#include "quillo/mainui/dashboard/pages/GeneralTabModel.h"

#include <QAudioDevice>

#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::pages {

GeneralTabModel::GeneralTabModel(QObject *parent) : QObject(parent)
{
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this, &GeneralTabModel::readInputDevice);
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
    disconnect(m_hotkeyConnection);
    disconnect(m_storeHotkeyConnection);
    m_viewModel = model;
    if (model) {
        m_hotkeyConnection = connect(model, &viewmodels::DashboardViewModel::hotkeyConfigChanged, this,
                                     &GeneralTabModel::hotkeyConfigChanged);
        // The warning follows the stored key, which the copy writes after it changed.
        m_storeHotkeyConnection = connect(&model->settings(), &settings::SettingsStore::hotkeyConfigChanged, this,
                                          &GeneralTabModel::fnConflictWarningChanged);
    }
    Q_EMIT viewModelChanged();
    Q_EMIT hotkeyConfigChanged();
    Q_EMIT fnConflictWarningChanged();
}

interaction::HotkeyConfigValue GeneralTabModel::hotkeyConfig() const
{
    return m_viewModel ? interaction::HotkeyConfigValue(m_viewModel->hotkeyConfig()) : interaction::HotkeyConfigValue();
}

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

void GeneralTabModel::readInputDevice()
{
    const QString text = inputDeviceBadgeText(QMediaDevices::defaultAudioInput().description());
    if (text == m_inputDeviceText)
        return;
    m_inputDeviceText = text;
    Q_EMIT inputDeviceTextChanged();
}

} // namespace quillo::mainui::dashboard::pages

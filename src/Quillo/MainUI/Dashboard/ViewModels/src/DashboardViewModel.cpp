#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"

#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"

namespace quillo::mainui::dashboard::viewmodels {

DashboardViewModel::DashboardViewModel(DashboardStores stores, EngineSelectionViewModel::Dependencies engineSelection,
                                       QObject *parent)
    : QObject(parent), m_stores(stores)
{
    m_accountViewModel = std::make_unique<AccountViewModel>(m_stores.authStore, m_stores.cloudTokenStore,
                                                            m_stores.settings, m_stores.providerStore);
    m_transcribeSettingsViewModel = std::make_unique<TranscribeSettingsViewModel>(m_stores.settings);
    m_hotwordEditorViewModel = std::make_unique<HotwordEditorViewModel>(m_stores.settings, m_stores.hotwordStore);
    m_engineSelectionViewModel = std::make_unique<EngineSelectionViewModel>(m_stores.settings, m_stores.providerStore,
                                                                            std::move(engineSelection));
}

DashboardViewModel::~DashboardViewModel() = default;

QObject *DashboardViewModel::accountViewModelObject() const { return m_accountViewModel.get(); }
QObject *DashboardViewModel::engineSelectionViewModelObject() const { return m_engineSelectionViewModel.get(); }
QObject *DashboardViewModel::transcribeSettingsViewModelObject() const { return m_transcribeSettingsViewModel.get(); }
QObject *DashboardViewModel::hotwordEditorViewModelObject() const { return m_hotwordEditorViewModel.get(); }

} // namespace quillo::mainui::dashboard::viewmodels

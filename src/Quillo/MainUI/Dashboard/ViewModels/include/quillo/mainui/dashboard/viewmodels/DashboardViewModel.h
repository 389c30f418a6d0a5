#pragma once
// The one model behind the main window: it hands the pages the stores and
// the page models they work on (account, transcription settings, hotword
// editor, engine selection) and keeps the window's navigation state. A new
// one is made each time the window's content is built; dropping it drops the
// page models, never the stores.
//
// Main thread only. The stores must outlive it.
#include <QObject>

#include <memory>

#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"

namespace quillo::auth {
class AuthStore;
class CloudTokenStore;
}
namespace quillo::history {
class RecentHistoryStore;
}
namespace quillo::hotword {
class HotwordStore;
}
namespace quillo::rewrite {
class ComposeModeStore;
}

namespace quillo::mainui::dashboard::viewmodels {

class AccountViewModel;
class HotwordEditorViewModel;
class TranscribeSettingsViewModel;

// The process-wide stores the pages work on.
struct DashboardStores {
    settings::SettingsStore &settings;
    settings::ProviderStore &providerStore;
    history::RecentHistoryStore &recentHistoryStore;
    hotword::HotwordStore &hotwordStore;
    auth::AuthStore &authStore;
    auth::CloudTokenStore &cloudTokenStore;
    rewrite::ComposeModeStore &composeModeStore;
};

class DashboardViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *accountViewModel READ accountViewModelObject CONSTANT)
    Q_PROPERTY(QObject *engineSelectionViewModel READ engineSelectionViewModelObject CONSTANT)
    Q_PROPERTY(QObject *transcribeSettingsViewModel READ transcribeSettingsViewModelObject CONSTANT)
    Q_PROPERTY(QObject *hotwordEditorViewModel READ hotwordEditorViewModelObject CONSTANT)

public:
    // `engineSelection` carries the installer, the two links to the central
    // model and the optional coordinators, handed on to the engine-selection
    // model; none of them is kept here.
    DashboardViewModel(DashboardStores stores, EngineSelectionViewModel::Dependencies engineSelection,
                       QObject *parent = nullptr);
    ~DashboardViewModel() override;

    settings::SettingsStore &settings() const { return m_stores.settings; }
    history::RecentHistoryStore &recentHistoryStore() const { return m_stores.recentHistoryStore; }
    rewrite::ComposeModeStore &composeModeStore() const { return m_stores.composeModeStore; }
    AccountViewModel &accountViewModel() const { return *m_accountViewModel; }
    EngineSelectionViewModel &engineSelectionViewModel() const { return *m_engineSelectionViewModel; }
    TranscribeSettingsViewModel &transcribeSettingsViewModel() const { return *m_transcribeSettingsViewModel; }
    HotwordEditorViewModel &hotwordEditorViewModel() const { return *m_hotwordEditorViewModel; }

    QObject *accountViewModelObject() const;
    QObject *engineSelectionViewModelObject() const;
    QObject *transcribeSettingsViewModelObject() const;
    QObject *hotwordEditorViewModelObject() const;

private:
    DashboardStores m_stores;
    std::unique_ptr<AccountViewModel> m_accountViewModel;
    std::unique_ptr<TranscribeSettingsViewModel> m_transcribeSettingsViewModel;
    std::unique_ptr<HotwordEditorViewModel> m_hotwordEditorViewModel;
    std::unique_ptr<EngineSelectionViewModel> m_engineSelectionViewModel;
};

} // namespace quillo::mainui::dashboard::viewmodels

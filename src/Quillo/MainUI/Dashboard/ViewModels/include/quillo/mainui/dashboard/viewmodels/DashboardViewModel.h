#pragma once
// The one model behind the main window: it hands the pages the stores and
// the page models they work on (account, transcription settings, hotword
// editor, engine selection) and keeps the window's navigation state. A new
// one is made each time the window's content is built; dropping it drops the
// page models, never the stores.
//
// It also holds copies of six settings that the settings tabs edit. They are
// taken from the settings store at construction and not followed afterwards;
// each set writes the copy to the store when it differs from the store's
// current value (the speech threshold compared in the store's single
// precision), so setting a value the store already holds writes nothing. The
// developer flags and the navigation state live in memory only. Every
// property notifies only when its value changes.
//
// Main thread only. The stores must outlive it.
#include <QObject>
#include <QString>

#include <memory>

#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/NavItem.h"
#include "quillo/mainui/models/SettingsTab.h"
#include "quillo/settings/HotkeyConfig.h"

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
    // Raw values of NavItem and SettingsTab; an unknown one is ignored.
    Q_PROPERTY(QString selectedNav READ selectedNavName WRITE setSelectedNavName NOTIFY selectedNavChanged)
    Q_PROPERTY(QString settingsTab READ settingsTabName WRITE setSettingsTabName NOTIFY settingsTabChanged)
    Q_PROPERTY(QString hotkeyDisplayName READ hotkeyDisplayName NOTIFY hotkeyConfigChanged)
    Q_PROPERTY(bool soundEffectsEnabled READ soundEffectsEnabled WRITE setSoundEffectsEnabled NOTIFY
                   soundEffectsEnabledChanged)
    Q_PROPERTY(bool muteSystemAudioWhileListening READ muteSystemAudioWhileListening WRITE
                   setMuteSystemAudioWhileListening NOTIFY muteSystemAudioWhileListeningChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar WRITE setShowInMenuBar NOTIFY showInMenuBarChanged)
    Q_PROPERTY(double vadThreshold READ vadThreshold WRITE setVadThreshold NOTIFY vadThresholdChanged)
    Q_PROPERTY(bool developerMode READ developerMode WRITE setDeveloperMode NOTIFY developerModeChanged)
    Q_PROPERTY(bool verboseLogging READ verboseLogging WRITE setVerboseLogging NOTIFY verboseLoggingChanged)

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

    NavItem selectedNav() const { return m_selectedNav; }
    models::SettingsTab settingsTab() const { return m_settingsTab; }
    const settings::HotkeyConfig &hotkeyConfig() const { return m_hotkeyConfig; }
    bool soundEffectsEnabled() const { return m_soundEffectsEnabled; }
    bool muteSystemAudioWhileListening() const { return m_muteSystemAudioWhileListening; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool showInMenuBar() const { return m_showInMenuBar; }
    double vadThreshold() const { return m_vadThreshold; }
    bool developerMode() const { return m_developerMode; }
    bool verboseLogging() const { return m_verboseLogging; }

    void setSelectedNav(NavItem value);
    void setSettingsTab(models::SettingsTab value);
    // Written through: the hotkey to `hotkeyConfig`, the sound effects to
    // `playSound`, the muting to `muteSystemAudio`, the menu-bar flag to
    // `showHUD`, the rest to the store's property of the same name.
    void setHotkeyConfig(settings::HotkeyConfig value);
    void setSoundEffectsEnabled(bool value);
    void setMuteSystemAudioWhileListening(bool value);
    void setLaunchAtLogin(bool value);
    void setShowInMenuBar(bool value);
    void setVadThreshold(double value);
    void setDeveloperMode(bool value);
    void setVerboseLogging(bool value);

    QString selectedNavName() const;
    void setSelectedNavName(const QString &raw);
    QString settingsTabName() const;
    void setSettingsTabName(const QString &raw);
    QString hotkeyDisplayName() const;

Q_SIGNALS:
    void selectedNavChanged();
    void settingsTabChanged();
    void hotkeyConfigChanged();
    void soundEffectsEnabledChanged();
    void muteSystemAudioWhileListeningChanged();
    void launchAtLoginChanged();
    void showInMenuBarChanged();
    void vadThresholdChanged();
    void developerModeChanged();
    void verboseLoggingChanged();

private:
    // Copies the store's values into the written-through copies.
    void hydrateFromSettings();

    DashboardStores m_stores;
    std::unique_ptr<AccountViewModel> m_accountViewModel;
    std::unique_ptr<TranscribeSettingsViewModel> m_transcribeSettingsViewModel;
    std::unique_ptr<HotwordEditorViewModel> m_hotwordEditorViewModel;
    std::unique_ptr<EngineSelectionViewModel> m_engineSelectionViewModel;

    NavItem m_selectedNav = NavItem::home;
    models::SettingsTab m_settingsTab = models::SettingsTab::account;
    settings::HotkeyConfig m_hotkeyConfig = settings::HotkeyConfig::defaultPushToTalk();
    bool m_soundEffectsEnabled = true;
    bool m_muteSystemAudioWhileListening = true;
    bool m_launchAtLogin = false;
    bool m_showInMenuBar = true;
    double m_vadThreshold = -42.0;
    bool m_developerMode = false;
    bool m_verboseLogging = false;
};

} // namespace quillo::mainui::dashboard::viewmodels

/*
 * Keeps the dashboard's navigation state and the user's general preferences, and passes the
 * preferences on to the settings store. Each preference setter works in two steps: it updates the
 * field and notifies, then writes to the store if the store holds something else. Hydration sends
 * the stored values through those same setters, so loading and editing share one path. The
 * constructor also builds the child view models over the same stores and hands them out as plain
 * QObject pointers.
 */
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"

#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"

#include <QPointer>

#include <cmath>
#include <limits>

#include "quillo/async/MainThread.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::viewmodels {

namespace {

// Stores `value` and notifies only when it differs from what is held.
template <class T>
void assign(DashboardViewModel &model, T &field, T value, void (DashboardViewModel::*changed)())
{
    if (field == value)
        return;
    // The field changes before the signal goes out, so a slot that reads the property back sees
    // the new value.
    field = std::move(value);
    Q_EMIT(model.*changed)();
}

// The store's single precision: the nearest float, and beyond its range the
// infinity of that sign (which the store turns into its default).
float toStoredThreshold(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    // Converting a finite double beyond float's range is undefined behaviour, so such values are
    // caught first: 1e39 exceeds about 3.4e38 and becomes +infinity, -1e39 becomes -infinity. NaN
    // and the infinities fail isfinite and go through the plain cast, which keeps them as they
    // are.
    if (std::isfinite(value) && std::abs(value) > largest)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

DashboardViewModel::DashboardViewModel(DashboardStores stores, EngineSelectionViewModel::Dependencies engineSelection,
                                       QObject *parent)
    : QObject(parent), m_stores(stores)
{
    m_accountViewModel = std::make_unique<AccountViewModel>(m_stores.authStore, m_stores.cloudTokenStore,
                                                            m_stores.settings, m_stores.providerStore);
    m_transcribeSettingsViewModel = std::make_unique<TranscribeSettingsViewModel>(m_stores.settings);
    m_hotwordEditorViewModel = std::make_unique<HotwordEditorViewModel>(m_stores.settings, m_stores.hotwordStore);
    // The engine dependencies are moved, so they can be used only once. Building this child is not
    // passive: its constructor hydrates too, which can change the saved provider and start a model
    // download.
    m_engineSelectionViewModel = std::make_unique<EngineSelectionViewModel>(m_stores.settings, m_stores.providerStore,
                                                                            std::move(engineSelection));
    hydrateFromSettings();

    // The hotword list loads once the window's first events have run; a
    // window closed before then loads nothing.
    async::postToMainThread([editor = QPointer<HotwordEditorViewModel>(m_hotwordEditorViewModel.get())] {
        if (editor)
            editor->reload();
    });
}

// Defined here because unique_ptr needs the complete child types to delete them, and their headers
// are included above.
DashboardViewModel::~DashboardViewModel() = default;

// These four getters lend pointers that the unique_ptr members still own; a caller must not delete
// them or keep them beyond this object's life.
QObject *DashboardViewModel::accountViewModelObject() const { return m_accountViewModel.get(); }
QObject *DashboardViewModel::engineSelectionViewModelObject() const { return m_engineSelectionViewModel.get(); }
QObject *DashboardViewModel::transcribeSettingsViewModelObject() const { return m_transcribeSettingsViewModel.get(); }
QObject *DashboardViewModel::hotwordEditorViewModelObject() const { return m_hotwordEditorViewModel.get(); }

void DashboardViewModel::hydrateFromSettings()
{
    const auto &store = m_stores.settings;
    // The setter compares the store with the value just read from it, finds them equal and writes
    // nothing back. The signal fires only where the stored value differs from the field's initial
    // one.
    setSoundEffectsEnabled(store.playSound());
    setMuteSystemAudioWhileListening(store.muteSystemAudio());
    setLaunchAtLogin(store.launchAtLogin());
    setShowInMenuBar(store.showHUD());
    // Widening float to double is exact, so narrowing it again in the setter gives the same float
    // and causes no write.
    setVadThreshold(static_cast<double>(store.vadThreshold()));
    setHotkeyConfig(store.hotkeyConfig());
}

void DashboardViewModel::setSelectedNav(NavItem value)
{
    assign(*this, m_selectedNav, value, &DashboardViewModel::selectedNavChanged);
}

void DashboardViewModel::setSettingsTab(models::SettingsTab value)
{
    assign(*this, m_settingsTab, value, &DashboardViewModel::settingsTabChanged);
}

void DashboardViewModel::setHotkeyConfig(settings::HotkeyConfig value)
{
    // The argument is moved away here whether or not the field changes, so the lines below must
    // use m_hotkeyConfig.
    assign(*this, m_hotkeyConfig, std::move(value), &DashboardViewModel::hotkeyConfigChanged);
    // Checked even when the field did not change, so a store that was altered elsewhere is brought
    // back in line. The signal has already gone out by now: a directly connected slot that reads
    // the store still finds the old value.
    if (m_stores.settings.hotkeyConfig() != m_hotkeyConfig)
        m_stores.settings.setHotkeyConfig(m_hotkeyConfig);
}

void DashboardViewModel::setSoundEffectsEnabled(bool value)
{
    assign(*this, m_soundEffectsEnabled, value, &DashboardViewModel::soundEffectsEnabledChanged);
    if (m_stores.settings.playSound() != m_soundEffectsEnabled)
        m_stores.settings.setPlaySound(m_soundEffectsEnabled);
}

void DashboardViewModel::setMuteSystemAudioWhileListening(bool value)
{
    assign(*this, m_muteSystemAudioWhileListening, value, &DashboardViewModel::muteSystemAudioWhileListeningChanged);
    if (m_stores.settings.muteSystemAudio() != m_muteSystemAudioWhileListening)
        m_stores.settings.setMuteSystemAudio(m_muteSystemAudioWhileListening);
}

void DashboardViewModel::setLaunchAtLogin(bool value)
{
    assign(*this, m_launchAtLogin, value, &DashboardViewModel::launchAtLoginChanged);
    if (m_stores.settings.launchAtLogin() != m_launchAtLogin)
        m_stores.settings.setLaunchAtLogin(m_launchAtLogin);
}

void DashboardViewModel::setShowInMenuBar(bool value)
{
    assign(*this, m_showInMenuBar, value, &DashboardViewModel::showInMenuBarChanged);
    // This property is kept in the store under showHUD; the two names stand for one setting.
    if (m_stores.settings.showHUD() != m_showInMenuBar)
        m_stores.settings.setShowHUD(m_showInMenuBar);
}

void DashboardViewModel::setVadThreshold(double value)
{
    // Compared as numbers: NaN never equals itself, so a NaN
    // copy notifies on every set.
    assign(*this, m_vadThreshold, value, &DashboardViewModel::vadThresholdChanged);
    // The comparison must be made in float. The double 0.1 never equals the float nearest to it,
    // so comparing unconverted values would write to the store on every set. The field itself
    // keeps the full double until the next hydration.
    const float stored = toStoredThreshold(m_vadThreshold);
    if (m_stores.settings.vadThreshold() != stored)
        m_stores.settings.setVadThreshold(stored);
}

void DashboardViewModel::setDeveloperMode(bool value)
{
    // Held in memory only: neither this setter nor hydrateFromSettings touches the store for it,
    // and the same goes for verbose logging.
    assign(*this, m_developerMode, value, &DashboardViewModel::developerModeChanged);
}

void DashboardViewModel::setVerboseLogging(bool value)
{
    assign(*this, m_verboseLogging, value, &DashboardViewModel::verboseLoggingChanged);
}

QString DashboardViewModel::selectedNavName() const { return QString::fromLatin1(rawValue(m_selectedNav)); }

void DashboardViewModel::setSelectedNavName(const QString &raw)
{
    // A name that matches no item leaves the selection as it is and sends no signal.
    if (const auto item = navItemFromRawValue(raw.toStdString()))
        setSelectedNav(*item);
}

QString DashboardViewModel::settingsTabName() const
{
    return QString::fromLatin1(models::rawValue(m_settingsTab));
}

void DashboardViewModel::setSettingsTabName(const QString &raw)
{
    if (const auto tab = models::settingsTabFromRawValue(raw.toStdString()))
        setSettingsTab(*tab);
}

QString DashboardViewModel::hotkeyDisplayName() const { return QString::fromStdString(m_hotkeyConfig.displayName); }

} // namespace quillo::mainui::dashboard::viewmodels

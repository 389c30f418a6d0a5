#pragma once
// The model behind the main window's transcription settings: the recognition
// language, the live-text switch, number formatting with its availability
// notice, and the text-replacement rules with their switch and the flag that
// opens their page. It copies the settings once when made and writes each
// changed value straight back; the two number-formatting properties also
// follow the store while it lives, since they change from outside the window.
//
// Main thread only. The settings store must outlive it; release ends the mirror.
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "quillo/domain/ITN/ITNNormalizer.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::viewmodels {

class TranscribeSettingsViewModel final : public QObject {
    Q_OBJECT
    // One of the eight labels of the language list ("Auto-detect", "English", ...).
    Q_PROPERTY(QString selectedLanguage READ selectedLanguageText WRITE setSelectedLanguageText NOTIFY
                   selectedLanguageChanged)
    Q_PROPERTY(bool textReplacementsEnabled READ textReplacementsEnabled WRITE setTextReplacementsEnabled NOTIFY
                   textReplacementsEnabledChanged)
    Q_PROPERTY(bool numberFormattingEnabled READ numberFormattingEnabled WRITE setNumberFormattingEnabled NOTIFY
                   numberFormattingEnabledChanged)
    Q_PROPERTY(bool streamingHUDEnabled READ streamingHUDEnabled WRITE setStreamingHUDEnabled NOTIFY
                   streamingHUDEnabledChanged)
    Q_PROPERTY(bool showTextReplacements READ showTextReplacements WRITE setShowTextReplacements NOTIFY
                   showTextReplacementsChanged)
    Q_PROPERTY(QString textReplacementRules READ textReplacementRulesText WRITE setTextReplacementRulesText NOTIFY
                   textReplacementRulesChanged)
    // Empty when there is nothing to say.
    Q_PROPERTY(QString numberFormattingUnavailableReason READ numberFormattingUnavailableReasonText NOTIFY
                   numberFormattingUnavailableReasonChanged)

public:
    static constexpr std::string_view kCheckingAssetsNotice = "Checking bundled ITN assets…";

    explicit TranscribeSettingsViewModel(settings::SettingsStore &settings, QObject *parent = nullptr);
    ~TranscribeSettingsViewModel() override;

    const std::string &selectedLanguage() const { return m_selectedLanguage; }
    bool textReplacementsEnabled() const { return m_textReplacementsEnabled; }
    bool numberFormattingEnabled() const { return m_numberFormattingEnabled; }
    bool streamingHUDEnabled() const { return m_streamingHUDEnabled; }
    const domain::ITNInstallState &itnInstallState() const { return m_itnInstallState; }
    bool showTextReplacements() const { return m_showTextReplacements; }
    const std::string &textReplacementRules() const { return m_textReplacementRules; }
    // Only while number formatting is on: the checking notice while the assets
    // are unknown, the reason while they are unavailable; nothing when ready.
    std::optional<std::string> numberFormattingUnavailableReason() const;

    // A language picked from the list is stored as its code ("" for
    // Auto-detect), but only when the store's language shows as another label,
    // so a stored "en-US" survives choosing English again.
    void setSelectedLanguage(std::string label);
    void setTextReplacementsEnabled(bool enabled);
    void setNumberFormattingEnabled(bool enabled);
    void setStreamingHUDEnabled(bool enabled);
    void setITNInstallState(domain::ITNInstallState state);
    void setShowTextReplacements(bool shown);
    void setTextReplacementRules(std::string rules);

    // The label a stored language code shows as: trimmed and lower-cased, then
    // the first of empty/"auto"/"auto-detect", a "zh" prefix or "chinese", and
    // so on for en, ja, ko, es, fr and de; "Auto-detect" for anything else.
    static std::string uiLanguageLabel(std::string_view code);
    // The code stored for a label of the list: "" for Auto-detect and for any
    // text that is no label.
    static std::string languageCode(std::string_view label);

    QString selectedLanguageText() const { return QString::fromStdString(m_selectedLanguage); }
    void setSelectedLanguageText(const QString &label) { setSelectedLanguage(label.toStdString()); }
    QString textReplacementRulesText() const { return QString::fromStdString(m_textReplacementRules); }
    void setTextReplacementRulesText(const QString &rules) { setTextReplacementRules(rules.toStdString()); }
    QString numberFormattingUnavailableReasonText() const;

Q_SIGNALS:
    void selectedLanguageChanged();
    void textReplacementsEnabledChanged();
    void numberFormattingEnabledChanged();
    void streamingHUDEnabledChanged();
    void itnInstallStateChanged();
    void showTextReplacementsChanged();
    void textReplacementRulesChanged();
    void numberFormattingUnavailableReasonChanged();

private:
    void hydrateFromSettings();
    void startSettingsObservation();
    void syncITNSettings();

    settings::SettingsStore &m_settings;
    QMetaObject::Connection m_itnEnabledObservation;
    QMetaObject::Connection m_itnInstallStateObservation;

    std::string m_selectedLanguage = "Auto-detect";
    bool m_textReplacementsEnabled = true;
    bool m_numberFormattingEnabled = false;
    bool m_streamingHUDEnabled = true;
    domain::ITNInstallState m_itnInstallState = domain::ITNInstallState::unknown();
    bool m_showTextReplacements = false;
    std::string m_textReplacementRules;
};

} // namespace quillo::mainui::dashboard::viewmodels

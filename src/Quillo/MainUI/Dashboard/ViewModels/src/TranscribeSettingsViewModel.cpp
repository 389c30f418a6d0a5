/*
 * Mirrors the transcription settings as properties for the dashboard. Values are read from the
 * store once through the setters, and each setter that has a stored counterpart writes back only
 * when the store disagrees. After that only the two ITN settings are observed; their changes
 * arrive as queued calls to syncITNSettings. The reason why number formatting is unavailable is
 * not stored but derived from those two values, so both of their setters check whether it changed.
 */
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"

#include <QMetaObject>

#include <array>
#include <utility>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

using domain::ITNInstallState;

// One language in its three forms: stored code, spelled-out word and the label shown.
struct LanguageRow {
    std::string_view code;
    std::string_view word;
    std::string_view label;
};

constexpr std::string_view kAutoDetect = "Auto-detect";

// Top to bottom; a code matches by its first two letters or the whole word.
constexpr std::array<LanguageRow, 7> kLanguages{{
    {"zh", "chinese", "Chinese"},
    {"en", "english", "English"},
    {"ja", "japanese", "Japanese"},
    {"ko", "korean", "Korean"},
    {"es", "spanish", "Spanish"},
    {"fr", "french", "French"},
    {"de", "german", "German"},
}};

} // namespace

// Hydration comes before observation, so the mirror is complete when the first change can arrive.
TranscribeSettingsViewModel::TranscribeSettingsViewModel(settings::SettingsStore &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    hydrateFromSettings();
    startSettingsObservation();
}

// Ends the notifications before the members are destroyed; the QObject base would disconnect only
// after that.
TranscribeSettingsViewModel::~TranscribeSettingsViewModel()
{
    QObject::disconnect(m_itnEnabledObservation);
    QObject::disconnect(m_itnInstallStateObservation);
}

std::string TranscribeSettingsViewModel::uiLanguageLabel(std::string_view code)
{
    // Case and outer spaces do not matter: " ZH-Hans " becomes "zh-hans" and gives "Chinese".
    // Unlisted languages end up as "Auto-detect".
    const std::string cleaned = ascii::lowered(unicode::trimmed(code));
    if (cleaned.empty() || cleaned == "auto" || cleaned == "auto-detect")
        return std::string(kAutoDetect);
    for (const auto &row : kLanguages) {
        // The prefix already covers words such as "english" or "french". The word comparison is
        // what finds "chinese", "spanish" and "german", whose first letters differ from their
        // codes.
        if (cleaned.starts_with(row.code) || cleaned == row.word)
            return std::string(row.label);
    }
    return std::string(kAutoDetect);
}

// Takes the exact label, case included. "Auto-detect" has no row and so gives an empty code.
std::string TranscribeSettingsViewModel::languageCode(std::string_view label)
{
    for (const auto &row : kLanguages) {
        if (label == row.label)
            return std::string(row.code);
    }
    return {};
}

// A reason exists only while number formatting is switched on: a notice while the install state is
// unknown, the state's own reason when it is unavailable, and none when it is ready.
std::optional<std::string> TranscribeSettingsViewModel::numberFormattingUnavailableReason() const
{
    if (!m_numberFormattingEnabled)
        return std::nullopt;
    switch (m_itnInstallState.kind) {
    case ITNInstallState::Kind::unknown:
        return std::string(kCheckingAssetsNotice);
    case ITNInstallState::Kind::unavailable:
        return m_itnInstallState.reason;
    case ITNInstallState::Kind::ready:
        return std::nullopt;
    }
    return std::nullopt;
}

QString TranscribeSettingsViewModel::numberFormattingUnavailableReasonText() const
{
    return QString::fromStdString(numberFormattingUnavailableReason().value_or(std::string()));
}

// --- hydration and the mirror -----------------------------------------------------

void TranscribeSettingsViewModel::hydrateFromSettings()
{
    // Going through the setters sends the change signals, and since each value has just been read
    // from the store, nothing needs writing back.
    setSelectedLanguage(uiLanguageLabel(m_settings.language()));
    setTextReplacementsEnabled(m_settings.textReplacementEnabled());
    setTextReplacementRules(m_settings.textReplacementDSL());
    setNumberFormattingEnabled(m_settings.itnEnabled());
    setStreamingHUDEnabled(m_settings.streamingSubtitleHUDEnabled());
    setITNInstallState(m_settings.itnInstallState());
}

void TranscribeSettingsViewModel::startSettingsObservation()
{
    // Dropping earlier connections first keeps a repeated call from syncing twice for each change.
    QObject::disconnect(m_itnEnabledObservation);
    QObject::disconnect(m_itnInstallStateObservation);
    // The store tells of a change while it is still being made (and may do so
    // from another thread): take it in a turn of its own on this object's
    // thread, where the new value is in place. Queued calls die with this object.
    auto syncLater = [this] {
        QMetaObject::invokeMethod(this, [this] { syncITNSettings(); }, Qt::QueuedConnection);
    };
    // Direct, so the lambda runs in the emitting thread, where it does nothing but queue the real
    // work.
    m_itnEnabledObservation = connect(&m_settings, &settings::SettingsStore::itnEnabledChanged, this, syncLater,
                                      Qt::DirectConnection);
    m_itnInstallStateObservation = connect(&m_settings, &settings::SettingsStore::itnInstallStateChanged, this,
                                           syncLater, Qt::DirectConnection);
    // Picks up a change made between hydration and the connections above.
    syncITNSettings();
}

void TranscribeSettingsViewModel::syncITNSettings()
{
    setNumberFormattingEnabled(m_settings.itnEnabled());
    setITNInstallState(m_settings.itnInstallState());
}

// --- assignments ----------------------------------------------------------------

namespace {

// Stores `value` and tells `changed` when it differs from the old one.
template <class T, class Owner>
void assign(Owner *owner, T &field, T value, void (Owner::*changed)())
{
    // Stopping on equal values also ends the round trip: a setter writes the store, the store
    // signals, the queued sync sets the same value again and nothing more happens.
    if (field == value)
        return;
    // Stored before the signal, so handlers read the new value.
    field = std::move(value);
    Q_EMIT(owner->*changed)();
}

} // namespace

void TranscribeSettingsViewModel::setSelectedLanguage(std::string label)
{
    assign(this, m_selectedLanguage, std::move(label), &TranscribeSettingsViewModel::selectedLanguageChanged);
    // Compares labels, not codes, to keep a more specific stored code: with "en-US" stored,
    // choosing "English" writes nothing, while "French" writes "fr".
    if (uiLanguageLabel(m_settings.language()) != m_selectedLanguage)
        m_settings.setLanguage(languageCode(m_selectedLanguage));
}

void TranscribeSettingsViewModel::setTextReplacementsEnabled(bool enabled)
{
    assign(this, m_textReplacementsEnabled, enabled, &TranscribeSettingsViewModel::textReplacementsEnabledChanged);
    if (m_settings.textReplacementEnabled() != m_textReplacementsEnabled)
        m_settings.setTextReplacementEnabled(m_textReplacementsEnabled);
}

void TranscribeSettingsViewModel::setNumberFormattingEnabled(bool enabled)
{
    // Taken before the assignment to detect a change in the derived reason. With the install state
    // unknown, switching on turns no reason into the checking notice, so the second signal is sent
    // too.
    const auto reason = numberFormattingUnavailableReason();
    assign(this, m_numberFormattingEnabled, enabled, &TranscribeSettingsViewModel::numberFormattingEnabledChanged);
    if (m_settings.itnEnabled() != m_numberFormattingEnabled)
        m_settings.setITNEnabled(m_numberFormattingEnabled);
    if (numberFormattingUnavailableReason() != reason)
        Q_EMIT numberFormattingUnavailableReasonChanged();
}

void TranscribeSettingsViewModel::setStreamingHUDEnabled(bool enabled)
{
    assign(this, m_streamingHUDEnabled, enabled, &TranscribeSettingsViewModel::streamingHUDEnabledChanged);
    if (m_settings.streamingSubtitleHUDEnabled() != m_streamingHUDEnabled)
        m_settings.setStreamingSubtitleHUDEnabled(m_streamingHUDEnabled);
}

// Never writes to the store: the install state flows only from the settings to this model.
void TranscribeSettingsViewModel::setITNInstallState(domain::ITNInstallState state)
{
    const auto reason = numberFormattingUnavailableReason();
    assign(this, m_itnInstallState, std::move(state), &TranscribeSettingsViewModel::itnInstallStateChanged);
    if (numberFormattingUnavailableReason() != reason)
        Q_EMIT numberFormattingUnavailableReasonChanged();
}

// Lives in this object only; no setting stands behind it.
void TranscribeSettingsViewModel::setShowTextReplacements(bool shown)
{
    assign(this, m_showTextReplacements, shown, &TranscribeSettingsViewModel::showTextReplacementsChanged);
}

// Each changed text goes to the store at once, without parsing it here.
void TranscribeSettingsViewModel::setTextReplacementRules(std::string rules)
{
    assign(this, m_textReplacementRules, std::move(rules), &TranscribeSettingsViewModel::textReplacementRulesChanged);
    if (m_settings.textReplacementDSL() != m_textReplacementRules)
        m_settings.setTextReplacementDSL(m_textReplacementRules);
}

} // namespace quillo::mainui::dashboard::viewmodels

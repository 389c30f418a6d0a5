/*
 * Holds the application's preferences as typed fields and keeps them in step with the UserDefaults
 * entries behind them. The constructor runs a one-time cleanup and then load, which reads the
 * stored values, converts older forms and sends the results through the same setters that are used
 * at run time. A setter passes its value to assign, which updates the field and signals a change,
 * and then writes the field back to UserDefaults; two status setters leave out that last step. The
 * provider getters turn a stored id into a configuration from a ProviderStore, with a fallback for
 * chat and rewrite.
 */
#include "quillo/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quillo/domain/transcribe/ProviderResolver.h"

namespace quillo::settings {
namespace {

namespace Keys = SettingsKeys;

// A missing entry and text that does not parse both come back as no id, so callers need only one
// test before they fall back.
std::optional<Uuid> storedUuid(const UserDefaults &defaults, std::string_view key)
{
    const auto text = defaults.string(key);
    if (!text)
        return std::nullopt;
    return Uuid::parse(*text);
}

} // namespace

// Accepts two scales. A value from 0 to 1 is mapped linearly to -60..-20, so 0.5 becomes 0.5 * 40
// - 60 = -40; a negative value is taken as already being on the target scale and is only limited.
// The mapped and limited results are negative, so a threshold saved by setVadThreshold passes
// through unchanged when load normalises it again.
float normalizedVADThreshold(float value)
{
    // Has to come first: NaN fails both range tests below, and std::clamp would hand it back
    // unchanged.
    if (!std::isfinite(value))
        return SettingsDefaults::vadThreshold;
    if (value >= 0.0f && value <= 1.0f)
        return value * 40.0f - 60.0f;
    // Anything above 1 gets the top of the mapped scale, the same result as 1 itself: 1 * 40 - 60
    // = -20.
    if (value > 1.0f)
        return -20.0f;
    // Only negative values arrive here: -95 becomes -80, -5 becomes -10 and -45 stays.
    return std::clamp(value, -80.0f, -10.0f);
}

// An empty reader is replaced by readFnGlobeUsageType, so m_fnGlobeUsageReader can be called
// without a test. The provider store should already hold its providers, because load checks the
// transcription selection against them.
SettingsStore::SettingsStore(UserDefaults &defaults, ProviderStore &providerStore, FnGlobeUsageReader fnGlobeUsageReader,
                             DeleteKeychainItem deleteKeychainItem, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_providerStore(providerStore)
    , m_fnGlobeUsageReader(fnGlobeUsageReader ? std::move(fnGlobeUsageReader) : FnGlobeUsageReader(&readFnGlobeUsageType))
{
    // The flag limits this cleanup to one run per settings store. It is set after the deletion
    // call, so a call that throws leaves the cleanup to be tried at the next start.
    if (!m_defaults.boolean(Keys::legacyProviderSecretCleanup)) {
        if (deleteKeychainItem)
            deleteKeychainItem(Keys::legacyOpenAIKeychainItem);
        m_defaults.setBool(Keys::legacyProviderSecretCleanup, true);
    }
    // Runs last because it needs both stores, and before anyone outside can connect to this
    // object's signals.
    load();
}

// The field is updated before the signal goes out, so a handler that reads the getter sees the new
// value. The UserDefaults entry is written only after assign returns, so during the signal it may
// still hold the old one.
template <class T>
void SettingsStore::assign(T &field, T value, void (SettingsStore::*changed)())
{
    // An equal value raises no signal, which also stops two-way bindings from echoing back and
    // forth. It is stored all the same, so the field takes over whatever the comparison does not
    // cover.
    if (field == value) {
        field = std::move(value);
        return;
    }
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

// No id is stored as an absent key rather than as an empty text, which is the form storedUuid
// reads back as no id.
void SettingsStore::writeUuid(std::string_view key, const std::optional<Uuid> &value)
{
    if (value)
        m_defaults.setString(key, value->toString());
    else
        m_defaults.remove(key);
}

void SettingsStore::setTranscribeProviderId(std::optional<Uuid> value)
{
    assign(m_transcribeProviderId, value, &SettingsStore::transcribeProviderIdChanged);
    // Writes the field, not the argument: a handler of the signal above may have called this
    // setter again, and the field then holds the newest choice. The other setters follow the same
    // pattern.
    writeUuid(Keys::transcribeProviderId, m_transcribeProviderId);
}

void SettingsStore::setLastCloudTranscribeProviderId(std::optional<Uuid> value)
{
    assign(m_lastCloudTranscribeProviderId, value, &SettingsStore::lastCloudTranscribeProviderIdChanged);
    writeUuid(Keys::lastCloudTranscribeProviderId, m_lastCloudTranscribeProviderId);
}

void SettingsStore::setRewriteProviderId(std::optional<Uuid> value)
{
    assign(m_rewriteProviderId, value, &SettingsStore::rewriteProviderIdChanged);
    writeUuid(Keys::rewriteProviderId, m_rewriteProviderId);
}

void SettingsStore::setChatProviderId(std::optional<Uuid> value)
{
    assign(m_chatProviderId, value, &SettingsStore::chatProviderIdChanged);
    writeUuid(Keys::chatProviderId, m_chatProviderId);
}

void SettingsStore::setLanguage(std::string value)
{
    assign(m_language, std::move(value), &SettingsStore::languageChanged);
    // The argument was moved from in the line above, so the field is the only usable copy of the
    // text.
    m_defaults.setString(Keys::language, m_language);
}

void SettingsStore::setHotkeyConfig(HotkeyConfig value)
{
    // Normalised before it is stored, so no observer ever sees another form.
    assign(m_hotkeyConfig, value.normalized(), &SettingsStore::hotkeyConfigChanged);
    persistHotkeyConfig();
}

void SettingsStore::setHoldThresholdMs(std::int64_t value)
{
    assign(m_holdThresholdMs, value, &SettingsStore::holdThresholdMsChanged);
    m_defaults.setInteger(Keys::holdThresholdMs, m_holdThresholdMs);
}

void SettingsStore::setVadThreshold(float value)
{
    // Normalised before it is stored, so no observer ever sees another form.
    assign(m_vadThreshold, normalizedVADThreshold(value), &SettingsStore::vadThresholdChanged);
    m_defaults.setFloat(Keys::vadThreshold, m_vadThreshold);
}

void SettingsStore::setMuteSystemAudio(bool value)
{
    assign(m_muteSystemAudio, value, &SettingsStore::muteSystemAudioChanged);
    m_defaults.setBool(Keys::muteSystemAudio, m_muteSystemAudio);
}

void SettingsStore::setShowHUD(bool value)
{
    assign(m_showHUD, value, &SettingsStore::showHUDChanged);
    m_defaults.setBool(Keys::showHUD, m_showHUD);
}

void SettingsStore::setPlaySound(bool value)
{
    assign(m_playSound, value, &SettingsStore::playSoundChanged);
    m_defaults.setBool(Keys::playSound, m_playSound);
}

void SettingsStore::setStreamingSubtitleHUDEnabled(bool value)
{
    assign(m_streamingSubtitleHUDEnabled, value, &SettingsStore::streamingSubtitleHUDEnabledChanged);
    m_defaults.setBool(Keys::streamingSubtitleHUDEnabled, m_streamingSubtitleHUDEnabled);
}

void SettingsStore::setDebugTraceEnabled(bool value)
{
    assign(m_debugTraceEnabled, value, &SettingsStore::debugTraceEnabledChanged);
    m_defaults.setBool(Keys::debugTraceEnabled, m_debugTraceEnabled);
}

void SettingsStore::setReportEmail(std::string value)
{
    assign(m_reportEmail, std::move(value), &SettingsStore::reportEmailChanged);
    m_defaults.setString(Keys::reportEmail, m_reportEmail);
}

void SettingsStore::setLaunchAtLogin(bool value)
{
    assign(m_launchAtLogin, value, &SettingsStore::launchAtLoginChanged);
    m_defaults.setBool(Keys::launchAtLogin, m_launchAtLogin);
}

void SettingsStore::setTextReplacementEnabled(bool value)
{
    assign(m_textReplacementEnabled, value, &SettingsStore::textReplacementEnabledChanged);
    m_defaults.setBool(Keys::textReplacementEnabled, m_textReplacementEnabled);
}

void SettingsStore::setHotwordCorrectionEnabled(bool value)
{
    assign(m_hotwordCorrectionEnabled, value, &SettingsStore::hotwordCorrectionEnabledChanged);
    m_defaults.setBool(Keys::hotwordCorrectionEnabled, m_hotwordCorrectionEnabled);
}

void SettingsStore::setDisableHotwordsInComposeMode(bool value)
{
    assign(m_disableHotwordsInComposeMode, value, &SettingsStore::disableHotwordsInComposeModeChanged);
    m_defaults.setBool(Keys::disableHotwordsInComposeMode, m_disableHotwordsInComposeMode);
}

void SettingsStore::setITNEnabled(bool value)
{
    assign(m_itnEnabled, value, &SettingsStore::itnEnabledChanged);
    m_defaults.setBool(Keys::itnEnabled, m_itnEnabled);
}

// Status of the running session: it is signalled but not written to UserDefaults, so load has
// nothing to restore.
void SettingsStore::setLaunchAtLoginFailure(std::string value)
{
    assign(m_launchAtLoginFailure, std::move(value), &SettingsStore::launchAtLoginFailureChanged);
}

// Kept in memory only, like the launch failure text.
void SettingsStore::setITNInstallState(domain::ITNInstallState value)
{
    assign(m_itnInstallState, std::move(value), &SettingsStore::itnInstallStateChanged);
}

void SettingsStore::setTextReplacementDSL(std::string value)
{
    assign(m_textReplacementDSL, std::move(value), &SettingsStore::textReplacementDSLChanged);
    m_defaults.setString(Keys::textReplacementDSL, m_textReplacementDSL);
}

void SettingsStore::setControlServerEnabled(bool value)
{
    assign(m_controlServerEnabled, value, &SettingsStore::controlServerEnabledChanged);
    m_defaults.setBool(Keys::controlServerEnabled, m_controlServerEnabled);
}

void SettingsStore::setControlServerPort(std::int64_t value)
{
    assign(m_controlServerPort, value, &SettingsStore::controlServerPortChanged);
    m_defaults.setInteger(Keys::controlServerPort, m_controlServerPort);
}

void SettingsStore::setModelDownloadBaseURL(std::string value)
{
    assign(m_modelDownloadBaseURL, std::move(value), &SettingsStore::modelDownloadBaseURLChanged);
    m_defaults.setString(Keys::modelDownloadBaseURL, m_modelDownloadBaseURL);
}

void SettingsStore::setAskAISearchHost(std::string value)
{
    // An empty host means back to the default, so the field and the stored entry receive the
    // default host instead of an empty text.
    if (value.empty())
        value = std::string(SettingsDefaults::askAISearchHost);
    assign(m_askAISearchHost, std::move(value), &SettingsStore::askAISearchHostChanged);
    m_defaults.setString(Keys::askAISearchHost, m_askAISearchHost);
}

void SettingsStore::setOnboardingCompleted(bool value)
{
    assign(m_onboardingCompleted, value, &SettingsStore::onboardingCompletedChanged);
    m_defaults.setBool(Keys::onboardingCompleted, m_onboardingCompleted);
}

// Stores the configuration as encoded bytes, the form load reads back through
// decodeHotkeyConfigBytes.
void SettingsStore::persistHotkeyConfig()
{
    m_defaults.setData(Keys::hotkeyConfig, encodeHotkeyConfig(m_hotkeyConfig.normalized()));
}

// Reads each entry, repairs or converts it and passes it to its setter, which writes it back.
// Defaults chosen here therefore become stored entries, while UserDefaults skips the save for
// entries that did not change. Where a setter is not called, the field keeps its initial value.
void SettingsStore::load()
{
    if (const auto id = storedUuid(m_defaults, Keys::transcribeProviderId)) {
        setTranscribeProviderId(id);
    } else if (const auto migrated = storedUuid(m_defaults, Keys::migratedTranscribeProviderId)) {
        // The id under the migration key counts only when the regular key gives none. It is stored
        // under the regular key before the migration key is removed, so the selection is present
        // under at least one of them throughout.
        setTranscribeProviderId(migrated);
        m_defaults.remove(Keys::migratedTranscribeProviderId);
    }
    // Needs the id set just above, and may replace or clear it.
    normalizeTranscribeProviderSelectionIfNeeded();

    if (const auto id = storedUuid(m_defaults, Keys::lastCloudTranscribeProviderId))
        setLastCloudTranscribeProviderId(id);
    if (const auto id = storedUuid(m_defaults, Keys::rewriteProviderId))
        setRewriteProviderId(id);
    if (const auto id = storedUuid(m_defaults, Keys::chatProviderId))
        setChatProviderId(id);

    if (auto language = m_defaults.string(Keys::language))
        setLanguage(std::move(*language));

    // Stays empty both when no entry exists and when its bytes do not decode; either case leads to
    // the conversion of the older keys.
    std::optional<HotkeyConfig> hotkey;
    if (const auto bytes = m_defaults.data(Keys::hotkeyConfig)) {
        if (auto decoded = decodeHotkeyConfigBytes(*bytes))
            hotkey = decoded->normalized();
        // An undecodable value is replaced below by the older keys' conversion.
    }
    if (hotkey) {
        setHotkeyConfig(*hotkey);
    } else {
        // Key codes have 16 bits: anything outside 1..65535 counts as unset.
        const auto storedCode = m_defaults.integer(Keys::legacyHotkeyKeyCode);
        // A missing entry reads as 0 and so takes the fallback key, as does 70000, which would
        // otherwise be cut to 4464 by the cast to 16 bits.
        const auto keyCode = storedCode < 1 || storedCode > std::numeric_limits<std::uint16_t>::max()
                                 ? KeyCodes::rightCommand
                                 : static_cast<std::uint16_t>(storedCode);
        const auto modifier = m_defaults.string(Keys::legacyHotkeyModifier);
        setHotkeyConfig(HotkeyConfig::fromLegacy(keyCode, modifier ? std::optional<std::string_view>(*modifier) : std::nullopt));
        persistHotkeyConfig();
        // The old keys go only after the new form is stored. From then on the stored bytes decode
        // and this branch is not entered again.
        m_defaults.remove(Keys::legacyHotkeyKeyCode);
        m_defaults.remove(Keys::legacyHotkeyModifier);
    }

    // The integer getter gives 0 for a missing entry or text without a number, so 0 and negative
    // values leave the field's initial threshold in place.
    if (const auto hold = m_defaults.integer(Keys::holdThresholdMs); hold >= 1)
        setHoldThresholdMs(hold);
    // Zero is what a missing entry reads as. Without this test it would be normalised to 0 * 40 -
    // 60 = -60 and saved as if it had been chosen.
    if (const auto vad = m_defaults.floatValue(Keys::vadThreshold); vad != 0.0f)
        setVadThreshold(vad);

    // Accepts only a value stored as a real boolean. A number 0 or a text "false" under showHUD
    // does not count and gives the fallback, true.
    auto storedBoolOr = [&](std::string_view key, bool fallback) {
        return m_defaults.isBoolean(key) ? m_defaults.boolean(key) : fallback;
    };
    setMuteSystemAudio(storedBoolOr(Keys::muteSystemAudio, true));
    setShowHUD(storedBoolOr(Keys::showHUD, true));
    setPlaySound(storedBoolOr(Keys::playSound, true));
    // Looser than storedBoolOr: any present entry is converted, so a number 0 switches it off and
    // a text "YES" switches it on. Only a missing key gives true.
    setStreamingSubtitleHUDEnabled(m_defaults.contains(Keys::streamingSubtitleHUDEnabled)
                                       ? m_defaults.boolean(Keys::streamingSubtitleHUDEnabled)
                                       : true);
    // Without a stored boolean the setter is not called, so no entry is created for this setting.
    if (m_defaults.isBoolean(Keys::debugTraceEnabled))
        setDebugTraceEnabled(m_defaults.boolean(Keys::debugTraceEnabled));
    setReportEmail(m_defaults.string(Keys::reportEmail).value_or(std::string()));
    setLaunchAtLogin(m_defaults.boolean(Keys::launchAtLogin));
    // Dropped on each load without being read, as is itnPackageURL below; removing an absent key
    // does not cause a save.
    m_defaults.remove(Keys::selectedMicrophone);
    setTextReplacementEnabled(storedBoolOr(Keys::textReplacementEnabled, false));
    setHotwordCorrectionEnabled(storedBoolOr(Keys::hotwordCorrectionEnabled, false));
    setDisableHotwordsInComposeMode(storedBoolOr(Keys::disableHotwordsInComposeMode, false));
    setITNEnabled(storedBoolOr(Keys::itnEnabled, false));
    m_defaults.remove(Keys::itnPackageURL);

    auto dsl = m_defaults.string(Keys::textReplacementDSL);
    // An empty stored text counts as missing, so clearing the rules brings the default punctuation
    // rules back at the next load.
    setTextReplacementDSL(dsl && !dsl->empty() ? std::move(*dsl) : domain::TextReplacementEngine::defaultPunctuationDSL());

    // Until the marker exists the server is switched on whatever controlServerEnabled holds. Once
    // the marker is stored, the saved choice decides, with true for an entry that is not a
    // boolean.
    if (m_defaults.contains(Keys::controlServerInitialized)) {
        setControlServerEnabled(storedBoolOr(Keys::controlServerEnabled, true));
    } else {
        setControlServerEnabled(true);
        m_defaults.setBool(Keys::controlServerInitialized, true);
    }
    // A missing port reads as 0 and keeps the field's initial port.
    if (const auto port = m_defaults.integer(Keys::controlServerPort); port >= 1)
        setControlServerPort(port);
    if (auto base = m_defaults.string(Keys::modelDownloadBaseURL))
        setModelDownloadBaseURL(std::move(*base));
    setOnboardingCompleted(m_defaults.boolean(Keys::onboardingCompleted));
    if (auto host = m_defaults.string(Keys::askAISearchHost))
        setAskAISearchHost(std::move(*host));
}

// Replaces the selected id by the one the resolver picks from the current transcription providers,
// or clears it when the resolver picks none. No selection stays no selection.
void SettingsStore::normalizeTranscribeProviderSelectionIfNeeded()
{
    if (!m_transcribeProviderId)
        return;
    const auto transcribers = m_providerStore.providers(AIProviderType::transcribe);
    const auto resolved =
        domain::transcribe::ProviderResolver().selectedTranscribeProvider(m_transcribeProviderId, transcribers);
    const std::optional<Uuid> resolvedId = resolved ? std::optional<Uuid>(resolved->id) : std::nullopt;
    // Returning here avoids a needless signal and write when the selection still holds.
    if (resolvedId == m_transcribeProviderId)
        return;
    setTranscribeProviderId(resolvedId);
}

// Resolves against the caller's store, not the one given to the constructor, and leaves the saved
// selection as it is.
std::optional<AIProviderConfig> SettingsStore::transcribeProvider(const ProviderStore &store) const
{
    return domain::transcribe::ProviderResolver().selectedTranscribeProvider(m_transcribeProviderId,
                                                                            store.providers(AIProviderType::transcribe));
}

// The selected id wins when the store knows it; otherwise the first chat provider is used, and the
// result is empty when there is none. The saved id is not changed by the fallback.
std::optional<AIProviderConfig> SettingsStore::chatProvider(const ProviderStore &store) const
{
    if (auto selected = store.provider(m_chatProviderId))
        return selected;
    return store.firstProvider(AIProviderType::chat);
}

// Falls back to the first provider of the chat type, so rewriting works without a selection of its
// own as soon as a chat provider exists.
std::optional<AIProviderConfig> SettingsStore::rewriteProvider(const ProviderStore &store) const
{
    if (auto selected = store.provider(m_rewriteProviderId))
        return selected;
    return store.firstProvider(AIProviderType::chat);
}

// Hands the current switch and rules to the cache on each call, so callers should ask again after
// either setting changes instead of holding on to an engine.
std::shared_ptr<const domain::TextReplacementEngine> SettingsStore::makeTextReplacementEngine()
{
    return m_textReplacementCache.engine(m_textReplacementEnabled, m_textReplacementDSL);
}

// Reports the usage as unknown, so with this default reader fnGlobeConflictWarning gives no
// warning.
std::optional<std::int64_t> SettingsStore::readFnGlobeUsageType()
{
    return std::nullopt;
}

// Zero is the one usage with a name of its own; a usage of 2 gives "System action (2)".
std::string SettingsStore::fnGlobeActionName(std::int64_t usage)
{
    if (usage == 0)
        return "Do Nothing";
    return "System action (" + std::to_string(usage) + ")";
}

// Warns only when the hotkey is the Fn/Globe key and the system is known to act on it too. The
// kind is tested first, so the reader is not called for other hotkeys; an unknown usage and 0 both
// mean no conflict.
std::optional<SettingsStore::FnGlobeConflictWarning> SettingsStore::fnGlobeConflictWarning() const
{
    if (m_hotkeyConfig.kind != HotkeyConfig::TriggerKind::fnGlobe)
        return std::nullopt;
    const auto usage = m_fnGlobeUsageReader();
    if (!usage || *usage == 0)
        return std::nullopt;
    return FnGlobeConflictWarning{std::string(kFnGlobeConflictMessage), fnGlobeActionName(*usage),
                                  std::string(keyboardSettingsURL)};
}

void SettingsStore::openKeyboardSettings()
{
    // No desktop offers a settings page for a system action on that key.
}

} // namespace quillo::settings
